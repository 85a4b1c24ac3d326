#pragma once
// The requests of one link that wait for a reply: unique id to the sending
// end of the request's one-shot reply channel. Sharded with a lock per shard,
// so concurrent requests do not contend on one lock. Copies share the map.
//
// Once `exit_all_active_operations` (or `close_for_stop`, `close_as_dropped`)
// has run the map is closed for good: every waiter got the error, and later
// insertions undo themselves and fail.

#include "link/dispatcher_error.hpp"
#include "link/lock_rank.hpp"
#include "support/async/oneshot.hpp"
#include "wire/response.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillon::link {

// What a waiting request receives: its reply, or why there is none.
using ReplyResult = std::expected<wire::HsmResponse, DispatcherError>;
using ReplySender = support::OneshotSender<ReplyResult>;
using ReplyReceiver = support::OneshotReceiver<ReplyResult>;

class ResponseMap {
 public:
  using Clock = std::chrono::steady_clock;

  ResponseMap();

  // Registers a waiting request, which `expire_due` fails with
  // ResponseReceiveTimeout once `deadline` has passed (the default never
  // passes). On failure the sender has been dropped. A waiter on the runtime
  // (`on_runtime`) needs the link's reader task to read its reply; a host
  // thread's waiter may read it itself.
  std::expected<void, DispatcherError> insert(std::uint64_t id, ReplySender sender,
                                              Clock::time_point deadline = Clock::time_point::max(),
                                              bool on_runtime = true);
  // Takes the waiter out, if it is still there.
  std::optional<ReplySender> remove(std::uint64_t id);
  // Fails every waiting request with a copy of `error` and closes the map:
  // the link's operations end with it, as the link's own end (its reader
  // stopped, the keep-alive gave the HSM up: "Exiting all active dispatcher
  // operations" at INFO). At DEBUG when the map was closed already, which was
  // told then, or when the process exits, which ends every link.
  void exit_all_active_operations(DispatcherError error);
  // The same for the runtime's wind-down, whose closing is the stop's and
  // so told at DEBUG.
  void close_for_stop(DispatcherError error);
  // The same for a link its owner let go of (the engine finishing drops every
  // link before its runtime winds down; a connect that failed drops what it
  // made): told at DEBUG, since the owner's is the reason and any fault was
  // told where it came.
  void close_as_dropped(DispatcherError error);
  // The wind-down's first step over every map it closes: later insertions
  // fail, and a closing that comes meanwhile (a link the stop's failure of
  // another link let go) finds the map closed already.
  void stop_accepting() { state_->accepting.store(false); }
  // Fails every waiter whose deadline is at or before `now`; returns the
  // earliest deadline of those left (max when none has one).
  Clock::time_point expire_due(Clock::time_point now);
  // The earliest deadline of the waiters (max when none has one).
  Clock::time_point earliest_deadline() const;

  // A hold on the map that keeps none of it, nor its waiters, alive.
  class Weak;
  Weak weak() const;

  bool is_accepting() const;
  std::size_t size() const;
  // Waiters registered `on_runtime` still waiting.
  std::size_t runtime_waiters() const { return state_->runtime_waiters.load(std::memory_order_seq_cst); }

 private:
  static constexpr std::size_t kShards = 16;
  struct Waiter {
    ReplySender sender;
    Clock::time_point deadline;
    bool on_runtime;
  };
  using Pending = std::unordered_map<std::uint64_t, Waiter>;
  struct Shard {
    mutable detail::ResponseShardMutex mutex;
    Pending pending;
    // Entries of finished requests, kept for the next ones: registering a
    // request then allocates no map node.
    std::vector<Pending::node_type> spare;
  };
  static constexpr std::size_t kSparePerShard = 32;
  struct State {
    std::array<Shard, kShards> shards;
    std::atomic<bool> accepting{true};
    std::atomic<std::size_t> runtime_waiters{0};
  };
  void close(DispatcherError error, bool own_end);
  void forget(const Waiter& waiter) const {
    if (waiter.on_runtime) state_->runtime_waiters.fetch_sub(1, std::memory_order_seq_cst);
  }
  Shard& shard_of(std::uint64_t id) const { return state_->shards[std::hash<std::uint64_t>{}(id) % kShards]; }

  explicit ResponseMap(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;

 public:
  class Weak {
   public:
    // The map, while anything else still holds it.
    std::optional<ResponseMap> lock() const;

   private:
    friend class ResponseMap;
    std::weak_ptr<State> state_;
  };
};

}  // namespace quillon::link
