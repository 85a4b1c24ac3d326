/*
 * Sorts a dispatcher's error by its alternative into the send failure, disconnection, receive
 * failure or timeout that a request reports. Send failures and disconnections keep only a text,
 * while receive failures and timeouts carry the whole original error boxed and read their cause
 * and retry answers back from it.
 */
#include "link/request_error.hpp"

#include "error/variant_error_bodies.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace quillon::link {

namespace {
bool boxed_cause(const core::BoxedError& error) {
  return core::unbox(error).error_cause();
}
bool boxed_retry(const core::BoxedError& error) {
  return core::unbox(error).retryable();
}
}  // namespace

bool RequestErrorCases::ReceiveFailure::cause() const {
  return boxed_cause(error);
}
bool RequestErrorCases::ReceiveFailure::retry() const {
  return boxed_retry(error);
}
bool RequestErrorCases::RequestTimeout::cause() const {
  return boxed_cause(error);
}
bool RequestErrorCases::RequestTimeout::retry() const {
  return boxed_retry(error);
}

RequestError RequestError::from(DispatcherError error) {
  using D = DispatcherError;
  auto tls_disconnected = [](const std::string& reason) {
    return RequestError(Disconnected{fmt::format("Tls disconnected. Reason: {}", reason)});
  };
  auto socket_error = [](const std::string& reason) {
    return RequestError(SendFailure{fmt::format("Socket error. Reason: {}", reason)});
  };
  // Moves the whole error away while `visit` still holds `c`, a reference into it, so a branch
  // that calls this must not read `c` afterwards.
  auto boxed = [&error] { return core::box_error(std::move(error)); };

  // The explicit return type lets the branches return different cases and still give `visit` one
  // result type.
  return error.visit([&](const auto& c) -> RequestError {
    using C = std::remove_cvref_t<decltype(c)>;
    if constexpr (std::is_same_v<C, D::RequestProcessingFailed>) {
      return SendFailure{c.context};
    } else if constexpr (std::is_same_v<C, D::RegisterRequest>) {
      return SendFailure{"Dispatcher unable to register new request."};
    } else if constexpr (std::is_same_v<C, D::Disconnected> || std::is_same_v<C, D::IoOperationOtherError> ||
                         std::is_same_v<C, D::IoOperationInvalidData>) {
      return tls_disconnected(c.reason);
    } else if constexpr (std::is_same_v<C, D::IoOperationWouldBlock> || std::is_same_v<C, D::IoOperationInterrupted> ||
                         std::is_same_v<C, D::IoOperationTimedOut>) {
      // An I/O operation that timed out with reason `x` ends here as a `SendFailure` reading
      // `Socket error. Reason: x`, not as a `RequestTimeout`.
      return socket_error(c.reason);
    } else if constexpr (std::is_same_v<C, D::ChannelReceiveError>) {
      return ReceiveFailure{boxed()};
    } else if constexpr (std::is_same_v<C, D::ReaderClosed>) {
      return Disconnected{"Dispatcher reader task is closed."};
    } else if constexpr (std::is_same_v<C, D::StrategyDisconnected>) {
      return Disconnected{fmt::format("Dispatcher strategy disconnected. Reason: {}", c.error.debug_string())};
    } else {
      // An alternative added to `DispatcherError` stops the build here until it has its own
      // branch, rather than passing as a timeout.
      static_assert(std::is_same_v<C, D::PayloadReadTimeout> || std::is_same_v<C, D::ResponseReceiveTimeout>);
      return RequestTimeout{boxed()};
    }
  });
}

}  // namespace quillon::link

// The compiled bodies of the error types declared in the header.
#include "link/request_error.gen.inc"
