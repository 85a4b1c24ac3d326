#pragma once
// The engine's one consumer of log events. Events are formatted on the thread
// that raises them and handed over a bounded queue to one logging thread,
// which writes them to a log file or to standard error; no host thread ever
// waits on the file system, and at most 10 ms on a full queue.

#include "config/logging.hpp"
#include "engine/runtime/configuration_error.hpp"
#include "engine/runtime/log_output.hpp"
#include "engine/runtime/log_queue.hpp"
#include "log/log.hpp"
#include "support/async/signal_blocked_thread.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::engine {

inline constexpr std::size_t kLogQueueCapacity = 1000;
inline constexpr std::chrono::milliseconds kLogSendWait{10};
inline constexpr std::string_view kLogThreadName = "Quillon Logger";

class LogService {
 public:
  struct Settings {
    std::size_t capacity = kLogQueueCapacity;
    Clock clock = [] { return std::chrono::system_clock::now(); };
    // Where the service's own complaints go (standard error in the engine).
    std::function<void(std::string_view)> operator_messages;
    // How a sender waits for room in a full queue (empty: the steady clock).
    FullQueueWait full_queue_wait;
  };

  explicit LogService(Settings settings);
  ~LogService();
  LogService(const LogService&) = delete;
  LogService& operator=(const LogService&) = delete;

  // The level in force: the configured one once set, INFO until then.
  log::Level level_in_force() const noexcept;
  bool enabled(log::Level level) const noexcept { return level >= level_in_force(); }

  // Formats an enabled event into its line and queues it.
  void event(log::Level level, std::string_view target, std::string_view message);
  void send_to_log_thread(std::string line);

  // Fixes level and output from the logging section and starts the logging
  // thread; does nothing while a logging thread runs.
  std::expected<void, InitializeConfigurationError> initialize_logging(
      const std::optional<config::LogDetails>& section);
  // Stops the logging thread after it has written everything queued so far.
  // At exit (support::process_exiting) it waits for no lock a thread stopped
  // inside a log call may hold, nor for room in a full queue beyond the
  // usual wait: false when the logging thread was left running so.
  bool finalize_logging();
  // Finalises and drops what is still queued: the library is going away.
  // False when something was left as it was, at exit.
  bool shut_down();

  // Around a fork: the forking thread holds the set-up lock and the queue, so
  // that no start-up, shut-down or sender is half-way in the child's copy.
  void lock_for_fork();
  void unlock_in_parent();
  // In the child, which has no logging thread: forgets the parent's thread
  // without joining it, drops the parent's queued lines and starts over, so
  // that the child's next start-up starts a logging thread of its own. The
  // level stays as the parent fixed it.
  void reset_in_child();

  std::size_t queued() const { return queue_.size(); }

 private:
  void run(std::unique_ptr<LogOutput> output);

  LogQueue queue_;
  Clock clock_;
  std::function<void(std::string_view)> operator_messages_;
  FullQueueWait full_queue_wait_;
  std::atomic<int> level_{-1};  // unset until the first configuration
  std::mutex initialised_mutex_;
  bool initialised_ = false;
  support::SignalBlockedThread thread_;
};

// The process-wide service behind the log facade. `bootstrap` installs it
// when the library is loaded; the other three act on it.
LogService& process_log_service();
void bootstrap();
std::expected<void, InitializeConfigurationError> initialize_logging(const std::optional<config::LogDetails>& section);
void finalize_logging();
// Removes the service from the facade, stops it and frees it: the library is
// being unloaded and no event may arrive any more. False when a lock that a
// thread stopped inside a log call may hold was taken: then the logging is
// left as it is, thread and all, and the exit ends it.
bool tear_down_logging_for_unload();

}  // namespace quillon::engine
