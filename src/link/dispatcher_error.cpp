/*
 * Turns socket failures into dispatcher errors and renders both as text. A failure arrives as an
 * IoError; map_io_error_to_dispatcher_error composes one message, logs it at the level
 * io_failure_level picks, and chooses the error case from the OS number if there is one, else from
 * the kind. The chosen case then carries its own reconnect answer, which
 * does_dispatcher_error_require_reconnect reads back. Nothing here keeps state between calls.
 */
#include "link/dispatcher_error.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <variant>

namespace quillon::link {

namespace {
constexpr std::string_view kDispatcherErrorTarget = "quillon_provider_common::dispatcher::dispatcher_error";

// The row text with its one payload in quoted form.
std::string quoted_text(std::string_view row_text, const std::string& payload) {
  // fmt::runtime is needed because the row text is a parameter, not a compile-time constant. The
  // text may hold one placeholder at most: a second would find no argument and make fmt throw.
  return fmt::format(fmt::runtime(row_text), core::debug_quote(payload));
}
}  // namespace

std::string DispatcherErrorCases::Disconnected::text() const {
  return quoted_text(row.text, reason);
}
std::string DispatcherErrorCases::IoOperationOtherError::text() const {
  return quoted_text(row.text, reason);
}
std::string DispatcherErrorCases::IoOperationWouldBlock::text() const {
  return quoted_text(row.text, reason);
}
std::string DispatcherErrorCases::IoOperationInvalidData::text() const {
  return quoted_text(row.text, reason);
}
std::string DispatcherErrorCases::IoOperationInterrupted::text() const {
  return quoted_text(row.text, reason);
}
std::string DispatcherErrorCases::IoOperationTimedOut::text() const {
  return quoted_text(row.text, reason);
}
// The payload is an object rather than a string, so it goes through debug_value instead of
// quoted_text.
std::string DispatcherErrorCases::ChannelReceiveError::text() const {
  return fmt::format(fmt::runtime(row.text), core::debug_value(error));
}

// Computed because the answer depends on the wrapped error: a RequestInProgress inside, for
// example, gives false.
bool DispatcherErrorCases::StrategyDisconnected::cause() const {
  return error.is<DispatcherStrategyError::SliceToStructFailed>() ||
         error.is<DispatcherStrategyError::StructToSliceFailed>();
}

// The switch has no default, so a compiler can warn when a new kind is left out; the return after
// it covers values outside the enumerators.
std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Other: return "Other";
    case IoErrorKind::ConnectionReset: return "ConnectionReset";
    case IoErrorKind::ConnectionAborted: return "ConnectionAborted";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::NotConnected: return "NotConnected";
    case IoErrorKind::WriteZero: return "WriteZero";
  }
  return "Other";
}

// The presence of an OS number alone picks the form. Doubled braces are fmt's escape for literal
// ones.
std::string IoError::debug_string() const {
  if (os_code) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code, io_error_kind_name(kind),
                       core::debug_quote(description));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(kind), core::debug_quote(description));
}

// Reads the constant of whichever case is held, so a case added without `reconnect` does not
// compile.
bool does_dispatcher_error_require_reconnect(const DispatcherError& error) {
  return error.visit([](const auto& c) { return std::remove_cvref_t<decltype(c)>::reconnect; });
}

// An empty os_code compares unequal to ECANCELED, so a failure without an OS number never counts
// as our own, whatever its kind.
bool is_own_cancellation(const IoError& error) {
  // The code a cancelled or closed-under operation ends with; no peer and no
  // network failure produces it.
  return error.os_code == ECANCELED;
}

log::Level io_failure_level(const IoError& error) {
  return is_own_cancellation(error) ? log::Level::Debug : log::Level::Error;
}

DispatcherError map_io_error_to_dispatcher_error(std::string context, IoError error) {
  std::string message = fmt::format("{}. Internal Error: {}", context, error.description);
  log::log(io_failure_level(error), kDispatcherErrorTarget, "Error in Dispatcher: {} ", message);

  // The number outranks the kind: ETIMEDOUT gives IoOperationTimedOut, which keeps the link, while
  // ECONNRESET or ECANCELED falls to the default and gives Disconnected, which asks for a new one.
  if (error.os_code) {
    switch (*error.os_code) {
      case EINTR: return DispatcherError::IoOperationInterrupted{std::move(message)};
      case EAGAIN: return DispatcherError::IoOperationWouldBlock{std::move(message)};
      case ETIMEDOUT: return DispatcherError::IoOperationTimedOut{std::move(message)};
      default: return DispatcherError::Disconnected{std::move(message)};
    }
  }
  switch (error.kind) {
    case IoErrorKind::Interrupted: return DispatcherError::IoOperationInterrupted{std::move(message)};
    case IoErrorKind::WouldBlock: return DispatcherError::IoOperationWouldBlock{std::move(message)};
    case IoErrorKind::InvalidData: return DispatcherError::IoOperationInvalidData{std::move(message)};
    case IoErrorKind::TimedOut: return DispatcherError::IoOperationTimedOut{std::move(message)};
    // The composed message reaches only the log here; the error itself carries this fixed reason.
    case IoErrorKind::UnexpectedEof: return DispatcherError::Disconnected{"HSM actively closed the connection."};
    case IoErrorKind::Other: return DispatcherError::IoOperationOtherError{std::move(message)};
    default: return DispatcherError::Disconnected{std::move(message)};
  }
}

}  // namespace quillon::link

// The compiled bodies of the error types declared in the header.
#include "link/dispatcher_error.gen.inc"
