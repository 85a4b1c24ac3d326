#include "link/reply_deadlines.hpp"

#include "link/link_tasks.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>

namespace quillon::link {

namespace {
using Clock = ReplyDeadlineWatch::Clock;
}

class ReplyDeadlineSweep {
 public:
  static asio::awaitable<void> run(ResponseMap map, std::shared_ptr<ReplyDeadlineWatch> watch,
                                   std::shared_ptr<const LinkClock> clock) {
    constexpr Clock::rep kNone = Clock::time_point::max().time_since_epoch().count();
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // Rings the task's own wake-up; a ring of an alarm replaced meanwhile
    // only makes the task look again.
    std::unique_ptr<LinkClock::Alarm> alarm;
    Clock::rep alarm_at = kNone;
    // Set while what came due at a late wake is put off: until then the
    // sweep fails nothing.
    std::optional<Clock::time_point> put_off_until;
    for (;;) {
      Clock::rep at = watch->armed_.load();
      if (at == kNone) {
        alarm.reset();
        alarm_at = kNone;
        co_await watch->wake_.notified();
        continue;
      }
      const Clock::time_point now = clock->now();
      if (Clock::time_point(Clock::duration(at)) > now) {
        // Woken early only by a request due before `at`, which lowered it.
        if (at != alarm_at) {
          alarm =
              clock->alarm_at(executor, Clock::time_point(Clock::duration(at)), [watch] { watch->wake_.notify_one(); });
          alarm_at = at;
        }
        co_await watch->wake_.notified();
        continue;
      }
      // Woken far past the earliest deadline, the task was not run meanwhile
      // (the process stopped, or starved): the replies that came then sit
      // unread in the link, and the time was the host's, not the HSM's. What
      // came due is put off once, by kLateWakeGrace, for the reader to take
      // what has arrived; still unanswered then, a request has timed out.
      if (!put_off_until && now - Clock::time_point(Clock::duration(at)) > kLateWake) {
        put_off_until = now + kLateWakeGrace;
        alarm = clock->alarm_at(executor, *put_off_until, [watch] { watch->wake_.notify_one(); });
        alarm_at = kNone;
        co_await watch->wake_.notified();
        continue;
      }
      if (put_off_until && now < *put_off_until) {
        co_await watch->wake_.notified();
        continue;
      }
      put_off_until.reset();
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
                               ResponseMap response_map, std::shared_ptr<const LinkClock> clock)
    : watch_(std::make_shared<ReplyDeadlineWatch>()) {
  task_ = spawn_link_task(stream, executor, ReplyDeadlineSweep::run(std::move(response_map), watch_, std::move(clock)));
}

}  // namespace quillon::link
