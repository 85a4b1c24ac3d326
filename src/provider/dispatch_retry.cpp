/*
 * Supplies the parts of the dispatch loop that need no template: choosing a connection, pricing
 * and logging a failed attempt, and sleeping before the next one. After a retryable failure,
 * `send_to_any_connection` awaits `before_retry` and then passes the wait it got to `wait_for`; an
 * empty wait ends the loop instead. The coroutines take their shared pointers by value, so the
 * objects stay alive in the coroutine frame across each suspension.
 */
#include "provider/dispatch_retry.hpp"

#include "support/async/asio_alias.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillon::provider {

namespace dispatch {

// The cast truncates, so 1,999,999 ns is logged as "1ms" and a wait below a millisecond as "0ms".
std::string wait_text(std::chrono::nanoseconds wait) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + "ms";
}

asio::awaitable<std::optional<std::chrono::nanoseconds>> before_retry(std::shared_ptr<const link::Retry> retry,
                                                                      std::uint8_t attempt,
                                                                      std::shared_ptr<HsmConnection> connection,
                                                                      RetryReason reason) {
  log::trace(kDispatchTarget, "Calculating duration to wait before retry");
  const auto wait = retry->calculate_duration(attempt);
  // Leaves before the metrics and the warning, so a failure that gets no further attempt adds no
  // error to the connection here.
  if (!wait) co_return std::nullopt;
  log::trace(kDispatchTarget, "Tracking an error metric on {}", connection->to_string());
  auto metrics = co_await connection->metrics();
  // Metrics are best effort: failing to fetch them is logged at DEBUG and the retry goes ahead.
  if (metrics) {
    (*metrics)->add_error();
  } else {
    log::debug(kDispatchTarget, "Failed to fetch metrics with error: {}", metrics.error().debug_string());
  }
  if (reason == RetryReason::Throttled) {
    log::warn(kDispatchTarget,
              "Throttling request on {} and waiting {} for retry #{}. For more information, refer to the YWK Quillon "
              "user guide's troubleshooting section on receiving messages indicating an HSM is throttled.",
              connection->to_string(), wait_text(*wait), attempt);
  } else {
    log::warn(kDispatchTarget, "Request failed due to connection error on {} waiting {} for retry #{}",
              connection->to_string(), wait_text(*wait), attempt);
  }
  co_return wait;
}

// The caller reaches this only for kinds other than `Repeatable`; the else branch's text would be
// untrue for a repeatable request.
void log_not_sent_again(const HsmConnection& connection, RequestKind kind) {
  if (kind == RequestKind::CreatesObject) {
    log::warn(kDispatchTarget,
              "Request failed due to connection error on {}; it creates an object the HSM may have made already, so "
              "it is not sent again",
              connection.to_string());
  } else {
    log::warn(kDispatchTarget,
              "Request failed due to connection error on {}; it uses up what that HSM alone holds, so it is not sent "
              "again",
              connection.to_string());
  }
}

void log_made_elsewhere(const HsmConnection& connection) {
  log::warn(kDispatchTarget,
            "Request failed due to connection error on {}; it creates an object the HSM may have made already, so it "
            "is made on another HSM, and not sent to {} again",
            connection.to_string(), connection.to_string());
}

asio::awaitable<void> wait_for(std::chrono::nanoseconds wait) {
  // A zero or negative wait returns without arming a timer.
  if (wait <= std::chrono::nanoseconds::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::duration_cast<asio::steady_timer::duration>(wait));
  co_await timer.async_wait(asio::use_awaitable);
}

std::shared_ptr<const link::Retry> retry_strategy_of(const std::shared_ptr<TavrinSession>& session) {
  const link::Retry* retry = session->retry_strategy();
  if (retry == nullptr) return nullptr;
  // The aliasing constructor shares the session's reference count while pointing at the strategy,
  // so the strategy is never deleted through this pointer.
  return std::shared_ptr<const link::Retry>(session, retry);
}

asio::awaitable<ConnectionChoice> choose_any(std::shared_ptr<TavrinSession> session) {
  co_return co_await session->get_hsm_connection();
}

}  // namespace dispatch
}  // namespace quillon::provider
