// clang-format off
// Generated from src/wire/commands/quorum_timeout.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by quorum_timeout.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::get_token_timeout {
class RequestError;
}  // namespace quillon::wire::get_token_timeout
namespace quillon::wire::set_token_timeout {
class RequestError;
}  // namespace quillon::wire::set_token_timeout

namespace quillon::wire::get_token_timeout {

struct RequestErrorCases {
#line 5 "src/wire/commands/quorum_timeout.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create get token timeout request. Error: {}">;
#line 26 "src/wire/commands/quorum_timeout.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError>;
};

#line 7 "src/wire/commands/quorum_timeout.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 32 "src/wire/commands/quorum_timeout.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::get_token_timeout
extern template struct quillon::core::ErrorBodies<quillon::wire::get_token_timeout::RequestError>;

namespace quillon::wire::set_token_timeout {

struct RequestErrorCases {
#line 10 "src/wire/commands/quorum_timeout.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create set token timeout request. Error: {}">;
#line 46 "src/wire/commands/quorum_timeout.gen.hpp"
  struct TimeoutTooLarge {
#line 11 "src/wire/commands/quorum_timeout.def"
    std::uint64_t seconds;
#line 50 "src/wire/commands/quorum_timeout.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"TimeoutTooLarge", "Provided token timeout of {} seconds is too large", false, false};
    auto fields() const { return std::tie(seconds); }
  };
  struct InvalidTimeout {
#line 12 "src/wire/commands/quorum_timeout.def"
    std::uint32_t seconds; std::uint32_t minimum;
#line 57 "src/wire/commands/quorum_timeout.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidTimeout", "Provided token timeout of {} seconds is invalid. Minimum timeout is {} second.", false, false};
    auto fields() const { return std::tie(seconds, minimum); }
  };
  using List = ::quillon::core::CaseList<InternalError, TimeoutTooLarge, InvalidTimeout>;
};

#line 14 "src/wire/commands/quorum_timeout.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 66 "src/wire/commands/quorum_timeout.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::set_token_timeout
extern template struct quillon::core::ErrorBodies<quillon::wire::set_token_timeout::RequestError>;

