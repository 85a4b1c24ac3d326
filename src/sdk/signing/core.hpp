#pragma once
// The arithmetic of a version-4 signature: the time stamps, the credential
// scope, the string to sign, the signing key derived from the secret key,
// and the signature. The signing key and every intermediate key live in
// buffers that are wiped when they go out of scope.

#include "crypto/api/wipe.hpp"
#include "sdk/runtime/sleep.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillon::sdk::signing {

using SigningKey = crypto::SecretArray<32>;

// 20240102T030405Z (sub-seconds dropped).
std::string format_date_time(SystemTime time);
// 20240102.
std::string format_date(SystemTime time);
// date/region/service/ywk4_request.
std::string signing_scope(SystemTime time, std::string_view region, std::string_view service);
// Four lines: algorithm, time stamp, scope, hashed canonical request.
std::string string_to_sign(std::string_view algorithm, SystemTime time, std::string_view region,
                           std::string_view service, std::string_view hashed_canonical_request);

SigningKey generate_signing_key(std::string_view secret_access_key, SystemTime time, std::string_view region,
                                std::string_view service);
// Lower-case hexadecimal HMAC-SHA-256 of the bytes under the key.
std::string calculate_signature(const SigningKey& key, std::span<const std::uint8_t> string_to_sign);
inline std::string calculate_signature(const SigningKey& key, std::string_view string_to_sign) {
  return calculate_signature(
      key, std::span(reinterpret_cast<const std::uint8_t*>(string_to_sign.data()), string_to_sign.size()));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes);
inline std::string sha256_hex(std::string_view text) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace quillon::sdk::signing
