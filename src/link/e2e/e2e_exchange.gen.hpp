// clang-format off
// Generated from src/link/e2e/e2e_exchange.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by e2e_exchange.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::link::e2e {
class E2eExchangeError;
}  // namespace quillon::link::e2e

namespace quillon::link::e2e {

// The failure of one exchange, by the step that failed: framing the request,
// the link, or the channel. Each case shows and answers as its error does;
// the HSM connection maps them into its own error.
struct E2eExchangeErrorCases {
#line 8 "src/link/e2e/e2e_exchange.def"
  using Framing = core::WrapCase<"Framing", wire::e2e_channel::PreparePacketDataError>;
  using Link = core::WrapCase<"Link", RequestError>;
  using Channel = core::WrapCase<"Channel", E2eEncryptionError>;
#line 26 "src/link/e2e/e2e_exchange.gen.hpp"
  using List = ::quillon::core::CaseList<Framing, Link, Channel>;
};

#line 12 "src/link/e2e/e2e_exchange.def"
class E2eExchangeError : public ::quillon::core::CaseError<E2eExchangeError, E2eExchangeErrorCases> {
#line 32 "src/link/e2e/e2e_exchange.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<E2eExchangeError, E2eExchangeErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::link::e2e
extern template struct quillon::core::ErrorBodies<quillon::link::e2e::E2eExchangeError>;

