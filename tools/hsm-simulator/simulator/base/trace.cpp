#include "simulator/base/trace.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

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

std::unique_ptr<Trace> Trace::open(const std::vector<std::filesystem::path>& files, std::string& error) {
  std::vector<File> opened;
  for (const auto& file : files) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) {
      error = fmt::format("cannot open trace file {}: {}", file.string(), std::strerror(errno));
      return nullptr;
    }
    opened.emplace_back(f);
  }
  return std::unique_ptr<Trace>(new Trace(std::move(opened)));
}

std::string format_trace_line(std::chrono::system_clock::time_point when, Direction direction, std::size_t hsm,
                              std::size_t link, std::span<const std::uint8_t> bytes) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1'000'000);
  const auto micros = since_epoch.count() % 1'000'000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::string line =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z hsm={} link={} {} ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros, hsm, link, direction_name(direction));
  line.reserve(line.size() + 2 * bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    line.push_back(kDigits[b >> 4]);
    line.push_back(kDigits[b & 0x0F]);
  }
  return line;
}

void Trace::record(Direction direction, std::size_t hsm, std::size_t link, std::span<const std::uint8_t> bytes) {
  // The time is taken under the lock, so times never step back in a file.
  std::lock_guard lock(mutex_);
  std::string line = format_trace_line(std::chrono::system_clock::now(), direction, hsm, link, bytes);
  line.push_back('\n');
  for (const auto& file : files_) {
    std::fwrite(line.data(), 1, line.size(), file.get());
    std::fflush(file.get());
  }
}

}  // namespace quillon::simulator
