#pragma once
// The bounded queue between the threads that raise log events and the one
// logging thread: many senders, one receiver, a fixed number of places.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>

namespace quillon::engine {

// A log line, or (empty) the end marker that stops the logging thread.
using LogMessage = std::optional<std::string>;

// How a sender waits on a full queue: until `has_room` holds, at most `wait`;
// true when there is room. The steady clock's wait unless a test stands in
// for the passing time.
using FullQueueWait = std::function<bool(std::condition_variable& not_full, std::unique_lock<std::mutex>& lock,
                                         std::chrono::milliseconds wait, const std::function<bool()>& has_room)>;

inline bool wait_on_steady_clock(std::condition_variable& not_full, std::unique_lock<std::mutex>& lock,
                                 std::chrono::milliseconds wait, const std::function<bool()>& has_room) {
  return not_full.wait_for(lock, wait, has_room);
}

class LogQueue {
 public:
  explicit LogQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits at most `wait` for a free place; hands the message back when there
  // was none.
  std::optional<LogMessage> send_within(LogMessage message, std::chrono::milliseconds wait,
                                        const FullQueueWait& full_wait = wait_on_steady_clock) {
    std::unique_lock lock(mutex_);
    const std::function<bool()> has_room = [&] { return messages_.size() < capacity_; };
    if (!has_room() && !full_wait(not_full_, lock, wait, has_room)) return message;
    messages_.push_back(std::move(message));
    not_empty_.notify_one();
    return std::nullopt;
  }

  // At exit: never waits for the lock (the exiting thread may hold it) and
  // waits at most `wait` for a free place, with the lock it got. False: the
  // message was dropped.
  bool send_unless_busy(LogMessage message, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return false;
    if (messages_.size() >= capacity_ &&
        !not_full_.wait_for(lock, wait, [&] { return messages_.size() < capacity_; })) {
      return false;
    }
    messages_.push_back(std::move(message));
    not_empty_.notify_one();
    return true;
  }

  void send(LogMessage message) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return messages_.size() < capacity_; });
    messages_.push_back(std::move(message));
    not_empty_.notify_one();
  }

  LogMessage receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !messages_.empty(); });
    LogMessage message = std::move(messages_.front());
    messages_.pop_front();
    not_full_.notify_one();
    return message;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

  // Around a fork (held by the forking thread): the child's copy of the
  // queue is then one that no sender was changing.
  void lock_for_fork() { mutex_.lock(); }
  void unlock_in_parent() { mutex_.unlock(); }
  // In the child: the lines queued are the parent's, which its own logging
  // thread writes. The lock is released, as the parent does. The wake-ups
  // start afresh: the inherited ones may count waiters (the parent's logging
  // thread) that the child does not have, and a wake-up spent on one of
  // those would never reach a thread of the child. Neither is destroyed,
  // which could wait for those waiters.
  void reset_in_child() {
    new (&not_empty_) std::condition_variable();
    new (&not_full_) std::condition_variable();
    messages_.clear();
    mutex_.unlock();
  }

  // Drops whatever is queued; used only when the library itself goes away,
  // at the process's exit, so the lock is only tried (the exiting thread may
  // hold it). False: it was taken, and nothing was dropped.
  bool clear() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return false;
    messages_.clear();
    messages_.shrink_to_fit();
    not_full_.notify_all();
    return true;
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<LogMessage> messages_;
};

}  // namespace quillon::engine
