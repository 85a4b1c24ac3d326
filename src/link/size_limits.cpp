/*
 * Compares a total length with its limit and, when it is larger, logs both numbers and returns a
 * range error; no state is kept between calls.
 */
#include "link/size_limits.hpp"

#include "log/log.hpp"

namespace quillon::link::valid_u64 {

namespace {
constexpr std::string_view kSizeLimitsTarget = "quillon_provider_common::validation::valid_u64";
}

std::expected<void, core::CommonDataError> ensure_data_size_u64_doesnt_exceed_limit(std::uint64_t length,
                                                                                    std::uint64_t limit) {
  // With a limit of 16, a length of 16 passes and 17 gives DataLenRange.
  if (length <= limit) return {};
  log::error(kSizeLimitsTarget, "Data length {} for this operation is larger than expected {}", length, limit);
  return std::unexpected(core::CommonDataError(core::CommonDataError::DataLenRange));
}

std::expected<void, core::SignatureError> ensure_signature_size_doesnt_exceed_limit(std::uint64_t length,
                                                                                    std::uint64_t limit) {
  // Only the upper bound is tested: 0 passes too, so success does not mean the signature is
  // complete.
  if (length <= limit) return {};
  log::error(kSizeLimitsTarget, "Signature length {} for this operation is larger than expected {}", length, limit);
  return std::unexpected(core::SignatureError(core::SignatureError::SignatureLenRange));
}

}  // namespace quillon::link::valid_u64
