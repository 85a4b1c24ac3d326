// clang-format off
// Generated from src/wire/commands/users.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by users.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::user::create {
class RequestError;
}  // namespace quillon::wire::user::create
namespace quillon::wire::user::delete_user {
class RequestError;
}  // namespace quillon::wire::user::delete_user
namespace quillon::wire::user::change_password {
class RequestError;
}  // namespace quillon::wire::user::change_password
namespace quillon::wire::user::register_m_of_n_key {
class RequestError;
}  // namespace quillon::wire::user::register_m_of_n_key

namespace quillon::wire::user::create {

struct RequestErrorCases {
#line 5 "src/wire/commands/users.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create new user request. Error: {}">;
#line 32 "src/wire/commands/users.gen.hpp"
  struct InvalidPasswordLength {
#line 6 "src/wire/commands/users.def"
    std::uint64_t length;
#line 36 "src/wire/commands/users.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidPasswordLength", "Invalid password length: {}", false, false};
    auto fields() const { return std::tie(length); }
  };
#line 7 "src/wire/commands/users.def"
  using InvalidUsername = commands::PlainCase<"InvalidUsername", "Invalid username. Allowed characters are: a-z, A-Z, 0-9, _">;
#line 42 "src/wire/commands/users.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError, InvalidPasswordLength, InvalidUsername>;
};

#line 9 "src/wire/commands/users.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 48 "src/wire/commands/users.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::user::create
extern template struct quillon::core::ErrorBodies<quillon::wire::user::create::RequestError>;

namespace quillon::wire::user::delete_user {

struct RequestErrorCases {
#line 12 "src/wire/commands/users.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create delete user request. Error: {}">;
#line 62 "src/wire/commands/users.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError>;
};

#line 14 "src/wire/commands/users.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 68 "src/wire/commands/users.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::user::delete_user
extern template struct quillon::core::ErrorBodies<quillon::wire::user::delete_user::RequestError>;

namespace quillon::wire::user::change_password {

struct RequestErrorCases {
#line 17 "src/wire/commands/users.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create change user password request. Error: {}">;
#line 82 "src/wire/commands/users.gen.hpp"
  struct InvalidPasswordLength {
#line 18 "src/wire/commands/users.def"
    std::uint64_t length;
#line 86 "src/wire/commands/users.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidPasswordLength", "Invalid password length: {}", false, false};
    auto fields() const { return std::tie(length); }
  };
  struct InvalidModulusLength {
#line 19 "src/wire/commands/users.def"
    std::uint64_t length; std::uint64_t required;
#line 93 "src/wire/commands/users.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidModulusLength", "Invalid public key modulus length: {}. Required length: {}.", false, false};
    auto fields() const { return std::tie(length, required); }
  };
  struct InvalidExponentLength {
#line 20 "src/wire/commands/users.def"
    std::uint64_t length; std::uint64_t maximum;
#line 100 "src/wire/commands/users.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidExponentLength", "Invalid public key exponent length: {}. Maximum allowed length is: {}.", false, false};
    auto fields() const { return std::tie(length, maximum); }
  };
  using List = ::quillon::core::CaseList<InternalError, InvalidPasswordLength, InvalidModulusLength, InvalidExponentLength>;
};

#line 22 "src/wire/commands/users.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 109 "src/wire/commands/users.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::user::change_password
extern template struct quillon::core::ErrorBodies<quillon::wire::user::change_password::RequestError>;

namespace quillon::wire::user::register_m_of_n_key {

struct RequestErrorCases {
#line 25 "src/wire/commands/users.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create register M of N key request. Error: {}">;
#line 123 "src/wire/commands/users.gen.hpp"
  struct InvalidTokenLength {
#line 26 "src/wire/commands/users.def"
    std::uint64_t length; std::uint64_t maximum;
#line 127 "src/wire/commands/users.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidTokenLength", "Invalid token length: {}. Maximum allowed length is: {}.", false, false};
    auto fields() const { return std::tie(length, maximum); }
  };
  struct InvalidModulusLength {
#line 27 "src/wire/commands/users.def"
    std::uint64_t length; std::uint64_t required;
#line 134 "src/wire/commands/users.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidModulusLength", "Invalid public key modulus length: {} bytes. Required length: {} bytes.", false, false};
    auto fields() const { return std::tie(length, required); }
  };
  struct InvalidExponentLength {
#line 28 "src/wire/commands/users.def"
    std::uint64_t length; std::uint64_t maximum;
#line 141 "src/wire/commands/users.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidExponentLength", "Invalid public key exponent length: {}. Maximum allowed length is: {}.", false, false};
    auto fields() const { return std::tie(length, maximum); }
  };
  using List = ::quillon::core::CaseList<InternalError, InvalidTokenLength, InvalidModulusLength, InvalidExponentLength>;
};

#line 30 "src/wire/commands/users.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 150 "src/wire/commands/users.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::user::register_m_of_n_key
extern template struct quillon::core::ErrorBodies<quillon::wire::user::register_m_of_n_key::RequestError>;

