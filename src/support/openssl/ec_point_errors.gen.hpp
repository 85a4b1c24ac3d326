// clang-format off
// Generated from src/support/openssl/ec_point_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by ec_point_errors.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::support {
class CheckDerEncodedEcPointError;
class DecodeDerEncodedPoint;
class UnCompressedEcPointInitError;
class UnCompressedEcPointInitFromUncompressedBytesError;
class UnCompressedEcPointInitFromDerUncompressedBytesError;
class UnCompressedEcPointInitFromCoordinatesError;
class UnCompressedEcPointConversionError;
class UnCompressedEcPointDerEncodingError;
class EcPublicKeyCheckError;
class DerEncodedEcPointInitError;
class DerEncodedEcPointExtractionError;
class EcPointWrapperInitError;
class EcPointCoordRetrievalError;
}  // namespace quillon::support

namespace quillon::support::ec_point_cases {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct BigNumContextCreation {
#line 5 "src/support/openssl/ec_point_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 40 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"BigNumContextCreation", "Failed to create BigNum Context. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const BigNumContextCreation&, const BigNumContextCreation&) = default;
};
struct EcPointCreation {
#line 6 "src/support/openssl/ec_point_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 48 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EcPointCreation", "Failed to create Ec Point. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const EcPointCreation&, const EcPointCreation&) = default;
};
struct BigNumCreation {
#line 7 "src/support/openssl/ec_point_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 56 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"BigNumCreation", "Failed to create BigNum. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const BigNumCreation&, const BigNumCreation&) = default;
};
struct EcCurveToEcGroup {
#line 8 "src/support/openssl/ec_point_errors.def"
  EcKeyParamsToEcGroupConversionError error;
#line 64 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EcCurveToEcGroup", "Failed to convert Ec Params to Ec Group. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
  friend bool operator==(const EcCurveToEcGroup&, const EcCurveToEcGroup&) = default;
};
struct EmptyEcPointValue {
  static constexpr ::quillon::core::ErrorCase row{"EmptyEcPointValue", "Ec Point value is empty. A value must be provided.", false, false};
  friend bool operator==(const EmptyEcPointValue&, const EmptyEcPointValue&) = default;
};
struct InputNotCompressed {
  static constexpr ::quillon::core::ErrorCase row{"InputNotCompressed", "Input data provided does not represent a compressed point.", false, false};
  friend bool operator==(const InputNotCompressed&, const InputNotCompressed&) = default;
};
struct InputNotUncompressedEcPoint {
  static constexpr ::quillon::core::ErrorCase row{"InputNotUncompressedEcPoint", "Input data provided does not represent a uncompressed point.", false, false};
  friend bool operator==(const InputNotUncompressedEcPoint&, const InputNotUncompressedEcPoint&) = default;
};
struct InputDataIsEmpty {
  static constexpr ::quillon::core::ErrorCase row{"InputDataIsEmpty", "Input buffer provided with DER encoding is empty.", false, false};
  friend bool operator==(const InputDataIsEmpty&, const InputDataIsEmpty&) = default;
};
struct InputNotDerEncoded {
  static constexpr ::quillon::core::ErrorCase row{"InputNotDerEncoded", "Input data provided doesn't represent a DER encoded Ec Point.", false, false};
  friend bool operator==(const InputNotDerEncoded&, const InputNotDerEncoded&) = default;
};
struct NoDataPresentInEncodedAsn1OctetString {
  static constexpr ::quillon::core::ErrorCase row{"NoDataPresentInEncodedAsn1OctetString", "Decoded Public Key point contains no data.", true, false};
  friend bool operator==(const NoDataPresentInEncodedAsn1OctetString&, const NoDataPresentInEncodedAsn1OctetString&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::ec_point_cases
namespace quillon::support {

#line 16 "src/support/openssl/ec_point_errors.def"
class CheckDerEncodedEcPointError : public ::quillon::core::VariantError<CheckDerEncodedEcPointError, pc::InputDataIsEmpty, pc::InputNotDerEncoded> {
#line 102 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::CheckDerEncodedEcPointError>;

namespace quillon::support {

#line 17 "src/support/openssl/ec_point_errors.def"
class DecodeDerEncodedPoint : public ::quillon::core::VariantError<DecodeDerEncodedPoint, pc::Asn1OctetStringCreation, pc::DecodingDerEncodingAsn1String, pc::NoDataPresentInEncodedAsn1OctetString> {
#line 113 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::DecodeDerEncodedPoint>;

namespace quillon::support {

// Compressed octets (and the shared decoding step).
#line 19 "src/support/openssl/ec_point_errors.def"
class UnCompressedEcPointInitError : public ::quillon::core::VariantError<UnCompressedEcPointInitError, pc::BigNumContextCreation, pc::EcCurveToEcGroup, pc::EcPointCreation, pc::EmptyEcPointValue, pc::InputNotCompressed> {
#line 125 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitError>;

namespace quillon::support {

#line 20 "src/support/openssl/ec_point_errors.def"
class UnCompressedEcPointInitFromUncompressedBytesError : public ::quillon::core::VariantError<UnCompressedEcPointInitFromUncompressedBytesError, pc::BigNumContextCreation, pc::EcCurveToEcGroup, pc::EcPointCreation, pc::EmptyEcPointValue, pc::InputNotUncompressedEcPoint> {
#line 136 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitFromUncompressedBytesError>;

namespace quillon::support::ec_point_cases {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
// DecodeDerEncodedPoint
struct DerEncodedEmptyEcPointValue {
#line 23 "src/support/openssl/ec_point_errors.def"
  BoxedError error;
#line 155 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DerEncodedEmptyEcPointValue", "Empty ec point value provided in DER encoding. Reason: {}", false, false};
  auto fields() const { return std::tie(error); }
  friend bool operator==(const DerEncodedEmptyEcPointValue&, const DerEncodedEmptyEcPointValue&) = default;
};
struct EcPublicKeyCreation {
#line 24 "src/support/openssl/ec_point_errors.def"
  OpensslErrorQueue errors;
#line 163 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EcPublicKeyCreation", "Failed to create EC public key. Reason: {}", false, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const EcPublicKeyCreation&, const EcPublicKeyCreation&) = default;
};
struct Encoding {
#line 25 "src/support/openssl/ec_point_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 171 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"Encoding", "Failed to encode EC point to uncompressed binary representation. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const Encoding&, const Encoding&) = default;
};
struct EcPointValueRetrieval {
#line 26 "src/support/openssl/ec_point_errors.def"
  BoxedError error;
#line 179 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EcPointValueRetrieval", "Failed to retrieve Ec point as buffer. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
  friend bool operator==(const EcPointValueRetrieval&, const EcPointValueRetrieval&) = default;
};
struct OctetStringCreationFailed {
#line 27 "src/support/openssl/ec_point_errors.def"
  BoxedError error;
#line 187 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"OctetStringCreationFailed", "EcPoint DER encoding failed. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
  friend bool operator==(const OctetStringCreationFailed&, const OctetStringCreationFailed&) = default;
};
struct DerEncodingFailed {
#line 28 "src/support/openssl/ec_point_errors.def"
  BoxedError error;
#line 195 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DerEncodingFailed", "EcPoint DER encoding failed. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
  friend bool operator==(const DerEncodingFailed&, const DerEncodingFailed&) = default;
};
struct PublicKeyCreation {
#line 29 "src/support/openssl/ec_point_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 203 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"PublicKeyCreation", "Failed to create Ec public key. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const PublicKeyCreation&, const PublicKeyCreation&) = default;
};
struct PublicKeyVerification {
#line 30 "src/support/openssl/ec_point_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 211 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"PublicKeyVerification", "Public Key data verification failed. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const PublicKeyVerification&, const PublicKeyVerification&) = default;
};
struct AffineCoordinatesRetrieval {
#line 31 "src/support/openssl/ec_point_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 219 "src/support/openssl/ec_point_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"AffineCoordinatesRetrieval", "Failed to retrieve affine coordinates of the curve. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const AffineCoordinatesRetrieval&, const AffineCoordinatesRetrieval&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::ec_point_cases
namespace quillon::support {

#line 33 "src/support/openssl/ec_point_errors.def"
class UnCompressedEcPointInitFromDerUncompressedBytesError : public ::quillon::core::VariantError<UnCompressedEcPointInitFromDerUncompressedBytesError, pc::BigNumContextCreation, pc::EcCurveToEcGroup, pc::EcPointCreation, pc::EmptyEcPointValue, pc::DerEncodedEmptyEcPointValue, pc::InputNotUncompressedEcPoint, pc::InputNotDerEncodedEcPoint> {
#line 233 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitFromDerUncompressedBytesError>;

namespace quillon::support {

#line 34 "src/support/openssl/ec_point_errors.def"
class UnCompressedEcPointInitFromCoordinatesError : public ::quillon::core::VariantError<UnCompressedEcPointInitFromCoordinatesError, pc::BigNumCreation, pc::EcPublicKeyCreation, pc::EcCurveToEcGroupForCoordinates, pc::EcPointCreation> {
#line 244 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitFromCoordinatesError>;

namespace quillon::support {

#line 35 "src/support/openssl/ec_point_errors.def"
class UnCompressedEcPointConversionError : public ::quillon::core::VariantError<UnCompressedEcPointConversionError, pc::BigNumContextCreation, pc::Encoding> {
#line 255 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointConversionError>;

namespace quillon::support {

#line 36 "src/support/openssl/ec_point_errors.def"
class UnCompressedEcPointDerEncodingError : public ::quillon::core::VariantError<UnCompressedEcPointDerEncodingError, pc::EcPointValueRetrieval, pc::OctetStringCreationFailed, pc::DerEncodingFailed> {
#line 266 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointDerEncodingError>;

namespace quillon::support {

#line 37 "src/support/openssl/ec_point_errors.def"
class EcPublicKeyCheckError : public ::quillon::core::VariantError<EcPublicKeyCheckError, pc::PublicKeyCreation, pc::PublicKeyVerification> {
#line 277 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::EcPublicKeyCheckError>;

namespace quillon::support {

#line 38 "src/support/openssl/ec_point_errors.def"
class DerEncodedEcPointInitError : public ::quillon::core::VariantError<DerEncodedEcPointInitError, pc::Asn1OctetStringCreation, pc::EncodingValidationFailed, pc::InputNotDerEncoded, pc::InputDataIsEmptyForInit> {
#line 288 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::DerEncodedEcPointInitError>;

namespace quillon::support {

#line 39 "src/support/openssl/ec_point_errors.def"
class DerEncodedEcPointExtractionError : public ::quillon::core::VariantError<DerEncodedEcPointExtractionError, pc::DecodingDerEncodingAsn1String, pc::NoDataPresentInEncodedAsn1OctetString> {
#line 299 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::DerEncodedEcPointExtractionError>;

namespace quillon::support {

#line 40 "src/support/openssl/ec_point_errors.def"
class EcPointWrapperInitError : public ::quillon::core::VariantError<EcPointWrapperInitError, pc::BigNumContextCreation, pc::EcCurveToEcGroup, pc::EcPointCreation, pc::EcPointCreationFrom> {
#line 310 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::EcPointWrapperInitError>;

namespace quillon::support {

#line 41 "src/support/openssl/ec_point_errors.def"
class EcPointCoordRetrievalError : public ::quillon::core::VariantError<EcPointCoordRetrievalError, pc::AffineCoordinatesRetrieval, pc::BigNumContextCreation, pc::BigNumCreation> {
#line 321 "src/support/openssl/ec_point_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::EcPointCoordRetrievalError>;

