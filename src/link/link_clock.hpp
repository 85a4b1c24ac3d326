#pragma once
// The time a link's deadlines run on: the steady clock, or a clock a test
// moves by hand so that no test of a deadline waits for real time to pass.
// A deadline is an alarm: one call, on a given executor, once its time has
// come.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillon::link {

class LinkClock {
 public:
  using Clock = std::chrono::steady_clock;

  // Dropping an alarm stops its call. As with a timer, a call that was
  // already handed to its executor still comes: whoever it reaches must
  // check that what it guards is still pending.
  class Alarm {
   public:
    virtual ~Alarm() = default;

   protected:
    Alarm() = default;
  };

  virtual ~LinkClock() = default;
  virtual Clock::time_point now() const = 0;
  // Calls `ring` on `executor` once `at` has come (soon, when it has already).
  virtual std::unique_ptr<Alarm> alarm_at(const boost::asio::any_io_executor& executor, Clock::time_point at,
                                          std::function<void()> ring) const = 0;

  // The point `timeout` from now; none when that lies beyond the clock's
  // range (a wait without deadline). A negative timeout is due at once.
  std::optional<Clock::time_point> after(std::chrono::nanoseconds timeout) const;

 protected:
  LinkClock() = default;
  LinkClock(const LinkClock&) = default;
  LinkClock& operator=(const LinkClock&) = default;
};

// The steady clock, which every link uses unless its settings name another.
const std::shared_ptr<const LinkClock>& steady_link_clock();

}  // namespace quillon::link
