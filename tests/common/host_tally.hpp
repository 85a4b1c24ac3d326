#pragma once
// What a signing host program tells on its standard output: a '+' for each
// signature it made and verified, a '-' for each that failed. Read on a
// thread of its own until the host closes its end, so that a test waits on
// the host's own word rather than on time.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillon::testing {

class HostTally {
 public:
  HostTally() = default;
  HostTally(const HostTally&) = delete;
  HostTally& operator=(const HostTally&) = delete;
  ~HostTally() { join(); }

  // Reads the host's output from `from`, which it then owns and closes.
  void read(int from) {
    reader_ = std::thread([this, from] {
      char buffer[256];
      for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;) {
        {
          std::lock_guard lock(mutex_);
          verified_ += std::count(buffer, buffer + n, '+');
          failed_ += std::count(buffer, buffer + n, '-');
        }
        changed_.notify_all();
      }
      ::close(from);
      {
        std::lock_guard lock(mutex_);
        ended_ = true;
      }
      changed_.notify_all();
    });
  }
  // Once the host's output has ended (the host closed it or exited).
  void join() {
    if (reader_.joinable()) reader_.join();
  }

  long verified() {
    std::lock_guard lock(mutex_);
    return verified_;
  }
  long failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  // Until the host has verified `count` signatures in all, within `patience`;
  // false when its output ended first or, with `until_a_failure`, once one
  // signature failed.
  bool wait_until_verified(long count, std::chrono::milliseconds patience, bool until_a_failure) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] { return verified_ >= count || (until_a_failure && failed_ > 0) || ended_; });
    return verified_ >= count;
  }

 private:
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long verified_ = 0;
  long failed_ = 0;
  bool ended_ = false;
};

}  // namespace quillon::testing
