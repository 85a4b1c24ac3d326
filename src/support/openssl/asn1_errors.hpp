/*
 * Hand-written error cases sit around the first of two generated headers, and that order matters.
 * The cases before it must already exist, because its VariantError classes name them as template
 * arguments. InvalidMaximumLength stores an X509SignatureError by value, so it needs that class
 * complete and follows the first generated header, yet precedes the second, whose error class
 * lists it.
 */
#pragma once
// Errors of the ASN.1 wrappers and the DigestInfo encoder.

#include "error/inner_error.hpp"
#include "support/openssl/openssl_error.hpp"
#include "support/openssl/ssl_error_case.hpp"

#include <cstdint>
#include <string>
#include <tuple>

namespace quillon::support {

namespace asn1_cases {
using core::BoxedError;
using core::ErrorCase;
using core::QuillonInnerError;
namespace x509_algorithm {
struct ParameterType {
  BoxedError error;
  static constexpr ErrorCase row{"ParameterType", "Failed to initialize X509Algorithm. Error: {}.", false, false};
  // std::tie yields references into the case, so the tuple must not outlive it.
  auto fields() const { return std::tie(error); }
  bool cause() const { return false; }
  bool retry() const { return false; }
};
}  // namespace x509_algorithm
namespace octet_read {
// Shares its message with the generated InnerDataBufferTooLarge, so the case name, not the
// wording, tells the two apart.
struct SliceExtraction {
  BoxedError error;
  static constexpr ErrorCase row{"SliceExtraction", "Failed to initialize Asn1OctetString. Error: {}.", true, true};
  auto fields() const { return std::tie(error); }
  bool cause() const { return true; }
  bool retry() const { return true; }
};
}  // namespace octet_read
namespace octet_from_non_der {
QUILLON_SSL_CASE_NO_PRINT(StringSet, "Failed to set Octet String.", true, true);
struct InputBufferLenInvalid {
  std::size_t length;
  static constexpr ErrorCase row{"InputBufferLenInvalid", "Buffer len is too long.", false, false};
  auto fields() const { return std::tie(length); }
  // The row's text has no placeholder for length, so it is returned as it stands; the number stays
  // reachable through fields().
  std::string text() const { return std::string(row.text); }
};
QUILLON_SSL_CASE_NO_PRINT(StringCreate, "Failed to create Octet String.", true, true);
}  // namespace octet_from_non_der
namespace x509_signature {
struct X509AlgorithmUpdateFailed {
  BoxedError error;  // an X509AlgorithmError
  static constexpr ErrorCase row{"X509AlgorithmUpdateFailed",
                                 "Failed to update the X509_ALGOR in X509_SIG structure. Error: {}.", true, true};
  auto fields() const { return std::tie(error); }
  // True although both X509AlgorithmError cases carry false in their rows: the wrapped error has
  // no say here.
  bool cause() const { return true; }
  bool retry() const { return true; }
};
}  // namespace x509_signature
}  // namespace asn1_cases
namespace digest_info_cases {
struct InternalError : core::BoxedInner {
  static constexpr core::ErrorCase row{"InternalError", "", false, false};
};
}  // namespace digest_info_cases

}  // namespace quillon::support

// The error types, from their table.
#include "support/openssl/asn1_errors.gen.hpp"

namespace quillon::support {

namespace digest_info_cases {
// Gives the same answers whichever X509SignatureError it holds; inner() refers into this case and
// is valid only while it lives.
struct InvalidMaximumLength {
  X509SignatureError error;
  static constexpr core::ErrorCase row{"InvalidMaximumLength", "", false, true};
  const core::QuillonInnerError& inner() const { return error; }
  bool cause() const { return false; }
  bool retry() const { return true; }
};
}  // namespace digest_info_cases

}  // namespace quillon::support

// The error types, from their table.
#include "support/openssl/digest_data_to_der_encoding_error.gen.hpp"
