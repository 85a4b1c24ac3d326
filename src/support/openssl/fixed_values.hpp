#pragma once
// Fixed-length values carried in HSM requests: a SHA-256 digest and an
// RSA-2048 signature; and the TLS record content types.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::support {

// Wrong length for a fixed-length value (not an operation error: callers map
// it into their own errors).
struct FixedLengthError {
  std::size_t found;
  std::size_t expected;
};

struct Sha256HashError : FixedLengthError {
  // "Invalid hash length: {}. Expected hash length: {} bytes."
  std::string to_string() const;
};

class Sha256Hash {
 public:
  static constexpr std::size_t kLength = 32;
  static std::expected<Sha256Hash, Sha256HashError> from_hashed_vec(std::vector<std::uint8_t> bytes);
  std::span<const std::uint8_t, kLength> bytes() const noexcept { return bytes_; }
  friend bool operator==(const Sha256Hash&, const Sha256Hash&) = default;

 private:
  std::array<std::uint8_t, kLength> bytes_{};
};

struct SignatureLengthError : FixedLengthError {
  // "Invalid signature length: {}. The valid size is: {}"
  std::string to_string() const;
};

class Sha256Rsa2048Signature {
 public:
  static constexpr std::size_t kLength = 256;
  static std::expected<Sha256Rsa2048Signature, SignatureLengthError> from_vec_u8(std::vector<std::uint8_t> bytes);
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  friend bool operator==(const Sha256Rsa2048Signature&, const Sha256Rsa2048Signature&) = default;

 private:
  explicit Sha256Rsa2048Signature(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes_;  // exactly 256
};

enum class RecordType : std::uint8_t {
  CHANGE_CIPHER_SPEC = 20,
  ALERT = 21,
  HANDSHAKE = 22,
  APPLICATION_DATA = 23,
};

// The case name ("APPLICATION_DATA"); "Unknown" for other values.
std::string_view record_type_debug(RecordType type) noexcept;

}  // namespace quillon::support
