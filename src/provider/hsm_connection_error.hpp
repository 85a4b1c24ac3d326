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
#include "support/async/process_exit.hpp"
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

// Cases written by hand (their text or answers are computed).
namespace hsm_connection_error_cases {
// The path in its quoted form, then why the file cannot be used (the
// channel's sentence naming the key; empty when none is known).
struct E2eInvalidCACertPath {
  std::string detail;
  std::string reason;
  static constexpr core::ErrorCase row{"E2eInvalidCACertPath", "Could not read config-referenced file at location: {}",
                                       false, false};
  auto fields() const { return std::tie(detail); }
  std::string text() const {
    std::string shown = core::format_error_text(row.text, core::debug_quote(detail));
    if (!reason.empty()) shown += ". " + reason;
    return shown;
  }
};
// Answers as the firmware error does, but names no source.
struct ServerResponseError {
  using Payload = wire::FirmwareError;
  wire::FirmwareError error;
  static constexpr core::ErrorCase row{"ServerResponseError", "Received error from the server. Error: {}"};
  auto fields() const { return std::tie(error); }
  bool cause() const { return error.error_cause(); }
  bool retry() const { return error.retryable(); }
};
// A lost link, whose reason was logged where it was known. Whether the
// engine's stop lost it is kept as a value (read through
// support::caused_by_stop): the lines that tell of the loss further up,
// away from where it was lost, are then no fault of the HSM's.
struct Disconnected {
  bool by_stop = false;
  static constexpr core::ErrorCase row{"Disconnected", "HSM is disconnected", true, false};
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
}  // namespace hsm_connection_error_cases

// Declared below the table, with members of their own.
class HsmConnectionError;

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/hsm_connection_error.gen.hpp"

namespace quillon::provider {

// Whether the stop caused a lost link, as support::caused_by_stop answered
// where the request failed: a link the stop failed is no fault of the HSM's,
// its reason is logged at DEBUG instead of ERROR and `Disconnected` keeps
// the mark. No for a conversion that did not come from a link's request.
enum class Stopping : bool { No, Yes };

class HsmConnectionError : public core::CaseError<HsmConnectionError, HsmConnectionErrorCases> {
 public:
  using CaseError::CaseError;

  // A link request's failure. A lost link is logged, with its reason, here:
  // the result no longer carries it.
  static HsmConnectionError from(link::RequestError error, Stopping stopping = Stopping::No);
  // An end-to-end channel failure; the cases that drop their detail log it.
  static HsmConnectionError from(link::e2e::E2eEncryptionError error, Stopping stopping = Stopping::No);
  // One end-to-end exchange's failure, by the step that failed.
  static HsmConnectionError from(link::e2e::E2eExchangeError error, Stopping stopping = Stopping::No);
  static HsmConnectionError from(ServerHandshakeError error);
  static HsmConnectionError from(link::CreationError error);
  static HsmConnectionError from(wire::get_partition_info::CreateGetPartitionInfoRequestError error);
};

// The stop's mark of a connection failure: a link the stop failed, or the
// making of a link the process's exit gave up. Read through
// support::caused_by_stop.
bool stop_marked(const HsmConnectionError& error);

// Turns a connection failure into the error of the operation that used the
// connection (any error type built from a `CommonDeviceError` and from a
// `CommonProviderError`), logging it first: a lost or unusable connection
// reads as the device being lost, anything else as an internal failure that
// keeps the connection error's text and answers. A failure the stop made is
// told at DEBUG, as the stop's: mapped away from where it failed, its value
// says so.
template <class OperationError>
OperationError map_common_errors(HsmConnectionError error) {
  if (support::caused_by_stop(error)) {
    log::debug(kErrorTarget, "Operation ended by the stop. Error: {}", error.to_string());
  } else {
    log::error(kErrorTarget, "{}", error.to_string());
  }
  using E = HsmConnectionError;
  if (error.is<E::ConnectingInProgress>() || error.is<E::Disconnected>() || error.is<E::Login>()) {
    return OperationError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
  }
  return OperationError(
      core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))}));
}

}  // namespace quillon::provider
