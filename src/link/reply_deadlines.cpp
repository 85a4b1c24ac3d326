#include "link/reply_deadlines.hpp"

#include "link/link_tasks.hpp"
#include "log/log.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <memory>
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
    // Set while what came due is put off (at a late wake, or with bytes
    // waiting unread): until then the sweep fails nothing.
    std::optional<Clock::time_point> put_off_until;
    // The put-off is for bytes waiting unread: it ends early once the reader
    // has caught up since this ticket was taken.
    std::optional<ReaderCatchUp::Ticket> put_off_for_reader;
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
      const bool late = kReplyDeadlinesLateWake.woken_late(earliest_due, now);
      // Nor does a sweep on time fail what came due while the link holds
      // bytes it received and has not read: a reply among them came in time,
      // however late its reader gets to it (its host stopped or starved while
      // the reply came, and the sweep, on time or a little late, running
      // first). What is due is put off once by the same grace, for the reader
      // to route what arrived.
      // The ticket is taken before the link is asked: what the reader finds
      // read and routed from then on includes whatever had arrived when the
      // sweep looked, so its word ends the put-off soundly.
      std::optional<ReaderCatchUp::Ticket> unread;
      if (!put_off_until && !late && map.earliest_deadline() <= now) unread = watch->catch_up_.await_reader();
      if (!put_off_until && (late || unread)) {
        put_off_until = late ? kReplyDeadlinesLateWake.put_off_until(now) : now + kReaderCatchUpGrace;
        put_off_for_reader = late ? std::nullopt : unread;
        if (late) {
          kReplyDeadlinesLateWake.tell_put_off(earliest_due, now, kReplyDeadlinesTarget,
                                               "the link's reply deadlines that came due");
        } else {
          log::debug(kReplyDeadlinesTarget,
                     "Bytes the link received wait unread as its reply deadlines come due: those due put off {} ms "
                     "for its reader",
                     std::chrono::duration_cast<std::chrono::milliseconds>(kReaderCatchUpGrace).count());
        }
        alarm = clock->alarm_at(executor, *put_off_until, [watch] { watch->wake_.notify_one(); });
        alarm_at = kNone;
        co_await watch->wake_.notified();
        continue;
      }
      // A reader that caught up ends the put-off: a request still unanswered
      // then had no reply among what arrived. One that does not run is given
      // the whole grace.
      const bool reader_caught_up = put_off_for_reader && watch->catch_up_.caught_up(*put_off_for_reader);
      if (put_off_until && now < *put_off_until && !reader_caught_up) {
        co_await watch->wake_.notified();
        continue;
      }
      // Woken far past the put-off's own end, the host was away again before
      // its reader could take what had come (a host starved in bouts, as a
      // machine short of memory is): that wake is put off as any late wake
      // is, rather than judged at once.
      if (put_off_until && !reader_caught_up && kReplyDeadlinesLateWake.woken_late(*put_off_until, now)) {
        kReplyDeadlinesLateWake.tell_put_off(*put_off_until, now, kReplyDeadlinesTarget,
                                             "the link's reply deadlines that came due");
        put_off_until = kReplyDeadlinesLateWake.put_off_until(now);
        put_off_for_reader.reset();
        alarm = clock->alarm_at(executor, *put_off_until, [watch] { watch->wake_.notify_one(); });
        alarm_at = kNone;
        co_await watch->wake_.notified();
        continue;
      }
      put_off_until.reset();
      put_off_for_reader.reset();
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
                               ResponseMap response_map, std::shared_ptr<const LinkClock> clock,
                               std::function<void()> reader_caught_up)
    : watch_(std::make_shared<ReplyDeadlineWatch>(stream, std::move(reader_caught_up))) {
  task_ = spawn_link_task(stream, executor, ReplyDeadlineSweep::run(std::move(response_map), watch_, std::move(clock)));
}

}  // namespace quillon::link
