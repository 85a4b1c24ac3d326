#pragma once
// The failures of a link's dispatcher (`DispatcherError`), and the two
// classifications the reader and writer tasks apply to socket failures.
//
// Each case row carries, besides name, text and answers, whether the failure
// leaves the link unusable (`reconnect`), so the classification is data next
// to the texts instead of a second switch that can drift from them.

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"
#include "log/log.hpp"
#include "wire/dispatcher_strategy_error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace quillon::link {

// ---------------------------------------------------------------------------

// The packets produce the strategy's failures, so the type lives with them.
using DispatcherStrategyError = wire::DispatcherStrategyError;

// ---------------------------------------------------------------------------

// The receive error of a one-shot reply channel whose sending end went away
// without a value. It carries nothing; copies of a `DispatcherError` share it.
struct RecvError {
  std::string debug_string() const { return "RecvError(())"; }
};

// Cases written by hand (their text or answers are computed).
namespace dispatcher_error_cases {
// `reconnect`: whether the link must be replaced after this failure.
struct RequestProcessingFailed {
  std::string context;
  DispatcherStrategyError error;
  static constexpr core::ErrorCase row{"RequestProcessingFailed",
                                       "Failed to successfully handle the request: {}. Error: {}", false, true};
  static constexpr bool reconnect = false;
  auto fields() const { return std::tie(context, error); }
};
struct RegisterRequest {
  static constexpr core::ErrorCase row{"RegisterRequest", "Request Registration Error.", true, true};
  static constexpr bool reconnect = false;
};
struct Disconnected {
  std::string reason;
  static constexpr core::ErrorCase row{"Disconnected", "Dispatcher is disconnected. Error: {}", false, false};
  static constexpr bool reconnect = true;
  auto fields() const { return std::tie(reason); }
  std::string text() const;
};
struct IoOperationOtherError {
  std::string reason;
  static constexpr core::ErrorCase row{"IoOperationOtherError", "IO Operation Failed: {}.", true, false};
  static constexpr bool reconnect = true;
  auto fields() const { return std::tie(reason); }
  std::string text() const;
};
struct IoOperationWouldBlock {
  std::string reason;
  static constexpr core::ErrorCase row{"IoOperationWouldBlock",
                                       "IO Operation would block even though set to non-blocking: {}.", true, true};
  static constexpr bool reconnect = false;
  auto fields() const { return std::tie(reason); }
  std::string text() const;
};
struct IoOperationInvalidData {
  std::string reason;
  static constexpr core::ErrorCase row{"IoOperationInvalidData", "IO Operation received invalid data: {}.", true, true};
  static constexpr bool reconnect = false;
  auto fields() const { return std::tie(reason); }
  std::string text() const;
};
struct IoOperationInterrupted {
  std::string reason;
  static constexpr core::ErrorCase row{"IoOperationInterrupted", "IO Operation was interrupted: {}.", true, true};
  static constexpr bool reconnect = false;
  auto fields() const { return std::tie(reason); }
  std::string text() const;
};
struct IoOperationTimedOut {
  std::string reason;
  static constexpr core::ErrorCase row{"IoOperationTimedOut", "IO Operation timed out: {}.", true, true};
  static constexpr bool reconnect = false;
  auto fields() const { return std::tie(reason); }
  std::string text() const;
};
struct ChannelReceiveError {
  std::shared_ptr<const RecvError> error = std::make_shared<const RecvError>();
  static constexpr core::ErrorCase row{"ChannelReceiveError", "Receive Channel Error. Error: {}", false, true};
  static constexpr bool reconnect = false;
  auto fields() const { return std::tie(error); }
  std::string text() const;
};
struct ReaderClosed {
  static constexpr core::ErrorCase row{"ReaderClosed", "General error received from reader task.", true, false};
  static constexpr bool reconnect = true;
};
struct StrategyDisconnected {
  DispatcherStrategyError error;
  static constexpr core::ErrorCase row{"StrategyDisconnected", "Dispatcher strategy disconnected. Error: {}", true,
                                       false};
  static constexpr bool reconnect = true;
  auto fields() const { return std::tie(error); }
  // The link is at fault only when the bytes it carried did not convert.
  bool cause() const;
  bool retry() const { return false; }
};
struct PayloadReadTimeout {
  static constexpr core::ErrorCase row{"PayloadReadTimeout", "Timeout trying to read payload of the request", true,
                                       false};
  static constexpr bool reconnect = true;
};
struct ResponseReceiveTimeout {
  static constexpr core::ErrorCase row{"ResponseReceiveTimeout", "Timeout trying to receive response from server", true,
                                       true};
  static constexpr bool reconnect = false;
};
}  // namespace dispatcher_error_cases

}  // namespace quillon::link

// The error types, from their table.
#include "link/dispatcher_error.gen.hpp"

namespace quillon::link {

// Whether the failure leaves the link unusable, so that it must be replaced.
bool does_dispatcher_error_require_reconnect(const DispatcherError& error);

// ---------------------------------------------------------------------------
// Socket failures, in the terms the classification needs. The reader and
// writer translate their transport's error codes into this form.

enum class IoErrorKind {
  Interrupted,
  WouldBlock,
  InvalidData,
  TimedOut,
  UnexpectedEof,
  Other,
  ConnectionReset,
  ConnectionAborted,
  BrokenPipe,
  NotConnected,
  WriteZero,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  // The operating system's error number, when the failure came from a call
  // into the kernel; it decides the classification over `kind`.
  std::optional<int> os_code;
  std::string description;

  // `Os { code: 104, kind: ConnectionReset, message: "…" }` or
  // `Custom { kind: Other, error: "…" }`.
  std::string debug_string() const;
};

std::string_view io_error_kind_name(IoErrorKind kind);

// An operation of ours that we cancelled, or whose stream we closed, as the
// end of a link and every shutdown do: the way a link ends, not a fault.
bool is_own_cancellation(const IoError& error);

// The level an I/O failure is logged at: DEBUG for our own cancellation,
// ERROR for every other, which is a fault.
log::Level io_failure_level(const IoError& error);

// Logs the composed message (at ERROR; our own cancellation at DEBUG) and
// classifies the failure.
DispatcherError map_io_error_to_dispatcher_error(std::string context, IoError error);

}  // namespace quillon::link
