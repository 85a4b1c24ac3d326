// clang-format off
// Generated from src/link/tls_connector.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by tls_connector.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::link {
class CertFormatError;
}  // namespace quillon::link

namespace quillon::link {

struct CertFormatErrorCases {
#line 5 "src/link/tls_connector.def"
  using InvalidPrivateKeyPem = cert_format_error_cases::InvalidPrivateKeyPem;
  using InvalidCertificatePem = cert_format_error_cases::InvalidCertificatePem;
#line 24 "src/link/tls_connector.gen.hpp"
  struct Pkcs12CreationFailed {
#line 7 "src/link/tls_connector.def"
    std::string errors;
#line 28 "src/link/tls_connector.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"Pkcs12CreationFailed", "Failed to create pkcs12 certificate. Error: {}", false, false};
    auto fields() const { return std::tie(errors); }
  };
  struct Pkcs12SerializationFailed {
#line 8 "src/link/tls_connector.def"
    std::string errors;
#line 35 "src/link/tls_connector.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"Pkcs12SerializationFailed", "Failed to serialize pkcs12 certificate to DER encoding. Error: {}", false, false};
    auto fields() const { return std::tie(errors); }
  };
  // The key is encrypted. A library cannot ask its host's user for the pass
  // phrase, so the key is refused instead.
  struct EncryptedPrivateKey {
    static constexpr ::quillon::core::ErrorCase row{"EncryptedPrivateKey", "The PEM formatted private key is encrypted; no pass phrase can be given.", false, false};
  };
  using List = ::quillon::core::CaseList<InvalidPrivateKeyPem, InvalidCertificatePem, Pkcs12CreationFailed, Pkcs12SerializationFailed, EncryptedPrivateKey>;
};

#line 13 "src/link/tls_connector.def"
class CertFormatError : public ::quillon::core::CaseError<CertFormatError, CertFormatErrorCases> {
#line 49 "src/link/tls_connector.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CertFormatError, CertFormatErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::link
extern template struct quillon::core::ErrorBodies<quillon::link::CertFormatError>;

