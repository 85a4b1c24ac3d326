/*
 * Implements sleeps on real timers and on a hand-driven clock. The real path fixes a deadline on
 * the steady clock and waits on an asio timer. The manual path shares one State between the clock,
 * its time sources and its sleeps: a sleep registers a Sleeper when it is first awaited, and
 * advance moves the time and notifies the sleepers that are due. The mutex in State guards both
 * the time and the list.
 */
#include "sdk/runtime/sleep.hpp"

#include "support/async/asio_alias.hpp"
#include "support/async/notify.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace quillon::sdk {

namespace {

asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

Sleep RuntimeSleep::sleep(Duration duration) const {
  // The deadline is computed here because the coroutine body does not run until it is awaited. A 5
  // s sleep first awaited after 2 s therefore waits 3 s more.
  return Sleep(sleep_until(std::chrono::steady_clock::now() + duration.to_chrono()));
}

SharedTimeSource SharedTimeSource::default_source() {
  return SharedTimeSource(std::make_shared<const SystemTimeSource>());
}

std::optional<SharedAsyncSleep> default_async_sleep() {
  return SharedAsyncSleep(std::make_shared<const RuntimeSleep>());
}

// --- ManualClock -----------------------------------------------------------

struct ManualClock::State {
  struct Sleeper {
    SystemTime deadline;
    support::Notify done;  // keeps the wake-up when it comes before the wait
  };

  mutable std::mutex mutex;
  std::condition_variable changed;
  SystemTime now;
  std::vector<std::shared_ptr<Sleeper>> sleepers;

  // Under the lock: ends the sleepers whose deadline is reached.
  void fire_due() {
    // Moves sleepers that must still wait to the front, in their order, and the due ones to the
    // back. A deadline equal to now is due: at time 10, deadlines 5 and 10 end and 15 stays.
    auto due =
        std::stable_partition(sleepers.begin(), sleepers.end(), [&](const auto& s) { return s->deadline > now; });
    for (auto it = due; it != sleepers.end(); ++it) (*it)->done.notify_one();
    sleepers.erase(due, sleepers.end());
  }
};

namespace {

class ManualTime final : public TimeSource {
 public:
  explicit ManualTime(std::shared_ptr<void> keep, const std::mutex& m, const SystemTime& t)
      : keep_(std::move(keep)), m_(m), t_(t) {}
  void debug(Formatter& f) const override { f.write("ManualTimeSource"); }
  SystemTime now() const override {
    std::lock_guard lock(const_cast<std::mutex&>(m_));
    return t_;
  }

 private:
  // Owns the State that m_ and t_ refer into, so a time source stays usable after its ManualClock
  // is gone.
  std::shared_ptr<void> keep_;
  const std::mutex& m_;
  const SystemTime& t_;
};

}  // namespace

class ManualSleepImpl final : public AsyncSleep {
 public:
  explicit ManualSleepImpl(std::shared_ptr<ManualClock::State> state) : state_(std::move(state)) {}
  void debug(Formatter& f) const override { f.write("ManualSleep"); }
  Sleep sleep(Duration duration) const override {
    SystemTime deadline;
    {
      std::lock_guard lock(state_->mutex);
      // Fixed at the call, so an advance between making and awaiting the sleep counts towards it.
      deadline = state_->now + std::chrono::duration_cast<SystemTime::duration>(duration.to_chrono());
    }
    return Sleep(wait(state_, deadline));
  }

 private:
  static asio::awaitable<void> wait(std::shared_ptr<ManualClock::State> state, SystemTime deadline) {
    auto sleeper = std::make_shared<ManualClock::State::Sleeper>(ManualClock::State::Sleeper{deadline, {}});
    {
      std::lock_guard lock(state->mutex);
      // Check and registration share one lock, so no advance can fall between them and miss this
      // sleeper.
      if (state->now >= deadline) co_return;
      state->sleepers.push_back(sleeper);
      state->changed.notify_all();
    }
    // A cancelled wait leaves the clock's list at once.
    struct Deregister {
      ManualClock::State& state;
      const std::shared_ptr<ManualClock::State::Sleeper>& sleeper;
      // Runs on normal completion as well, where fire_due has already removed the entry and the
      // erase finds nothing.
      ~Deregister() {
        std::lock_guard lock(state.mutex);
        std::erase(state.sleepers, sleeper);
      }
    } deregister{*state, sleeper};
    co_await sleeper->done.notified();
  }
  std::shared_ptr<ManualClock::State> state_;
};

ManualClock::ManualClock(SystemTime start) : state_(std::make_shared<State>()) {
  state_->now = start;
}

SharedTimeSource ManualClock::time_source() const {
  return SharedTimeSource(std::make_shared<const ManualTime>(state_, state_->mutex, state_->now));
}

SharedAsyncSleep ManualClock::sleep_impl() const {
  return SharedAsyncSleep(std::make_shared<const ManualSleepImpl>(state_));
}

SystemTime ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

void ManualClock::advance(Duration by) const {
  std::lock_guard lock(state_->mutex);
  state_->now += std::chrono::duration_cast<SystemTime::duration>(by.to_chrono());
  state_->fire_due();
}

std::size_t ManualClock::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

bool ManualClock::wait_for_sleepers(std::size_t count) const {
  std::unique_lock lock(state_->mutex);
  // Only registrations notify, since a removal cannot raise the count. The minute is real time,
  // and the sleeping tasks need another thread to run on while this one blocks.
  return state_->changed.wait_for(lock, std::chrono::minutes(1), [&] { return state_->sleepers.size() >= count; });
}

}  // namespace quillon::sdk
