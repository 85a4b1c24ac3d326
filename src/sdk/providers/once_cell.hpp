#pragma once
// A cell built at most once by an asynchronous initialiser. A failed build
// is kept too: the first caller to meet it receives the real error, every
// later caller the fallback error it brings, and the build never runs again.
// Concurrent first callers wait for the one build (an abandoned build hands
// the turn to the next waiter).

#include "sdk/types/debug.hpp"
#include "support/async/once_cell.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillon::sdk::providers {

template <class T, class E>
class ErrorTakingOnceCell {
 public:
  // `init` returns `awaitable<expected<T, E>>` and is called at most once
  // for the cell's life.
  template <class Init>
  boost::asio::awaitable<std::expected<std::shared_ptr<const T>, E>> get_or_init(Init init, E fallback) const {
    // The build runs in a function of its own (coroutine lambdas with
    // captures outlive nothing safely), bound before the co_await.
    auto build = [init = std::move(init)]() mutable { return store(init()); };
    auto pending = cell_.get_or_try_init(std::move(build));
    auto slot_result = co_await std::move(pending);
    const std::shared_ptr<Slot>& slot = *slot_result;
    if (slot->value) co_return slot->value;
    std::lock_guard lock(slot->mutex);
    E taken = std::exchange(*slot->error, std::move(fallback));
    co_return std::unexpected(std::move(taken));
  }

  // The built value once there is one; no lock is taken.
  void debug(Formatter& f) const {
    if (auto built = peek()) {
      f.debug_tuple("ErrorTakingOnceCell").field(*built).finish();
    } else {
      f.write("ErrorTakingOnceCell(..)");
    }
  }

  // The built value, when the build has run and succeeded.
  std::shared_ptr<const T> peek() const {
    auto slot = cell_.get();
    return slot ? (*slot)->value : nullptr;
  }

 private:
  struct Never {};
  struct Slot;
  static boost::asio::awaitable<std::expected<std::shared_ptr<Slot>, Never>> store(
      boost::asio::awaitable<std::expected<T, E>> building) {
    auto built = co_await std::move(building);
    auto slot = std::make_shared<Slot>();
    if (built) {
      slot->value = std::make_shared<const T>(std::move(*built));
    } else {
      slot->error.emplace(std::move(built.error()));
    }
    co_return slot;
  }
  struct Slot {
    std::shared_ptr<const T> value;
    std::mutex mutex;
    std::optional<E> error;  // guarded by `mutex`
  };
  support::OnceCell<std::shared_ptr<Slot>> cell_;
};

}  // namespace quillon::sdk::providers
