/*
 * Folds bytes and integers into one running FNV-1a state, so call order matters.
 */
#include "core/hashable.hpp"

namespace quillon::core {

namespace {
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
}

void Fnv1aHasher::write(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    state_ ^= b;
    state_ *= kFnvPrime;
  }
}

void Fnv1aHasher::write_u64(std::uint64_t value) {
  std::uint8_t bytes[8];
  // Low byte first on any host: 0x0102 feeds 2, 1, then six zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(bytes);
}

void Fnv1aHasher::write_usize(std::size_t value) {
  // Feeds eight bytes even where size_t has four.
  write_u64(static_cast<std::uint64_t>(value));
}

}  // namespace quillon::core
