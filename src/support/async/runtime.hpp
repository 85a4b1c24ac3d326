#pragma once
// A multi-thread runtime: one io_context run by a fixed set of worker
// threads, kept alive until `shutdown` (or destruction) stops and joins them.
// The workers leave the process's signals to the host's threads
// (signal_blocked_thread.hpp).

#include "support/async/signal_blocked_thread.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillon::support {

// Where work that a worker posts runs. `Shared`: any idle worker is woken
// for it. `StaysOnWorker`: it is queued on the posting worker itself and no
// other worker is woken for it (one that is awake anyway may still take it);
// only work from outside the runtime (a host thread, a socket becoming ready)
// wakes an idle worker. A request's chain of hand-offs then runs on one
// thread instead of waking one per step.
enum class LocalWork { Shared, StaysOnWorker };

// Run on each worker thread as it starts and just before it ends.
struct WorkerHooks {
  std::function<void()> on_start;
  std::function<void()> on_stop;
};

class Runtime {
 public:
  // `thread_name` is given to every worker (the system cuts it to 15 bytes).
  Runtime(std::size_t threads, std::string thread_name, WorkerHooks hooks = {},
          LocalWork local_work = LocalWork::Shared);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& context() noexcept { return io_; }

  // Stops the workers and joins them; pending tasks are destroyed with the
  // io_context. Must not be called from a worker.
  void shutdown();
  // Stops the workers and joins them if they all end within `limit`; true
  // then. False: a worker is still inside a task (at a process's exit it may
  // wait for a lock the exiting thread holds); the runtime is stopped but
  // must then be left as it is, never shut down or destroyed.
  bool stop_within(std::chrono::nanoseconds limit);

 private:
  void start_workers(std::size_t threads, std::string name);

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  WorkerHooks hooks_;
  std::vector<SignalBlockedThread> workers_;
  // How many workers have run their stop hook and end.
  std::mutex ended_mutex_;
  std::condition_variable worker_ended_;
  std::size_t ended_ = 0;
};

}  // namespace quillon::support
