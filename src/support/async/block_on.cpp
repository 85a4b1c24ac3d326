#include "support/async/block_on.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quillon::support {

namespace {
thread_local bool t_runtime_thread = false;
}

bool on_runtime_thread() noexcept {
  return t_runtime_thread;
}

namespace detail {
void set_runtime_thread(bool value) noexcept {
  t_runtime_thread = value;
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// The word's own futex: the sleep returns at once when the word has moved
// on, and on a signal or a stray wake-up, so the caller checks it again.
void bridge_sleep(std::atomic<std::uint32_t>& word, std::uint32_t asleep) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, asleep, nullptr, nullptr, 0);
}

void bridge_wake(std::atomic<std::uint32_t>& word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
}  // namespace detail

}  // namespace quillon::support
