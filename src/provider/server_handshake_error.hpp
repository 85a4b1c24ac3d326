#pragma once
// The failure of the plain exchanges that open a link, by the step that
// failed. Each case boxes the step's own error, shows it inside its sentence
// and answers as it does.

#include "core/error_cases.hpp"
#include "wire/commands/error_cases.hpp"

namespace quillon::provider {

struct ServerHandshakeErrorCases {
  using AppInitialization =
      wire::commands::BoxedTextCase<"AppInitialization", "Failed to initialize application on the server. Error: {}">;
  using ServerVersionExchange =
      wire::commands::BoxedTextCase<"ServerVersionExchange", "Failed to exchange version with the server. Error: {}">;
  using YwkVersion = wire::commands::BoxedTextCase<"YwkVersion", "Failed to send YWK to the server. Error: {}">;
  using ServerInfoExchange =
      wire::commands::BoxedTextCase<"ServerInfoExchange", "Failed to exchange information with the server. Error: {}">;
  using List = core::CaseList<AppInitialization, ServerVersionExchange, YwkVersion, ServerInfoExchange>;
};

class ServerHandshakeError : public core::CaseError<ServerHandshakeError, ServerHandshakeErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::provider

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::provider::ServerHandshakeError>;
