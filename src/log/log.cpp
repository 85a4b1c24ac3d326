#include "log/log.hpp"

#include <atomic>

namespace quillon::log {
namespace {

std::atomic<std::shared_ptr<Sink>>& current_sink() {
  // Never destroyed: code that runs after static destructors (a library's
  // unload hook at exit, another library's exit handler) may still log.
  static auto* sink = new std::atomic<std::shared_ptr<Sink>>();
  return *sink;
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
  return current_sink().exchange(std::move(sink));
}

bool enabled(Level level, std::string_view target) {
  auto sink = current_sink().load();
  return sink && sink->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message) {
  if (auto sink = current_sink().load()) {
    sink->write(Event{level, target, message});
  }
}

}  // namespace quillon::log
