#pragma once
// Identity caches: one that keeps nothing, and the lazy cache that keeps one
// identity per resolver until shortly before it expires, loads a new one with
// a time limit, and lets one load per resolver run at a time. The expiring
// single-value cache under it serves the credential providers too.

#include "sdk/runtime/components.hpp"
#include "support/async/async_rw_lock.hpp"
#include "support/async/once_cell.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillon::sdk::orchestrator {

namespace detail {
void log_expired_item(SystemTime expiry, SystemTime now);
}

// True once `now` has reached the expiry less the buffer.
bool expired(SystemTime expiry, Duration buffer_time, SystemTime now);

template <class T, class E>
class ExpiringCache {
 public:
  explicit ExpiringCache(Duration buffer_time) : state_(std::make_shared<State>()), buffer_time_(buffer_time) {}

  Duration buffer_time() const noexcept { return buffer_time_; }

  // The value while it is fresh; an expired value is cleared.
  boost::asio::awaitable<std::optional<T>> yield_or_clear_if_expired(SystemTime now) const {
    auto state = state_;
    const Duration buffer = buffer_time_;
    {
      support::AsyncRwLockGuard read = co_await state->lock.read();
      if (auto held = state->cell.get()) {
        if (!expired(held->second, buffer, now)) co_return std::move(held->first);
        detail::log_expired_item(held->second, now);
      }
    }
    support::AsyncRwLockGuard write = co_await state->lock.write();
    if (auto held = state->cell.get(); held && expired(held->second, buffer, now)) state->cell.take();
    co_return std::nullopt;
  }

  // The value, loading it when the cell is empty. `loader` returns
  // `awaitable<expected<pair<T, SystemTime>, E>>` (the value and its expiry).
  template <class Loader>
  boost::asio::awaitable<std::expected<T, E>> get_or_load(Loader loader) const {
    auto state = state_;
    support::AsyncRwLockGuard read = co_await state->lock.read();
    auto loaded = co_await state->cell.get_or_try_init(std::move(loader));
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    co_return std::move(loaded->first);
  }

  void debug(Formatter& f) const {
    f.debug_struct("ExpiringCache")
        .field("buffer_time", buffer_time_)
        .field("value", std::string_view("RwLock { .. }"))
        .field("_phantom", std::string_view("PhantomData"))
        .finish();
  }

 private:
  struct State {
    support::AsyncRwLock lock;
    support::OnceCell<std::pair<T, SystemTime>> cell;
  };
  std::shared_ptr<State> state_;
  Duration buffer_time_;
};

class IdentityTimedOutError final : public Error {
 public:
  explicit IdentityTimedOutError(Duration load_timeout) : load_timeout_(load_timeout) {}
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override { f.debug_tuple("TimedOutError").field(load_timeout_).finish(); }

 private:
  Duration load_timeout_;
};

class LazyCacheBuilder {
 public:
  LazyCacheBuilder load_timeout(Duration d) && {
    load_timeout_ = d;
    return std::move(*this);
  }
  LazyCacheBuilder buffer_time(Duration d) && {
    buffer_time_ = d;
    return std::move(*this);
  }
  LazyCacheBuilder buffer_time_jitter_fraction(std::function<double()> f) && {
    jitter_ = std::move(f);
    return std::move(*this);
  }
  LazyCacheBuilder default_expiration(Duration d) && {
    default_expiration_ = d;
    return std::move(*this);
  }
  // A default expiration under 15 minutes stops the program.
  SharedIdentityCache build() &&;

 private:
  std::optional<Duration> load_timeout_;
  std::optional<Duration> buffer_time_;
  std::function<double()> jitter_;
  std::optional<Duration> default_expiration_;
};

struct IdentityCache {
  // Asks the resolver on every call.
  static SharedIdentityCache no_cache();
  static LazyCacheBuilder lazy() { return {}; }
};

}  // namespace quillon::sdk::orchestrator
