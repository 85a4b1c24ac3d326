#pragma once
// The deadlines of a link's waiting requests, kept by one timer per link
// instead of one per request. The deadline sits with the request's entry in
// the response map; one task sleeps until the earliest of them, fails every
// entry that is due, and sleeps again. A request only wakes the task when its
// deadline comes before the one the task sleeps towards, which with one
// timeout for every request is about once per timeout period. The task
// sleeps on the link's clock, so tests move its time by hand. A sweep woken
// late (the host was away: link/late_wake.hpp, `kReplyDeadlinesLateWake`)
// puts what came due off once before it fails anything (again when it wakes
// late once more, at that put-off's end: the host away again before its
// reader ran), and so does a sweep that finds the link holding bytes it
// received and has not read (`ByteStream::holds_unread_arrivals`), by the
// same grace: the reader, not
// run since they came, routes them first. That put-off ends as soon as the
// reader says it has caught up (link/reader_catch_up.hpp): whatever is still
// unanswered once it has routed what had arrived has timed out, at its
// deadline; the grace is then only the bound for a reader that does not run.

#include "link/byte_stream.hpp"
#include "link/late_wake.hpp"
#include "link/link_clock.hpp"
#include "link/reader_catch_up.hpp"
#include "link/response_map.hpp"
#include "support/async/notify.hpp"
#include "support/async/task.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace quillon::link {

// The request side: shareable with requests that outlive the link.
class ReplyDeadlineWatch {
 public:
  using Clock = ResponseMap::Clock;

  // Call after the request's entry, with this deadline, is in the map.
  void watch(Clock::time_point deadline) {
    Clock::rep at = armed_.load();
    while (deadline.time_since_epoch().count() < at) {
      if (armed_.compare_exchange_weak(at, deadline.time_since_epoch().count())) {
        wake_.notify_one();
        return;
      }
    }
  }

  // `also_told`: who else hears that the reader caught up (ReaderCatchUp).
  ReplyDeadlineWatch(const std::shared_ptr<ByteStream>& stream, std::function<void()> also_told)
      : catch_up_(stream, wake_, std::move(also_told)) {}

  // The link's reader tells it when it has caught up with what the link held
  // unread as what came due was put off for it; so does the answer watch of
  // the link's HSM wait on it.
  ReaderCatchUp& catch_up() { return catch_up_; }

 private:
  friend class ReplyDeadlineSweep;
  // The deadline the task sleeps towards; max while it sweeps or has none.
  std::atomic<Clock::rep> armed_{Clock::time_point::max().time_since_epoch().count()};
  support::Notify wake_;
  ReaderCatchUp catch_up_;
};

// Owns the task that expires due entries; dropping it stops the task.
class ReplyDeadlines {
 public:
  ReplyDeadlines(const boost::asio::any_io_executor& executor, const std::shared_ptr<ByteStream>& stream,
                 ResponseMap response_map, std::shared_ptr<const LinkClock> clock,
                 std::function<void()> reader_caught_up = {});

  const std::shared_ptr<ReplyDeadlineWatch>& watch() const { return watch_; }

 private:
  std::shared_ptr<ReplyDeadlineWatch> watch_;
  support::AbortOnDropHandle task_;
};

}  // namespace quillon::link
