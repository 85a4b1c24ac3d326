#pragma once
// An RSA public key as its two numbers, minimal big-endian bytes each.

#include "support/openssl/openssl_error.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quillon::support {

// No text of its own: users map the cases into their own errors.
struct RsaPublicKeyConversionError {
  struct PemParse {
    OpensslErrorQueue errors;
  };
  struct MissingComponent {
    std::string name;  // "PublicExponent (e)" or "Modulus (n)"
  };
  std::variant<PemParse, MissingComponent> value;
};

class RsaPublicKey {
 public:
  // A PEM SubjectPublicKeyInfo holding an RSA key.
  static std::expected<RsaPublicKey, RsaPublicKeyConversionError> from_pem_key(std::vector<std::uint8_t> pem);
  // The numbers as they are (leading zero bytes stripped); a zero exponent or
  // modulus is a missing component.
  static std::expected<RsaPublicKey, RsaPublicKeyConversionError> from_components(std::span<const std::uint8_t> n,
                                                                                  std::span<const std::uint8_t> e);

  const std::vector<std::uint8_t>& modulus() const noexcept { return n_; }
  const std::vector<std::uint8_t>& public_exponent() const noexcept { return e_; }
  friend bool operator==(const RsaPublicKey&, const RsaPublicKey&) = default;

 private:
  RsaPublicKey(std::vector<std::uint8_t> n, std::vector<std::uint8_t> e) : n_(std::move(n)), e_(std::move(e)) {}
  std::vector<std::uint8_t> n_;
  std::vector<std::uint8_t> e_;
};

}  // namespace quillon::support
