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
struct MemBioInit {
  OpensslErrorQueue errors;
  static constexpr ErrorCase row{"MemBioInit", "Failed to create secure memory BIO. Reason: {}", true, true};
  auto fields() const { return std::tie(errors); }
};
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
QUILLON_SSL_CASE(DerEncoding, "Der encoding of PKey failed: {}", true, false);
struct NullPKeyPointer {
  static constexpr ErrorCase row{"NullPKeyPointer", "Null pkey provided for encoding operation not permitted.", false,
                                 false};
};

QUILLON_SSL_CASE(EcBigNumConversion, "Failed to convert private key component to BigNum: {}", true, false);
struct EcCurveToEcGroup {
  EcKeyParamsToEcGroupConversionError error;
  static constexpr ErrorCase row{"EcCurveToEcGroup", "Failed to convert Ec Params to Ec Group. Reason: {}", true,
                                 false};
  auto fields() const { return std::tie(error); }
};
QUILLON_SSL_CASE(EcPointCreation, "Failed to create Ec Point. Reason: {}", true, false);
QUILLON_SSL_CASE(BigNumContextCreation, "Failed to create BigNum Context. Reason: {}", true, false);
QUILLON_SSL_CASE(PrivateKeyCreation, "Failed to create Ec Private Key. Reason: {}", true, false);
QUILLON_SSL_CASE(PrivateKeyVerification, "Private Key data verification failed. Reason: {}", true, false);
QUILLON_SSL_CASE(PublicKeyPointCalculation, "Public Key data verification failed. Reason: {}", true, false);

QUILLON_SSL_CASE(EcPKeyInitialization, "Failed to initialize private object from EC key: {}", true, false);
QUILLON_SSL_CASE(RsaPrivateKeyCreation, "Failed to create RSA private key object for DER encoding: {}", true, false);
QUILLON_SSL_CASE(RsaPKeyInitialization, "Failed to initialize private object from RSA key: {}", true, false);
QUILLON_SSL_CASE(RsaBigNumConversion, "Failed to convert private key component to BigNum: {}", true, false);
}  // namespace pkcs8_cases

class PrivateKeyInfoEncodingError
    : public core::VariantError<PrivateKeyInfoEncodingError, pkcs8_cases::MemBioInit, pkcs8_cases::ReadBioSlice,
                                pkcs8_cases::ReadBioLength, pkcs8_cases::DerEncoding, pkcs8_cases::NullPKeyPointer> {
 public:
  using VariantError::VariantError;
};

namespace pkcs8_cases {
struct Encoding {
  PrivateKeyInfoEncodingError error;
  static constexpr ErrorCase row{"Encoding", "", false, false};
  const core::QuillonInnerError& inner() const { return error; }
};
}  // namespace pkcs8_cases

class EcPrivateKeyInitError
    : public core::VariantError<EcPrivateKeyInitError, pkcs8_cases::EcBigNumConversion, pkcs8_cases::EcCurveToEcGroup,
                                pkcs8_cases::EcPointCreation, pkcs8_cases::BigNumContextCreation,
                                pkcs8_cases::PrivateKeyCreation, pkcs8_cases::PrivateKeyVerification,
                                pkcs8_cases::PublicKeyPointCalculation> {
 public:
  using VariantError::VariantError;
};

class EcPrivateKeyEncodingError
    : public core::VariantError<EcPrivateKeyEncodingError, pkcs8_cases::EcPKeyInitialization, pkcs8_cases::Encoding> {
 public:
  using VariantError::VariantError;
};

class RsaPrivateKeyInfoEncodingError
    : public core::VariantError<RsaPrivateKeyInfoEncodingError, pkcs8_cases::RsaPrivateKeyCreation,
                                pkcs8_cases::RsaPKeyInitialization, pkcs8_cases::RsaBigNumConversion,
                                pkcs8_cases::Encoding> {
 public:
  using VariantError::VariantError;
};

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

// The eight RSA components, unsigned big-endian: n, e, d, p, q, d mod (p−1),
// d mod (q−1), q⁻¹ mod p. They are not checked against each other.
struct RsaPrivateKeyComponents {
  std::span<const std::uint8_t> n, e, d, p, q, dp, dq, qinv;
};

std::expected<SecretVec, RsaPrivateKeyInfoEncodingError>
from_rsa_private_key_components_to_private_key_info_der_encoding(const RsaPrivateKeyComponents& components);

}  // namespace quillon::support

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::support::PrivateKeyInfoEncodingError>;
extern template struct quillon::core::ErrorBodies<quillon::support::EcPrivateKeyInitError>;
extern template struct quillon::core::ErrorBodies<quillon::support::EcPrivateKeyEncodingError>;
extern template struct quillon::core::ErrorBodies<quillon::support::RsaPrivateKeyInfoEncodingError>;
