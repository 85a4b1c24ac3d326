#include "provider/keys/owed_copies.hpp"

#include "log/log.hpp"
#include "provider/connect_watch.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_replication.hpp"
#include "provider/keys/masked_object.hpp"
#include "provider/keys/server_key_cache.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/race.hpp"
#include "support/async/task.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <utility>

namespace quillon::provider {

OwedCopies::OwedCopies() : ended_(support::make_watch<std::uint64_t>(0).first) {}

bool OwedCopies::owe(const std::string& hsm, OwedCopy copy) {
  std::lock_guard lock(mutex_);
  Owed& owed = hsms_[hsm];
  if (owed.pending.size() + owed.under_way >= kOwedCopiesKept) {
    ++owed.dropped;
  } else {
    owed.pending.push_back(std::move(copy));
  }
  if (owed.running) return false;
  owed.running = true;
  return true;
}

bool OwedCopies::owes(const std::string& hsm) const {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(hsm);
  return found != hsms_.end() && (!found->second.pending.empty() || found->second.under_way > 0);
}

std::vector<OwedCopy> OwedCopies::take(const std::string& hsm, std::size_t count) {
  std::lock_guard lock(mutex_);
  std::vector<OwedCopy> batch;
  auto found = hsms_.find(hsm);
  if (found == hsms_.end()) return batch;
  auto& pending = found->second.pending;
  while (!pending.empty() && batch.size() < count) {
    ++handles_[pending.front().handle];
    batch.push_back(std::move(pending.front()));
    pending.pop_front();
  }
  found->second.under_way += batch.size();
  return batch;
}

void OwedCopies::settle(const std::string& hsm, const std::vector<OwedCopy>& batch, std::vector<OwedCopy> again) {
  std::uint64_t ends = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& copy : batch) {
      if (auto found = handles_.find(copy.handle); found != handles_.end() && --found->second == 0) {
        handles_.erase(found);
      }
    }
    auto& owed = hsms_[hsm];
    owed.under_way -= std::min(owed.under_way, batch.size());
    // Those forgotten meanwhile (their keys deleted) are not owed again.
    for (auto it = again.rbegin(); it != again.rend(); ++it) {
      if (!forgotten_.contains(it->handle)) owed.pending.push_front(std::move(*it));
    }
    std::erase_if(forgotten_, [&](std::uint64_t handle) { return !under_way(handle); });
    ends = ++ends_;
  }
  ended_.send(ends);
}

bool OwedCopies::finish_if_done(const std::string& hsm) {
  std::lock_guard lock(mutex_);
  auto found = hsms_.find(hsm);
  if (found == hsms_.end()) return true;
  if (!found->second.pending.empty() || found->second.under_way > 0) return false;
  found->second.running = false;
  return true;
}

std::size_t OwedCopies::pending(const std::string& hsm) const {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(hsm);
  return found == hsms_.end() ? 0 : found->second.pending.size();
}

std::size_t OwedCopies::take_dropped(const std::string& hsm) {
  std::lock_guard lock(mutex_);
  const auto found = hsms_.find(hsm);
  if (found == hsms_.end()) return 0;
  return std::exchange(found->second.dropped, 0);
}

void OwedCopies::abandon(const std::string& hsm) {
  std::lock_guard lock(mutex_);
  auto found = hsms_.find(hsm);
  if (found == hsms_.end()) return;
  found->second.pending.clear();
  found->second.running = false;
}

void OwedCopies::forget(std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  if (under_way(handle)) forgotten_.insert(handle);
  for (auto& [hsm, owed] : hsms_) {
    std::erase_if(owed.pending, [&](const OwedCopy& copy) { return copy.handle == handle; });
  }
}

bool OwedCopies::under_way(std::uint64_t handle) const {
  return handles_.contains(handle);
}

bool OwedCopies::copying(std::uint64_t handle) const {
  std::lock_guard lock(mutex_);
  return under_way(handle);
}

asio::awaitable<void> OwedCopies::await_under_way(std::uint64_t handle) {
  for (;;) {
    auto ends = ended_.subscribe();
    {
      std::lock_guard lock(mutex_);
      if (!under_way(handle)) co_return;
    }
    const bool changed = co_await ends.changed();
    if (!changed) co_return;
  }
}

std::string owed_name(const HsmConnection& connection) {
  return connection.hsm_info().address() + ":" + std::to_string(connection.hsm_info().port());
}

namespace {

enum class CopyEnd {
  Copied,   // inserted and checked
  There,    // the HSM held the key already
  Again,    // no answer, or another key that may go: tried later
  GivenUp,  // another key there for good, or no HSM to copy the key from
};

struct CopyOutcome {
  CopyEnd end = CopyEnd::Again;
  std::string why;
  // The HSM held another key under the handle.
  bool another = false;
};

// The masked copy of the key: its object's, while the process holds it, else
// one read from an HSM that holds the key (none: empty, and why).
asio::awaitable<std::pair<std::shared_ptr<const support::SecretVec>, std::string>> masked_copy_of(
    std::shared_ptr<KeyHost> host, std::shared_ptr<HsmConnection> to, const OwedCopy& copy) {
  if (auto key = copy.key.lock(); key && key->cloning_object()) {
    co_return std::pair(std::make_shared<const support::SecretVec>(*key->cloning_object()), std::string());
  }
  std::string why = "no HSM that holds it could be reached";
  auto usable = co_await host->get_hsm_connections();
  for (auto& holder : usable) {
    if (holder->hsm_info() == to->hsm_info()) continue;
    auto node = co_await holder->get_node_id();
    if (!node || std::find(copy.nodes.begin(), copy.nodes.end(), *node) == copy.nodes.end()) continue;
    auto session_handle = co_await holder->get_hsm_cryptographic_session_handle();
    if (!session_handle) continue;
    auto masked = co_await MaskedObjectExtractor::extract_masked_key_object(holder, *session_handle, copy.handle);
    if (masked) co_return std::pair(std::make_shared<const support::SecretVec>(std::move(*masked)), std::string());
    why = "HSM " + holder->to_string() + " did not give its masked copy (" + masked.error().to_string() + ")";
  }
  co_return std::pair(nullptr, std::move(why));
}

asio::awaitable<CopyOutcome> copy_owed(std::shared_ptr<KeyHost> host, std::shared_ptr<HsmConnection> to,
                                       OwedCopy copy) {
  const std::string key = handle_with_hex(copy.handle);
  // What the HSM holds under the handle now: the key, another, or nothing.
  auto settle_there = [&]() -> asio::awaitable<std::optional<CopyOutcome>> {
    auto held = co_await held_under_handle(to, copy.handle);
    if (held.hash && *held.hash == copy.hash) co_return CopyOutcome{CopyEnd::There, {}};
    if (held.hash) co_return CopyOutcome{CopyEnd::Again, "it holds another key under its handle", true};
    if (!held.nothing) co_return CopyOutcome{CopyEnd::Again, "it did not answer"};
    co_return std::nullopt;
  };
  auto [masked, why] = co_await masked_copy_of(host, to, copy);
  if (!masked) {
    // Nothing to copy from: gone from the cluster, or out of reach now.
    auto there = co_await settle_there();
    if (there) co_return *there;
    co_return CopyOutcome{CopyEnd::GivenUp, std::move(why)};
  }
  auto session_handle = co_await to->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return CopyOutcome{CopyEnd::Again, "it could not be reached"};
  auto inserted = co_await MaskedObjectInserter::insert_masked_object(to, *session_handle, copy.handle, masked);
  if (!inserted) {
    auto there = co_await settle_there();
    if (there) co_return *there;
    co_return CopyOutcome{CopyEnd::Again, "it did not take the copy (" + inserted.error().to_string() + ")"};
  }
  // Inserted: the key it holds now must be this one, never another the
  // masked copy was read from.
  auto held = co_await held_under_handle(to, copy.handle);
  if (!held.hash || *held.hash != copy.hash) {
    if (held.hash) {
      log::warn(kCatchUpTarget, "KS002: The copy of key {} to HSM {} is another key: it is deleted there again", key,
                to->to_string());
      co_await delete_key_on(to, copy.handle);
      co_return CopyOutcome{CopyEnd::GivenUp, "the HSM it was read from holds another key under its handle"};
    }
    co_return CopyOutcome{CopyEnd::Again, "its hash could not be read"};
  }
  auto nodes = copy.nodes;
  if (auto node = co_await to->get_node_id()) {
    nodes.push_back(*node);
    if (auto live = copy.key.lock()) live->update_available_nodes({*node});
  }
  UpdateServerKeyCacheImpl cache;
  auto told = co_await cache.add_key_to_server_cache(to, copy.handle, std::move(nodes), copy.mgmt_opcode);
  if (!told) {
    // The key is there; a stop that cut the message off is no HSM's fault.
    const bool stopped = support::caused_by_stop(told.error(), co_await asio::this_coro::executor);
    log::log(stopped ? log::Level::Debug : log::Level::Warn, kCatchUpTarget,
             "KS001: Cannot tell HSM {} of key {} copied to it: {}", to->to_string(), key, told.error().to_string());
  }
  co_return CopyOutcome{CopyEnd::Copied, {}};
}

// What a catch-up did, for its closing line.
struct CatchUpTally {
  std::size_t copied = 0;
  std::size_t there = 0;
  std::size_t given_up = 0;
};

// The wait after the `held`-th batch in a row held back on one connect: the
// setting, doubled with each, up to 32 times it.
std::chrono::nanoseconds owed_back_off(std::chrono::nanoseconds base, int held) {
  return base * (1 << std::clamp(held - 1, 0, 5));
}
constexpr int kOwedLongestBackOff = 6;

asio::awaitable<void> catch_up(std::weak_ptr<KeyHost> weak_host, std::weak_ptr<HsmConnection> weak_to,
                               std::string name) {
  using Clock = std::chrono::steady_clock;
  CatchUpTally tally;
  bool told_start = false;
  int held_back = 0;
  // The connect copies were last held back over (its live serial), and when
  // they are tried again while that connect lasts: an HSM that stays
  // connected may never connect again.
  std::optional<std::uint64_t> held_over;
  Clock::time_point next_try{};
  for (;;) {
    std::shared_ptr<ConnectWatch::Waiting> waiting;
    Clock::time_point wake_at{};
    {
      auto host = weak_host.lock();
      if (!host) co_return;
      auto& owed = host->key_registry().owed_copies;
      auto to = weak_to.lock();
      // The pool let go of the HSM's connection: it left the cluster.
      if (!to) {
        owed.abandon(name);
        co_return;
      }
      if (const auto& watch = to->connect_watch()) waiting = watch->begin_wait();
      const std::uint64_t serial = to->live_serial();
      if (to->healthy_now() && (held_over != serial || Clock::now() >= next_try)) {
        auto batch = owed.take(name, kCatchUpAtOnce);
        if (batch.empty()) {
          if (!owed.finish_if_done(name)) continue;
          if (told_start) {
            log::info(kCatchUpTarget,
                      "HSM {} holds the keys made while it lacked them: {} copied, {} there already, {} not copied",
                      to->to_string(), tally.copied, tally.there, tally.given_up);
          }
          if (const auto dropped = owed.take_dropped(name)) {
            log::warn(kCatchUpTarget,
                      "KS001: {} keys made while HSM {} lacked them were not copied to it: this process keeps at most "
                      "{} such records an HSM",
                      dropped, to->to_string(), kOwedCopiesKept);
          }
          co_return;
        }
        if (!told_start) {
          told_start = true;
          log::info(kCatchUpTarget,
                    "HSM {} is usable again: copying it the {} keys this process made while it lacked them",
                    to->to_string(), batch.size() + owed.pending(name));
        }
        std::vector<asio::awaitable<CopyOutcome>> copies;
        for (const auto& copy : batch) copies.push_back(copy_owed(host, to, copy));
        auto outcomes = co_await join_all(std::move(copies));
        std::vector<OwedCopy> again;
        for (std::size_t i = 0; i < batch.size(); ++i) {
          auto& copy = batch[i];
          const std::string key = handle_with_hex(copy.handle);
          switch (outcomes[i].end) {
            case CopyEnd::Copied: ++tally.copied; break;
            case CopyEnd::There: ++tally.there; break;
            case CopyEnd::GivenUp:
              ++tally.given_up;
              log::info(kCatchUpTarget, "Key {} is not copied to HSM {}: {}", key, to->to_string(), outcomes[i].why);
              break;
            case CopyEnd::Again:
              if (outcomes[i].another && ++copy.refusals >= kOwedCopyRefusals) {
                ++tally.given_up;
                log::warn(kCatchUpTarget, "KS002: Cannot copy key {} to HSM {}: it holds another key under its handle",
                          key, to->to_string());
                break;
              }
              log::debug(kCatchUpTarget, "Key {} is copied to HSM {} later: {}", key, to->to_string(), outcomes[i].why);
              again.push_back(std::move(copy));
              break;
          }
        }
        const bool holds_back = !again.empty();
        owed.settle(name, batch, std::move(again));
        if (!holds_back) {
          held_back = 0;
          held_over.reset();
          continue;
        }
        held_over = serial;
        next_try = Clock::now() + owed_back_off(host->key_registry().settings.owed_copy_back_off, ++held_back);
      }
      // Still connected since copies were held back, they are tried again
      // after the back-off; away, at its next connect, the longest back-off
      // bounding the wait so that a provider or a connection let go of
      // meanwhile is seen to be.
      if (held_over == to->live_serial() && to->healthy_now()) {
        wake_at = next_try;
      } else {
        wake_at = Clock::now() + owed_back_off(host->key_registry().settings.owed_copy_back_off, kOwedLongestBackOff);
      }
    }
    if (!waiting) {
      asio::steady_timer timer(co_await asio::this_coro::executor, wake_at);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto changed = co_await support::with_deadline(ConnectWatch::next_change(std::move(waiting)), wake_at);
    // The pool and its connections are gone: the next turn finds so.
    if (changed && !*changed) {
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor, wake_at);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}

}  // namespace

asio::awaitable<void> owe_copies(std::shared_ptr<KeyHost> host, std::vector<std::shared_ptr<HsmConnection>> missing,
                                 OwedCopy copy) {
  if (!host || missing.empty()) co_return;
  auto& owed = host->key_registry().owed_copies;
  auto executor = co_await asio::this_coro::executor;
  for (auto& connection : missing) {
    const std::string name = owed_name(*connection);
    if (!owed.owe(name, copy)) continue;
    auto task = catch_up(host, connection, name);
    // The task runs on its own; nobody joins it.
    support::create_child_task_on_cluster(executor, std::move(task));
  }
}

}  // namespace quillon::provider
