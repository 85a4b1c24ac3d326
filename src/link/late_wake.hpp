#pragma once
// A host that was away, as a deadline keeper sees it. A task that sleeps
// towards a deadline and wakes far past it was not run meanwhile: the
// process was stopped (SIGSTOP, a paused machine, a debugger) or starved of
// processor time. The replies that came while it was away sit unread in the
// links, and the time that passed was the host's, not an HSM's. So such a
// wake judges nothing yet: it puts what came due off once, by a grace, for
// the readers to take what has arrived, and what is still unanswered then is
// judged as it would have been. Each put-off is told once at DEBUG (not per
// request).
//
// The rule is written here once; each keeper gives it the figures that fit
// what it judges, named here so that whoever changes one sees the other:
//
// - A link's reply deadlines (`kReplyDeadlinesLateWake`, reply_deadlines.hpp):
//   woken more than 500 ms late, put off by 200 ms. The limits a link judges
//   are seconds (a request's 20 s, a keep-alive's reply limit of 2 s), while a
//   running host, even a loaded one, wakes a timer within tens of
//   milliseconds: 500 ms late is no scheduling delay, and a quarter of the
//   shortest limit. 200 ms lets a resumed host's reader take what already
//   sits in its socket (no round trip to the HSM: the bytes are there), with
//   room for a host still short of processor time, and adds little to a
//   request that truly went unanswered, which the late wake had already held
//   past its limit.
// - A signature's answer wait (provider/answer_watch.hpp): woken later than
//   the answer wait's ceiling, put off by its floor. The same rule on the
//   figures of the wait it judges, not the link's: past the ceiling the host
//   was away longer than any signature may wait for its HSM, and the floor,
//   the shortest wait a healthy HSM is given, is as long as a signature's
//   answer may take to be read. They stay the answer wait's own, so that the
//   watch's put-off follows when its wait's bounds change.

#include "link/link_clock.hpp"

#include <chrono>
#include <string_view>

namespace quillon::link {

class LateWake {
 public:
  using Clock = LinkClock::Clock;

  constexpr LateWake(std::chrono::nanoseconds threshold, std::chrono::nanoseconds grace)
      : threshold_(threshold), grace_(grace) {}

  // Woken later than this past its alarm, the keeper takes the host for
  // having been away.
  constexpr std::chrono::nanoseconds threshold() const { return threshold_; }
  // What came due then is put off by this, once.
  constexpr std::chrono::nanoseconds grace() const { return grace_; }

  // Whether a keeper whose alarm was for `alarm_at` and that runs at `now`
  // was woken late.
  bool woken_late(Clock::time_point alarm_at, Clock::time_point now) const { return now - alarm_at > threshold_; }

  // When what came due at a late wake at `now` is judged instead.
  Clock::time_point put_off_until(Clock::time_point now) const { return now + grace_; }
  // The put-off's one line, at DEBUG under `target`, naming `what` was put
  // off; told outside any lock the keeper holds.
  void tell_put_off(Clock::time_point alarm_at, Clock::time_point now, std::string_view target,
                    std::string_view what) const;

 private:
  std::chrono::nanoseconds threshold_;
  std::chrono::nanoseconds grace_;
};

inline constexpr LateWake kReplyDeadlinesLateWake{std::chrono::milliseconds(500), std::chrono::milliseconds(200)};

}  // namespace quillon::link
