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

namespace asn1_type {
QUILLON_SSL_CASE(Initialization, "Failed to initialize Asn1Type. Error: {}.", true, true);
struct UnsupportedType {
  static constexpr ErrorCase row{"UnsupportedType", "Unsupported type used to retrieve the value.", false, false};
};
}  // namespace asn1_type

namespace asn1_object {
QUILLON_SSL_CASE(NidToAsn1ObjectConversion, "Failed to create Asn1Object from the provided NID. Error: {}.", true,
                 true);
}

namespace x509_algorithm {
QUILLON_SSL_CASE(Initialization, "Failed to initialize X509Algorithm. Error: {}.", false, false);
struct ParameterType {
  BoxedError error;
  static constexpr ErrorCase row{"ParameterType", "Failed to initialize X509Algorithm. Error: {}.", false, false};
  auto fields() const { return std::tie(error); }
  bool cause() const { return false; }
  bool retry() const { return false; }
};
}  // namespace x509_algorithm

namespace octet_from_bytes {
struct BufferTooLarge {
  std::size_t length;
  static constexpr ErrorCase row{
      "BufferTooLarge", "Buffer (length: {}) provided for DER encoding is too large for conversion.", false, false};
  auto fields() const { return std::tie(length); }
};
QUILLON_SSL_CASE(DerToObject, "Failed to create Asn1OctetString object from provided byte slice. Error: {}", true,
                 false);
}  // namespace octet_from_bytes

namespace octet_read {
struct SliceExtraction {
  BoxedError error;
  static constexpr ErrorCase row{"SliceExtraction", "Failed to initialize Asn1OctetString. Error: {}.", true, true};
  auto fields() const { return std::tie(error); }
  bool cause() const { return true; }
  bool retry() const { return true; }
};
struct InnerDataBufferTooLarge {
  std::int32_t length;
  static constexpr ErrorCase row{"InnerDataBufferTooLarge", "Failed to initialize Asn1OctetString. Error: {}.", true,
                                 true};
  auto fields() const { return std::tie(length); }
};
}  // namespace octet_read

namespace octet_from_non_der {
QUILLON_SSL_CASE_NO_PRINT(StringSet, "Failed to set Octet String.", true, true);
struct InputBufferLenInvalid {
  std::size_t length;
  static constexpr ErrorCase row{"InputBufferLenInvalid", "Buffer len is too long.", false, false};
  auto fields() const { return std::tie(length); }
  std::string text() const { return std::string(row.text); }
};
QUILLON_SSL_CASE_NO_PRINT(StringCreate, "Failed to create Octet String.", true, true);
}  // namespace octet_from_non_der

namespace to_der {
QUILLON_SSL_CASE(RetrieveBuffSize, "OpenSSL API error while retrieving buffer size: {}", true, true);
QUILLON_SSL_CASE(I2dConversion, "OpenSSL API error while retrieving buffer size: {}", true, true);
}  // namespace to_der

namespace x509_signature {
QUILLON_SSL_CASE(Initialization, "Failed to initialize X509Signature. Error: {}.", true, true);
struct AlgorithmNotInitialized {
  static constexpr ErrorCase row{"AlgorithmNotInitialized",
                                 "UX001: Algorithm pointer retrieved was null for initialized structure.", true, false};
};
struct OctetStringNotInitialized {
  static constexpr ErrorCase row{"OctetStringNotInitialized",
                                 "UX001: Octet string pointer retrieved was null for initialized structure.", true,
                                 false};
};
struct DerEncodingLengthConversion {
  static constexpr ErrorCase row{"DerEncodingLengthConversion",
                                 "UX001: Length returned by DER encoding conversion could not be converted to usize.",
                                 true, false};
};
struct DerEncodingLengthLargerThanExpected {
  std::size_t written;
  std::size_t capacity;
  static constexpr ErrorCase row{"DerEncodingLengthLargerThanExpected",
                                 "Final DER Encoding length {} is larger than expected: {}.", false, true};
  auto fields() const { return std::tie(written, capacity); }
};
QUILLON_SSL_CASE(DerConversion, "X509Signature conversion to DER encoding failed. Error: {}.", true, true);
QUILLON_SSL_CASE(Asn1StringUpdateFailed, "Failed to update the ASN1_OCTET_STRING in X509_SIG structure. Error: {}.",
                 true, true);
struct X509AlgorithmUpdateFailed {
  BoxedError error;  // an X509AlgorithmError
  static constexpr ErrorCase row{"X509AlgorithmUpdateFailed",
                                 "Failed to update the X509_ALGOR in X509_SIG structure. Error: {}.", true, true};
  auto fields() const { return std::tie(error); }
  bool cause() const { return true; }
  bool retry() const { return true; }
};
struct BufferTooLarge {
  std::size_t length;
  static constexpr ErrorCase row{
      "BufferTooLarge", "Buffer (length: {}) provided for DER encoding is too large for conversion.", false, false};
  auto fields() const { return std::tie(length); }
};
}  // namespace x509_signature

}  // namespace asn1_cases

class Asn1TypeError : public core::VariantError<Asn1TypeError, asn1_cases::asn1_type::Initialization,
                                                asn1_cases::asn1_type::UnsupportedType> {
 public:
  using VariantError::VariantError;
};

class Asn1ObjectError : public core::VariantError<Asn1ObjectError, asn1_cases::asn1_object::NidToAsn1ObjectConversion> {
 public:
  using VariantError::VariantError;
};

// Carried only inside X509SignatureError; its own answers are never asked.
class X509AlgorithmError : public core::VariantError<X509AlgorithmError, asn1_cases::x509_algorithm::Initialization,
                                                     asn1_cases::x509_algorithm::ParameterType> {
 public:
  using VariantError::VariantError;
};

class Asn1OctetStringFromBytesError
    : public core::VariantError<Asn1OctetStringFromBytesError, asn1_cases::octet_from_bytes::BufferTooLarge,
                                asn1_cases::octet_from_bytes::DerToObject> {
 public:
  using VariantError::VariantError;
};

class Asn1OctetStringReadInnerError
    : public core::VariantError<Asn1OctetStringReadInnerError, asn1_cases::octet_read::SliceExtraction,
                                asn1_cases::octet_read::InnerDataBufferTooLarge> {
 public:
  using VariantError::VariantError;
};

class Asn1OctetStringFromNonDerBytesError
    : public core::VariantError<Asn1OctetStringFromNonDerBytesError, asn1_cases::octet_from_non_der::StringSet,
                                asn1_cases::octet_from_non_der::InputBufferLenInvalid,
                                asn1_cases::octet_from_non_der::StringCreate> {
 public:
  using VariantError::VariantError;
};

class ToDerEncodingError : public core::VariantError<ToDerEncodingError, asn1_cases::to_der::RetrieveBuffSize,
                                                     asn1_cases::to_der::I2dConversion> {
 public:
  using VariantError::VariantError;
};

class X509SignatureError
    : public core::VariantError<
          X509SignatureError, asn1_cases::x509_signature::Initialization,
          asn1_cases::x509_signature::AlgorithmNotInitialized, asn1_cases::x509_signature::OctetStringNotInitialized,
          asn1_cases::x509_signature::DerEncodingLengthConversion,
          asn1_cases::x509_signature::DerEncodingLengthLargerThanExpected, asn1_cases::x509_signature::DerConversion,
          asn1_cases::x509_signature::Asn1StringUpdateFailed, asn1_cases::x509_signature::X509AlgorithmUpdateFailed,
          asn1_cases::x509_signature::BufferTooLarge> {
 public:
  using VariantError::VariantError;
};

namespace digest_info_cases {
struct InternalError : core::BoxedInner {
  static constexpr core::ErrorCase row{"InternalError", "", false, false};
};
struct InvalidMaximumLength {
  X509SignatureError error;
  static constexpr core::ErrorCase row{"InvalidMaximumLength", "", false, true};
  const core::QuillonInnerError& inner() const { return error; }
  bool cause() const { return false; }
  bool retry() const { return true; }
};
}  // namespace digest_info_cases

class DigestDataToDerEncodingError
    : public core::VariantError<DigestDataToDerEncodingError, digest_info_cases::InternalError,
                                digest_info_cases::InvalidMaximumLength> {
 public:
  using VariantError::VariantError;
};

}  // namespace quillon::support

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::support::Asn1TypeError>;
extern template struct quillon::core::ErrorBodies<quillon::support::Asn1ObjectError>;
extern template struct quillon::core::ErrorBodies<quillon::support::X509AlgorithmError>;
extern template struct quillon::core::ErrorBodies<quillon::support::Asn1OctetStringFromBytesError>;
extern template struct quillon::core::ErrorBodies<quillon::support::Asn1OctetStringReadInnerError>;
extern template struct quillon::core::ErrorBodies<quillon::support::Asn1OctetStringFromNonDerBytesError>;
extern template struct quillon::core::ErrorBodies<quillon::support::ToDerEncodingError>;
extern template struct quillon::core::ErrorBodies<quillon::support::X509SignatureError>;
extern template struct quillon::core::ErrorBodies<quillon::support::DigestDataToDerEncodingError>;
