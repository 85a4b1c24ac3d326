#include "sdk/orchestrator/task_executor.hpp"

#include "support/async/asio_alias.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <mutex>

namespace quillon::sdk::orchestrator {

struct PolledSleep::State {
  std::mutex mutex;
  bool done = false;
  std::function<void()> wake;
  asio::cancellation_signal signal;  // used on the executor only
};

namespace {
asio::awaitable<void> run_sleep(Sleep sleep) {
  co_await std::move(sleep).into_awaitable();
}
}  // namespace

PolledSleep::PolledSleep(asio::any_io_executor executor, Sleep sleep)
    : executor_(std::move(executor)), pending_(std::move(sleep)), state_(std::make_shared<State>()) {}

PolledSleep::~PolledSleep() {
  if (!state_ || pending_) return;  // moved from, or never started
  // The signal belongs to the executor's thread of control.
  asio::post(executor_, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

bool PolledSleep::poll(std::function<void()> wake) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->done) return true;
    state_->wake = std::move(wake);
  }
  if (pending_) {
    Sleep sleep = std::move(*pending_);
    pending_.reset();
    asio::co_spawn(executor_, run_sleep(std::move(sleep)),
                   asio::bind_cancellation_slot(state_->signal.slot(), [state = state_](std::exception_ptr e) {
                     if (e) return;  // cancelled: nobody waits any more
                     std::function<void()> w;
                     {
                       std::lock_guard lock(state->mutex);
                       state->done = true;
                       w = std::move(state->wake);
                     }
                     if (w) w();
                   }));
  }
  return false;
}

}  // namespace quillon::sdk::orchestrator
