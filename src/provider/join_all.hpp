#pragma once
// Runs several coroutines side by side as child tasks of the caller and
// gives their results back in the order they were given. When the caller is
// stopped while it waits, the children are stopped with it.

#include "support/async/task.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <stdexcept>
#include <vector>

namespace quillon::provider {

template <class T>
boost::asio::awaitable<std::vector<T>> join_all(std::vector<boost::asio::awaitable<T>> tasks) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<support::JoinHandle<T>> handles;
  handles.reserve(tasks.size());
  for (auto& task : tasks) handles.push_back(support::create_child_task_on_cluster(executor, std::move(task)));
  struct AbortRest {
    std::vector<support::JoinHandle<T>>& handles;
    ~AbortRest() {
      for (auto& handle : handles) handle.abort();
    }
  } abort_rest{handles};
  std::vector<T> results;
  results.reserve(handles.size());
  for (auto& handle : handles) {
    auto joined = co_await handle.join();
    if (!joined) {
      if (joined.error().exception) std::rethrow_exception(joined.error().exception);
      throw std::runtime_error("a child task was stopped");
    }
    results.push_back(std::move(*joined));
  }
  co_return results;
}

// The same for coroutines without a result: returns once every one ended.
inline boost::asio::awaitable<void> join_all(std::vector<boost::asio::awaitable<void>> tasks) {
  std::vector<boost::asio::awaitable<bool>> wrapped;
  wrapped.reserve(tasks.size());
  for (auto& task : tasks) {
    wrapped.push_back([](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(task)));
  }
  co_await join_all(std::move(wrapped));
}

}  // namespace quillon::provider
