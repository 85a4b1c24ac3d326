#pragma once
// The requests one simulated HSM has received and handled, so that a test
// can wait until a request got there instead of guessing how long that takes.

#include "simulator/base/faults.hpp"
#include "simulator/base/packet.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace quillon::simulator {

class RequestLog {
 public:
  // Called by a link once the device has handled (or a fault refused) the request.
  void record(const Header& request) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
    }
    changed_.notify_all();
  }

  std::size_t count(const Match& match) const {
    std::lock_guard lock(mutex_);
    return count_locked(match);
  }

  // Forgets every request seen so far (and the memory that held them): a
  // long run's bookkeeping then does not grow without end. Counts start again.
  void forget() {
    std::lock_guard lock(mutex_);
    std::vector<Header>().swap(seen_);
  }

  // Waits until `times` requests matching `match` have been handled; false
  // when `limit` passed first.
  bool wait_for(const Match& match, std::size_t times, Duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_locked(match) >= times; });
  }

 private:
  std::size_t count_locked(const Match& match) const {
    return static_cast<std::size_t>(
        std::count_if(seen_.begin(), seen_.end(), [&](const Header& h) { return match.matches(h); }));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Header> seen_;
};

}  // namespace quillon::simulator
