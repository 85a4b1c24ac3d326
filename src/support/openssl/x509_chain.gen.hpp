// clang-format off
// Generated from src/support/openssl/x509_chain.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by x509_chain.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::support {
class X509ChainError;
}  // namespace quillon::support

namespace quillon::support::x509_cases {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct CertificateParsing {
#line 5 "src/support/openssl/x509_chain.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 28 "src/support/openssl/x509_chain.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"CertificateParsing", "Failed to parse the provided certificate object. Reason: {}", false, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const CertificateParsing&, const CertificateParsing&) = default;
};
struct NoCertificatesFound {
  static constexpr ::quillon::core::ErrorCase row{"NoCertificatesFound", "No valid certificates found in the provided object.", false, false};
  friend bool operator==(const NoCertificatesFound&, const NoCertificatesFound&) = default;
};
struct OpensslInternal {
#line 7 "src/support/openssl/x509_chain.def"
  std::string message; OpensslErrorQueue errors;
#line 40 "src/support/openssl/x509_chain.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"OpensslInternal", "{}. Reason: {}", true, false};
  auto fields() const { return std::tie(message, errors); }
  friend bool operator==(const OpensslInternal&, const OpensslInternal&) = default;
};
struct CertificateExpired {
#line 8 "src/support/openssl/x509_chain.def"
  std::size_t index;
#line 48 "src/support/openssl/x509_chain.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"CertificateExpired", "Expected valid certificate. Found expired certificate at index: {}", false, false};
  auto fields() const { return std::tie(index); }
  friend bool operator==(const CertificateExpired&, const CertificateExpired&) = default;
};
struct UnsupportedSignatureAlgorithm {
#line 9 "src/support/openssl/x509_chain.def"
  std::size_t index;
#line 56 "src/support/openssl/x509_chain.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"UnsupportedSignatureAlgorithm", "Certificate at index: {} uses unsupported signing algorithm", false, false};
  auto fields() const { return std::tie(index); }
  friend bool operator==(const UnsupportedSignatureAlgorithm&, const UnsupportedSignatureAlgorithm&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::x509_cases
namespace quillon::support {

#line 11 "src/support/openssl/x509_chain.def"
class X509ChainError : public ::quillon::core::VariantError<X509ChainError, x509_cases::CertificateParsing, x509_cases::NoCertificatesFound, x509_cases::OpensslInternal, x509_cases::CertificateExpired, x509_cases::UnsupportedSignatureAlgorithm> {
#line 70 "src/support/openssl/x509_chain.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::X509ChainError>;

namespace quillon::support::x509_cases {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct ParsingError {
#line 13 "src/support/openssl/x509_chain.def"
  std::string message;
#line 88 "src/support/openssl/x509_chain.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"ParsingError", "{}", false, false};
  auto fields() const { return std::tie(message); }
  friend bool operator==(const ParsingError&, const ParsingError&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::x509_cases
