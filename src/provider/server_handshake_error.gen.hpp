// clang-format off
// Generated from src/provider/server_handshake_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by server_handshake_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class ServerHandshakeError;
}  // namespace quillon::provider

namespace quillon::provider {

struct ServerHandshakeErrorCases {
#line 5 "src/provider/server_handshake_error.def"
  using AppInitialization = wire::commands::BoxedTextCase<"AppInitialization", "Failed to initialize application on the server. Error: {}">;
  using ServerVersionExchange = wire::commands::BoxedTextCase<"ServerVersionExchange", "Failed to exchange version with the server. Error: {}">;
  using YwkVersion = wire::commands::BoxedTextCase<"YwkVersion", "Failed to send YWK to the server. Error: {}">;
  using ServerInfoExchange = wire::commands::BoxedTextCase<"ServerInfoExchange", "Failed to exchange information with the server. Error: {}">;
#line 24 "src/provider/server_handshake_error.gen.hpp"
  using List = ::quillon::core::CaseList<AppInitialization, ServerVersionExchange, YwkVersion, ServerInfoExchange>;
};

#line 10 "src/provider/server_handshake_error.def"
class ServerHandshakeError : public ::quillon::core::CaseError<ServerHandshakeError, ServerHandshakeErrorCases> {
#line 30 "src/provider/server_handshake_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ServerHandshakeError, ServerHandshakeErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::ServerHandshakeError>;

