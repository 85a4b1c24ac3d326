#pragma once
// `ConnectWatch`: the one hand-over between the connects of a pool's
// connections and the callers that wait for a usable connection
// (connection_selection.cpp). One per pool, shared with its connections.
//
// Each time its HSM answers (an attempt's TCP connect accepted, its TLS
// handshake done, each step of the set-up), a connection's connect marks
// itself with the pool's next answer number; it clears the mark when an
// attempt fails into its back-off and, at its end, ready or not, once its
// state is set. Each of these is published on a watch channel. A waiting
// caller subscribes to the channel before it first looks for a usable
// connection and notes the answer number then: a mark above it is a connect
// under way to an HSM that answered since the caller began to wait, and the
// highest such mark tells whether that HSM answered again.
//
// The orders, each side's steps in this order:
//   connect: state `Ready` (under the connection's state mutex) -> clear its
//            mark -> publish
//   caller:  subscribe -> read the marks -> look for a usable connection ->
//            wait for a publish not seen yet
// So a caller that finds a mark cleared finds the state set before it (an
// end never goes unseen), and one that looked before a publish wakes at it
// (a publish after the subscription is never lost).
//
// Compiled with the pool that owns it (connection_pool.cpp).

#include "support/async/watch.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace quillon::provider {

class ConnectWatch {
 public:
  // One connection's mark: 0, or the number of the latest answer its HSM
  // gave the connect under way.
  using Mark = std::atomic<std::uint64_t>;

  // What a waiting caller holds while it waits.
  struct Waiting {
    support::WatchReceiver<std::uint64_t> changes;
    std::uint64_t answers_before = 0;
  };

  ConnectWatch();

  // --- A connection's connect
  // Its HSM answered.
  void answered(Mark& mark);
  // An attempt failed and the connect waits out its back-off.
  void attempt_failed(Mark& mark);
  // The connect ended, whatever its outcome, after its state was set.
  void ended(Mark& mark);

  // --- A waiting caller
  // Subscribes first, then reads the answer number.
  std::shared_ptr<Waiting> begin_wait() const;
  // The latest answer of the connect `mark` stands for, when it is under
  // way and its HSM answered since `waiting` began; 0 otherwise.
  static std::uint64_t answer_since(const Mark& mark, const Waiting& waiting) {
    const std::uint64_t answer = mark.load(std::memory_order_acquire);
    return answer > waiting.answers_before ? answer : 0;
  }
  // Until something is published that `waiting` has not seen; false when
  // nothing can be any more (the watch is gone).
  static boost::asio::awaitable<bool> next_change(std::shared_ptr<Waiting> waiting);

  // How many answers the connects had, and how many connects have ended.
  std::uint64_t answers() const { return answers_.load(std::memory_order_relaxed); }
  std::uint64_t ends() const { return ends_.load(std::memory_order_relaxed); }

 private:
  void publish();

  std::atomic<std::uint64_t> answers_{0};
  std::atomic<std::uint64_t> ends_{0};
  std::atomic<std::uint64_t> published_{0};
  // Sent to from every connection's connect, under the channel's own mutex.
  support::WatchSender<std::uint64_t> sender_;
};

}  // namespace quillon::provider
