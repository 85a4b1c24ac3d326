#include "provider/connection_selection.hpp"

#include "log/log.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/race.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillon::provider {
namespace {

// The support library's retry lines, so every retrying operation reads alike.
constexpr std::string_view kRetryTarget = "quillon_utils::retry";
constexpr std::string_view kOperation = "get_hsm_connection";

using Connections = std::vector<std::shared_ptr<HsmConnection>>;

// The usable connections once a connect made some; empty when no connect
// can tell anything any more.
asio::awaitable<Connections> usable_once_a_connect_made_some(std::shared_ptr<ConnectionPool> pool,
                                                             std::shared_ptr<ConnectWatch::Waiting> waiting) {
  for (;;) {
    const bool changed = co_await ConnectWatch::next_change(waiting);
    if (!changed) co_return Connections{};
    auto healthy = pool->healthy_connections_now();
    if (!healthy.empty()) co_return healthy;
  }
}

// The usable connections once the connects under way to an HSM that
// answered since `waiting` began made some; empty once every such connect
// ended without. The marks are read before the connections, each time: a
// connect that has cleared its mark has set its state.
asio::awaitable<Connections> usable_once_answered_connects_end(std::shared_ptr<ConnectionPool> pool,
                                                               std::shared_ptr<ConnectWatch::Waiting> waiting) {
  for (;;) {
    const bool under_way = pool->latest_answered_connect(*waiting).has_value();
    auto healthy = pool->healthy_connections_now();
    if (!healthy.empty() || !under_way) co_return healthy;
    const bool changed = co_await ConnectWatch::next_change(waiting);
    if (!changed) co_return Connections{};
  }
}

// Ends at the end of the first window of `settings.connect_wait` in which
// no connect under way to an HSM that answered since `waiting` began got
// another answer: an HSM that answers its connect, however slowly the host
// lets the connect go, keeps the caller waiting; one that went silent does
// not, past that window.
asio::awaitable<void> until_a_window_without_answers(std::shared_ptr<ConnectionPool> pool,
                                                     std::shared_ptr<ConnectWatch::Waiting> waiting,
                                                     ConnectionSelectionSettings settings) {
  for (;;) {
    const auto before = pool->latest_answered_connect(*waiting);
    auto window = settings.sleep(settings.connect_wait);
    co_await std::move(window);
    const auto after = pool->latest_answered_connect(*waiting);
    if (!after || (before && after->answer <= before->answer)) co_return;
  }
}

std::string milliseconds(std::chrono::nanoseconds wait) {
  return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
}

// The caller's wait once its first look found nothing usable.
asio::awaitable<Connections> wait_for_usable(std::shared_ptr<ConnectionPool> pool,
                                             ConnectionSelectionSettings settings) {
  // Subscribed before the next look: whatever a connect publishes after it
  // wakes the wait.
  auto waiting = pool->connect_watch().begin_wait();
  for (std::uint32_t attempt = 0;; ++attempt) {
    auto found = co_await get_hsm_connection_result(pool);
    if (found) co_return std::move(*found);
    if (attempt >= settings.retries) break;
    log::warn(kRetryTarget, "Receive error: {}. For Operation {}. Going to retry. Attempts {}/{}",
              found.error().to_string(), kOperation, attempt, settings.retries);
    // The monitor tries the HSMs now, not at its next period.
    pool->signal_waiting_caller();
    auto pause = settings.sleep(settings.delay);
    auto woken = usable_once_a_connect_made_some(pool, waiting);
    auto first = co_await support::first_of(std::move(pause), std::move(woken));
    if (first.index() == 1 && !std::get<1>(first).empty()) co_return std::move(std::get<1>(first));
  }
  // The tries are spent. A connect whose HSM answered since the caller began
  // to wait may still make that HSM usable: waited for while its HSM answers.
  if (const auto connect = pool->latest_answered_connect(*waiting)) {
    log::info(kRetryTarget,
              "Operation {}: no usable HSM after {} retries, but the connect to HSM {} is under way and the HSM "
              "answers it: waiting for it while it answers (at most {} without an answer)",
              kOperation, settings.retries, connect->hsm, milliseconds(settings.connect_wait));
    auto windows = until_a_window_without_answers(pool, waiting, settings);
    auto connects = usable_once_answered_connects_end(pool, waiting);
    auto first = co_await support::first_of(std::move(windows), std::move(connects));
    if (first.index() == 1 && !std::get<1>(first).empty()) co_return std::move(std::get<1>(first));
  }
  log::error(kRetryTarget, "Operation {} failed after {} retries with error: {}", kOperation, settings.retries,
             GetHsmConnectionRetryError{}.to_string());
  co_return Connections{};
}

}  // namespace

asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionRetryError>>
get_hsm_connection_result(std::shared_ptr<ConnectionPool> pool) {
  auto healthy = co_await ConnectionPool::get_hsm_connections(std::move(pool));
  if (healthy.empty()) co_return std::unexpected(GetHsmConnectionRetryError{});
  co_return healthy;
}

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_usable_hsm_connections(
    std::shared_ptr<ConnectionPool> pool, ConnectionSelectionSettings settings) {
  auto healthy = pool->healthy_connections_now();
  if (!healthy.empty()) co_return healthy;
  co_return co_await wait_for_usable(std::move(pool), std::move(settings));
}

namespace {

// The healthy connections once `enough` holds of them, waiting at most
// `limit` while it does not and a connect that `watched` takes is under way
// and its HSM answers it (one that gave no answer within `first_answer` of
// the wait's start is to an HSM still away). `wanted` tells the log what is
// waited for.
asio::awaitable<Connections> usable_once_watched_connects_settle(std::shared_ptr<ConnectionPool> pool,
                                                                 std::function<bool(const Connections&)> enough,
                                                                 std::function<bool(const HsmConnection&)> watched,
                                                                 std::string wanted, std::chrono::nanoseconds limit,
                                                                 std::chrono::nanoseconds first_answer,
                                                                 std::function<void()> between_looks) {
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + limit;
  // Subscribed before the first look: a connect's answer or end after it
  // wakes the wait.
  auto waiting = pool->connect_watch().begin_wait();
  // A connect waiting out its back-off tries now, so that an HSM just back
  // answers within the wait.
  pool->signal_waiting_caller();
  for (;;) {
    const auto all = pool->connections_now();
    // Until it is ready: a connect whose link is made logs in first, and
    // its end wakes the wait only after that. A link lost a moment ago whose
    // reconnect has not begun counts too: a look in that instant would
    // otherwise leave an HSM that is back within the wait.
    const bool connecting = std::any_of(
        all.begin(), all.end(), [&](const auto& one) { return watched(*one) && one->connect_under_way_or_due(); });
    // A connect whose HSM has not answered it is to an HSM still away:
    // waited for only while it might answer first.
    const bool answered = std::any_of(all.begin(), all.end(), [&](const auto& one) {
      return watched(*one) && one->connect_under_way() && one->connect_answered();
    });
    if (between_looks) between_looks();
    // Read after the connects (connect_watch.hpp): a connect found ended is
    // one whose connection is counted here, not one that became ready
    // between this look and theirs.
    auto healthy = pool->healthy_connections_now();
    if (enough(healthy)) co_return healthy;
    if (!connecting) co_return healthy;
    const auto until = answered ? deadline : std::min(deadline, began + first_answer);
    if (std::chrono::steady_clock::now() >= until) co_return healthy;
    log::debug(kRetryTarget, "{} usable HSMs {}: waiting for the connects under way", healthy.size(), wanted);
    auto changed = co_await support::with_deadline(ConnectWatch::next_change(waiting), until);
    if (changed && !*changed) co_return pool->healthy_connections_now();
  }
}

}  // namespace

// The predicates are named before the wait, not made in its call: this
// compiler destroys the temporaries of a co_await's arguments twice.
asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> usable_once_connects_settle(
    std::shared_ptr<ConnectionPool> pool, std::size_t wanted, std::chrono::nanoseconds limit,
    std::chrono::nanoseconds first_answer, std::function<void()> between_looks) {
  std::function<bool(const Connections&)> enough = [wanted](const Connections& healthy) {
    return healthy.size() >= wanted;
  };
  std::function<bool(const HsmConnection&)> watched = [](const HsmConnection&) { return true; };
  std::string what = fmt::format("of the {} wanted", wanted);
  co_return co_await usable_once_watched_connects_settle(std::move(pool), std::move(enough), std::move(watched),
                                                         std::move(what), limit, first_answer,
                                                         std::move(between_looks));
}

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> usable_once_connect_to_settles(
    std::shared_ptr<ConnectionPool> pool, link::HsmInfo hsm, std::chrono::nanoseconds limit,
    std::chrono::nanoseconds first_answer, std::function<void()> between_looks) {
  std::function<bool(const Connections&)> enough = [hsm](const Connections& healthy) {
    return std::any_of(healthy.begin(), healthy.end(), [&](const auto& one) { return one->hsm_info() == hsm; });
  };
  std::function<bool(const HsmConnection&)> watched = [hsm](const HsmConnection& one) { return one.hsm_info() == hsm; };
  std::string what = fmt::format("without HSM {}:{}", hsm.address(), hsm.port());
  co_return co_await usable_once_watched_connects_settle(std::move(pool), std::move(enough), std::move(watched),
                                                         std::move(what), limit, first_answer,
                                                         std::move(between_looks));
}

}  // namespace quillon::provider
