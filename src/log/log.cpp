#include "log/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace quillon::log {
namespace {
// Above every level: nothing is asked for while no sink is installed.
constexpr int kNoSink = static_cast<int>(Level::Error) + 1;
}  // namespace

namespace detail {
constinit std::atomic<int> g_floor{kNoSink};
}  // namespace detail

namespace {

// The installed sink, behind a lock held only to copy or swap the pointer.
// (libstdc++ 12's std::atomic<std::shared_ptr> ends a load with a relaxed
// unlock, so a load and a later exchange are not ordered for the memory
// model, and ThreadSanitizer rightly reports it.) Changes of the sink and of
// its floor are rare and made together under the same lock; the floor is
// read without it, so an event below it (every event while no sink is
// installed) costs one atomic load and never touches the lock or the sink's
// reference count.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<Sink> sink;
};

Installed& installed() {
  // Never destroyed: code that runs after static destructors (a library's
  // unload hook at exit, another library's exit handler) may still log.
  static auto* state = new Installed();
  return *state;
}

constinit std::atomic<bool> g_exiting{false};

// The sink's lock, taken only when free once the process exits.
std::unique_lock<std::mutex> lock_installed(Installed& state) {
  if (g_exiting.load(std::memory_order_acquire)) return std::unique_lock(state.mutex, std::try_to_lock);
  return std::unique_lock(state.mutex);
}

// Nothing while none is installed, or at exit while the lock is taken.
std::shared_ptr<Sink> current_sink() {
  Installed& state = installed();
  const auto lock = lock_installed(state);
  if (!lock) return nullptr;
  return state.sink;
}

std::atomic<int>& floor_level() {
  return detail::g_floor;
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
  Installed& state = installed();
  const std::scoped_lock lock(state.mutex);
  floor_level().store(sink ? static_cast<int>(Level::Trace) : kNoSink, std::memory_order_relaxed);
  state.sink.swap(sink);
  // The old sink is released by the caller, outside the lock: its
  // destructor may log.
  return sink;
}

void set_floor(const Sink& sink, Level level) {
  Installed& state = installed();
  const auto lock = lock_installed(state);
  if (lock && state.sink.get() == &sink) floor_level().store(static_cast<int>(level), std::memory_order_relaxed);
}

void note_process_exit() noexcept {
  g_exiting.store(true, std::memory_order_release);
}

bool remove_sink() noexcept {
  Installed& state = installed();
  // Released after the lock: its destructor may log.
  std::shared_ptr<Sink> removed;
  const auto lock = lock_installed(state);
  if (!lock) return false;
  floor_level().store(kNoSink, std::memory_order_relaxed);
  removed.swap(state.sink);
  return true;
}

void lock_sink_for_fork() {
  installed().mutex.lock();
}

void unlock_sink_after_fork() {
  installed().mutex.unlock();
}

bool detail::sink_enabled(Level level, std::string_view target) {
  auto sink = current_sink();
  return sink && sink->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message) {
  if (auto sink = current_sink()) {
    sink->write(Event{level, target, message});
  }
}

}  // namespace quillon::log
