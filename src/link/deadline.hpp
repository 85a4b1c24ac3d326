#pragma once
// Races an operation against a deadline on the calling task's executor. Used
// inside the link's sources only (it pulls in Asio's timer machinery).

#include "support/async/asio_alias.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace quillon::link::detail {

// The operation's result, or nothing when the deadline passed first (the
// operation is then cancelled and has unwound). When the calling task itself
// is stopped, the stop propagates as the operation_aborted error alone, not
// wrapped with the timer's.
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> operation,
                                                std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  std::variant<T, std::monostate> winner{std::in_place_index<1>};
  try {
    winner = co_await (std::move(operation) || timer.async_wait(asio::use_awaitable));
  } catch (const asio::multiple_exceptions& both) {
    std::rethrow_exception(both.first_exception());
  }
  if (winner.index() == 0) co_return std::move(std::get<0>(winner));
  co_return std::nullopt;
}

}  // namespace quillon::link::detail
