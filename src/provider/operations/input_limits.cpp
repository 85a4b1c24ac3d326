/*
 * Compares lengths with inclusive limits and strips the padding from decrypted data. The three
 * length checks hold no state and differ in integer width, log target and error type, so a caller
 * picks the one matching its own error. The padding removal takes the plaintext by value and
 * either hands it back shortened or wipes it and returns an error.
 */
#include "provider/operations/input_limits.hpp"

#include "log/log.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/stream_task.hpp"

namespace quillon::provider::operations {

std::expected<void, core::CommonDataError> ensure_data_size_doesnt_exceed_limit(std::size_t length, std::size_t limit) {
  if (length <= limit) return {};
  log::error(kCommonTarget, "Data length {} for operation is larger than expected {}", length, limit);
  return std::unexpected(core::CommonDataError(core::CommonDataError::DataLenRange));
}

std::expected<void, core::CommonDataError> ensure_data_size_u64_doesnt_exceed_limit(std::uint64_t length,
                                                                                    std::uint64_t limit) {
  if (length <= limit) return {};
  log::error(kValidationTarget, "Data length {} for this operation is larger than expected {}", length, limit);
  return std::unexpected(core::CommonDataError(core::CommonDataError::DataLenRange));
}

std::expected<void, core::SignatureError> ensure_signature_size_doesnt_exceed_limit(std::uint64_t length,
                                                                                    std::uint64_t limit) {
  if (length <= limit) return {};
  log::error(kValidationTarget, "Signature length {} for this operation is larger than expected {}", length, limit);
  return std::unexpected(core::SignatureError(core::SignatureError::SignatureLenRange));
}

std::expected<std::vector<std::uint8_t>, core::CommonDataError> get_plaintext_with_padding_removed(
    std::vector<std::uint8_t> plaintext, std::size_t block_size) {
  // Captures by reference, so the wipe reaches this function's own buffer; every refusal below
  // must leave through here.
  auto refuse = [&](core::CommonDataErrorKind kind) {
    wipe_and_release(plaintext);
    return std::unexpected(core::CommonDataError(kind));
  };
  if (plaintext.empty()) {
    log::error(kUtilsTarget, "Expected plaintext in final to be non-empty");
    return refuse(core::CommonDataError::DataLenRange);
  }
  const std::size_t padding = plaintext.back();
  if (padding > block_size) {
    log::error(kUtilsTarget, "Found padding length greater than {} bytes: {}", block_size, padding);
    return refuse(core::CommonDataError::DataInvalid);
  }
  // Zero would make the loop below cover nothing, and the plaintext would be returned as if
  // validly padded.
  if (padding == 0) return refuse(core::CommonDataError::DataInvalid);
  // Must precede the loop: with 3 bytes ending in 9, the unsigned size() - padding would wrap
  // around and index out of bounds.
  if (plaintext.size() < padding) return refuse(core::CommonDataError::DataLenRange);
  // Every padding byte is looked at, whichever differs.
  std::uint8_t difference = 0;
  for (std::size_t i = plaintext.size() - padding; i < plaintext.size(); ++i) {
    // Differences accumulate without an early exit: a tail of 3, 2, 3 gives 0 | 1 | 0 = 1, which
    // is refused.
    difference |= static_cast<std::uint8_t>(plaintext[i] ^ padding);
  }
  if (difference != 0) {
    log::error(kUtilsTarget, "Padding bytes must all equal {}", padding);
    return refuse(core::CommonDataError::DataInvalid);
  }
  // Sixteen bytes of value 16 leave an empty vector, which is still a success.
  plaintext.resize(plaintext.size() - padding);
  return plaintext;
}

}  // namespace quillon::provider::operations
