// clang-format off
// Generated from src/provider/password_encryption.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by password_encryption.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class EncryptPasswordError;
}  // namespace quillon::provider

namespace quillon::provider {

struct EncryptPasswordErrorCases {
  struct InvalidKeyIv {
    static constexpr ::quillon::core::ErrorCase row{"InvalidKeyIv", "IV or Key used for encrypting password is invalid", true, false};
  };
  struct Encryption {
    static constexpr ::quillon::core::ErrorCase row{"Encryption", "BlockModeError while encrypting password", true, false};
  };
#line 7 "src/provider/password_encryption.def"
  using Device = core::cases::Device;
  using Provider = core::cases::Provider;
  using InternalError = core::cases::InternalError;
#line 29 "src/provider/password_encryption.gen.hpp"
  using List = ::quillon::core::CaseList<InvalidKeyIv, Encryption, Device, Provider, InternalError>;
};

#line 11 "src/provider/password_encryption.def"
class EncryptPasswordError : public ::quillon::core::CaseError<EncryptPasswordError, EncryptPasswordErrorCases> {
#line 35 "src/provider/password_encryption.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<EncryptPasswordError, EncryptPasswordErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::EncryptPasswordError>;

