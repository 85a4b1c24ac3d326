#pragma once
// The executor of the task that runs an operation, kept in the operation's
// bag so that body wrappers, which are polled rather than awaited, can start
// their timers on it.

#include "sdk/runtime/sleep.hpp"
#include "sdk/types/config_bag.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::sdk::orchestrator {

struct TaskExecutor {
  using Storer = StoreReplace<TaskExecutor>;
  boost::asio::any_io_executor executor;
  void debug(Formatter& f) const { f.write("TaskExecutor"); }
};

// A sleep that a poll-driven body can ask "over yet?": the first poll starts
// it on the task's executor, and its end wakes the polling task. Dropping it
// cancels the wait.
class PolledSleep {
 public:
  PolledSleep(boost::asio::any_io_executor executor, Sleep sleep);
  PolledSleep(PolledSleep&&) noexcept = default;
  PolledSleep& operator=(PolledSleep&&) noexcept = default;
  ~PolledSleep();
  // True once the sleep has ended; until then `wake` is called when it does.
  bool poll(std::function<void()> wake);

 private:
  struct State;
  boost::asio::any_io_executor executor_;
  std::optional<Sleep> pending_;
  std::shared_ptr<State> state_;
};

}  // namespace quillon::sdk::orchestrator
