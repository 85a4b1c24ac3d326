#pragma once
// Runs coroutines to completion in tests: on a private io_context for
// single-task checks, or on a small thread pool for the link's real tasks.

#include "support/async/asio_alias.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::testing {

namespace detail {
// co_spawn's futures need a default-constructible result; this does not.
template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}
}  // namespace detail

template <class T>
T run_on_fresh_context(asio::awaitable<T> task) {
  asio::io_context context;
  if constexpr (std::is_void_v<T>) {
    auto future = asio::co_spawn(context, std::move(task), asio::use_future);
    context.run();
    future.get();
  } else {
    auto out = std::make_shared<std::optional<T>>();
    auto future = asio::co_spawn(context, detail::store_result(std::move(task), out), asio::use_future);
    context.run();
    future.get();
    return std::move(**out);
  }
}

// Polls a state that no event announces (another component's, such as the
// simulator's count of open links) until it holds; false when `limit` passed
// first. A state the link announces is waited for on its event instead.
template <class Predicate>
bool eventually(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A multi-thread runtime; `run` blocks the test thread until the task ends
// or the limit passes (then it throws, so a hang fails the test rather than
// the whole run; the limit leaves room for a machine that gives the test a
// tenth of a core).
// Its end lets stopped tasks unwind before the threads go, so no coroutine
// frame is abandoned half-way.
class TestRuntime {
 public:
  explicit TestRuntime(std::size_t threads = 4) : guard_(asio::make_work_guard(context_)) {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.push_back(std::async(std::launch::async, [this] { context_.run(); }));
    }
  }
  ~TestRuntime() {
    guard_.reset();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (auto& thread : threads_) {
      if (thread.wait_until(limit) != std::future_status::ready) context_.stop();
    }
    for (auto& thread : threads_) thread.wait();
  }
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }

  template <class T>
  T run(asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(90)) {
    // On a strand of its own, as every task of the system runs: the
    // branches of an `a || b` inside it then never run at the same time.
    auto strand = asio::make_strand(context_);
    if constexpr (std::is_void_v<T>) {
      auto future = asio::co_spawn(strand, std::move(task), asio::use_future);
      wait(future, limit);
      future.get();
    } else {
      auto out = std::make_shared<std::optional<T>>();
      auto future = asio::co_spawn(strand, detail::store_result(std::move(task), out), asio::use_future);
      wait(future, limit);
      future.get();
      return std::move(**out);
    }
  }

 private:
  static void wait(std::future<void>& future, std::chrono::seconds limit) {
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
  }
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::future<void>> threads_;
};

}  // namespace quillon::testing
