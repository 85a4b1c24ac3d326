#pragma once
// The SHA-1 / SHA-2 digests named by HMAC operations and by the RSA-OAEP mask
// generation of key wrapping.

#include <fmt/core.h>

#include <cstdint>
#include <string_view>

namespace quillon::core {

enum class HashAlgorithm : std::uint8_t { Sha1, Sha224, Sha256, Sha384, Sha512 };

// Debug name (the case name); the type has no display form of its own.
constexpr std::string_view hash_algorithm_name(HashAlgorithm value) {
  switch (value) {
    case HashAlgorithm::Sha1: return "Sha1";
    case HashAlgorithm::Sha224: return "Sha224";
    case HashAlgorithm::Sha256: return "Sha256";
    case HashAlgorithm::Sha384: return "Sha384";
    case HashAlgorithm::Sha512: return "Sha512";
  }
  return "Sha1";
}

}  // namespace quillon::core

template <>
struct fmt::formatter<quillon::core::HashAlgorithm> : fmt::formatter<std::string_view> {
  auto format(quillon::core::HashAlgorithm v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::core::hash_algorithm_name(v), ctx);
  }
};
