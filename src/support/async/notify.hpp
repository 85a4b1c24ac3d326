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

  void notify_one();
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
