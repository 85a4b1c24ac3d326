#include "log/log.hpp"

#include <atomic>
#include <mutex>

namespace quillon::log {
namespace {

std::atomic<std::shared_ptr<Sink>>& current_sink() {
  // Never destroyed: code that runs after static destructors (a library's
  // unload hook at exit, another library's exit handler) may still log.
  static auto* sink = new std::atomic<std::shared_ptr<Sink>>();
  return *sink;
}

// Changes of the sink and of its floor are rare and made together, under
// one lock; the floor is read without it.
std::mutex& installing() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::atomic<int>& floor_level() {
  static std::atomic<int> level{static_cast<int>(Level::Trace)};
  return level;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "UNKNOWN";
}

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  const std::scoped_lock lock(installing());
  floor_level().store(static_cast<int>(Level::Trace), std::memory_order_relaxed);
  return current_sink().exchange(std::move(sink));
}

void set_floor(const Sink& sink, Level level) {
  const std::scoped_lock lock(installing());
  if (current_sink().load().get() == &sink) floor_level().store(static_cast<int>(level), std::memory_order_relaxed);
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) < floor_level().load(std::memory_order_relaxed)) return false;
  auto sink = current_sink().load();
  return sink && sink->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message) {
  if (auto sink = current_sink().load()) {
    sink->write(Event{level, target, message});
  }
}

}  // namespace quillon::log
