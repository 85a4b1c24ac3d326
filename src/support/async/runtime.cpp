#include "support/async/runtime.hpp"

#include "log/log.hpp"
#include "support/async/block_on.hpp"

#include <utility>

namespace quillon::support {

namespace {
// Asio keeps a worker's own posts on that worker when told that one thread
// runs the context; locking stays on, so several workers remain safe.
int concurrency_hint(std::size_t threads, LocalWork local_work) {
  if (local_work == LocalWork::StaysOnWorker) return 1;
  return static_cast<int>(threads == 0 ? 1 : threads);
}
}  // namespace

Runtime::Runtime(std::size_t threads, std::string thread_name, WorkerHooks hooks, LocalWork local_work)
    : io_(concurrency_hint(threads, local_work)), work_(boost::asio::make_work_guard(io_)), hooks_(std::move(hooks)) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  // A worker that cannot be created must not leave the others running: a
  // joinable thread destroyed with the vector would end the process.
  try {
    start_workers(threads, std::move(thread_name));
  } catch (...) {
    shutdown();
    throw;
  }
}

void Runtime::start_workers(std::size_t threads, std::string name) {
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back(name, [this] {
      detail::set_runtime_thread(true);
      if (hooks_.on_start) hooks_.on_start();
      for (;;) {
        try {
          io_.run();
          break;
        } catch (const std::exception& e) {
          // A task's exception escaped its handler; keep the worker alive.
          log::error("quillon_utils::runtime", "Unhandled exception on a runtime worker: {}", e.what());
        } catch (...) {
          log::error("quillon_utils::runtime", "Unhandled exception on a runtime worker");
        }
      }
      if (hooks_.on_stop) hooks_.on_stop();
      detail::set_runtime_thread(false);
      {
        std::lock_guard lock(ended_mutex_);
        ++ended_;
      }
      worker_ended_.notify_all();
    });
  }
}

Runtime::~Runtime() {
  shutdown();
}

bool Runtime::stop_within(std::chrono::nanoseconds limit) {
  work_.reset();
  io_.stop();
  {
    std::unique_lock lock(ended_mutex_);
    if (!worker_ended_.wait_for(lock, limit, [&] { return ended_ == workers_.size(); })) return false;
  }
  shutdown();
  return true;
}

void Runtime::shutdown() {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

}  // namespace quillon::support
