/*
 * Defines by hand the error cases whose row name, message or cause and retry answers depart from
 * the generated pattern, then includes the generated header that combines them with its own cases
 * into the error classes. That include has to stay last: the generated classes list these structs
 * through the alias pc, and the generated cases use BoxedError unqualified, which resolves through
 * the using declaration here.
 */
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
// Shares its row name with the generated InputDataIsEmpty but words the message differently, so
// the struct needs a distinct name within the same namespace.
struct InputDataIsEmptyForInit {
  static constexpr ErrorCase row{"InputDataIsEmpty", "Input data provided is empty.", false, false};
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
  // The box hides the concrete error type, so both answers are asked of the boxed error at run
  // time.
  bool cause() const { return core::unbox(error).error_cause(); }
  bool retry() const { return core::unbox(error).retryable(); }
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
namespace ec_point_cases {
struct InputNotDerEncodedEcPoint {
  BoxedError error;  // CheckDerEncodedEcPointError or DecodeDerEncodedPoint
  static constexpr ErrorCase row{"InputNotDerEncodedEcPoint",
                                 "Input data provided does not represent a DER encoded point.", false, false};
  auto fields() const { return std::tie(error); }
  // The row's text has no {} placeholder, so it is returned as it stands and the boxed reason is
  // reachable only through fields().
  std::string text() const { return std::string(row.text); }
  bool cause() const { return core::unbox(error).error_cause(); }
  bool retry() const { return core::unbox(error).retryable(); }
};
// Reports the same row name as the generated EcCurveToEcGroup; only the message wording differs,
// for points built from coordinates.
struct EcCurveToEcGroupForCoordinates {
  EcKeyParamsToEcGroupConversionError error;
  static constexpr ErrorCase row{"EcCurveToEcGroup", "Failed to convert EC curve to EC Group. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
};
// EcPointWrapper's point creation: the error queue or a boxed DER error.
struct EcPointCreationFrom {
  // Boxed to admit either kind, where the generated EcPointCreation holds an OpensslErrorQueue
  // directly.
  BoxedError error;
  static constexpr ErrorCase row{"EcPointCreation", "Failed to create Ec Point. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
};
}  // namespace ec_point_cases

}  // namespace quillon::support

// The error types, from their table.
#include "support/openssl/ec_point_errors.gen.hpp"
