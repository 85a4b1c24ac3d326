/*
 * Builds the text of a log line from values its caller has gathered. format_timestamp gives the
 * time its UTC text or refuses it, log_thread_number numbers the calling thread, and
 * format_log_line joins the finished fields into one newline-ended line.
 */
#include "engine/runtime/log_line.hpp"

#include "error/inner_error.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <ctime>

namespace quillon::engine {

std::optional<std::string> format_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto since_epoch = duration_cast<duration<double, std::milli>>(time.time_since_epoch()).count();
  double rounded = std::round(since_epoch);
  // Below 9.0e15 a double holds each whole millisecond exactly, so the cast to an integer loses
  // nothing.
  if (!std::isfinite(rounded) || std::abs(rounded) > 9.0e15) return std::nullopt;
  auto total_ms = static_cast<long long>(rounded);
  long long seconds = total_ms / 1000;
  long long millis = total_ms % 1000;
  // Division truncates toward zero, so times before 1970 borrow a second: -1 ms becomes second -1
  // plus 999 ms, 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return std::nullopt;
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (millis != 0) {
    // Padding comes before trimming: 5 gives 005 and 120 gives 12. A nonzero value keeps a digit,
    // so the loop ends.
    std::string fraction = fmt::format("{:03}", millis);
    while (fraction.back() == '0') fraction.pop_back();
    text += '.';
    text += fraction;
  }
  text += 'Z';
  return text;
}

std::uint64_t log_thread_number() noexcept {
  static std::atomic<std::uint64_t> next{1};
  thread_local std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

std::string format_log_line(const LogLineFields& f) {
  std::string cluster_id;
  std::string cluster_name;
  // A context without a name leaves both fields empty: the id alone names
  // nothing an operator can look up.
  if (f.cluster != nullptr && f.cluster->cluster_name) {
    cluster_id = fmt::format("{}", f.cluster->id);
    cluster_name = core::debug_quote(*f.cluster->cluster_name);
  }
  return fmt::format("{} {:<5} [{}] ThreadId({}) [{}][{}][{}] {}\n", f.timestamp, log::level_name(f.level),
                     f.process_id, f.thread_number, f.target, cluster_id, cluster_name, f.message);
}

}  // namespace quillon::engine
