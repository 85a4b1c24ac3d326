#pragma once
// A notifier that keeps one wake-up: `notify_one` wakes the first waiter, or,
// when nobody waits, stores a single permit that the next `notified` takes at
// once. Permits do not accumulate.

#include "support/async/wait_queue.hpp"

#include <memory>

namespace quillon::support {

// Compiled once (notify.cpp), not in every source that waits.
class Notify {
 public:
  Notify();

  // `Resume::Here`: the waiter may resume on the caller's thread at once
  // (when the caller runs on the waiter's strand; wait_queue.hpp says who may).
  void notify_one(Resume resume = Resume::Later);
  // Wakes everyone waiting now; stores no permit.
  void notify_waiters();
  // Takes a stored permit without waiting; false when none is stored.
  bool try_notified();
  asio::awaitable<void> notified();

 private:
  struct State;
  static bool take_permit(void* context);
  std::shared_ptr<State> state_;
};

}  // namespace quillon::support
