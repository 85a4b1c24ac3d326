#pragma once
// Retries an asynchronous operation with exponential back-off while its error
// says the identical request may succeed later. Every wait goes through the
// given sleep function, so tests run without real delays.

#include "error/inner_error.hpp"
#include "log/log.hpp"
#include "support/async/wait_queue.hpp"
#include "support/retry.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quillon::support {

using RetrySleep = std::function<asio::awaitable<void>(std::chrono::nanoseconds)>;

// Waits on a steady timer of the calling task's executor.
inline asio::awaitable<void> steady_sleep(std::chrono::nanoseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

template <class T>
struct is_expected : std::false_type {};
template <class V, class E>
struct is_expected<std::expected<V, E>> : std::true_type {};

template <class Operation>
using RetryResult = typename std::invoke_result_t<Operation&>::value_type;

// Runs attempt 0, 1, … of `operation` (a callable returning an awaitable of
// std::expected<V, E>, E an operation error). Returns the first success. A
// non-retryable error is converted and returned at once; a retryable one is
// retried after exponential_duration_generator(attempt, base, max) until
// `max_retries` retries have been made, after which the error `give_up`
// builds from the last attempt's error is returned: what the last attempt
// met may say more than that the retries ran out.
template <class Operation, class Convert, class GiveUp>
auto future_exponential_retry(std::uint32_t max_retries, std::chrono::nanoseconds base, std::chrono::nanoseconds max,
                              std::string operation_name, GiveUp give_up, Convert convert, Operation operation,
                              RetrySleep sleep = steady_sleep)
    -> asio::awaitable<std::expected<typename RetryResult<Operation>::value_type,
                                     std::invoke_result_t<GiveUp&, typename RetryResult<Operation>::error_type>>> {
  using Result = RetryResult<Operation>;
  static_assert(is_expected<Result>::value, "the operation must give an awaitable of std::expected");
  using Value = typename Result::value_type;
  using OutError = std::invoke_result_t<GiveUp&, typename Result::error_type>;
  constexpr std::string_view kTarget = "quillon_utils::retry";
  for (std::uint32_t attempt = 0;; ++attempt) {
    Result result = co_await operation();
    if (result) co_return std::expected<Value, OutError>(std::move(*result));
    const auto& error = result.error();
    const core::QuillonInnerError& inner = error;
    if (!inner.retryable()) {
      log::error(kTarget, "Received non-retryable error: {}. For Operation {}. Not going to retry.", inner.to_string(),
                 operation_name);
      co_return std::unexpected(convert(std::move(result.error())));
    }
    if (attempt >= max_retries) {
      log::error(kTarget, "Operation {} failed after {} retries with error: {}", operation_name, max_retries,
                 inner.to_string());
      co_return std::unexpected(give_up(std::move(result.error())));
    }
    log::warn(kTarget, "Receive error: {}. For Operation {}. Going to retry. Attempts {}/{}", inner.to_string(),
              operation_name, attempt, max_retries);
    co_await sleep(exponential_duration_generator(attempt, base, max));
  }
}

}  // namespace quillon::support
