#pragma once
// Puts work under a time budget. Kept out of the public headers: it pulls in
// Asio's awaitable operators.

#include "sdk/orchestrator/timeout.hpp"
#include "sdk/runtime/errors.hpp"
#include "support/async/race.hpp"

#include <expected>
#include <variant>

namespace quillon::sdk::orchestrator {

// The work's value, or nothing when the sleep ended first; the losing side
// has been cancelled and has unwound when this returns.
template <class T>
boost::asio::awaitable<std::optional<T>> race(boost::asio::awaitable<T> work, Sleep sleep) {
  return support::unless_first(std::move(work), std::move(sleep).into_awaitable());
}

// Puts `work` under the budget of `config`. The budget's sleep starts here,
// when the wrapper is made, not when it is first awaited.
template <class T, class E>
boost::asio::awaitable<std::expected<T, SdkError<E>>> maybe_timeout(
    boost::asio::awaitable<std::expected<T, SdkError<E>>> work, MaybeTimeoutConfig config) {
  using Result = std::expected<T, SdkError<E>>;
  if (!config.in_force()) return work;
  struct Run {
    static boost::asio::awaitable<Result> go(boost::asio::awaitable<Result> work, Sleep sleep, TimeoutKind kind,
                                             Duration duration) {
      std::optional<Result> done = co_await race(std::move(work), std::move(sleep));
      if (done) co_return std::move(*done);
      co_return std::unexpected(SdkError<E>::timeout_error(box_error(MaybeTimeoutError(kind, duration))));
    }
  };
  Sleep sleep = config.sleep_impl->sleep(*config.timeout);
  return Run::go(std::move(work), std::move(sleep), config.timeout_kind, *config.timeout);
}

}  // namespace quillon::sdk::orchestrator
