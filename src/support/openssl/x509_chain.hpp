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
}  // namespace x509_cases

}  // namespace quillon::support

// The error types, from their table.
#include "support/openssl/x509_chain.gen.hpp"

namespace quillon::support {

namespace x509_cases {
struct X509ChainCheckError {
  X509ChainError error;
  static constexpr ErrorCase row{"X509ChainCheckError", "", false, false};
  const core::QuillonInnerError& inner() const { return error; }
  bool cause() const { return error.error_cause(); }
  bool retry() const { return false; }
};
}  // namespace x509_cases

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

}  // namespace quillon::support

// The error types, from their table.
#include "support/openssl/x509_extended_key_usage_error.gen.hpp"

namespace quillon::support {

// Of the first certificate of the PEM; later ones are ignored.
std::expected<ExtendedKeyUsage, X509ExtendedKeyUsageError> get_extended_key_usage(std::span<const std::uint8_t> pem);

}  // namespace quillon::support
