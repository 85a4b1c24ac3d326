// clang-format off
// Generated from src/support/openssl/asn1_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by asn1_errors.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::support {
class Asn1TypeError;
class Asn1ObjectError;
class X509AlgorithmError;
class Asn1OctetStringFromBytesError;
class Asn1OctetStringReadInnerError;
class Asn1OctetStringFromNonDerBytesError;
class ToDerEncodingError;
class X509SignatureError;
}  // namespace quillon::support

namespace quillon::support::asn1_cases::asn1_type {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct Initialization {
#line 5 "src/support/openssl/asn1_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 35 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"Initialization", "Failed to initialize Asn1Type. Error: {}.", true, true};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const Initialization&, const Initialization&) = default;
};
struct UnsupportedType {
  static constexpr ::quillon::core::ErrorCase row{"UnsupportedType", "Unsupported type used to retrieve the value.", false, false};
  friend bool operator==(const UnsupportedType&, const UnsupportedType&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::asn1_cases::asn1_type
namespace quillon::support::asn1_cases::asn1_object {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct NidToAsn1ObjectConversion {
#line 9 "src/support/openssl/asn1_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 60 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"NidToAsn1ObjectConversion", "Failed to create Asn1Object from the provided NID. Error: {}.", true, true};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const NidToAsn1ObjectConversion&, const NidToAsn1ObjectConversion&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::asn1_cases::asn1_object
namespace quillon::support::asn1_cases::x509_algorithm {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct Initialization {
#line 12 "src/support/openssl/asn1_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 81 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"Initialization", "Failed to initialize X509Algorithm. Error: {}.", false, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const Initialization&, const Initialization&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::asn1_cases::x509_algorithm
namespace quillon::support::asn1_cases::octet_from_bytes {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct BufferTooLarge {
#line 15 "src/support/openssl/asn1_errors.def"
  std::size_t length;
#line 102 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"BufferTooLarge", "Buffer (length: {}) provided for DER encoding is too large for conversion.", false, false};
  auto fields() const { return std::tie(length); }
  friend bool operator==(const BufferTooLarge&, const BufferTooLarge&) = default;
};
struct DerToObject {
#line 16 "src/support/openssl/asn1_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 110 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DerToObject", "Failed to create Asn1OctetString object from provided byte slice. Error: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const DerToObject&, const DerToObject&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::asn1_cases::octet_from_bytes
namespace quillon::support::asn1_cases::octet_read {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct InnerDataBufferTooLarge {
#line 19 "src/support/openssl/asn1_errors.def"
  std::int32_t length;
#line 131 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InnerDataBufferTooLarge", "Failed to initialize Asn1OctetString. Error: {}.", true, true};
  auto fields() const { return std::tie(length); }
  friend bool operator==(const InnerDataBufferTooLarge&, const InnerDataBufferTooLarge&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::asn1_cases::octet_read
namespace quillon::support::asn1_cases::to_der {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct RetrieveBuffSize {
#line 22 "src/support/openssl/asn1_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 152 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"RetrieveBuffSize", "OpenSSL API error while retrieving buffer size: {}", true, true};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const RetrieveBuffSize&, const RetrieveBuffSize&) = default;
};
struct I2dConversion {
#line 23 "src/support/openssl/asn1_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 160 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"I2dConversion", "OpenSSL API error while retrieving buffer size: {}", true, true};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const I2dConversion&, const I2dConversion&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::asn1_cases::to_der
namespace quillon::support::asn1_cases::x509_signature {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct Initialization {
#line 26 "src/support/openssl/asn1_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 181 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"Initialization", "Failed to initialize X509Signature. Error: {}.", true, true};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const Initialization&, const Initialization&) = default;
};
struct AlgorithmNotInitialized {
  static constexpr ::quillon::core::ErrorCase row{"AlgorithmNotInitialized", "UX001: Algorithm pointer retrieved was null for initialized structure.", true, false};
  friend bool operator==(const AlgorithmNotInitialized&, const AlgorithmNotInitialized&) = default;
};
struct OctetStringNotInitialized {
  static constexpr ::quillon::core::ErrorCase row{"OctetStringNotInitialized", "UX001: Octet string pointer retrieved was null for initialized structure.", true, false};
  friend bool operator==(const OctetStringNotInitialized&, const OctetStringNotInitialized&) = default;
};
struct DerEncodingLengthConversion {
  static constexpr ::quillon::core::ErrorCase row{"DerEncodingLengthConversion", "UX001: Length returned by DER encoding conversion could not be converted to usize.", true, false};
  friend bool operator==(const DerEncodingLengthConversion&, const DerEncodingLengthConversion&) = default;
};
struct DerEncodingLengthLargerThanExpected {
#line 30 "src/support/openssl/asn1_errors.def"
  std::size_t written; std::size_t capacity;
#line 201 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DerEncodingLengthLargerThanExpected", "Final DER Encoding length {} is larger than expected: {}.", false, true};
  auto fields() const { return std::tie(written, capacity); }
  friend bool operator==(const DerEncodingLengthLargerThanExpected&, const DerEncodingLengthLargerThanExpected&) = default;
};
struct DerConversion {
#line 31 "src/support/openssl/asn1_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 209 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DerConversion", "X509Signature conversion to DER encoding failed. Error: {}.", true, true};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const DerConversion&, const DerConversion&) = default;
};
struct Asn1StringUpdateFailed {
#line 32 "src/support/openssl/asn1_errors.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 217 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"Asn1StringUpdateFailed", "Failed to update the ASN1_OCTET_STRING in X509_SIG structure. Error: {}.", true, true};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const Asn1StringUpdateFailed&, const Asn1StringUpdateFailed&) = default;
};
struct BufferTooLarge {
#line 33 "src/support/openssl/asn1_errors.def"
  std::size_t length;
#line 225 "src/support/openssl/asn1_errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"BufferTooLarge", "Buffer (length: {}) provided for DER encoding is too large for conversion.", false, false};
  auto fields() const { return std::tie(length); }
  friend bool operator==(const BufferTooLarge&, const BufferTooLarge&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::asn1_cases::x509_signature
namespace quillon::support {

#line 35 "src/support/openssl/asn1_errors.def"
class Asn1TypeError : public ::quillon::core::VariantError<Asn1TypeError, asn1_cases::asn1_type::Initialization, asn1_cases::asn1_type::UnsupportedType> {
#line 239 "src/support/openssl/asn1_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::Asn1TypeError>;

namespace quillon::support {

#line 36 "src/support/openssl/asn1_errors.def"
class Asn1ObjectError : public ::quillon::core::VariantError<Asn1ObjectError, asn1_cases::asn1_object::NidToAsn1ObjectConversion> {
#line 250 "src/support/openssl/asn1_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::Asn1ObjectError>;

namespace quillon::support {

// Carried only inside X509SignatureError; its own answers are never asked.
#line 38 "src/support/openssl/asn1_errors.def"
class X509AlgorithmError : public ::quillon::core::VariantError<X509AlgorithmError, asn1_cases::x509_algorithm::Initialization, asn1_cases::x509_algorithm::ParameterType> {
#line 262 "src/support/openssl/asn1_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::X509AlgorithmError>;

namespace quillon::support {

#line 39 "src/support/openssl/asn1_errors.def"
class Asn1OctetStringFromBytesError : public ::quillon::core::VariantError<Asn1OctetStringFromBytesError, asn1_cases::octet_from_bytes::BufferTooLarge, asn1_cases::octet_from_bytes::DerToObject> {
#line 273 "src/support/openssl/asn1_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::Asn1OctetStringFromBytesError>;

namespace quillon::support {

#line 40 "src/support/openssl/asn1_errors.def"
class Asn1OctetStringReadInnerError : public ::quillon::core::VariantError<Asn1OctetStringReadInnerError, asn1_cases::octet_read::SliceExtraction, asn1_cases::octet_read::InnerDataBufferTooLarge> {
#line 284 "src/support/openssl/asn1_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::Asn1OctetStringReadInnerError>;

namespace quillon::support {

#line 41 "src/support/openssl/asn1_errors.def"
class Asn1OctetStringFromNonDerBytesError : public ::quillon::core::VariantError<Asn1OctetStringFromNonDerBytesError, asn1_cases::octet_from_non_der::StringSet, asn1_cases::octet_from_non_der::InputBufferLenInvalid, asn1_cases::octet_from_non_der::StringCreate> {
#line 295 "src/support/openssl/asn1_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::Asn1OctetStringFromNonDerBytesError>;

namespace quillon::support {

#line 42 "src/support/openssl/asn1_errors.def"
class ToDerEncodingError : public ::quillon::core::VariantError<ToDerEncodingError, asn1_cases::to_der::RetrieveBuffSize, asn1_cases::to_der::I2dConversion> {
#line 306 "src/support/openssl/asn1_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::ToDerEncodingError>;

namespace quillon::support {

#line 43 "src/support/openssl/asn1_errors.def"
class X509SignatureError : public ::quillon::core::VariantError<X509SignatureError, asn1_cases::x509_signature::Initialization, asn1_cases::x509_signature::AlgorithmNotInitialized, asn1_cases::x509_signature::OctetStringNotInitialized, asn1_cases::x509_signature::DerEncodingLengthConversion, asn1_cases::x509_signature::DerEncodingLengthLargerThanExpected, asn1_cases::x509_signature::DerConversion, asn1_cases::x509_signature::Asn1StringUpdateFailed, asn1_cases::x509_signature::X509AlgorithmUpdateFailed, asn1_cases::x509_signature::BufferTooLarge> {
#line 317 "src/support/openssl/asn1_errors.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::X509SignatureError>;

