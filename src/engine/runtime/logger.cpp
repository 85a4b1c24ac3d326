/*
 * Carries log events from the threads that raise them to one logging thread, and starts and stops
 * that thread. The facade calls QuillonLogger, which passes events to LogService::event; the line
 * made there goes through queue_ to run, which writes it. initialised_mutex_ covers start-up and
 * shut-down, while level_ is atomic so that checking an event's level needs no such lock. The free
 * functions at the end apply all this to one process-wide service.
 */
#include "engine/runtime/logger.hpp"

#include "engine/base/no_destructor.hpp"
#include "engine/base/stderr_message.hpp"
#include "engine/runtime/abandoned.hpp"
#include "engine/runtime/log_line.hpp"
#include "support/async/process_exit.hpp"
#include "support/cluster_context.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace quillon::engine {
namespace {

constexpr std::string_view kLoggingTarget = "quillon_sdk_common::logging";

log::Level to_log_level(config::LogLevel level) {
  switch (level) {
    case config::LogLevel::Trace: return log::Level::Trace;
    case config::LogLevel::Debug: return log::Level::Debug;
    case config::LogLevel::Info: return log::Level::Info;
    case config::LogLevel::Warn: return log::Level::Warn;
    case config::LogLevel::Error: return log::Level::Error;
  }
  return log::Level::Error;
}

Rotation to_rotation(config::LogInterval interval) {
  switch (interval) {
    case config::LogInterval::Never: return Rotation::Never;
    case config::LogInterval::Hourly: return Rotation::Hourly;
    case config::LogInterval::Daily: return Rotation::Daily;
  }
  return Rotation::Daily;
}

struct SplitLogPath {
  std::optional<std::filesystem::path> parent;
  std::optional<std::string> file_name;
};

// Splits the way path components are read: "." steps and repeated or
// trailing separators do not count, the root has no parent, and ".." names
// no file.
SplitLogPath split_log_path(const std::string& text) {
  bool absolute = !text.empty() && text.front() == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound includes the end of the text, so that the piece after the last separator is read
  // too; an empty piece is dropped below.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    // Only a leading "." of a relative path is kept: ./app.log gives parent "." and file app.log,
    // while logs/./app.log gives logs and app.log.
    bool leading_dot = part == "." && parts.empty() && !absolute && start == 0;
    if (!part.empty() && (part != "." || leading_dot)) parts.push_back(std::move(part));
    start = end + 1;
  }
  if (parts.empty() || (parts.size() == 1 && parts[0] == ".")) return {};
  SplitLogPath split;
  std::string parent = absolute ? "/" : "";
  // /var/log/app.log gives /var/log; a bare app.log gives an empty parent, which still counts as
  // having one.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) parent += '/';
    parent += parts[i];
  }
  split.parent = std::filesystem::path(parent);
  if (parts.back() != ".." && parts.back() != ".") split.file_name = parts.back();
  return split;
}

class QuillonLogger final : public log::Sink {
 public:
  explicit QuillonLogger(LogService& service) : service_(service) {}
  bool enabled(log::Level level, std::string_view) const override { return service_.enabled(level); }
  void write(const log::Event& event) override { service_.event(event.level, event.target, event.message); }

 private:
  LogService& service_;
};

}  // namespace

LogService::LogService(Settings settings)
    : queue_(settings.capacity),
      clock_(std::move(settings.clock)),
      operator_messages_(settings.operator_messages ? std::move(settings.operator_messages)
                                                    : std::function<void(std::string_view)>(write_stderr)),
      full_queue_wait_(settings.full_queue_wait ? std::move(settings.full_queue_wait)
                                                : FullQueueWait(wait_on_steady_clock)) {}

LogService::~LogService() {
  finalize_logging();
}

log::Level LogService::level_in_force() const noexcept {
  int level = level_.load(std::memory_order_acquire);
  return level < 0 ? log::Level::Info : static_cast<log::Level>(level);
}

void LogService::event(log::Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  // Clock, thread number and cluster context are read here because they belong to the raising
  // thread. A time that cannot be formatted leaves its field empty; the line is still sent.
  std::string timestamp = format_timestamp(clock_()).value_or(std::string());
  send_to_log_thread(format_log_line(LogLineFields{
      .timestamp = timestamp,
      .level = level,
      .process_id = static_cast<std::uint64_t>(::getpid()),
      .thread_number = log_thread_number(),
      .target = target,
      .cluster = support::current_cluster_context_ptr(),
      .message = message,
  }));
}

void LogService::send_to_log_thread(std::string line) {
  // At exit a line is dropped rather than waited for: the exiting thread may
  // hold the queue's lock, and standard error may be a pipe nobody reads.
  if (support::process_exiting()) {
    (void)queue_.send_unless_busy(std::move(line));
    return;
  }
  auto refused = queue_.send_within(std::move(line), kLogSendWait, full_queue_wait_);
  // Two layers of optional: the outer holds a value when no place came free, the inner is empty
  // only for the end marker.
  if (refused && *refused) operator_messages_("QuillonLogger is full. Unable to log: " + **refused);
}

std::expected<void, InitializeConfigurationError> LogService::initialize_logging(
    const std::optional<config::LogDetails>& section) {
  // Held until the return, so that of two simultaneous callers the second finds initialised_ set,
  // once the first has succeeded, and starts no second thread.
  std::lock_guard flag(initialised_mutex_);
  if (initialised_) return {};

  log::Level level = log::Level::Error;
  std::unique_ptr<LogOutput> output;
  if (!section) {
    output = make_stderr_output();
  } else if (const auto* term = std::get_if<config::TermLogDetails>(&*section)) {
    level = to_log_level(term->log_level);
    output = make_stderr_output();
  } else {
    const auto& file = std::get<config::FileLogDetails>(*section);
    level = to_log_level(file.log_level);
    std::string path = file.log_file.string();
    SplitLogPath split = split_log_path(path);
    // Both path errors return before level_ is set, so a later call may still choose the level.
    if (!split.parent)
      return std::unexpected(InitializeConfigurationError{InitializeConfigurationError::ParentFilePath{path}});
    if (!split.file_name)
      return std::unexpected(InitializeConfigurationError{InitializeConfigurationError::Filename{path}});
    auto rolling = RollingFileOutput::create(*split.parent, *split.file_name, to_rotation(file.log_interval), clock_,
                                             operator_messages_);
    // A file that cannot be opened does not fail the start-up: logging goes on to standard error
    // at the level configured for the file.
    if (rolling) {
      output = std::move(*rolling);
    } else {
      operator_messages_("Error writing to log file. Falling back to standard error.\n" + rolling.error() + "\n");
      output = make_stderr_output();
    }
  }

  // Only the first configuration sets the level. When the exchange fails, expected_unset receives
  // the level in force: with Info set and Error asked for, Info stays and a warning is queued for
  // the thread started below. Asking for the same level again is silent.
  int expected_unset = -1;
  if (!level_.compare_exchange_strong(expected_unset, static_cast<int>(level), std::memory_order_acq_rel) &&
      expected_unset != static_cast<int>(level)) {
    if (enabled(log::Level::Warn)) {
      event(log::Level::Warn, kLoggingTarget,
            fmt::format("Failed to set log level to {}, as log level was already initialized to {}",
                        log::level_name(level), log::level_name(static_cast<log::Level>(expected_unset))));
    }
  }

  thread_ = support::SignalBlockedThread(std::string(kLogThreadName),
                                         [this, out = std::move(output)]() mutable { run(std::move(out)); });
  initialised_ = true;
  return {};
}

void LogService::run(std::unique_ptr<LogOutput> output) {
  for (;;) {
    // Messages come out in the order they went in, so the end marker follows the lines queued
    // before it. A failed write is reported and the loop goes on.
    LogMessage message = queue_.receive();
    if (!message) break;
    if (auto written = output->write(*message); !written) {
      operator_messages_(fmt::format("Error occurred while writing log message to appender: {}\n", written.error()));
    }
  }
  if (auto flushed = output->flush(); !flushed) {
    operator_messages_(fmt::format("Error flushing file appender: {}\n", flushed.error()));
  }
}

bool LogService::finalize_logging() {
  const bool exiting = support::process_exiting();
  std::unique_lock flag(initialised_mutex_, std::defer_lock);
  if (!exiting) {
    flag.lock();
  } else if (!flag.try_lock()) {
    return false;
  }
  if (!initialised_) return true;
  if (!exiting) {
    // run frees places and never takes initialised_mutex_ itself, so waiting here with that lock
    // held can end.
    queue_.send(std::nullopt);
  } else if (!queue_.send_unless_busy(std::nullopt, kLogSendWait)) {
    return false;
  }
  // Joined rather than left to run out: the thread's code belongs to this
  // library, which the host may unload right after.
  if (thread_.joinable()) thread_.join();
  // The level and the queue stay: lines sent after the end marker wait there for a thread that a
  // later initialize_logging starts.
  initialised_ = false;
  return true;
}

void LogService::lock_for_fork() {
  // The same order as in start-up and shut-down, which reach the queue with this lock held; the
  // reverse could deadlock with them.
  initialised_mutex_.lock();
  queue_.lock_for_fork();
}

void LogService::unlock_in_parent() {
  queue_.unlock_in_parent();
  initialised_mutex_.unlock();
}

void LogService::reset_in_child() {
  queue_.reset_in_child();
  // The handle names a thread of the parent: joined it would never end, and
  // destroyed while joinable it would end the process.
  if (thread_.joinable()) abandon_in_child(std::move(thread_));
  initialised_ = false;
  // Held by this thread since the fork's start.
  initialised_mutex_.unlock();
}

bool LogService::shut_down() {
  // The queue is cleared only once the thread has stopped, so lines queued before the end marker
  // reach the output first.
  return finalize_logging() && queue_.clear();
}

namespace {

// sink keeps a reference to service, so service is declared first and destroyed last.
struct ProcessLogging {
  LogService service{LogService::Settings{}};
  QuillonLogger sink{service};
};

NoDestructor<ProcessLogging>& process_logging_storage() {
  static NoDestructor<ProcessLogging> logging;
  return logging;
}

ProcessLogging& process_logging() {
  return *process_logging_storage();
}

}  // namespace

LogService& process_log_service() {
  return process_logging().service;
}

void bootstrap() {
  // The facade holds a shared reference; the logger itself lives for the
  // whole process, so the reference owns nothing.
  log::set_sink(std::shared_ptr<log::Sink>(&process_logging().sink, [](log::Sink*) {}));
  log::set_floor(process_logging().sink, process_log_service().level_in_force());
}

std::expected<void, InitializeConfigurationError> initialize_logging(const std::optional<config::LogDetails>& section) {
  auto initialised = process_log_service().initialize_logging(section);
  // The level is fixed once; below it the facade need not ask the logger.
  log::set_floor(process_logging().sink, process_log_service().level_in_force());
  return initialised;
}

void finalize_logging() {
  process_log_service().finalize_logging();
}

bool tear_down_logging_for_unload() {
  // The sink goes first so that the facade brings no new events, then the thread stops; only after
  // both may the storage that thread uses be freed.
  if (!log::remove_sink() || !process_log_service().shut_down()) return false;
  process_logging_storage().destroy();
  return true;
}

}  // namespace quillon::engine
