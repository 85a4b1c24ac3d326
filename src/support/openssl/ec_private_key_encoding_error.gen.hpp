// clang-format off
// Generated from src/support/openssl/ec_private_key_encoding_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by ec_private_key_encoding_error.gen.inc.
#pragma once

#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::support {
class EcPrivateKeyEncodingError;
class RsaPrivateKeyInfoEncodingError;
}  // namespace quillon::support

namespace quillon::support {

#line 5 "src/support/openssl/ec_private_key_encoding_error.def"
class EcPrivateKeyEncodingError : public ::quillon::core::VariantError<EcPrivateKeyEncodingError, pkcs8_cases::EcPKeyInitialization, pkcs8_cases::Encoding> {
#line 20 "src/support/openssl/ec_private_key_encoding_error.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::EcPrivateKeyEncodingError>;

namespace quillon::support {

#line 6 "src/support/openssl/ec_private_key_encoding_error.def"
class RsaPrivateKeyInfoEncodingError : public ::quillon::core::VariantError<RsaPrivateKeyInfoEncodingError, pkcs8_cases::RsaPrivateKeyCreation, pkcs8_cases::RsaPKeyInitialization, pkcs8_cases::RsaBigNumConversion, pkcs8_cases::Encoding> {
#line 31 "src/support/openssl/ec_private_key_encoding_error.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::RsaPrivateKeyInfoEncodingError>;

