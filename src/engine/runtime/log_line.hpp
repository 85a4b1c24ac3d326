#pragma once
// One log line: time stamp, level, process, thread, target, cluster and
// message, in the fixed layout operators grep for.

#include "log/log.hpp"
#include "support/cluster_context.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::engine {

// RFC 3339 in UTC with the milliseconds (rounded, half away from zero) and
// their trailing zeros dropped: 2024-03-05T07:08:09Z, 2024-03-05T07:08:09.12Z.
// No value when the time lies outside the calendar's range.
std::optional<std::string> format_timestamp(std::chrono::system_clock::time_point time);

// A small number per thread, given out in the order threads first log.
std::uint64_t log_thread_number() noexcept;

struct LogLineFields {
  std::string_view timestamp;
  log::Level level;
  std::uint64_t process_id;
  std::uint64_t thread_number;
  std::string_view target;
  // The context of the task that raised the event, if any.
  const support::ClusterContext* cluster;
  std::string_view message;
};

std::string format_log_line(const LogLineFields& fields);

}  // namespace quillon::engine
