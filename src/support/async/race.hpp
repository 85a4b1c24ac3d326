#pragma once
// An operation raced against something that ends it early: a timer, a
// deadline, a wake-up. Include it only where a race is run: it pulls in Asio's
// awaitable operators and timers.

#include "support/async/asio_alias.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon::support {

// What an awaitable of T yields inside the race's variant.
template <class T>
using RaceSide = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Runs both side by side; the first to finish gives the result (its index
// tells which), and the other has been cancelled and has unwound when this
// returns. An exception from the first to finish propagates. Not a coroutine
// of its own: the race costs no frame beyond Asio's.
template <class A, class B>
asio::awaitable<std::variant<RaceSide<A>, RaceSide<B>>> first_of(asio::awaitable<A> a, asio::awaitable<B> b) {
  using namespace asio::experimental::awaitable_operators;
  return std::move(a) || std::move(b);
}

// The work's value, or nothing when `stop` finished first.
template <class T, class S>
asio::awaitable<std::optional<T>> unless_first(asio::awaitable<T> work, asio::awaitable<S> stop) {
  std::variant<T, RaceSide<S>> winner = co_await first_of(std::move(work), std::move(stop));
  if (winner.index() == 0) co_return std::move(std::get<0>(winner));
  co_return std::nullopt;
}

// The operation's result, or nothing when the deadline passed first (the
// operation is then cancelled and has unwound). When the calling task itself
// is stopped, the stop propagates as the operation_aborted error alone.
//
// The timer reports its end as a value: the usual outcome, the operation
// winning and the timer being cancelled, then throws nothing.
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> operation,
                                                std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  std::variant<T, std::tuple<boost::system::error_code>> winner =
      co_await first_of(std::move(operation), timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (winner.index() == 0) co_return std::move(std::get<0>(winner));
  // A timer that ends without expiring was cancelled with the calling task.
  if (auto [error] = std::get<1>(winner); error) throw boost::system::system_error(error);
  co_return std::nullopt;
}

}  // namespace quillon::support
