/*
 * Turns packets into text lines and appends them to an open file. Trace::open creates the object,
 * record stamps the bytes with the current UTC time and writes them, and format_trace_line does
 * the formatting without touching the file. Several threads may call record on one Trace, since a
 * mutex guards the write.
 */
#include "simulator/trace.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace quillon::simulator {

namespace {
std::string_view direction_name(Direction direction) {
  switch (direction) {
    case Direction::Received: return "recv";
    case Direction::Sent: return "send";
    case Direction::ReceivedInner: return "recv-inner";
    case Direction::SentInner: return "send-inner";
  }
  return "";
}
}  // namespace

std::unique_ptr<Trace> Trace::open(const std::filesystem::path& file, std::string& error) {
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (f == nullptr) {
    error = fmt::format("cannot open trace file {}: {}", file.string(), std::strerror(errno));
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot call it.
  return std::unique_ptr<Trace>(new Trace(f));
}

std::string format_trace_line(std::chrono::system_clock::time_point when, Direction direction, std::size_t hsm,
                              std::span<const std::uint8_t> bytes) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1'000'000);
  // A count of 1700000000000123 microseconds gives 1700000000 seconds and 123 micros, printed as
  // .000123.
  const auto micros = since_epoch.count() % 1'000'000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::string line =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z hsm={} {} ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros, hsm, direction_name(direction));
  line.reserve(line.size() + 2 * bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    line.push_back(kDigits[b >> 4]);
    line.push_back(kDigits[b & 0x0F]);
  }
  return line;
}

void Trace::record(Direction direction, std::size_t hsm, std::span<const std::uint8_t> bytes) {
  std::string line = format_trace_line(std::chrono::system_clock::now(), direction, hsm, bytes);
  line.push_back('\n');
  // The time is taken before the lock, so lines of concurrent callers can land slightly out of
  // time order, but never interleaved. The flush after the write lets a reader see the line at
  // once.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_.get());
  std::fflush(file_.get());
}

}  // namespace quillon::simulator
