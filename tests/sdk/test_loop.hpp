#pragma once
// A loop thread for tests: tasks run on it while the test thread moves the
// manual clock or waits on the fake server.

#include "support/async/asio_alias.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <memory>
#include <thread>

namespace quillon::sdk::fixture {

// Runs tasks on a thread of their own.
class Loop {
 public:
  Loop() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~Loop() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  template <class T>
  std::future<T> spawn(asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(io_, run(std::move(task), promise), [promise](std::exception_ptr e) {
      if (e) promise->set_exception(e);
    });
    return future;
  }

 private:
  template <class T>
  static asio::awaitable<void> run(asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) {
    T value = co_await std::move(task);
    promise->set_value(std::move(value));
  }
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace quillon::sdk::fixture
