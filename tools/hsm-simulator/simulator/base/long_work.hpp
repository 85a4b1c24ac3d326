#pragma once
// Work that keeps a thread of an HSM for long (a key generation), as the
// threads the HSM serves its links on hear of it (simulator/hsm_threads.hpp):
// while one of them is away in such work, another takes up its links.

namespace quillon::simulator {

class LongWorkWatch {
 public:
  // The calling thread goes into long work, and is back from it.
  virtual void leaving() = 0;
  virtual void back() = 0;

 protected:
  LongWorkWatch() = default;
  ~LongWorkWatch() = default;
  LongWorkWatch(const LongWorkWatch&) = delete;
  LongWorkWatch& operator=(const LongWorkWatch&) = delete;
};

// The watch of the HSM whose links the calling thread serves; null on any
// other thread.
inline thread_local LongWorkWatch* long_work_watch = nullptr;

// Tells the calling thread's watch, if it has one, of the long work this
// object's life spans.
class AwayInLongWork {
 public:
  AwayInLongWork() : watch_(long_work_watch) {
    if (watch_ != nullptr) watch_->leaving();
  }
  ~AwayInLongWork() {
    if (watch_ != nullptr) watch_->back();
  }
  AwayInLongWork(const AwayInLongWork&) = delete;
  AwayInLongWork& operator=(const AwayInLongWork&) = delete;

 private:
  LongWorkWatch* watch_;
};

}  // namespace quillon::simulator
