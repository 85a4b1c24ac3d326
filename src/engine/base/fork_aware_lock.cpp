#include "engine/base/fork_aware_lock.hpp"

#include <sched.h>

namespace quillon::engine {
namespace {

// 31 bits of it go into a lock word: that many nested forks never happen.
constinit std::atomic<std::uint32_t> g_fork_generation{0};

constexpr std::uint32_t held_in(std::uint32_t generation) noexcept {
  return (generation << 1) | 1U;
}

void pause_a_little() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

std::uint32_t fork_generation() noexcept {
  // Changed only on a child's only thread, before it starts any other.
  return g_fork_generation.load(std::memory_order_relaxed);
}

void begin_fork_generation_in_child() noexcept {
  g_fork_generation.fetch_add(1, std::memory_order_relaxed);
}

bool ForkAwareLock::lock() noexcept {
  const std::uint32_t mine = held_in(fork_generation());
  std::uint32_t seen = word_.load(std::memory_order_relaxed);
  for (unsigned spins = 0;;) {
    // Free, or held in an earlier generation: by a thread left behind in a
    // parent. (Within a process the generation never goes back.)
    if (seen != mine) {
      if (word_.compare_exchange_weak(seen, mine, std::memory_order_acquire, std::memory_order_relaxed)) {
        return seen != 0;
      }
      continue;
    }
    if (++spins < 64) {
      pause_a_little();
    } else {
      ::sched_yield();
    }
    seen = word_.load(std::memory_order_relaxed);
  }
}

void ForkAwareLock::unlock() noexcept {
  word_.store(0, std::memory_order_release);
}

}  // namespace quillon::engine
