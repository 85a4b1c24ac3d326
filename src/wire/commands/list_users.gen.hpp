// clang-format off
// Generated from src/wire/commands/list_users.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by list_users.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::user::list_users {
class RequestError;
}  // namespace quillon::wire::user::list_users

namespace quillon::wire::user::list_users {

struct RequestErrorCases {
  struct InvalidLastUserId {
#line 5 "src/wire/commands/list_users.def"
    std::uint32_t given; std::uint32_t maximum;
#line 24 "src/wire/commands/list_users.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidLastUserId", "Invalid last user id for paginated request: {}. Maximum user id for paginated request is: {}.", false, false};
    auto fields() const { return std::tie(given, maximum); }
  };
#line 6 "src/wire/commands/list_users.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create list user request. Error: {}">;
#line 30 "src/wire/commands/list_users.gen.hpp"
  using List = ::quillon::core::CaseList<InvalidLastUserId, InternalError>;
};

#line 8 "src/wire/commands/list_users.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 36 "src/wire/commands/list_users.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::user::list_users
extern template struct quillon::core::ErrorBodies<quillon::wire::user::list_users::RequestError>;

