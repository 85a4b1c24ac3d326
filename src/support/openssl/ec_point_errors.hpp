#pragma once
// Errors of the EC point encodings.

#include "error/inner_error.hpp"
#include "support/openssl/asn1_errors.hpp"
#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ssl_error_case.hpp"

#include <tuple>

namespace quillon::support {

namespace ec_point_cases {
using core::BoxedError;
using core::ErrorCase;

QUILLON_SSL_CASE(BigNumContextCreation, "Failed to create BigNum Context. Reason: {}", true, false);
QUILLON_SSL_CASE(EcPointCreation, "Failed to create Ec Point. Reason: {}", true, false);
QUILLON_SSL_CASE(BigNumCreation, "Failed to create BigNum. Reason: {}", true, false);
struct EcCurveToEcGroup {
  EcKeyParamsToEcGroupConversionError error;
  static constexpr ErrorCase row{"EcCurveToEcGroup", "Failed to convert Ec Params to Ec Group. Reason: {}", true,
                                 false};
  auto fields() const { return std::tie(error); }
};
struct EmptyEcPointValue {
  static constexpr ErrorCase row{"EmptyEcPointValue", "Ec Point value is empty. A value must be provided.", false,
                                 false};
};
struct InputNotCompressed {
  static constexpr ErrorCase row{"InputNotCompressed", "Input data provided does not represent a compressed point.",
                                 false, false};
};
struct InputNotUncompressedEcPoint {
  static constexpr ErrorCase row{"InputNotUncompressedEcPoint",
                                 "Input data provided does not represent a uncompressed point.", false, false};
};
struct InputDataIsEmpty {
  static constexpr ErrorCase row{"InputDataIsEmpty", "Input buffer provided with DER encoding is empty.", false, false};
};
struct InputDataIsEmptyForInit {
  static constexpr ErrorCase row{"InputDataIsEmpty", "Input data provided is empty.", false, false};
};
struct InputNotDerEncoded {
  static constexpr ErrorCase row{"InputNotDerEncoded", "Input data provided doesn't represent a DER encoded Ec Point.",
                                 false, false};
};
// The OCTET STRING parse failed: a service-side failure unless the input was
// too large to hand to OpenSSL at all.
struct Asn1OctetStringCreation {
  Asn1OctetStringFromBytesError error;
  static constexpr ErrorCase row{"Asn1OctetStringCreation",
                                 "Failed to create Asn1OctetString from provided EC Point. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
  bool cause() const { return error.is<asn1_cases::octet_from_bytes::DerToObject>(); }
  bool retry() const { return false; }
};
struct DecodingDerEncodingAsn1String {
  BoxedError error;  // Asn1OctetStringReadInnerError
  static constexpr ErrorCase row{"DecodingDerEncodingAsn1String",
                                 "Failed to decode der encoded Asn1 String. Reason: {}", true, true};
  auto fields() const { return std::tie(error); }
  bool cause() const { return core::unbox(error).error_cause(); }
  bool retry() const { return core::unbox(error).retryable(); }
};
struct NoDataPresentInEncodedAsn1OctetString {
  static constexpr ErrorCase row{"NoDataPresentInEncodedAsn1OctetString", "Decoded Public Key point contains no data.",
                                 true, false};
};
struct EncodingValidationFailed {
  BoxedError error;
  static constexpr ErrorCase row{"EncodingValidationFailed",
                                 "Failed to validate the encoding of the Ec Point. Reason: {}", false, false};
  auto fields() const { return std::tie(error); }
  bool cause() const { return core::unbox(error).error_cause(); }
  bool retry() const { return core::unbox(error).retryable(); }
};
}  // namespace ec_point_cases

namespace pc = ec_point_cases;

class CheckDerEncodedEcPointError
    : public core::VariantError<CheckDerEncodedEcPointError, pc::InputDataIsEmpty, pc::InputNotDerEncoded> {
 public:
  using VariantError::VariantError;
};

class DecodeDerEncodedPoint
    : public core::VariantError<DecodeDerEncodedPoint, pc::Asn1OctetStringCreation, pc::DecodingDerEncodingAsn1String,
                                pc::NoDataPresentInEncodedAsn1OctetString> {
 public:
  using VariantError::VariantError;
};

// Compressed octets (and the shared decoding step).
class UnCompressedEcPointInitError
    : public core::VariantError<UnCompressedEcPointInitError, pc::BigNumContextCreation, pc::EcCurveToEcGroup,
                                pc::EcPointCreation, pc::EmptyEcPointValue, pc::InputNotCompressed> {
 public:
  using VariantError::VariantError;
};

class UnCompressedEcPointInitFromUncompressedBytesError
    : public core::VariantError<UnCompressedEcPointInitFromUncompressedBytesError, pc::BigNumContextCreation,
                                pc::EcCurveToEcGroup, pc::EcPointCreation, pc::EmptyEcPointValue,
                                pc::InputNotUncompressedEcPoint> {
 public:
  using VariantError::VariantError;
};

namespace ec_point_cases {
struct DerEncodedEmptyEcPointValue {
  BoxedError error;  // DecodeDerEncodedPoint
  static constexpr ErrorCase row{"DerEncodedEmptyEcPointValue",
                                 "Empty ec point value provided in DER encoding. Reason: {}", false, false};
  auto fields() const { return std::tie(error); }
};
struct InputNotDerEncodedEcPoint {
  BoxedError error;  // CheckDerEncodedEcPointError or DecodeDerEncodedPoint
  static constexpr ErrorCase row{"InputNotDerEncodedEcPoint",
                                 "Input data provided does not represent a DER encoded point.", false, false};
  auto fields() const { return std::tie(error); }
  std::string text() const { return std::string(row.text); }
  bool cause() const { return core::unbox(error).error_cause(); }
  bool retry() const { return core::unbox(error).retryable(); }
};
struct EcPublicKeyCreation {
  OpensslErrorQueue errors;
  static constexpr ErrorCase row{"EcPublicKeyCreation", "Failed to create EC public key. Reason: {}", false, false};
  auto fields() const { return std::tie(errors); }
};
struct EcCurveToEcGroupForCoordinates {
  EcKeyParamsToEcGroupConversionError error;
  static constexpr ErrorCase row{"EcCurveToEcGroup", "Failed to convert EC curve to EC Group. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
};
QUILLON_SSL_CASE(Encoding, "Failed to encode EC point to uncompressed binary representation. Reason: {}", true, false);
struct EcPointValueRetrieval {
  BoxedError error;
  static constexpr ErrorCase row{"EcPointValueRetrieval", "Failed to retrieve Ec point as buffer. Reason: {}", true,
                                 false};
  auto fields() const { return std::tie(error); }
};
struct OctetStringCreationFailed {
  BoxedError error;
  static constexpr ErrorCase row{"OctetStringCreationFailed", "EcPoint DER encoding failed. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
};
struct DerEncodingFailed {
  BoxedError error;
  static constexpr ErrorCase row{"DerEncodingFailed", "EcPoint DER encoding failed. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
};
QUILLON_SSL_CASE(PublicKeyCreation, "Failed to create Ec public key. Reason: {}", true, false);
QUILLON_SSL_CASE(PublicKeyVerification, "Public Key data verification failed. Reason: {}", true, false);
// EcPointWrapper's point creation: the error queue or a boxed DER error.
struct EcPointCreationFrom {
  BoxedError error;
  static constexpr ErrorCase row{"EcPointCreation", "Failed to create Ec Point. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
};
QUILLON_SSL_CASE(AffineCoordinatesRetrieval, "Failed to retrieve affine coordinates of the curve. Reason: {}", true,
                 false);
}  // namespace ec_point_cases

class UnCompressedEcPointInitFromDerUncompressedBytesError
    : public core::VariantError<UnCompressedEcPointInitFromDerUncompressedBytesError, pc::BigNumContextCreation,
                                pc::EcCurveToEcGroup, pc::EcPointCreation, pc::EmptyEcPointValue,
                                pc::DerEncodedEmptyEcPointValue, pc::InputNotUncompressedEcPoint,
                                pc::InputNotDerEncodedEcPoint> {
 public:
  using VariantError::VariantError;
};

class UnCompressedEcPointInitFromCoordinatesError
    : public core::VariantError<UnCompressedEcPointInitFromCoordinatesError, pc::BigNumCreation,
                                pc::EcPublicKeyCreation, pc::EcCurveToEcGroupForCoordinates, pc::EcPointCreation> {
 public:
  using VariantError::VariantError;
};

class UnCompressedEcPointConversionError
    : public core::VariantError<UnCompressedEcPointConversionError, pc::BigNumContextCreation, pc::Encoding> {
 public:
  using VariantError::VariantError;
};

class UnCompressedEcPointDerEncodingError
    : public core::VariantError<UnCompressedEcPointDerEncodingError, pc::EcPointValueRetrieval,
                                pc::OctetStringCreationFailed, pc::DerEncodingFailed> {
 public:
  using VariantError::VariantError;
};

class EcPublicKeyCheckError
    : public core::VariantError<EcPublicKeyCheckError, pc::PublicKeyCreation, pc::PublicKeyVerification> {
 public:
  using VariantError::VariantError;
};

class DerEncodedEcPointInitError
    : public core::VariantError<DerEncodedEcPointInitError, pc::Asn1OctetStringCreation, pc::EncodingValidationFailed,
                                pc::InputNotDerEncoded, pc::InputDataIsEmptyForInit> {
 public:
  using VariantError::VariantError;
};

class DerEncodedEcPointExtractionError
    : public core::VariantError<DerEncodedEcPointExtractionError, pc::DecodingDerEncodingAsn1String,
                                pc::NoDataPresentInEncodedAsn1OctetString> {
 public:
  using VariantError::VariantError;
};

class EcPointWrapperInitError
    : public core::VariantError<EcPointWrapperInitError, pc::BigNumContextCreation, pc::EcCurveToEcGroup,
                                pc::EcPointCreation, pc::EcPointCreationFrom> {
 public:
  using VariantError::VariantError;
};

class EcPointCoordRetrievalError : public core::VariantError<EcPointCoordRetrievalError, pc::AffineCoordinatesRetrieval,
                                                             pc::BigNumContextCreation, pc::BigNumCreation> {
 public:
  using VariantError::VariantError;
};

}  // namespace quillon::support

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::support::CheckDerEncodedEcPointError>;
extern template struct quillon::core::ErrorBodies<quillon::support::DecodeDerEncodedPoint>;
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitError>;
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitFromUncompressedBytesError>;
extern template struct quillon::core::ErrorBodies<
    quillon::support::UnCompressedEcPointInitFromDerUncompressedBytesError>;
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitFromCoordinatesError>;
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointConversionError>;
extern template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointDerEncodingError>;
extern template struct quillon::core::ErrorBodies<quillon::support::EcPublicKeyCheckError>;
extern template struct quillon::core::ErrorBodies<quillon::support::DerEncodedEcPointInitError>;
extern template struct quillon::core::ErrorBodies<quillon::support::DerEncodedEcPointExtractionError>;
extern template struct quillon::core::ErrorBodies<quillon::support::EcPointWrapperInitError>;
extern template struct quillon::core::ErrorBodies<quillon::support::EcPointCoordRetrievalError>;
