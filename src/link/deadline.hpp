#pragma once
// Races an operation against a deadline on the calling task's executor. Used
// inside the link's sources only (it pulls in Asio's timer machinery).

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
#include <utility>
#include <variant>

namespace quillon::link::detail {

// The operation's result, or nothing when the deadline passed first (the
// operation is then cancelled and has unwound). When the calling task itself
// is stopped, the stop propagates as the operation_aborted error alone.
//
// The timer reports its end as a value: the usual outcome, the operation
// winning and the timer being cancelled, then throws nothing.
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> operation,
                                                std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  std::variant<T, std::tuple<boost::system::error_code>> winner =
      co_await (std::move(operation) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (winner.index() == 0) co_return std::move(std::get<0>(winner));
  // A timer that ends without expiring was cancelled with the calling task.
  if (auto [error] = std::get<1>(winner); error) throw boost::system::system_error(error);
  co_return std::nullopt;
}

}  // namespace quillon::link::detail
