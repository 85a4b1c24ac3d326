#pragma once
// A mutex for the link's short critical sections (link/tls_stream.hpp's
// session lock, the inner channel's session lock).

#include <pthread.h>

namespace quillon::link::detail {

// A mutex that tries for a short while before it sleeps, for locks held for
// one short step (a record sealed or opened, a receive), a few microseconds:
// two threads that meet on one mostly pass after a spin, without a futex call
// on either side.
class SpinThenSleepMutex {
 public:
  SpinThenSleepMutex() noexcept {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~SpinThenSleepMutex() { pthread_mutex_destroy(&mutex_); }
  SpinThenSleepMutex(const SpinThenSleepMutex&) = delete;
  SpinThenSleepMutex& operator=(const SpinThenSleepMutex&) = delete;
  void lock() noexcept { pthread_mutex_lock(&mutex_); }
  bool try_lock() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() noexcept { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace quillon::link::detail
