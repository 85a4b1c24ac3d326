/*
 * Turns a timeout into a point on the clock with `after`, and has `alarm_at` start a timer for
 * such a point that runs only as long as the caller keeps the returned alarm.
 */
#include "link/link_clock.hpp"

#include <boost/asio/steady_timer.hpp>

namespace quillon::link {

namespace {

class SteadyAlarm final : public LinkClock::Alarm {
 public:
  SteadyAlarm(const boost::asio::any_io_executor& executor, LinkClock::Clock::time_point at, std::function<void()> ring)
      : timer_(executor, at) {
    // A cancelled wait completes with an error, which skips `ring`. The handler owns `ring` and
    // uses nothing of the alarm, which may be gone when it runs.
    timer_.async_wait([ring = std::move(ring)](const boost::system::error_code& error) {
      if (!error) ring();
    });
  }

 private:
  // Destroying the timer cancels its wait.
  boost::asio::steady_timer timer_;
};

class SteadyLinkClock final : public LinkClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  std::unique_ptr<Alarm> alarm_at(const boost::asio::any_io_executor& executor, Clock::time_point at,
                                  std::function<void()> ring) const override {
    return std::make_unique<SteadyAlarm>(executor, at, std::move(ring));
  }
};

}  // namespace

std::optional<LinkClock::Clock::time_point> LinkClock::after(std::chrono::nanoseconds timeout) const {
  // Read once, so the range check and the sum use the same instant.
  const Clock::time_point start = now();
  if (timeout < std::chrono::nanoseconds::zero()) return start;
  // Compared before adding, since the sum itself could overflow. With 10 s left in the range, a
  // timeout of 10 s gives the clock's maximum, 11 s gives none.
  if (timeout > std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - start)) {
    return std::nullopt;
  }
  return start + std::chrono::duration_cast<Clock::duration>(timeout);
}

const std::shared_ptr<const LinkClock>& steady_link_clock() {
  // Never destroyed: links that end during the host's exit may still ask it.
  static const auto* clock = new std::shared_ptr<const LinkClock>(std::make_shared<SteadyLinkClock>());
  return *clock;
}

}  // namespace quillon::link
