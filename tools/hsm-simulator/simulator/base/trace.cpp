/*
 * Writes each packet as one text line to every trace file. `open` gets the files without touching
 * old contents, `begin` then empties them and takes them over, and `record` appends lines under
 * the mutex. Until `begin` runs, destroying the trace also removes the files that `open` created.
 */
#include "simulator/base/trace.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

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
  std::unique_ptr<Trace> trace(new Trace());
  for (const auto& file : files) {
    // Without O_TRUNC: the file may be another simulator's trace, still
    // written, and this start may yet be refused.
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // O_EXCL makes this fail if another process created the file since the first attempt, so
      // `made_` lists only files created here and the destructor removes no one else's.
      fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) trace->made_.push_back(file);
    }
    // On a descriptor already open, mode "w" does not truncate, so old contents last until
    // `begin`.
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
      error = fmt::format("cannot open trace file {}: {}", file.string(), std::strerror(errno));
      // Closed after the message is built, since closing may change errno.
      if (fd >= 0) ::close(fd);
      return nullptr;  // the files made so far go with `trace`
    }
    trace->files_.emplace_back(f);
  }
  return trace;
}

Trace::~Trace() {
  // Closes the streams before the files they write to are removed.
  files_.clear();
  std::error_code ignored;
  for (const auto& file : made_) std::filesystem::remove(file, ignored);
}

void Trace::begin() {
  std::lock_guard lock(mutex_);
  // With this list empty, the destructor leaves the files in place.
  made_.clear();
  for (const auto& file : files_) {
    if (::ftruncate(::fileno(file.get()), 0) != 0) {
      // A terminal or a pipe: nothing to empty.
    }
  }
}

std::string format_trace_line(std::chrono::system_clock::time_point when, Direction direction, std::size_t hsm,
                              std::size_t link, std::span<const std::uint8_t> bytes) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
  // A time of 1,500,000 microseconds splits into second 1 and 500000 microseconds, printed as
  // ".500000".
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
    // High half first: byte 0x3A becomes "3a".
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
    // Flushed at each line, so a reader can follow the trace live and a killed process does not
    // lose lines still buffered.
    std::fflush(file.get());
  }
}

}  // namespace quillon::simulator
