#pragma once
// A cell set at most once, by the first initialiser that succeeds. Callers
// that find it empty run their initialiser one at a time, in arrival order;
// the others wait. When the running initialiser fails, or its caller is
// cancelled while it runs, the turn passes to the next waiter, which runs its
// own initialiser: an abandoned load never leaves the cell stuck.

#include "support/async/async_mutex.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillon::support {

template <class T>
class OnceCell {
 public:
  OnceCell() : state_(std::make_shared<State>()) {}

  // A copy of the value when the cell is set.
  std::optional<T> get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  bool initialized() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }
  // Empties the cell (the caller excludes concurrent loads).
  std::optional<T> take() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->value, std::nullopt);
  }

  // The value, or the error of this caller's own initialiser. `init` is a
  // callable returning `awaitable<expected<T, E>>`; it is called only when
  // this caller's turn comes and the cell is still empty.
  template <class Init>
  auto get_or_try_init(Init init) const
      -> asio::awaitable<std::expected<T, typename decltype(init())::value_type::error_type>> {
    auto state = state_;
    if (auto v = peek(*state)) co_return std::move(*v);
    AsyncMutexGuard turn = co_await state->turn.lock();
    if (auto v = peek(*state)) co_return std::move(*v);
    auto loaded = co_await init();
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    {
      std::lock_guard lock(state->mutex);
      state->value = *loaded;
    }
    co_return std::move(*loaded);
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;  // guarded by `mutex`
    AsyncMutex turn;         // one initialiser at a time
  };
  static std::optional<T> peek(State& s) {
    std::lock_guard lock(s.mutex);
    return s.value;
  }
  std::shared_ptr<State> state_;
};

}  // namespace quillon::support
