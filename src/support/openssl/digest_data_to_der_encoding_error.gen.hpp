// clang-format off
// Generated from src/support/openssl/digest_data_to_der_encoding_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by digest_data_to_der_encoding_error.gen.inc.
#pragma once

#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::support {
class DigestDataToDerEncodingError;
}  // namespace quillon::support

namespace quillon::support {

#line 5 "src/support/openssl/digest_data_to_der_encoding_error.def"
class DigestDataToDerEncodingError : public ::quillon::core::VariantError<DigestDataToDerEncodingError, digest_info_cases::InternalError, digest_info_cases::InvalidMaximumLength> {
#line 19 "src/support/openssl/digest_data_to_der_encoding_error.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::DigestDataToDerEncodingError>;

