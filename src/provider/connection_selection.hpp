#pragma once
// The usable connections of a cluster: the healthy ones of its pool, tried
// again a few times, a fixed delay apart, while there are none, so a request
// that arrives while the monitor repairs the pool still finds an HSM. A
// waiting caller is woken as soon as a connect of the pool ends, between its
// tries too, and takes the HSM it made usable; when its tries are spent
// while a connect to an HSM that answered since it began to wait is under
// way, it waits for that connect to end while the HSM answers it, until a
// `connect_wait` passes without an answer (connect_watch.hpp).

#include "error/inner_error.hpp"
#include "provider/connection_pool.hpp"
#include "support/async/future_retry.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace quillon::provider {

// One attempt that found no usable connection.
class GetHsmConnectionRetryError final : public core::QuillonInnerError {
 public:
  std::string to_string() const override { return "Connection retry attempts on HSM failed"; }
  std::string debug_string() const override { return "GetHsmConnectionRetryError"; }
  bool error_cause() const override { return false; }
  bool retryable() const override { return true; }
};

struct ConnectionSelectionSettings {
  // Retries after the first attempt.
  std::uint32_t retries = 7;
  std::chrono::nanoseconds delay = std::chrono::milliseconds(500);
  // Past the tries, a connect under way to an HSM that answered since the
  // caller began to wait is waited for in windows of this: the caller gives
  // up at the end of the first without an answer of the HSM. Far longer than
  // a step of a connect takes on a loaded host, far shorter than a silent
  // HSM's time-outs (20 s).
  std::chrono::nanoseconds connect_wait = std::chrono::seconds(4);
  // Every wait of the caller: the tries' and the windows'.
  support::RetrySleep sleep = support::steady_sleep;
};

// One attempt: the healthy connections, or the error when there are none.
boost::asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionRetryError>>
get_hsm_connection_result(std::shared_ptr<ConnectionPool> pool);

// The healthy connections of the first attempt that finds any, or that a
// connect's end made usable; empty when none did. Never fails.
boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_usable_hsm_connections(
    std::shared_ptr<ConnectionPool> pool, ConnectionSelectionSettings settings = {});

// The healthy connections once `wanted` of them are, waiting at most `limit`
// while fewer are and a connect to another is under way (or due: its link
// lost, its reconnect not begun) and its HSM answers it (one that gave no
// answer within `first_answer` of the wait's start is to an HSM still away):
// a creation that would make its key on fewer HSMs than the two-HSM rule
// asks, just as an HSM comes back. Never fails. `between_looks`, when given,
// runs at each look after the connects under way are read and before the
// usable connections are (a test ends a connect there).
boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> usable_once_connects_settle(
    std::shared_ptr<ConnectionPool> pool, std::size_t wanted, std::chrono::nanoseconds limit,
    std::chrono::nanoseconds first_answer = std::chrono::milliseconds(500), std::function<void()> between_looks = {});

// The same, once `hsm`'s connection is among the healthy ones, waiting only
// while a connect to it is under way or due (its link lost, its reconnect
// not begun): the HSM keys are made on, its link lost a moment ago (its links
// dropped), connecting again.
boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> usable_once_connect_to_settles(
    std::shared_ptr<ConnectionPool> pool, link::HsmInfo hsm, std::chrono::nanoseconds limit,
    std::chrono::nanoseconds first_answer = std::chrono::milliseconds(500), std::function<void()> between_looks = {});

}  // namespace quillon::provider
