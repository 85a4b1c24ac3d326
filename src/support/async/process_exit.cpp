#include "support/async/process_exit.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

namespace quillon::support {
namespace {

constinit std::atomic<bool> g_process_exiting{false};

}  // namespace

void note_process_exit() noexcept {
  g_process_exiting.store(true, std::memory_order_release);
}

bool process_exiting() noexcept {
  return g_process_exiting.load(std::memory_order_acquire);
}

// Polled, not woken: the exit handler may not take the runtime's locks (its
// thread may hold them), and a timer costs nothing between the looks.
asio::awaitable<void> exit_noticed(std::function<bool()> exiting, std::chrono::nanoseconds poll) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!exiting()) {
    timer.expires_after(poll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace quillon::support
