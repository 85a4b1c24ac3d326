/*
 * Turns an optional tag length in bits into bytes, passing an absent value through as a success,
 * so callers must tell "none given" from a refusal.
 */
#include "provider/operations/gcm_tag_length.hpp"

#include <fmt/format.h>

namespace quillon::provider::operations {

namespace {
constexpr std::uint64_t kMinimumTagBits = 64;
constexpr std::uint64_t kMaximumTagBits = 128;
}  // namespace

std::expected<std::optional<std::size_t>, std::string> tag_length_in_bits_maybe_to_tag_length_in_bytes(
    std::optional<std::uint64_t> bits) {
  if (!bits) return std::optional<std::size_t>();
  const std::uint64_t t = *bits;
  // The range alone would let 104 through; 104 % 32 is 8, so it is refused, while 96 passes and
  // becomes 12.
  if (t < kMinimumTagBits || t > kMaximumTagBits || t % 32 != 0) {
    return std::unexpected(fmt::format("Tag length {} should be a multiple of 32 between {} bits and {} bits", t,
                                       kMinimumTagBits, kMaximumTagBits));
  }
  return std::optional<std::size_t>(static_cast<std::size_t>(t / 8));
}

}  // namespace quillon::provider::operations
