// clang-format off
// Generated from src/wire/commands/policy.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by policy.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::policy {
class CreateListPolicyRequestError;
}  // namespace quillon::wire::policy

// Written by hand in the header; their bodies are compiled from this table.
#line 5 "src/wire/commands/policy.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::policy::CreateSetPolicyRequestError>;
#line 19 "src/wire/commands/policy.gen.hpp"

namespace quillon::wire::policy {

#line 7 "src/wire/commands/policy.def"
class CreateListPolicyRequestError : public commands::RequestErrorOf<CreateListPolicyRequestError, list_policy::CreateListPolicyRequestErrorCases> {
#line 25 "src/wire/commands/policy.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<CreateListPolicyRequestError, list_policy::CreateListPolicyRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::policy
extern template struct quillon::core::ErrorBodies<quillon::wire::policy::CreateListPolicyRequestError>;

