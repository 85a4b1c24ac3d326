// clang-format off
// Generated from src/link/creation_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by creation_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::link {
class CreationError;
}  // namespace quillon::link

namespace quillon::link {

struct CreationErrorCases {
#line 6 "src/link/creation_error.def"
  using ConnectionInternal = creation_error_cases::ConnectionInternal;
  using ConnectionFailureAfterRetry = creation_error_cases::ConnectionFailureAfterRetry;
#line 22 "src/link/creation_error.gen.hpp"
  // Neither the HSM's fault nor worth another try: nobody is left to use the link.
  struct Stopped {
    static constexpr ::quillon::core::ErrorCase row{"Stopped", "Connecting was stopped: the process is exiting.", false, false};
  };
  using List = ::quillon::core::CaseList<ConnectionInternal, ConnectionFailureAfterRetry, Stopped>;
};

#line 11 "src/link/creation_error.def"
class CreationError : public ::quillon::core::CaseError<CreationError, CreationErrorCases> {
#line 32 "src/link/creation_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreationError, CreationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::link
extern template struct quillon::core::ErrorBodies<quillon::link::CreationError>;

