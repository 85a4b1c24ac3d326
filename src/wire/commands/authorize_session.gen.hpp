// clang-format off
// Generated from src/wire/commands/authorize_session.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by authorize_session.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::authorize_session {
class AuthorizeSessionResponseError;
}  // namespace quillon::wire::authorize_session

// Written by hand in the header; their bodies are compiled from this table.
#line 5 "src/wire/commands/authorize_session.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::authorize_session::AuthorizeSessionError>;
#line 19 "src/wire/commands/authorize_session.gen.hpp"

namespace quillon::wire::authorize_session {

struct AuthorizeSessionResponseErrorCases {
#line 8 "src/wire/commands/authorize_session.def"
  using HsmOperationFailed = commands::BoxedTextCase<"HsmOperationFailed", "HSM returned error. Error: {}">;
  using HsmResponseProcessingFailed = commands::PlainCase<"HsmResponseProcessingFailed", "Failed to create HsmResponse structure.">;
#line 27 "src/wire/commands/authorize_session.gen.hpp"
  using List = ::quillon::core::CaseList<HsmOperationFailed, HsmResponseProcessingFailed>;
};

#line 11 "src/wire/commands/authorize_session.def"
class AuthorizeSessionResponseError : public ::quillon::core::CaseError<AuthorizeSessionResponseError, AuthorizeSessionResponseErrorCases> {
#line 33 "src/wire/commands/authorize_session.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<AuthorizeSessionResponseError, AuthorizeSessionResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::authorize_session
extern template struct quillon::core::ErrorBodies<quillon::wire::authorize_session::AuthorizeSessionResponseError>;

