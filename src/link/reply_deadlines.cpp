#include "link/reply_deadlines.hpp"

#include "link/link_tasks.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>

namespace quillon::link {

namespace {
using Clock = ReplyDeadlineWatch::Clock;
constexpr std::string_view kReplyDeadlinesTarget = "quillon_provider_common::dispatcher::reply_deadlines";
}  // namespace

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
      // Woken far past the earliest deadline, the host was away: what came
      // due is put off once (link/late_wake.hpp) for the reader to take what
      // has arrived; still unanswered then, a request has timed out. The
      // next late wake, once this one is judged, puts off anew.
      const Clock::time_point earliest_due{Clock::duration(at)};
      if (!put_off_until && kReplyDeadlinesLateWake.woken_late(earliest_due, now)) {
        put_off_until = kReplyDeadlinesLateWake.put_off_until(now);
        kReplyDeadlinesLateWake.tell_put_off(earliest_due, now, kReplyDeadlinesTarget,
                                             "the link's reply deadlines that came due");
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
