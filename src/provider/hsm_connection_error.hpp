#pragma once
// `HsmConnectionError`: the one error of everything done on one HSM
// connection (connecting it, its states, its requests), the names of the
// connection's states as errors show them, the conversions from the errors
// of the layers below and the mapping into the operations' own errors.

#include "core/authentication_errors.hpp"
#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "link/connection_error.hpp"
#include "link/e2e/e2e_error.hpp"
#include "link/e2e/e2e_exchange.hpp"
#include "link/request_error.hpp"
#include "log/log.hpp"
#include "provider/server_handshake_error.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/commands/partition_info.hpp"
#include "wire/firmware_error.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace quillon::provider {

inline constexpr std::string_view kErrorTarget = "quillon_provider::qv1::hsm_connection::error";

// The states of one connection, in this order, as errors name them.
enum class InternalStateDiscriminants : std::uint8_t {
  Connected,
  Connecting,
  Disconnected,
  Ready,
  FailedAuthentication
};

std::string_view state_name(InternalStateDiscriminants state);

}  // namespace quillon::provider

// Errors show a state by its name, in their texts and debug forms alike.
template <>
struct fmt::formatter<quillon::provider::InternalStateDiscriminants> : fmt::formatter<std::string_view> {
  auto format(quillon::provider::InternalStateDiscriminants state, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::provider::state_name(state), ctx);
  }
};

namespace quillon::provider {

namespace connection_error_cases {

// A case carrying one text that its sentence shows as it is.
template <core::CaseName Name, core::CaseName Text, bool Cause, bool Retry>
struct TextCase {
  std::string detail;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
  auto fields() const { return std::tie(detail); }
};

// A boxed error shown inside its sentence and named as the source, but with
// answers of the case's own.
template <core::CaseName Name, core::CaseName Text, bool Cause, bool Retry>
struct FixedAnswerBoxedTextCase : wire::commands::BoxedTextCase<Name, Text> {
  bool cause() const { return Cause; }
  bool retry() const { return Retry; }
};

}  // namespace connection_error_cases

struct HsmConnectionErrorCases {
  using E2eInternalError = wire::commands::BoxedTextCase<"E2eInternalError", "Internal E2e error received. {}">;
  using E2eRequestProcessingError =
      wire::commands::BoxedTextCase<"E2eRequestProcessingError", "E2e failed to process the request. {}">;
  using E2eSessionHandleMismatch =
      wire::commands::PlainCase<"E2eSessionHandleMismatch",
                                "E2e session handle is different from the passed in session handle.", true, true>;
  using E2eResponseProcessingError =
      wire::commands::BoxedTextCase<"E2eResponseProcessingError", "E2e failed to process the HSM response. {}">;
  using E2eInitializeError =
      connection_error_cases::TextCase<"E2eInitializeError", "Failed to initialize E2E with the HSM. {}", true, false>;
  // The path in its quoted form, then why the file cannot be used (the
  // channel's sentence naming the key; empty when none is known).
  struct E2eInvalidCACertPath {
    std::string detail;
    std::string reason;
    static constexpr core::ErrorCase row{"E2eInvalidCACertPath",
                                         "Could not read config-referenced file at location: {}", false, false};
    auto fields() const { return std::tie(detail); }
    std::string text() const {
      std::string shown = core::format_error_text(row.text, core::debug_quote(detail));
      if (!reason.empty()) shown += ". " + reason;
      return shown;
    }
  };
  using VersionHandshakeFailed =
      wire::commands::BoxedTextCase<"VersionHandshakeFailed",
                                    "Failed to exchange version information with the server. {}">;
  using ServerInfoRequestFailed =
      wire::commands::BoxedTextCase<"ServerInfoRequestFailed", "Failed to retrieve server information. {}">;
  using InitializationError =
      wire::commands::BoxedTextCase<"InitializationError", "Failed to initialize qv1 context. {}">;
  using AuthorizeSessionRequestFailed = connection_error_cases::FixedAnswerBoxedTextCase<
      "AuthorizeSessionRequestFailed", "Failed to create E2E authorize session request. {}", true, false>;
  using AuthorizeSessionFailed =
      wire::commands::BoxedTextCase<"AuthorizeSessionFailed", "Failed to authorize E2E session on the HSM. {}">;
  using FailedToSend =
      connection_error_cases::TextCase<"FailedToSend", "Failed to send request to the HSM. {}", true, true>;
  using ResponseProcessingError =
      wire::commands::PlainCase<"ResponseProcessingError", "Failed to receive response from the dispatcher.", true,
                                true>;
  using ImplementationError =
      connection_error_cases::TextCase<"ImplementationError", "Error in implementation of Hsm connection. {}", true,
                                       false>;
  using Timeout = wire::commands::BoxedTextCase<"Timeout", "Timeout while talking to the HSM. {}">;
  using ConnectingInProgress =
      wire::commands::PlainCase<"ConnectingInProgress", "HSM is in the middle of connecting", true, false>;
  // The state found, then the state asked for.
  struct InvalidStateTransition {
    InternalStateDiscriminants from;
    InternalStateDiscriminants to;
    static constexpr core::ErrorCase row{"InvalidStateTransition", "Can not transition from {} to {}.", true, false};
    auto fields() const { return std::tie(from, to); }
  };
  using Disconnected = wire::commands::PlainCase<"Disconnected", "HSM is disconnected", true, false>;
  // Answers as the firmware error does, but names no source.
  struct ServerResponseError {
    using Payload = wire::FirmwareError;
    wire::FirmwareError error;
    static constexpr core::ErrorCase row{"ServerResponseError", "Received error from the server. Error: {}"};
    auto fields() const { return std::tie(error); }
    bool cause() const { return error.error_cause(); }
    bool retry() const { return error.retryable(); }
  };
  // The HSM as "address:port", then why the login replayed on it failed.
  // Answers as the login error does, but names no source.
  struct Login {
    std::string hsm;
    core::LoginError error;
    static constexpr core::ErrorCase row{"Login",
                                         "The HSM {} could not be authenticated with the rest of the fleet and needs "
                                         "manual action to synchronize. {}"};
    auto fields() const { return std::tie(hsm, error); }
    bool cause() const { return error.error_cause(); }
    bool retry() const { return error.retryable(); }
  };

  using List =
      core::CaseList<E2eInternalError, E2eRequestProcessingError, E2eSessionHandleMismatch, E2eResponseProcessingError,
                     E2eInitializeError, E2eInvalidCACertPath, VersionHandshakeFailed, ServerInfoRequestFailed,
                     InitializationError, AuthorizeSessionRequestFailed, AuthorizeSessionFailed, FailedToSend,
                     ResponseProcessingError, ImplementationError, Timeout, ConnectingInProgress,
                     InvalidStateTransition, Disconnected, ServerResponseError, Login>;
};

class HsmConnectionError : public core::CaseError<HsmConnectionError, HsmConnectionErrorCases> {
 public:
  using CaseError::CaseError;

  // A link request's failure. A lost link is logged, with its reason, here:
  // the result no longer carries it.
  static HsmConnectionError from(link::RequestError error);
  // An end-to-end channel failure; the cases that drop their detail log it.
  static HsmConnectionError from(link::e2e::E2eEncryptionError error);
  // One end-to-end exchange's failure, by the step that failed.
  static HsmConnectionError from(link::e2e::E2eExchangeError error);
  static HsmConnectionError from(ServerHandshakeError error);
  static HsmConnectionError from(link::CreationError error);
  static HsmConnectionError from(wire::get_partition_info::CreateGetPartitionInfoRequestError error);
};

// Turns a connection failure into the error of the operation that used the
// connection (any error type built from a `CommonDeviceError` and from a
// `CommonProviderError`), logging it first: a lost or unusable connection
// reads as the device being lost, anything else as an internal failure that
// keeps the connection error's text and answers.
template <class OperationError>
OperationError map_common_errors(HsmConnectionError error) {
  log::error(kErrorTarget, "{}", error.to_string());
  using E = HsmConnectionError;
  if (error.is<E::ConnectingInProgress>() || error.is<E::Disconnected>() || error.is<E::Login>()) {
    return OperationError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
  }
  return OperationError(
      core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))}));
}

}  // namespace quillon::provider

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::provider::HsmConnectionError>;
