#pragma once
// Every wait and every reading of the time goes through these handles, so a
// client can be given another timer or a fixed clock. `ManualClock` is such
// a clock for tests: its time moves only when the test advances it, and the
// sleeps it hands out end when their deadline is reached.

#include "sdk/types/duration.hpp"
#include "sdk/types/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quillon::sdk {

using SystemTime = std::chrono::system_clock::time_point;

// A wait that is over when its awaitable completes; it starts counting when
// it is made, not when it is first awaited. Dropping it cancels the wait.
class Sleep {
 public:
  explicit Sleep(boost::asio::awaitable<void> wait) : wait_(std::move(wait)) {}
  boost::asio::awaitable<void> into_awaitable() && { return std::move(wait_); }

 private:
  boost::asio::awaitable<void> wait_;
};

class AsyncSleep {
 public:
  virtual ~AsyncSleep() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual Sleep sleep(Duration duration) const = 0;
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual SystemTime now() const = 0;
};

class SharedAsyncSleep {
 public:
  explicit SharedAsyncSleep(std::shared_ptr<const AsyncSleep> inner) : inner_(std::move(inner)) {}
  Sleep sleep(Duration duration) const { return inner_->sleep(duration); }
  void debug(Formatter& f) const { inner_->debug(f); }
  const AsyncSleep* get() const noexcept { return inner_.get(); }

 private:
  std::shared_ptr<const AsyncSleep> inner_;
};

class SharedTimeSource {
 public:
  explicit SharedTimeSource(std::shared_ptr<const TimeSource> inner) : inner_(std::move(inner)) {}
  // The system's wall clock.
  static SharedTimeSource default_source();
  SystemTime now() const { return inner_->now(); }
  void debug(Formatter& f) const {
    struct Inner {
      const TimeSource& s;
      void debug(Formatter& g) const { s.debug(g); }
    };
    f.debug_tuple("SharedTimeSource").field(Inner{*inner_}).finish();
  }

 private:
  std::shared_ptr<const TimeSource> inner_;
};

// Timers of the task's own executor, deadlines on the monotonic clock.
class RuntimeSleep final : public AsyncSleep {
 public:
  void debug(Formatter& f) const override { f.write("RuntimeSleep"); }
  Sleep sleep(Duration duration) const override;
};

class SystemTimeSource final : public TimeSource {
 public:
  void debug(Formatter& f) const override { f.write("SystemTimeSource"); }
  SystemTime now() const override { return std::chrono::system_clock::now(); }
};

// Always a value.
std::optional<SharedAsyncSleep> default_async_sleep();

class TimedOutError final : public Error {
 public:
  void display(Formatter& f) const override { f.write("timed out"); }
  void debug(Formatter& f) const override { f.write("TimedOutError"); }
};

// A clock for tests: time and sleeps under the test's control.
class ManualClock {
 public:
  explicit ManualClock(SystemTime start = SystemTime(std::chrono::seconds(1'700'000'000)));

  SharedTimeSource time_source() const;
  SharedAsyncSleep sleep_impl() const;
  SystemTime now() const;
  // Moves time on and ends every sleep whose deadline is reached.
  void advance(Duration by) const;
  // The number of sleeps waiting now.
  std::size_t waiting() const;
  // Blocks the calling (test) thread until at least `count` sleeps wait;
  // false when a minute passed first (a safety net only).
  bool wait_for_sleepers(std::size_t count) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillon::sdk
