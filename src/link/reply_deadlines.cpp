#include "link/reply_deadlines.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillon::link {

namespace {
using Clock = ReplyDeadlineWatch::Clock;
}

class ReplyDeadlineSweep {
 public:
  static asio::awaitable<void> run(ResponseMap map, std::shared_ptr<ReplyDeadlineWatch> watch) {
    using namespace asio::experimental::awaitable_operators;
    constexpr Clock::rep kNone = Clock::time_point::max().time_since_epoch().count();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      Clock::rep at = watch->armed_.load();
      if (at == kNone) {
        co_await watch->wake_.notified();
        continue;
      }
      const Clock::time_point now = Clock::now();
      if (Clock::time_point(Clock::duration(at)) > now) {
        // Woken early only by a request due before `at`, which lowered it.
        timer.expires_at(Clock::time_point(Clock::duration(at)));
        std::variant<std::tuple<boost::system::error_code>, std::monostate> woken =
            co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || watch->wake_.notified());
        (void)woken;
        continue;
      }
      // From here on every request with a deadline wakes the task, so none
      // registered while the map is swept is missed.
      watch->armed_.store(kNone);
      const Clock::rep earliest = map.expire_due(now).time_since_epoch().count();
      at = watch->armed_.load();
      while (earliest < at && !watch->armed_.compare_exchange_weak(at, earliest)) {
      }
    }
  }
};

ReplyDeadlines::ReplyDeadlines(const asio::any_io_executor& executor, const std::shared_ptr<ByteStream>& stream,
                               ResponseMap response_map)
    : watch_(std::make_shared<ReplyDeadlineWatch>()) {
  auto task = ReplyDeadlineSweep::run(std::move(response_map), watch_);
  if (auto strand = stream->strand()) {
    task_ = support::create_abort_on_drop_future(*strand, std::move(task));
  } else {
    task_ = support::create_abort_on_drop_future(executor, std::move(task));
  }
}

}  // namespace quillon::link
