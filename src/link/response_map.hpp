#pragma once
// The requests of one link that wait for a reply: unique id to the sending
// end of the request's one-shot reply channel. Sharded with a lock per shard,
// so concurrent requests do not contend on one lock. Copies share the map.
//
// Once `exit_all_active_operations` has run the map is closed for good: every
// waiter got the error, and later insertions undo themselves and fail.

#include "link/dispatcher_error.hpp"
#include "support/async/oneshot.hpp"
#include "wire/response.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quillon::link {

// What a waiting request receives: its reply, or why there is none.
using ReplyResult = std::expected<wire::HsmResponse, DispatcherError>;
using ReplySender = support::OneshotSender<ReplyResult>;
using ReplyReceiver = support::OneshotReceiver<ReplyResult>;

class ResponseMap {
 public:
  ResponseMap();

  // Registers a waiting request. On failure the sender has been dropped.
  std::expected<void, DispatcherError> insert(std::uint64_t id, ReplySender sender);
  // Takes the waiter out, if it is still there.
  std::optional<ReplySender> remove(std::uint64_t id);
  // Fails every waiting request with a copy of `error` and closes the map.
  void exit_all_active_operations(DispatcherError error);

  bool is_accepting() const;
  std::size_t size() const;

 private:
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::uint64_t, ReplySender> pending;
  };
  struct State {
    std::array<Shard, kShards> shards;
    std::atomic<bool> accepting{true};
  };
  Shard& shard_of(std::uint64_t id) const { return state_->shards[std::hash<std::uint64_t>{}(id) % kShards]; }

  std::shared_ptr<State> state_;
};

}  // namespace quillon::link
