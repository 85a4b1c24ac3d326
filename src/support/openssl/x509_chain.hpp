#pragma once
// Checks on caller-supplied PEM certificates: a chain without expired
// certificates or MD5/SHA-1 signatures, and the extended key usage of a
// certificate.

#include "error/inner_error.hpp"
#include "support/openssl/ssl_error_case.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>

namespace quillon::support {

namespace x509_cases {
using core::ErrorCase;
QUILLON_SSL_CASE(CertificateParsing, "Failed to parse the provided certificate object. Reason: {}", false, false);
struct NoCertificatesFound {
  static constexpr ErrorCase row{"NoCertificatesFound", "No valid certificates found in the provided object.", false,
                                 false};
};
struct OpensslInternal {
  std::string message;
  OpensslErrorQueue errors;
  static constexpr ErrorCase row{"OpensslInternal", "{}. Reason: {}", true, false};
  auto fields() const { return std::tie(message, errors); }
};
struct CertificateExpired {
  std::size_t index;
  static constexpr ErrorCase row{"CertificateExpired",
                                 "Expected valid certificate. Found expired certificate at index: {}", false, false};
  auto fields() const { return std::tie(index); }
};
struct UnsupportedSignatureAlgorithm {
  std::size_t index;
  static constexpr ErrorCase row{"UnsupportedSignatureAlgorithm",
                                 "Certificate at index: {} uses unsupported signing algorithm", false, false};
  auto fields() const { return std::tie(index); }
};
}  // namespace x509_cases

class X509ChainError
    : public core::VariantError<X509ChainError, x509_cases::CertificateParsing, x509_cases::NoCertificatesFound,
                                x509_cases::OpensslInternal, x509_cases::CertificateExpired,
                                x509_cases::UnsupportedSignatureAlgorithm> {
 public:
  using VariantError::VariantError;
};

namespace x509_cases {
struct ParsingError {
  std::string message;
  static constexpr ErrorCase row{"ParsingError", "{}", false, false};
  auto fields() const { return std::tie(message); }
};
struct X509ChainCheckError {
  X509ChainError error;
  static constexpr ErrorCase row{"X509ChainCheckError", "", false, false};
  const core::QuillonInnerError& inner() const { return error; }
  bool cause() const { return error.error_cause(); }
  bool retry() const { return false; }
};
}  // namespace x509_cases

class X509ExtendedKeyUsageError
    : public core::VariantError<X509ExtendedKeyUsageError, x509_cases::ParsingError, x509_cases::X509ChainCheckError> {
 public:
  using VariantError::VariantError;
};

class X509Chain {
 public:
  // Reads every certificate of the PEM in order and refuses the chain when
  // one has expired (notAfter strictly before now; notBefore is not looked at).
  static std::expected<X509Chain, X509ChainError> check_chain_expiration(std::span<const std::uint8_t> pem);
  // Refuses signature algorithms OpenSSL does not know and those over MD5 or
  // SHA-1; indexes count from 0 in PEM order.
  std::expected<void, X509ChainError> check_signing_algorithm() const;
  std::size_t size() const noexcept;

  X509Chain(X509Chain&&) noexcept;
  X509Chain& operator=(X509Chain&&) noexcept;
  ~X509Chain();

 private:
  struct Impl;
  explicit X509Chain(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ExtendedKeyUsage {
  // OpenSSL's extended-key-usage bits (server auth 0x1, client auth 0x2, …);
  // all bits set when the certificate has no such extension.
  std::uint32_t flags;
  bool critical;
  friend bool operator==(const ExtendedKeyUsage&, const ExtendedKeyUsage&) = default;
};

// Of the first certificate of the PEM; later ones are ignored.
std::expected<ExtendedKeyUsage, X509ExtendedKeyUsageError> get_extended_key_usage(std::span<const std::uint8_t> pem);

}  // namespace quillon::support

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::support::X509ChainError>;
extern template struct quillon::core::ErrorBodies<quillon::support::X509ExtendedKeyUsageError>;
