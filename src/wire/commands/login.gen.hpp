// clang-format off
// Generated from src/wire/commands/login.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by login.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::login {
class RequestError;
}  // namespace quillon::wire::login
namespace quillon::wire::logout {
class RequestError;
}  // namespace quillon::wire::logout

namespace quillon::wire::login {

struct RequestErrorCases {
#line 5 "src/wire/commands/login.def"
  using NullInUsername = commands::PlainCase<"NullInUsername", "Invalid Username: username contains null bytes">;
#line 26 "src/wire/commands/login.gen.hpp"
  struct InvalidPasswordLength {
#line 6 "src/wire/commands/login.def"
    std::uint64_t length;
#line 30 "src/wire/commands/login.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidPasswordLength", "Invalid password length: {}", false, false};
    auto fields() const { return std::tie(length); }
  };
  struct InvalidUsernameLength {
#line 7 "src/wire/commands/login.def"
    std::uint64_t length; std::uint64_t maximum;
#line 37 "src/wire/commands/login.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidUsernameLength", "Invalid username length: {}. Maximum allowed length is: {}.", false, false};
    auto fields() const { return std::tie(length, maximum); }
  };
#line 8 "src/wire/commands/login.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create Login request. Error: {}">;
#line 43 "src/wire/commands/login.gen.hpp"
  using List = ::quillon::core::CaseList<NullInUsername, InvalidPasswordLength, InvalidUsernameLength, InternalError>;
};

#line 10 "src/wire/commands/login.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 49 "src/wire/commands/login.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::login
extern template struct quillon::core::ErrorBodies<quillon::wire::login::RequestError>;

namespace quillon::wire::logout {

struct RequestErrorCases {
#line 13 "src/wire/commands/login.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create Logout request. Error: {}">;
#line 63 "src/wire/commands/login.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError>;
};

#line 15 "src/wire/commands/login.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 69 "src/wire/commands/login.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::logout
extern template struct quillon::core::ErrorBodies<quillon::wire::logout::RequestError>;

