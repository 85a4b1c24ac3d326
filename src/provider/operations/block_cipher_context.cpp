/*
 * Predicts the output length of a multipart step from sizes alone, without touching data or the
 * HSM. Its rules must stay in step with send_buffer and final_step, which cut the real data.
 */
#include "provider/operations/block_cipher_context.hpp"

#include <limits>

namespace quillon::provider::operations {

std::expected<std::size_t, core::CommonDataError> block_cipher_expected_length(const BlockCipherShape& shape,
                                                                               std::size_t pending_length,
                                                                               std::size_t input_length,
                                                                               bool is_final) {
  const auto bad_length = [] { return std::unexpected(core::CommonDataError(core::CommonDataError::DataLenRange)); };
  const std::string_view direction = shape.decrypt ? "Decrypt" : "Encrypt";
  log::trace(shape.target, "Computing {} Length. Expected Input Length: {}, is_final: {}", direction, input_length,
             is_final);
  const std::size_t block = shape.block_size;
  if (input_length > std::numeric_limits<std::size_t>::max() - pending_length) return bad_length();
  const std::size_t total = pending_length + input_length;
  std::size_t result = 0;
  if (!is_final) {
    const std::size_t held_back = shape.decrypt && shape.padding ? block : 0;
    // The comparison comes first because total - held_back would wrap for short data. With 16-byte
    // blocks and 40 bytes, a padded decryption gives 16 and other cases 32.
    result = total < block + held_back ? 0 : (total - held_back) / block * block;
  } else if (!shape.decrypt && shape.padding) {
    // Padding always adds at least one byte, so whole blocks grow too: 32 bytes give 48, and 20
    // give 32.
    result = total / block * block;
    if (result > std::numeric_limits<std::size_t>::max() - block) return bad_length();
    result += block;
  } else if (total % block != 0) {
    log::error(shape.target, "Expected total input length to be a multiple of {}, got: {}", block, total);
    return bad_length();
  } else {
    result = total;
  }
  log::trace(shape.target, "Expected {} Length: {}. Expected Input Length: {}, is_final: {}", direction, result,
             input_length, is_final);
  return result;
}

}  // namespace quillon::provider::operations
