/*
 * Writes the log line of a late wake, with its times in whole milliseconds.
 */
#include "link/late_wake.hpp"

#include "log/log.hpp"

#include <cstdint>

namespace quillon::link {

namespace {
// The cast truncates: 500.9 ms is told as 500.
std::int64_t late_wake_milliseconds(std::chrono::nanoseconds span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}
}  // namespace

// Only logs: it neither checks the threshold nor moves a deadline.
void LateWake::tell_put_off(Clock::time_point alarm_at, Clock::time_point now, std::string_view target,
                            std::string_view what) const {
  log::debug(target,
             "Woken {} ms past its alarm, the host was away (stopped or starved): {} put off {} ms for the replies "
             "that came meanwhile",
             late_wake_milliseconds(now - alarm_at), what, late_wake_milliseconds(grace_));
}

}  // namespace quillon::link
