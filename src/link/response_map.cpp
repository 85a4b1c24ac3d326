/*
 * Holds the requests that wait for a reply and settles each through one of three ways out: a
 * reply's taker calls remove, expire_due fails it as late, or close fails it with the link's
 * error. The waiter is taken out under its shard's lock, so whoever takes it is alone in owning
 * the sender. insert and close meet through the accepting flag: insert adds its entry and then
 * reads the flag, while close clears the flag and then scans the shards.
 */
#include "link/response_map.hpp"

#include "log/log.hpp"
#include "support/async/process_exit.hpp"

#include <algorithm>
#include <vector>

namespace quillon::link {

namespace {
constexpr std::string_view kResponseMapTarget = "quillon_provider_common::dispatcher";
}

ResponseMap::ResponseMap() : state_(std::make_shared<State>()) {
  // Room for the full cap, so that putting a node back never reallocates while the shard lock is
  // held.
  for (Shard& shard : state_->shards) shard.spare.reserve(kSparePerShard);
}

std::expected<void, DispatcherError> ResponseMap::insert(std::uint64_t id, ReplySender sender,
                                                         Clock::time_point deadline, bool on_runtime) {
  Shard& shard = shard_of(id);
  {
    std::unique_lock lock(shard.mutex);
    // The earlier waiter keeps its place; the new sender is dropped on return. Replacing the entry
    // would leave the first request without its reply.
    if (shard.pending.contains(id)) {
      lock.unlock();
      log::error(kResponseMapTarget, "UX000: Unexpected duplicate request found for unique_id {}", id);
      return std::unexpected(DispatcherError::RegisterRequest{});
    }
    // Counted before the entry can be found: whoever reads for the link
    // looks at the count after it routed a reply.
    if (on_runtime) state_->runtime_waiters.fetch_add(1, std::memory_order_seq_cst);
    if (shard.spare.empty()) {
      shard.pending.emplace(id, Waiter{std::move(sender), deadline, on_runtime});
    } else {
      Pending::node_type node = std::move(shard.spare.back());
      shard.spare.pop_back();
      // A node outside the map may be given a new key. The insertion below cannot collide, since
      // the id was looked up under this same lock.
      node.key() = id;
      node.mapped() = Waiter{std::move(sender), deadline, on_runtime};
      shard.pending.insert(std::move(node));
    }
  }
  // Must come after the entry is in. Reading true here means close had not yet cleared the flag,
  // so its later scan finds this entry.
  if (state_->accepting.load()) return {};
  // Closed meanwhile: the entry may already have been failed and removed by
  // the closing step; whatever is left goes with the sender dropped here.
  (void)remove(id);
  return std::unexpected(DispatcherError::Disconnected{"Send Failed. Dispatcher is now disconnected."});
}

std::optional<ReplySender> ResponseMap::remove(std::uint64_t id) {
  Shard& shard = shard_of(id);
  std::lock_guard lock(shard.mutex);
  auto it = shard.pending.find(id);
  if (it == shard.pending.end()) return std::nullopt;
  Pending::node_type node = shard.pending.extract(it);
  forget(node.mapped());
  std::optional<ReplySender> sender(std::move(node.mapped().sender));
  if (shard.spare.size() < kSparePerShard) shard.spare.push_back(std::move(node));
  return sender;
}

void ResponseMap::exit_all_active_operations(DispatcherError error) {
  close(std::move(error), true);
}

void ResponseMap::close_for_stop(DispatcherError error) {
  close(std::move(error), false);
}

void ResponseMap::close_as_dropped(DispatcherError error) {
  close(std::move(error), false);
}

void ResponseMap::close(DispatcherError error, bool own_end) {
  // The old value only picks the log level: after stop_accepting it is false, yet the waiters are
  // still failed below.
  const bool was_open = state_->accepting.exchange(false);
  const bool told_as_end = was_open && own_end && !support::process_exiting();
  log::log(told_as_end ? log::Level::Info : log::Level::Debug, kResponseMapTarget,
           "Exiting all active dispatcher operations");
  log::trace(kResponseMapTarget, "Closing all active requests with error: {}", error.to_string());

  std::vector<std::uint64_t> ids;
  for (Shard& shard : state_->shards) {
    std::lock_guard lock(shard.mutex);
    for (const auto& entry : shard.pending) ids.push_back(entry.first);
  }
  // An id whose reply came since the scan yields nothing here, so no waiter is answered twice.
  for (std::uint64_t id : ids) {
    // Sent outside the shard lock; a requester that has gone away is ignored.
    if (std::optional<ReplySender> sender = remove(id))
      (void)std::move(*sender).send(ReplyResult(std::unexpected(error)));
  }
  for (Shard& shard : state_->shards) {
    // Entries added after the scan of their shard; their insert sees the cleared flag and reports
    // Disconnected itself. Declared outside the lock's scope so that the senders are destroyed
    // after unlocking.
    std::unordered_map<std::uint64_t, Waiter> late;
    {
      std::lock_guard lock(shard.mutex);
      late.swap(shard.pending);
    }
    for (const auto& entry : late) forget(entry.second);
  }
}

ResponseMap::Clock::time_point ResponseMap::expire_due(Clock::time_point now) {
  Clock::time_point earliest = Clock::time_point::max();
  std::vector<ReplySender> due;
  for (Shard& shard : state_->shards) {
    std::lock_guard lock(shard.mutex);
    for (auto it = shard.pending.begin(); it != shard.pending.end();) {
      // With now at 10 s, deadlines of 10 s and 12 s fail the first and return 12 s.
      if (it->second.deadline <= now) {
        forget(it->second);
        due.push_back(std::move(it->second.sender));
        it = shard.pending.erase(it);
      } else {
        earliest = std::min(earliest, it->second.deadline);
        ++it;
      }
    }
  }
  // Sent outside the shard locks; a requester that has gone away is ignored.
  for (ReplySender& sender : due)
    (void)std::move(sender).send(ReplyResult(std::unexpected(DispatcherError::ResponseReceiveTimeout{})));
  return earliest;
}

// Shards are locked in turn, so a waiter added to one already visited is missed.
ResponseMap::Clock::time_point ResponseMap::earliest_deadline() const {
  Clock::time_point earliest = Clock::time_point::max();
  for (const Shard& shard : state_->shards) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [id, waiter] : shard.pending) earliest = std::min(earliest, waiter.deadline);
  }
  return earliest;
}

ResponseMap::Weak ResponseMap::weak() const {
  Weak weak;
  weak.state_ = state_;
  return weak;
}

std::optional<ResponseMap> ResponseMap::Weak::lock() const {
  std::shared_ptr<State> state = state_.lock();
  if (!state) return std::nullopt;
  // Shares the same state, so the result keeps the waiters alive while it is held.
  return ResponseMap(std::move(state));
}

bool ResponseMap::is_accepting() const {
  return state_->accepting.load();
}

std::size_t ResponseMap::size() const {
  std::size_t total = 0;
  for (const Shard& shard : state_->shards) {
    std::lock_guard lock(shard.mutex);
    total += shard.pending.size();
  }
  return total;
}

}  // namespace quillon::link
