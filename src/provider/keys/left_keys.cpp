#include "provider/keys/left_keys.hpp"

#include "log/log.hpp"
#include "provider/connect_watch.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/hsm_connection_error.hpp"
#include "provider/join_all.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_replication.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/race.hpp"
#include "support/async/task.hpp"
#include "wire/key_mgmt/key_share.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <string>

namespace quillon::provider {

namespace {

using LeftKeyClock = std::chrono::steady_clock;

// What an HSM answered it holds under a handle: a key's hash, nothing, or
// neither, with why: a refusal, or no answer (the stop's doing, or not).
struct LeftKeyHeld {
  std::optional<KeyHash> hash;
  bool nothing = false;
  bool refused = false;
  bool stopped = false;
  std::string reason;
};

asio::awaitable<LeftKeyHeld> read_left_key_held(std::shared_ptr<HsmConnection> connection, std::uint64_t handle) {
  LeftKeyHeld held;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) {
    held.reason = session_handle.error().to_string();
    held.stopped = support::caused_by_stop(session_handle.error(), executor);
    co_return held;
  }
  auto request = wire::get_single_key_hash::create_get_single_key_hash_request(*session_handle, handle);
  if (!request) {
    held.reason = request.error().to_string();
    co_return held;
  }
  auto reply = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  std::optional<wire::FirmwareError> refusal;
  if (!reply) {
    refusal = hsm_refusal(reply.error());
    if (!refusal) {
      held.reason = reply.error().to_string();
      held.stopped = support::caused_by_stop(reply.error(), executor);
      co_return held;
    }
  } else {
    auto hash = wire::get_single_key_hash::process_get_single_key_hash_response(std::move(*reply));
    if (hash) {
      held.hash = KeyHash(hash->begin(), hash->end());
      co_return held;
    }
    refusal = hash.error();
  }
  const auto error = map_firmware_error_to_get_single_key_hash_error(*refusal);
  held.nothing = holds_nothing_there(error);
  held.refused = !held.nothing;
  held.reason = error.to_string();
  co_return held;
}

// Whether another usable HSM than `left_on` holds a key of this hash under
// the handle: the key there is then a copy of that HSM's key, not the one
// left, which was never copied. Unknown (none to ask) counts as no.
asio::awaitable<bool> held_elsewhere(std::shared_ptr<KeyHost> host, std::shared_ptr<HsmConnection> left_on,
                                     std::uint64_t handle, KeyHash hash) {
  auto usable = co_await host->get_hsm_connections();
  std::vector<asio::awaitable<HeldUnderHandle>> asks;
  for (auto& connection : usable) {
    if (connection->hsm_info() != left_on->hsm_info()) asks.push_back(held_under_handle(connection, handle));
  }
  auto held = co_await join_all(std::move(asks));
  co_return std::any_of(held.begin(), held.end(),
                        [&](const HeldUnderHandle& one) { return one.hash && *one.hash == hash; });
}

// The name a left key goes by in the log: its handle, or, with none, the
// marker of the request that may have made it.
std::string left_key_name(const LeftKey& left) {
  if (left.handle != 0 || !left.marker) return handle_with_hex(left.handle);
  return "(made for a creating request cut off there, attempt " + std::to_string(left.marker->attempt) + ")";
}

// What one look at the HSM came to: the watch's end, or why it goes on.
struct LeftKeyLook {
  std::optional<LeftKeyEnd> end;
  bool refused = false;  // else the HSM did not answer
  std::string reason;
  bool stopped = false;  // the stop made it go unanswered
  // Nothing found while the HSM may still be making it: no fault, and the
  // next look is at this time.
  std::optional<LeftKeyClock::time_point> again_at = std::nullopt;
};

// A look for the key carrying `marker`: every token key that holds it is
// the one the cut-off attempt made, and is deleted.
asio::awaitable<LeftKeyLook> look_for_marked_key(std::shared_ptr<HsmConnection> connection, const LeftKey& left) {
  const std::string key = left_key_name(left);
  std::vector<core::Attribute> marked{core::Attribute::Id(left.marker->bytes())};
  auto found = co_await list_key_handles_on(connection, std::move(marked));
  if (!found) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // An HSM still usable after it answered the search refused it; one that
    // is not may have been lost on the way.
    const bool reached = connection->healthy_now();
    const std::string why = "the search for it was not answered";
    co_return LeftKeyLook{std::nullopt, reached, why,
                          !reached && support::caused_by_stop(KeyNotDeleted{why}, executor)};
  }
  std::erase_if(*found, [](std::uint64_t handle) { return is_ephemeral_handle(handle); });
  if (found->empty() && left.made_until && LeftKeyClock::now() < *left.made_until) {
    log::debug(kLeftKeysTarget, "Key {} is not on HSM {} yet: looked for again once the HSM can no longer be making it",
               key, connection->to_string());
    LeftKeyLook again;
    again.again_at = *left.made_until;
    co_return again;
  }
  if (found->empty()) {
    log::info(kLeftKeysTarget, "Key {} is not on HSM {}: the request made none there", key, connection->to_string());
    co_return LeftKeyLook{LeftKeyEnd::NothingThere, false, {}};
  }
  for (const auto handle : *found) {
    auto deleted = co_await delete_key_on(connection, handle);
    if (!deleted && !deleted.error().reached) {
      co_return LeftKeyLook{std::nullopt, false, deleted.error().reason, deleted.error().stopped};
    }
    if (!deleted) {
      log::error(kLeftKeysTarget,
                 "UX000: Unable to delete key({}) left on {} because of {}. Please delete it by hand on that HSM alone "
                 "(on the others its handle may name a live key).",
                 handle_with_hex(handle), connection->to_string(), deleted.error().reason);
      co_return LeftKeyLook{LeftKeyEnd::DeletionRefused, false, {}};
    }
    log::info(kLeftKeysTarget, "Deleted key {} left on HSM {}, now that the HSM could be reached again",
              handle_with_hex(handle), connection->to_string());
  }
  co_return LeftKeyLook{LeftKeyEnd::Deleted, false, {}};
}

asio::awaitable<LeftKeyLook> look_at_left_key(std::shared_ptr<KeyHost> host, std::shared_ptr<HsmConnection> connection,
                                              std::uint64_t handle, std::optional<KeyHash> hash_left) {
  const std::string key = handle_with_hex(handle);
  auto held = co_await read_left_key_held(connection, handle);
  if (held.nothing) {
    log::info(kLeftKeysTarget, "Key {} left on HSM {} is no longer there", key, connection->to_string());
    co_return LeftKeyLook{LeftKeyEnd::NothingThere, false, {}};
  }
  if (!held.hash) co_return LeftKeyLook{std::nullopt, held.refused, std::move(held.reason), held.stopped};
  bool another = false;
  if (hash_left) {
    another = *held.hash != *hash_left;
  } else {
    const bool copied = co_await held_elsewhere(host, connection, handle, *held.hash);
    another = copied;
  }
  if (another) {
    log::info(kLeftKeysTarget, "HSM {} holds another key under the handle of key {} left there: it is kept",
              connection->to_string(), key);
    co_return LeftKeyLook{LeftKeyEnd::AnotherKey, false, {}};
  }
  auto deleted = co_await delete_key_on(connection, handle);
  if (deleted) {
    log::info(kLeftKeysTarget, "Deleted key {} left on HSM {}, now that the HSM could be reached again", key,
              connection->to_string());
    co_return LeftKeyLook{LeftKeyEnd::Deleted, false, {}};
  }
  if (!deleted.error().reached) {
    co_return LeftKeyLook{std::nullopt, false, deleted.error().reason, deleted.error().stopped};
  }
  log::error(kLeftKeysTarget,
             "UX000: Unable to delete key({}) left on {} because of {}. Please delete it by hand on that HSM alone "
             "(on the others its handle may name a live key).",
             key, connection->to_string(), deleted.error().reason);
  co_return LeftKeyLook{LeftKeyEnd::DeletionRefused, false, {}};
}

// The wait after the `looks`-th look that the HSM still connected gets: the
// setting, doubled with each look, up to 64 times it.
std::chrono::nanoseconds left_key_back_off(std::chrono::nanoseconds base, int looks) {
  return base * (1 << std::clamp(looks - 1, 0, 6));
}
constexpr int kLeftKeyLongestBackOff = 7;

// Until the pool publishes a change of its connects (`waiting`; none: no
// pool tells of them) or `at` has come. False when nothing will be published
// any more (the pool and its connections are gone).
asio::awaitable<bool> next_left_key_wake(std::shared_ptr<ConnectWatch::Waiting> waiting, LeftKeyClock::time_point at) {
  if (!waiting) {
    asio::steady_timer timer(co_await asio::this_coro::executor, at);
    co_await timer.async_wait(asio::use_awaitable);
    co_return true;
  }
  auto changed = co_await support::with_deadline(ConnectWatch::next_change(std::move(waiting)), at);
  co_return !changed || *changed;
}

asio::awaitable<LeftKeyEnd> watch_named_left_key(std::weak_ptr<KeyHost> weak_host, LeftKey left, std::string hsm) {
  const std::string key = left_key_name(left);
  int unanswered = 0;
  int refused = 0;
  std::string last_reason;
  // The connect the last look was made over (its live serial), and when the
  // next look is due while that connect lasts.
  std::optional<std::uint64_t> looked_over;
  LeftKeyClock::time_point next_look{};
  bool watch_gone = false;
  for (;;) {
    std::shared_ptr<ConnectWatch::Waiting> waiting;
    LeftKeyClock::time_point wake_at{};
    {
      auto host = weak_host.lock();
      if (!host) {
        log::info(kLeftKeysTarget,
                  "Key {} left on HSM {} is no longer watched: the provider connection is closed. Please delete it by "
                  "hand on that HSM alone (on the others its handle may name a live key).",
                  key, hsm);
        co_return LeftKeyEnd::ProviderClosed;
      }
      auto connection = left.connection.lock();
      if (!connection) {
        log::info(kLeftKeysTarget,
                  "Key {} left on HSM {} is no longer watched: the pool let go of the HSM's connection. Please delete "
                  "it by hand on that HSM alone (on the others its handle may name a live key).",
                  key, hsm);
        co_return LeftKeyEnd::ConnectionLetGo;
      }
      const KeySettings settings = host->key_registry().settings;
      // Subscribed before the HSM is looked at: a connect that ends after the
      // look wakes the wait.
      if (!watch_gone) {
        if (const auto& watch = connection->connect_watch()) waiting = watch->begin_wait();
      }
      const std::uint64_t serial = connection->live_serial();
      const bool same_connect = looked_over == serial;
      if (connection->healthy_now() && (!same_connect || LeftKeyClock::now() >= next_look)) {
        LeftKeyLook look;
        if (left.marker) {
          look = co_await look_for_marked_key(connection, left);
        } else {
          look = co_await look_at_left_key(host, connection, left.handle, left.hash);
        }
        if (look.end) co_return *look.end;
        looked_over = serial;
        if (look.again_at) {
          next_look = *look.again_at;
        } else {
          ++(look.refused ? refused : unanswered);
          last_reason = std::move(look.reason);
          if (unanswered + refused == kLeftKeyTries) {
            // A last look the stop left unanswered is no fault of the HSM's:
            // told at DEBUG.
            log::log(look.stopped ? log::Level::Debug : log::Level::Error, kLeftKeysTarget,
                     "UX000: Unable to delete key({}) left on {}: the HSM gave no answer at {} and refused at {} of {} "
                     "tries, the last: {}. Please delete it by hand on that HSM alone (on the others its handle may "
                     "name a live key).",
                     key, hsm, unanswered, refused, kLeftKeyTries, last_reason);
            co_return LeftKeyEnd::GaveUp;
          }
          next_look = LeftKeyClock::now() + left_key_back_off(settings.left_key_retry_back_off, unanswered + refused);
        }
      }
      // Still connected since a look that settled nothing, the HSM is looked
      // at again after the back-off: no connect may come for it. Away, its
      // next connect wakes the wait; the longest back-off bounds it, so that
      // a connection or a provider let go of meanwhile is seen to be.
      if (looked_over == connection->live_serial() && connection->healthy_now()) {
        wake_at = next_look;
      } else {
        wake_at = LeftKeyClock::now() + left_key_back_off(settings.left_key_retry_back_off, kLeftKeyLongestBackOff);
      }
    }
    const bool published = co_await next_left_key_wake(std::move(waiting), wake_at);
    // The pool and its connections are gone: the next turn finds so, or
    // the turn after the longest back-off.
    if (!published) watch_gone = true;
  }
}

}  // namespace

// Not a coroutine: the HSM is named while its caller holds its connection.
asio::awaitable<LeftKeyEnd> watch_left_key(std::weak_ptr<KeyHost> host, LeftKey left) {
  std::string hsm = "(unknown)";
  if (auto connection = left.connection.lock()) hsm = connection->to_string();
  return watch_named_left_key(std::move(host), std::move(left), std::move(hsm));
}

asio::awaitable<void> remove_when_reached(std::weak_ptr<KeyHost> host, LeftKey left) {
  auto executor = co_await asio::this_coro::executor;
  auto watch = watch_left_key(std::move(host), std::move(left));
  // The task runs on its own; nobody joins it.
  support::create_child_task_on_cluster(executor, std::move(watch));
}

asio::awaitable<void> leave_cut_off_attempts(std::weak_ptr<KeyHost> host, const CreationAttempts& attempts) {
  // Held by name across the awaits below: GCC keeps a range's temporary
  // off the coroutine's frame.
  const auto cuts = attempts.cut_offs();
  for (const auto& cut : cuts) {
    if (cut.left) continue;
    auto connection = cut.connection.lock();
    if (!connection) continue;
    if (!cut.marker) {
      // Nothing tells what it made, if anything, from the keys calls got.
      log::info(kLeftKeysTarget,
                "What HSM {} may have made for the creating request cut off there stays on it: the request carried "
                "no marker to tell it by",
                connection->to_string());
      continue;
    }
    // Named: GCC destroys an aggregate temporary of a co_await twice. The
    // HSM may still be making the key for as long as it had to answer.
    LeftKey left{0, connection, std::nullopt, cut.marker,
                 std::chrono::steady_clock::now() + connection->request_timeout()};
    co_await remove_when_reached(host, std::move(left));
  }
}

asio::awaitable<void> leave_cut_off_attempts(std::shared_ptr<KeySession> session, const CreationAttempts& attempts) {
  if (attempts.cut_offs().empty()) co_return;
  std::weak_ptr<KeyHost> host;
  if (auto arc = session->provider_connection_arc()) host = *arc;
  co_await leave_cut_off_attempts(std::move(host), attempts);
}

}  // namespace quillon::provider
