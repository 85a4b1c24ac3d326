// clang-format off
// Generated from src/wire/commands/keepalive.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by keepalive.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::keep_alive {
class KeepAliveResponseError;
}  // namespace quillon::wire::keep_alive

namespace quillon::wire::keep_alive {

struct KeepAliveResponseErrorCases {
  struct InvalidResponseError {
#line 5 "src/wire/commands/keepalive.def"
    std::string detail;
#line 24 "src/wire/commands/keepalive.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidResponseError", "Invalid {} in Keep Alive response header", false, false};
    auto fields() const { return std::tie(detail); }
  };
  using List = ::quillon::core::CaseList<InvalidResponseError>;
};

#line 7 "src/wire/commands/keepalive.def"
class KeepAliveResponseError : public ::quillon::core::CaseError<KeepAliveResponseError, KeepAliveResponseErrorCases> {
#line 33 "src/wire/commands/keepalive.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<KeepAliveResponseError, KeepAliveResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::keep_alive
extern template struct quillon::core::ErrorBodies<quillon::wire::keep_alive::KeepAliveResponseError>;

