// clang-format off
// Generated from src/support/openssl/private_key_info.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by private_key_info.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::support {
class PrivateKeyInfoEncodingError;
class EcPrivateKeyInitError;
}  // namespace quillon::support

namespace quillon::support::pkcs8_cases {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct MemBioInit {
#line 5 "src/support/openssl/private_key_info.def"
  OpensslErrorQueue errors;
#line 29 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"MemBioInit", "Failed to create secure memory BIO. Reason: {}", true, true};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const MemBioInit&, const MemBioInit&) = default;
};
struct DerEncoding {
#line 6 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 37 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DerEncoding", "Der encoding of PKey failed: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const DerEncoding&, const DerEncoding&) = default;
};
struct NullPKeyPointer {
  static constexpr ::quillon::core::ErrorCase row{"NullPKeyPointer", "Null pkey provided for encoding operation not permitted.", false, false};
  friend bool operator==(const NullPKeyPointer&, const NullPKeyPointer&) = default;
};
struct EcBigNumConversion {
#line 8 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 49 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EcBigNumConversion", "Failed to convert private key component to BigNum: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const EcBigNumConversion&, const EcBigNumConversion&) = default;
};
struct EcCurveToEcGroup {
#line 9 "src/support/openssl/private_key_info.def"
  EcKeyParamsToEcGroupConversionError error;
#line 57 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EcCurveToEcGroup", "Failed to convert Ec Params to Ec Group. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
  friend bool operator==(const EcCurveToEcGroup&, const EcCurveToEcGroup&) = default;
};
struct EcPointCreation {
#line 10 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 65 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EcPointCreation", "Failed to create Ec Point. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const EcPointCreation&, const EcPointCreation&) = default;
};
struct BigNumContextCreation {
#line 11 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 73 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"BigNumContextCreation", "Failed to create BigNum Context. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const BigNumContextCreation&, const BigNumContextCreation&) = default;
};
struct PrivateKeyCreation {
#line 12 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 81 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"PrivateKeyCreation", "Failed to create Ec Private Key. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const PrivateKeyCreation&, const PrivateKeyCreation&) = default;
};
struct PrivateKeyVerification {
#line 13 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 89 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"PrivateKeyVerification", "Private Key data verification failed. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const PrivateKeyVerification&, const PrivateKeyVerification&) = default;
};
struct PublicKeyPointCalculation {
#line 14 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 97 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"PublicKeyPointCalculation", "Public Key data verification failed. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const PublicKeyPointCalculation&, const PublicKeyPointCalculation&) = default;
};
struct EcPKeyInitialization {
#line 15 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 105 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EcPKeyInitialization", "Failed to initialize private object from EC key: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const EcPKeyInitialization&, const EcPKeyInitialization&) = default;
};
struct RsaPrivateKeyCreation {
#line 16 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 113 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"RsaPrivateKeyCreation", "Failed to create RSA private key object for DER encoding: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const RsaPrivateKeyCreation&, const RsaPrivateKeyCreation&) = default;
};
struct RsaPKeyInitialization {
#line 17 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 121 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"RsaPKeyInitialization", "Failed to initialize private object from RSA key: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const RsaPKeyInitialization&, const RsaPKeyInitialization&) = default;
};
struct RsaBigNumConversion {
#line 18 "src/support/openssl/private_key_info.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 129 "src/support/openssl/private_key_info.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"RsaBigNumConversion", "Failed to convert private key component to BigNum: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const RsaBigNumConversion&, const RsaBigNumConversion&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::pkcs8_cases
namespace quillon::support {

#line 20 "src/support/openssl/private_key_info.def"
class PrivateKeyInfoEncodingError : public ::quillon::core::VariantError<PrivateKeyInfoEncodingError, pkcs8_cases::MemBioInit, pkcs8_cases::ReadBioSlice, pkcs8_cases::ReadBioLength, pkcs8_cases::DerEncoding, pkcs8_cases::NullPKeyPointer> {
#line 143 "src/support/openssl/private_key_info.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::PrivateKeyInfoEncodingError>;

namespace quillon::support {

#line 21 "src/support/openssl/private_key_info.def"
class EcPrivateKeyInitError : public ::quillon::core::VariantError<EcPrivateKeyInitError, pkcs8_cases::EcBigNumConversion, pkcs8_cases::EcCurveToEcGroup, pkcs8_cases::EcPointCreation, pkcs8_cases::BigNumContextCreation, pkcs8_cases::PrivateKeyCreation, pkcs8_cases::PrivateKeyVerification, pkcs8_cases::PublicKeyPointCalculation> {
#line 154 "src/support/openssl/private_key_info.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::EcPrivateKeyInitError>;

