// clang-format off
// Generated from src/support/openssl/x509_extended_key_usage_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by x509_extended_key_usage_error.gen.inc.
#pragma once

#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::support {
class X509ExtendedKeyUsageError;
}  // namespace quillon::support

namespace quillon::support {

#line 5 "src/support/openssl/x509_extended_key_usage_error.def"
class X509ExtendedKeyUsageError : public ::quillon::core::VariantError<X509ExtendedKeyUsageError, x509_cases::ParsingError, x509_cases::X509ChainCheckError> {
#line 19 "src/support/openssl/x509_extended_key_usage_error.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::X509ExtendedKeyUsageError>;

