#pragma once
// DER PKCS#8 PrivateKeyInfo (RFC 5208) of a private key given as raw
// components: an EC scalar on a named curve, or the eight RSA CRT numbers.
// The output is key material and comes back in a SecretVec.

#include "error/inner_error.hpp"
#include "support/conversion_error.hpp"
#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ssl_error_case.hpp"
#include "support/secret_vec.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <tuple>

namespace quillon::support {

namespace pkcs8_cases {
using core::ErrorCase;
// The BIO's memory could not be viewed.
struct ReadBioSlice {
  ExtractionError error;
  static constexpr ErrorCase row{"ReadBioError", "", false, false};
  auto fields() const { return std::tie(error); }
  std::string text() const { return error.to_string(); }
};
struct ReadBioLength {
  long length;
  static constexpr ErrorCase row{"ReadBioError", "Failed to convert data length {} to u64.", true, true};
  auto fields() const { return std::tie(length); }
};
}  // namespace pkcs8_cases

}  // namespace quillon::support

// The error types, from their table.
#include "support/openssl/private_key_info.gen.hpp"

namespace quillon::support {

namespace pkcs8_cases {
struct Encoding {
  PrivateKeyInfoEncodingError error;
  static constexpr ErrorCase row{"Encoding", "", false, false};
  const core::QuillonInnerError& inner() const { return error; }
};
}  // namespace pkcs8_cases

// The eight RSA components, unsigned big-endian: n, e, d, p, q, d mod (p−1),
// d mod (q−1), q⁻¹ mod p. They are not checked against each other.
struct RsaPrivateKeyComponents {
  std::span<const std::uint8_t> n, e, d, p, q, dp, dq, qinv;
};

}  // namespace quillon::support

// The error types, from their table.
#include "support/openssl/ec_private_key_encoding_error.gen.hpp"

namespace quillon::support {

// An EC private key that has passed OpenSSL's key check (scalar in range,
// public point derived from it and valid).
class EcPrivateKey {
 public:
  static std::expected<EcPrivateKey, EcPrivateKeyInitError> create(EcKeyCurve curve,
                                                                   std::span<const std::uint8_t> scalar);
  std::expected<SecretVec, EcPrivateKeyEncodingError> into_private_key_info_der_encoding() &&;

  EcPrivateKey(EcPrivateKey&&) noexcept;
  EcPrivateKey& operator=(EcPrivateKey&&) noexcept;
  ~EcPrivateKey();

 private:
  struct Impl;
  explicit EcPrivateKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

std::expected<SecretVec, RsaPrivateKeyInfoEncodingError>
from_rsa_private_key_components_to_private_key_info_der_encoding(const RsaPrivateKeyComponents& components);

}  // namespace quillon::support
