/*
 * Checks byte lengths before a digest or signature value is made, and words the errors for a wrong
 * length.
 */
#include "support/openssl/fixed_values.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillon::support {

std::string Sha256HashError::to_string() const {
  return fmt::format("Invalid hash length: {}. Expected hash length: {} bytes.", found, expected);
}

std::expected<Sha256Hash, Sha256HashError> Sha256Hash::from_hashed_vec(std::vector<std::uint8_t> bytes) {
  // Has to precede the copy, since a longer input would run past the 32-byte array.
  if (bytes.size() != kLength) return std::unexpected(Sha256HashError{{bytes.size(), kLength}});
  Sha256Hash hash;
  std::copy(bytes.begin(), bytes.end(), hash.bytes_.begin());
  return hash;
}

std::string SignatureLengthError::to_string() const {
  return fmt::format("Invalid signature length: {}. The valid size is: {}", found, expected);
}

std::expected<Sha256Rsa2048Signature, SignatureLengthError> Sha256Rsa2048Signature::from_vec_u8(
    std::vector<std::uint8_t> bytes) {
  // Length is the one condition: any 256 bytes are accepted, and the vector is moved in rather
  // than copied.
  if (bytes.size() != kLength) return std::unexpected(SignatureLengthError{{bytes.size(), kLength}});
  return Sha256Rsa2048Signature(std::move(bytes));
}

std::string_view record_type_debug(RecordType type) noexcept {
  switch (type) {
    case RecordType::CHANGE_CIPHER_SPEC: return "CHANGE_CIPHER_SPEC";
    case RecordType::ALERT: return "ALERT";
    case RecordType::HANDSHAKE: return "HANDSHAKE";
    case RecordType::APPLICATION_DATA: return "APPLICATION_DATA";
  }
  // Reached when a number outside the enumerators was cast to RecordType, such as 24.
  return "Unknown";
}

}  // namespace quillon::support
