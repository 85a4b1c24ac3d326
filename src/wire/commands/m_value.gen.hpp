// clang-format off
// Generated from src/wire/commands/m_value.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by m_value.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::get_m_value {
class RequestError;
}  // namespace quillon::wire::get_m_value
namespace quillon::wire::set_m_value {
class RequestError;
}  // namespace quillon::wire::set_m_value

namespace quillon::wire::get_m_value {

struct RequestErrorCases {
#line 5 "src/wire/commands/m_value.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create get M value request. Error: {}">;
#line 24 "src/wire/commands/m_value.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError>;
};

#line 7 "src/wire/commands/m_value.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 30 "src/wire/commands/m_value.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::get_m_value
extern template struct quillon::core::ErrorBodies<quillon::wire::get_m_value::RequestError>;

namespace quillon::wire::set_m_value {

struct RequestErrorCases {
#line 10 "src/wire/commands/m_value.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create set quorum value request. Error: {}">;
#line 44 "src/wire/commands/m_value.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError>;
};

#line 12 "src/wire/commands/m_value.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 50 "src/wire/commands/m_value.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::set_m_value
extern template struct quillon::core::ErrorBodies<quillon::wire::set_m_value::RequestError>;

