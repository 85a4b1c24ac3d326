#pragma once
// Keep-alive ticks that a test hands out one at a time: the worker's wait for
// its next tick ends when the test releases one (a tick released early is
// kept), so a test never races the keep-alive period.

#include "link/keep_alive_worker.hpp"
#include "support/async/unbounded_channel.hpp"

#include <memory>
#include <optional>

namespace quillon::testing {

class ManualTicks {
 public:
  ManualTicks() {
    auto [tx, rx] = support::make_unbounded_channel<int>();
    released_.emplace(std::move(tx));
    waiting_ = std::make_shared<support::UnboundedReceiver<int>>(std::move(rx));
  }
  link::KeepAliveTickWait wait_until() const {
    return [ticks = waiting_](std::chrono::steady_clock::time_point) { return next(ticks); };
  }
  void release() { released_->send(0); }

 private:
  static boost::asio::awaitable<void> next(std::shared_ptr<support::UnboundedReceiver<int>> ticks) {
    (void)co_await ticks->recv();
  }
  std::optional<support::UnboundedSender<int>> released_;
  std::shared_ptr<support::UnboundedReceiver<int>> waiting_;
};

}  // namespace quillon::testing
