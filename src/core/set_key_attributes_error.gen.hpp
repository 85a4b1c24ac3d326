// clang-format off
// Generated from src/core/set_key_attributes_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by set_key_attributes_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class SetKeyAttributesError;
}  // namespace quillon::core

namespace quillon::core {

struct SetKeyAttributesErrorCases {
#line 5 "src/core/set_key_attributes_error.def"
  using Authentication = WrapCase<"Authentication", CommonAuthenticationError>;
  using Attribute = WrapCase<"Attribute", CommonAttributeError>;
  using Device = WrapCase<"Device", CommonDeviceError>;
  using KeyUsage = WrapCase<"KeyUsage", CommonKeyUsageError>;
  using Provider = WrapCase<"Provider", CommonProviderError>;
  using PersistKeyError = WrapCase<"PersistKeyError", core::PersistKeyError>;
  using Session = WrapCase<"Session", CommonSessionError>;
  using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
  using TokenDeletion = WrapCase<"TokenDeletion", DeleteTokensError>;
#line 29 "src/core/set_key_attributes_error.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, Attribute, Device, KeyUsage, Provider, PersistKeyError, Session, Approval, TokenDeletion>;
};

#line 15 "src/core/set_key_attributes_error.def"
class SetKeyAttributesError : public ::quillon::core::CaseError<SetKeyAttributesError, SetKeyAttributesErrorCases> {
#line 35 "src/core/set_key_attributes_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<SetKeyAttributesError, SetKeyAttributesErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::SetKeyAttributesError>;

