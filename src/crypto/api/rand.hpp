#pragma once
// Randomness and the library's process state.

#include "crypto/api/error.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace quillon::crypto::rand {

// Fills the whole destination from the library's generator.
std::expected<void, error::Unspecified> fill(std::span<std::uint8_t> dest);

class SecureRandom {
 public:
  virtual ~SecureRandom() = default;
  [[nodiscard]] virtual std::expected<void, error::Unspecified> fill(std::span<std::uint8_t> dest) const = 0;
};

// The system's generator; an empty value.
class SystemRandom final : public SecureRandom {
 public:
  [[nodiscard]] std::expected<void, error::Unspecified> fill(std::span<std::uint8_t> dest) const override {
    return rand::fill(dest);
  }
  [[nodiscard]] static constexpr std::string_view debug_string() { return "SystemRandom(())"; }
};

}  // namespace quillon::crypto::rand

namespace quillon::crypto {

// Initialises the library once per process.
void init();
// Number of times init has run the library's initialisation (0 or 1).
[[nodiscard]] int init_count();
// Success only when the library runs in FIPS mode; otherwise "FIPS mode not enabled!".
std::expected<void, std::string_view> try_fips_mode();

}  // namespace quillon::crypto
