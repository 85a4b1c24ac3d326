#pragma once
// The SHA-256 digest of an encrypted password, which a second factor signs.

#include <openssl/sha.h>

#include <cstdint>
#include <span>
#include <vector>

namespace quillon::provider {

inline std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

}  // namespace quillon::provider
