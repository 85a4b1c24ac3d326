#pragma once
// The threads one simulated HSM serves its links on: `count` threads for
// the device, the requests' work (one request at a time each: a request's
// turn in the device), and one more, so that the links are read and
// keep-alives answered even while every device thread is in a key
// generation, as a real HSM's network front answers them while its device
// is busy. A request that finds every turn taken waits for one: short
// requests queue behind the generations.
//
// One of the threads at a time runs the HSM's I/O context, as a single
// thread would, and does the device's work of the requests it reads in
// turn; the others wait, and one takes up the links only while every thread
// serving them is away in long work (a key generation, which lets the
// device go: without_device_lock). A thread back from its long work serves
// on only while no other does. Work that cannot take long is done on the
// thread that read it, in a turn taken there (run_here): posted to a turn and
// its reply posted back, each request cost the HSM two more handlers and,
// with them, two more looks at its sockets.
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
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon::simulator {

class HsmThreads final : public LongWorkWatch {
 public:
  // `count` device threads (at least one) and the front for `io`; none runs
  // before `start`.
  HsmThreads(asio::io_context& io, std::size_t count);
  ~HsmThreads();
  HsmThreads(const HsmThreads&) = delete;
  HsmThreads& operator=(const HsmThreads&) = delete;

  void start();
  // Stops the context and waits for every thread; a thread in long work
  // ends it first.
  void stop();

  // Runs `work`, a request's time in the device, on a thread of the HSM in a
  // turn of its own, at once when fewer than `count` are taken, else once
  // the turns taken before it are done, in the order they were asked for.
  // (A template: a turn taken at once posts `work` as it is, with no
  // function object to allocate.)
  template <class Work>
  void run_in_device(Work work);
  // Runs `work` on the calling thread, one of the HSM's, in a turn of its
  // own when fewer than `count` are taken (true); else leaves it (false).
  // For work that cannot take long: the caller's other work waits for it.
  template <class Work>
  bool run_here(Work& work);

 private:
  void run();
  // Runs the context's handlers until it stops (false) or this thread,
  // back from long work, finds another serving in its place (true). One
  // run() the while, not run_one() a handler: run_one() gave each handler
  // fresh memory and a fresh queue, 12k instructions of the HSM's 400k a
  // P-256 signature.
  bool serve();
  // Leaves the context's run() by SteppedAside, thrown from the end of the
  // turn that came back (the context lets a handler's exception through its
  // run() and keeps its state); else returns.
  struct SteppedAside {};
  void step_aside_if_another_serves();
  // Posts a turn taken for `work`; the turn passes on when it ends.
  template <class Work>
  void post_turn(Work work);
  // The turn just ended goes to the first waiting, or is given back.
  void pass_turn_on();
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
  std::size_t turns_taken_ = 0;
  std::deque<std::function<void()>> waiting_;  // for a turn
  // Set when the calling thread came back from long work during the turn it
  // runs; the turn's end is where it may step aside (only a turn may go into
  // long work: run_here's callers cannot).
  static inline thread_local bool came_back_ = false;
};

inline HsmThreads::HsmThreads(asio::io_context& io, std::size_t count)
    : io_(io), count_(std::max<std::size_t>(count, 1)) {}

inline HsmThreads::~HsmThreads() {
  stop();
}

inline void HsmThreads::start() {
  if (!threads_.empty()) return;
  for (std::size_t t = 0; t <= count_; ++t) threads_.emplace_back([this] { run(); });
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
    wanted_.wait(lock, [&] { return stopping_ || (serving_ == away_ && serving_ <= count_); });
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
  try {
    io_.run();
    return false;
  } catch (const SteppedAside&) {
    return true;
  }
}

inline void HsmThreads::step_aside_if_another_serves() {
  std::lock_guard lock(mutex_);
  // Another thread serves beside this one, not away: this one steps aside,
  // counted out at once, so that a thread leaving next sees it gone.
  if (!stopping_ && serving_ - away_ > 1) {
    --serving_;
    throw SteppedAside{};
  }
}

inline void HsmThreads::leaving() {
  bool wanted = false;
  {
    std::lock_guard lock(mutex_);
    ++away_;
    wanted = serving_ == away_ && serving_ <= count_;
  }
  if (wanted) wanted_.notify_one();
}

inline void HsmThreads::back() {
  std::lock_guard lock(mutex_);
  --away_;
  came_back_ = true;
}

template <class Work>
void HsmThreads::run_in_device(Work work) {
  {
    std::lock_guard lock(mutex_);
    if (turns_taken_ == count_) {
      waiting_.push_back(std::move(work));
      return;
    }
    ++turns_taken_;
  }
  post_turn(std::move(work));
}

template <class Work>
bool HsmThreads::run_here(Work& work) {
  {
    std::lock_guard lock(mutex_);
    if (turns_taken_ == count_) return false;
    ++turns_taken_;
  }
  struct PassOn {
    HsmThreads& threads;
    ~PassOn() { threads.pass_turn_on(); }
  } pass_on{*this};
  work();
  return true;
}

template <class Work>
void HsmThreads::post_turn(Work work) {
  asio::post(io_, [this, work = std::move(work)]() mutable {
    came_back_ = false;
    {
      // However the work ends, its turn passes on to the next waiting.
      struct PassOn {
        HsmThreads& threads;
        ~PassOn() { threads.pass_turn_on(); }
      } pass_on{*this};
      work();
    }
    if (came_back_) step_aside_if_another_serves();
  });
}

inline void HsmThreads::pass_turn_on() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --turns_taken_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  post_turn(std::move(next));
}

}  // namespace quillon::simulator
