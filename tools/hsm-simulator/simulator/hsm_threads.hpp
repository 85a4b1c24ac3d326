#pragma once
// The threads one simulated HSM serves its links on. One of them at a time
// runs the HSM's I/O context, as a single thread would; the others wait, and
// one takes up the links only while every thread serving them is away in
// long work (a key generation, which lets the device go:
// without_device_lock), so that the HSM answers its other links while it
// makes keys, as a real HSM answers its other sessions. A thread back from
// its long work serves on only while no other does. With all of them away,
// nothing is answered until one is back: requests queue behind the
// generations.
//
// Why not all of them on the context at once: the thread that found a
// link's bytes then hands the link's handler to another, and each request
// and reply became several wake-ups between threads. Three HSMs of eight
// threads each on three CPUs spent 2.7 times the processor time of one thread
// each per P-256 signature, most of it in those hand-offs (10 context switches
// per request against 0.8), and served two thirds of the signatures.

#include "simulator/asio.hpp"
#include "simulator/base/long_work.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon::simulator {

class HsmThreads final : public LongWorkWatch {
 public:
  // `count` threads (at least one) for `io`; none runs before `start`.
  HsmThreads(asio::io_context& io, std::size_t count);
  ~HsmThreads();
  HsmThreads(const HsmThreads&) = delete;
  HsmThreads& operator=(const HsmThreads&) = delete;

  void start();
  // Stops the context and waits for every thread; a thread in long work
  // ends it first.
  void stop();

 private:
  void run();
  // Runs the context's handlers until it stops (false) or this thread,
  // back from long work, finds another serving in its place (true).
  bool serve();
  void leaving() override;
  void back() override;

  asio::io_context& io_;
  const std::size_t count_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wanted_;  // a thread is wanted on the links, or the threads stop
  std::size_t serving_ = 0;
  std::size_t away_ = 0;  // of those serving, the ones in long work
  bool stopping_ = false;
  // Set when the calling thread came back from long work during the handler
  // it runs; the handler's end is where it may step aside.
  static inline thread_local bool came_back_ = false;
};

inline HsmThreads::HsmThreads(asio::io_context& io, std::size_t count)
    : io_(io), count_(std::max<std::size_t>(count, 1)) {}

inline HsmThreads::~HsmThreads() {
  stop();
}

inline void HsmThreads::start() {
  if (!threads_.empty()) return;
  for (std::size_t t = 0; t < count_; ++t) threads_.emplace_back([this] { run(); });
}

inline void HsmThreads::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_all();
  io_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

inline void HsmThreads::run() {
  long_work_watch = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Wanted when every thread serving is away (none serving at the start).
    wanted_.wait(lock, [&] { return stopping_ || (serving_ == away_ && serving_ < count_); });
    if (stopping_) break;
    ++serving_;
    lock.unlock();
    const bool stepped_aside = serve();
    lock.lock();
    if (!stepped_aside) {
      --serving_;
      break;
    }
  }
  long_work_watch = nullptr;
}

inline bool HsmThreads::serve() {
  for (;;) {
    came_back_ = false;
    if (io_.run_one() == 0) return false;
    if (!came_back_) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // Another thread serves beside this one, not away: this one steps aside,
    // counted out at once, so that a thread leaving next sees it gone.
    if (serving_ - away_ > 1) {
      --serving_;
      return true;
    }
  }
}

inline void HsmThreads::leaving() {
  bool wanted = false;
  {
    std::lock_guard lock(mutex_);
    ++away_;
    wanted = serving_ == away_ && serving_ < count_;
  }
  if (wanted) wanted_.notify_one();
}

inline void HsmThreads::back() {
  std::lock_guard lock(mutex_);
  --away_;
  came_back_ = true;
}

}  // namespace quillon::simulator
