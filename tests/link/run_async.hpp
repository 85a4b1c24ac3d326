#pragma once
// Runs coroutines to completion in tests: on a private io_context for
// single-task checks, or on a small thread pool for the link's real tasks.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quillon::testing {

namespace asio = boost::asio;

template <class T>
T run_on_fresh_context(asio::awaitable<T> task) {
  asio::io_context context;
  auto future = asio::co_spawn(context, std::move(task), asio::use_future);
  context.run();
  return future.get();
}

// A multi-thread runtime; `run` blocks the test thread until the task ends
// or the limit passes (then it throws, so a hang fails the test quickly).
class TestRuntime {
 public:
  explicit TestRuntime(std::size_t threads = 4) : pool_(threads) {}
  ~TestRuntime() {
    pool_.stop();
    pool_.join();
  }
  asio::any_io_executor executor() { return pool_.get_executor(); }

  template <class T>
  T run(asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto future = asio::co_spawn(pool_, std::move(task), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
    return future.get();
  }

 private:
  asio::thread_pool pool_;
};

}  // namespace quillon::testing
