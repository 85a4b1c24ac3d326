// clang-format off
// Generated from src/wire/commands/quorum_token.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by quorum_token.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::get_token {
class RequestError;
}  // namespace quillon::wire::get_token
namespace quillon::wire::approve_token {
class RequestError;
}  // namespace quillon::wire::approve_token
namespace quillon::wire::list_tokens {
class RequestError;
}  // namespace quillon::wire::list_tokens
namespace quillon::wire::delete_tokens {
class RequestError;
}  // namespace quillon::wire::delete_tokens

namespace quillon::wire::get_token {

struct RequestErrorCases {
#line 5 "src/wire/commands/quorum_token.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create get quorum token request. Error: {}">;
#line 32 "src/wire/commands/quorum_token.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError>;
};

#line 7 "src/wire/commands/quorum_token.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 38 "src/wire/commands/quorum_token.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::get_token
extern template struct quillon::core::ErrorBodies<quillon::wire::get_token::RequestError>;

namespace quillon::wire::approve_token {

struct RequestErrorCases {
#line 10 "src/wire/commands/quorum_token.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create approve quorum token request. Error: {}">;
#line 52 "src/wire/commands/quorum_token.gen.hpp"
  struct BadTokenDataSize {
#line 11 "src/wire/commands/quorum_token.def"
    std::uint64_t size; std::uint64_t record_size; std::uint16_t maximum;
#line 56 "src/wire/commands/quorum_token.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"BadTokenDataSize", "Approval data size invalid: {} bytes. Expected a multiple of {} bytes up to a max of {} tokens", false, false};
    auto fields() const { return std::tie(size, record_size, maximum); }
  };
#line 12 "src/wire/commands/quorum_token.def"
  using TooManyApprovals = commands::PlainCase<"TooManyApprovals", "Too many token approvals provided in single approve request.">;
  using NoApprovals = commands::PlainCase<"NoApprovals", "No approvals present">;
#line 63 "src/wire/commands/quorum_token.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError, BadTokenDataSize, TooManyApprovals, NoApprovals>;
};

#line 15 "src/wire/commands/quorum_token.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 69 "src/wire/commands/quorum_token.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::approve_token
extern template struct quillon::core::ErrorBodies<quillon::wire::approve_token::RequestError>;

namespace quillon::wire::list_tokens {

struct RequestErrorCases {
#line 18 "src/wire/commands/quorum_token.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create list tokens request. Error: {}">;
  using BufferSizeOverflow = commands::PlainCase<"BufferSizeOverflow", "Failed to create list tokens request due to buffer size overflow", true, false>;
#line 84 "src/wire/commands/quorum_token.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError, BufferSizeOverflow>;
};

#line 21 "src/wire/commands/quorum_token.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 90 "src/wire/commands/quorum_token.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::list_tokens
extern template struct quillon::core::ErrorBodies<quillon::wire::list_tokens::RequestError>;

namespace quillon::wire::delete_tokens {

struct RequestErrorCases {
#line 24 "src/wire/commands/quorum_token.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Failed to create delete tokens request. Error: {}">;
#line 104 "src/wire/commands/quorum_token.gen.hpp"
  struct BadTokenDataSize {
#line 25 "src/wire/commands/quorum_token.def"
    std::uint64_t size; std::uint64_t record_size;
#line 108 "src/wire/commands/quorum_token.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"BadTokenDataSize", "Token size invalid: {} bytes. Expected a multiple of {} bytes", false, false};
    auto fields() const { return std::tie(size, record_size); }
  };
  using List = ::quillon::core::CaseList<InternalError, BadTokenDataSize>;
};

#line 27 "src/wire/commands/quorum_token.def"
class RequestError : public commands::RequestErrorOf<RequestError, RequestErrorCases> {
#line 117 "src/wire/commands/quorum_token.gen.hpp"
  using ErrorBase = commands::RequestErrorOf<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::delete_tokens
extern template struct quillon::core::ErrorBodies<quillon::wire::delete_tokens::RequestError>;

