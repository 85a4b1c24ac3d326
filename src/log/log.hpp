#pragma once
// The one logging facade of the system: an event is a level, a target (the
// module path that emitted it) and a message. Where the events go is decided
// by whoever installs a sink: the engine's logging thread, a test capture, or
// nothing at all (events are then dropped cheaply).

#include <fmt/core.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace quillon::log {

enum class Level { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);  // "TRACE" … "ERROR"

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Cheap pre-check so that disabled events are never formatted.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
};

// Installs the process-wide sink (nullptr removes it) and returns the one it
// replaced. Safe to call while other threads log. A new sink is asked about
// every level until it sets a floor.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

// Events below `level` are refused without asking the sink, which saves the
// hot paths' many disabled trace and debug lines a trip to the shared sink.
// Only the installed sink may raise it, when its own level is fixed; it does
// nothing when `sink` is not the one installed.
void set_floor(const Sink& sink, Level level);

// From the process's exit on (the engine's exit handler tells it) nothing
// here waits for the sink's lock: the exiting thread may hold it, stopped
// inside a log call by the signal whose handler exits. An event that finds
// the lock taken is dropped, and so is a change of the floor. Never undone.
void note_process_exit() noexcept;

// Removes the installed sink, as set_sink(nullptr) does; from the process's
// exit on only when its lock is free. False: the sink stays installed, and
// in use.
bool remove_sink() noexcept;

// For a process that forks: the forking thread holds the sink's lock across
// the fork (from a fork handler), so that the child never inherits it held by
// a thread the child does not have. Released in the parent and in the child.
void lock_sink_for_fork();
void unlock_sink_after_fork();

namespace detail {
// The floor as a number; above Level::Error while no sink is installed.
// Constant-initialised and trivially destroyed, so it may be read at any time.
extern std::atomic<int> g_floor;
// The installed sink's own answer, for events the floor lets through.
bool sink_enabled(Level level, std::string_view target);
}  // namespace detail

// An event the floor refuses costs one relaxed load where it is written: no
// call, no lock, no reference count.
inline bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) < detail::g_floor.load(std::memory_order_relaxed)) return false;
  return detail::sink_enabled(level, target);
}
void emit(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  emit(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Trace, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Debug, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Info, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Warn, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Error, target, f, std::forward<Args>(a)...);
}

}  // namespace quillon::log
