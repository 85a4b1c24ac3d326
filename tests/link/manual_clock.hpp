#pragma once
// A link clock that moves only when the test says so: deadlines end when the
// test advances the time past them, never because a loaded machine was slow.

#include "link/link_clock.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace quillon::testing {

class ManualClock final : public link::LinkClock {
 public:
  ManualClock() : state_(std::make_shared<State>()) {}

  Clock::time_point now() const override {
    std::lock_guard lock(state_->mutex);
    return state_->now;
  }

  std::unique_ptr<Alarm> alarm_at(const boost::asio::any_io_executor& executor, Clock::time_point at,
                                  std::function<void()> ring) const override {
    std::unique_lock lock(state_->mutex);
    const std::uint64_t id = ++state_->last_id;
    if (at <= state_->now) {
      lock.unlock();
      boost::asio::post(executor, std::move(ring));
    } else {
      state_->pending.emplace(id, Pending{at, executor, std::move(ring)});
      lock.unlock();
      state_->changed.notify_all();
    }
    return std::make_unique<ManualAlarm>(state_, id);
  }

  // Moves the time on and rings every alarm that has come due, each on its
  // executor (so not before the caller's current step on it ends).
  void advance(Clock::duration by) {
    std::map<std::uint64_t, Pending> due;
    {
      std::lock_guard lock(state_->mutex);
      state_->now += by;
      for (auto it = state_->pending.begin(); it != state_->pending.end();) {
        if (it->second.at <= state_->now) {
          due.insert(state_->pending.extract(it++));
        } else {
          ++it;
        }
      }
    }
    for (auto& [id, alarm] : due) boost::asio::post(alarm.executor, std::move(alarm.ring));
  }

  // Waits until an alarm due at or before `by` is set; false when `limit`
  // passed first.
  bool wait_for_alarm_due_by(Clock::time_point by, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] {
      for (const auto& entry : state_->pending) {
        if (entry.second.at <= by) return true;
      }
      return false;
    });
  }

  // Alarms set and neither rung nor dropped.
  std::size_t pending_alarms() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size();
  }

 private:
  struct Pending {
    Clock::time_point at;
    boost::asio::any_io_executor executor;
    std::function<void()> ring;
  };
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    // Far from the clock's ends, so that no deadline arithmetic overflows.
    Clock::time_point now = Clock::time_point(std::chrono::hours(24 * 365));
    std::uint64_t last_id = 0;
    std::map<std::uint64_t, Pending> pending;
  };
  class ManualAlarm final : public Alarm {
   public:
    ManualAlarm(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    ~ManualAlarm() override {
      std::function<void()> dropped;
      std::lock_guard lock(state_->mutex);
      if (auto it = state_->pending.find(id_); it != state_->pending.end()) {
        dropped = std::move(it->second.ring);
        state_->pending.erase(it);
      }
    }

   private:
    std::shared_ptr<State> state_;
    std::uint64_t id_;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillon::testing
