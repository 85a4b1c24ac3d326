#pragma once
// Captures log events for the life of the object so tests can check the
// texts, levels and targets a piece of code emits.

#include "log/log.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillon::testing {

struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(log::Level min_level = log::Level::Trace)
      : sink_(std::make_shared<Sink>(min_level)), previous_(log::set_sink(sink_)) {}
  ~LogCapture() { log::set_sink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->events;
  }

  bool contains(log::Level level, std::string_view message) const {
    auto all = events();
    return std::any_of(all.begin(), all.end(),
                       [&](const CapturedEvent& e) { return e.level == level && e.message == message; });
  }

  std::size_t count(std::string_view message) const {
    auto all = events();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const CapturedEvent& e) { return e.message == message; }));
  }

  // Waits until `message` has been captured `times` times; false when
  // `limit` passed first (a safety net: tests wait for the event).
  bool wait_for_count(std::string_view message, std::size_t times,
                      std::chrono::seconds limit = std::chrono::seconds(60)) const {
    return wait_for_matching([&](std::string_view m) { return m == message; }, times, limit);
  }
  // The same for messages that begin with `prefix`.
  bool wait_for_prefix_count(std::string_view prefix, std::size_t times,
                             std::chrono::seconds limit = std::chrono::seconds(60)) const {
    return wait_for_matching([&](std::string_view m) { return m.starts_with(prefix); }, times, limit);
  }

  void clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->events.clear();
  }

 private:
  template <class Matches>
  bool wait_for_matching(Matches matches, std::size_t times, std::chrono::seconds limit) const {
    std::unique_lock lock(sink_->mutex);
    // Only what came since the last look is read: the writers wait on this
    // lock, and a wait over thousands of lines that read them all at each
    // one would hold the code under test at its pace.
    std::size_t read = 0;
    std::size_t found = 0;
    return sink_->written.wait_for(lock, limit, [&] {
      const auto& events = sink_->events;
      if (read > events.size()) read = found = 0;  // cleared meanwhile
      for (; read < events.size(); ++read) found += matches(events[read].message) ? 1 : 0;
      return found >= times;
    });
  }

  struct Sink final : log::Sink {
    explicit Sink(log::Level min) : min_level(min) {}
    bool enabled(log::Level level, std::string_view) const override { return level >= min_level; }
    void write(const log::Event& e) override {
      {
        std::lock_guard lock(mutex);
        events.push_back({e.level, std::string(e.target), std::string(e.message)});
      }
      written.notify_all();
    }
    log::Level min_level;
    mutable std::mutex mutex;
    mutable std::condition_variable written;
    std::vector<CapturedEvent> events;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<log::Sink> previous_;
};

}  // namespace quillon::testing
