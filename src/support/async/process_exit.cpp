#include "support/async/process_exit.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

namespace quillon::support {
namespace {

constinit std::atomic<bool> g_process_exiting{false};

// One mark per execution context, set by its runtime's wind-down and never
// cleared: a runtime that wound down is never used again.
class RuntimeStopMark final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit RuntimeStopMark(asio::execution_context& context) : service(context) {}
  std::atomic<bool> stopping{false};

 private:
  void shutdown() override {}
};

RuntimeStopMark& stop_mark_of(const asio::any_io_executor& executor) {
  return asio::use_service<RuntimeStopMark>(asio::query(executor, asio::execution::context));
}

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

void note_runtime_stop(const asio::any_io_executor& executor) {
  stop_mark_of(executor).stopping.store(true, std::memory_order_release);
}

bool detail::stop_under_way(const asio::any_io_executor& executor) {
  return process_exiting() || stop_mark_of(executor).stopping.load(std::memory_order_acquire);
}

}  // namespace quillon::support
