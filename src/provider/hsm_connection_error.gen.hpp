// clang-format off
// Generated from src/provider/hsm_connection_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by hsm_connection_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

namespace quillon::provider {

struct HsmConnectionErrorCases {
#line 5 "src/provider/hsm_connection_error.def"
  using E2eInternalError = wire::commands::BoxedTextCase<"E2eInternalError", "Internal E2e error received. {}">;
  using E2eRequestProcessingError = wire::commands::BoxedTextCase<"E2eRequestProcessingError", "E2e failed to process the request. {}">;
  using E2eSessionHandleMismatch = wire::commands::PlainCase<"E2eSessionHandleMismatch", "E2e session handle is different from the passed in session handle.", true, true>;
  using E2eResponseProcessingError = wire::commands::BoxedTextCase<"E2eResponseProcessingError", "E2e failed to process the HSM response. {}">;
  using E2eInitializeError = connection_error_cases::TextCase<"E2eInitializeError", "Failed to initialize E2E with the HSM. {}", true, false>;
  using E2eInvalidCACertPath = hsm_connection_error_cases::E2eInvalidCACertPath;
  using VersionHandshakeFailed = wire::commands::BoxedTextCase<"VersionHandshakeFailed", "Failed to exchange version information with the server. {}">;
  using ServerInfoRequestFailed = wire::commands::BoxedTextCase<"ServerInfoRequestFailed", "Failed to retrieve server information. {}">;
  using InitializationError = wire::commands::BoxedTextCase<"InitializationError", "Failed to initialize qv1 context. {}">;
  using AuthorizeSessionRequestFailed = connection_error_cases::FixedAnswerBoxedTextCase<"AuthorizeSessionRequestFailed", "Failed to create E2E authorize session request. {}", true, false>;
  using AuthorizeSessionFailed = wire::commands::BoxedTextCase<"AuthorizeSessionFailed", "Failed to authorize E2E session on the HSM. {}">;
  using FailedToSend = connection_error_cases::TextCase<"FailedToSend", "Failed to send request to the HSM. {}", true, true>;
  using ResponseProcessingError = wire::commands::PlainCase<"ResponseProcessingError", "Failed to receive response from the dispatcher.", true, true>;
  using ImplementationError = connection_error_cases::TextCase<"ImplementationError", "Error in implementation of Hsm connection. {}", true, false>;
  using Timeout = wire::commands::BoxedTextCase<"Timeout", "Timeout while talking to the HSM. {}">;
  using ConnectingInProgress = wire::commands::PlainCase<"ConnectingInProgress", "HSM is in the middle of connecting", true, false>;
#line 33 "src/provider/hsm_connection_error.gen.hpp"
  // The state found, then the state asked for.
  struct InvalidStateTransition {
#line 22 "src/provider/hsm_connection_error.def"
    InternalStateDiscriminants from; InternalStateDiscriminants to;
#line 38 "src/provider/hsm_connection_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidStateTransition", "Can not transition from {} to {}.", true, false};
    auto fields() const { return std::tie(from, to); }
  };
#line 23 "src/provider/hsm_connection_error.def"
  using Disconnected = hsm_connection_error_cases::Disconnected;
  using ServerResponseError = hsm_connection_error_cases::ServerResponseError;
  using Login = hsm_connection_error_cases::Login;
#line 46 "src/provider/hsm_connection_error.gen.hpp"
  using List = ::quillon::core::CaseList<E2eInternalError, E2eRequestProcessingError, E2eSessionHandleMismatch, E2eResponseProcessingError, E2eInitializeError, E2eInvalidCACertPath, VersionHandshakeFailed, ServerInfoRequestFailed, InitializationError, AuthorizeSessionRequestFailed, AuthorizeSessionFailed, FailedToSend, ResponseProcessingError, ImplementationError, Timeout, ConnectingInProgress, InvalidStateTransition, Disconnected, ServerResponseError, Login>;
};

}  // namespace quillon::provider
#line 27 "src/provider/hsm_connection_error.def"
extern template struct quillon::core::ErrorBodies<quillon::provider::HsmConnectionError>;
#line 53 "src/provider/hsm_connection_error.gen.hpp"

