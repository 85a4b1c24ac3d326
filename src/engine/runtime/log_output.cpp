/*
 * Delivers finished log lines to standard error or to an append-only file whose name changes with
 * the UTC period. RollingFileOutput::create opens the first file and fixes the next period
 * boundary; each write compares the clock with that boundary, switches files if it has passed,
 * then passes the bytes to write_all. The descriptor and the boundary change without a lock, so a
 * RollingFileOutput needs its writes to come from one thread at a time.
 */
#include "engine/runtime/log_output.hpp"

#include "engine/base/stderr_message.hpp"
#include "support/owned_path.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

namespace quillon::engine {
namespace {

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  // The system call may take only part of the bytes, so what it took is cut off and the rest is
  // tried again; a failure can therefore leave part of a line written.
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal arrived before any byte was taken; the same bytes are tried again.
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

class StderrOutput final : public LogOutput {
 public:
  std::expected<void, std::string> write(std::string_view line) override { return write_all(STDERR_FILENO, line); }
  std::expected<void, std::string> flush() override { return {}; }
};

std::tm utc(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::expected<int, std::string> open_log_file(const std::string& path) {
  // A name that another run made between the walk and the open is judged
  // again, a bounded number of times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto walked = support::walk_path(path, support::MissingDirectories::Created);
    if (!walked) return std::unexpected(walked.error().to_string());
    // An existing file is opened through the walk's result rather than by its path a second time.
    if (walked->status) {
      support::UniqueFd fd = support::reopen(*walked, O_WRONLY | O_APPEND | O_NOCTTY);
      if (!fd.valid()) return std::unexpected(errno_text(errno));
      return fd.release();
    }
    // 0666 before the process's file-creation mask, as any program's own
    // files would get; never through a link that came meanwhile.
    const int fd = ::openat(walked->directory.get(), walked->name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    // O_EXCL makes the creation fail if the name has appeared since the walk; only that case goes
    // round again.
    if (errno != EEXIST) return std::unexpected(errno_text(errno));
  }
  return std::unexpected(errno_text(EEXIST));
}

std::unique_ptr<LogOutput> make_stderr_output() {
  return std::make_unique<StderrOutput>();
}

std::string rolling_file_name(std::string_view prefix, Rotation rotation, std::chrono::system_clock::time_point time) {
  if (rotation == Rotation::Never) return std::string(prefix);
  std::tm tm = utc(time);
  std::string name = fmt::format("{}.{:04}-{:02}-{:02}", prefix, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (rotation == Rotation::Hourly) name += fmt::format("-{:02}", tm.tm_hour);
  return name;
}

RollingFileOutput::RollingFileOutput(std::filesystem::path directory, std::string prefix, Rotation rotation,
                                     Clock clock, std::function<void(std::string_view)> report)
    : directory_(std::move(directory)),
      prefix_(std::move(prefix)),
      rotation_(rotation),
      clock_(std::move(clock)),
      report_(std::move(report)) {}

RollingFileOutput::~RollingFileOutput() {
  // fd_ is still -1 when create could not open the first file.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::unique_ptr<RollingFileOutput>, std::string> RollingFileOutput::create(
    std::filesystem::path directory, std::string prefix, Rotation rotation, Clock clock,
    std::function<void(std::string_view)> report) {
  std::unique_ptr<RollingFileOutput> output(
      new RollingFileOutput(std::move(directory), std::move(prefix), rotation, std::move(clock), std::move(report)));
  // One clock reading serves the file name, the error text and the boundary, so they agree even
  // when a period ends in between.
  auto now = output->clock_();
  auto fd = output->open_for(now);
  if (!fd) {
    const std::string file = (output->directory_ / rolling_file_name(output->prefix_, rotation, now)).string();
    return std::unexpected("The log file " + file + " was not opened: " + fd.error() + ".");
  }
  output->fd_ = *fd;
  output->next_rotation_ = output->period_end(now);
  return output;
}

std::expected<int, std::string> RollingFileOutput::open_for(std::chrono::system_clock::time_point time) const {
  return open_log_file((directory_ / rolling_file_name(prefix_, rotation_, time)).string());
}

// Boundaries fall on whole UTC hours or days, matching the names: hourly at 14:35 gives 15:00,
// daily gives the next midnight. A time exactly on a boundary belongs to the new period, hence the
// >= in write.
std::chrono::system_clock::time_point RollingFileOutput::period_end(std::chrono::system_clock::time_point time) const {
  using namespace std::chrono;
  switch (rotation_) {
    case Rotation::Never: return system_clock::time_point::max();
    case Rotation::Hourly: return floor<hours>(time) + hours(1);
    case Rotation::Daily: return floor<days>(time) + days(1);
  }
  return system_clock::time_point::max();
}

std::expected<void, std::string> RollingFileOutput::write(std::string_view line) {
  auto now = clock_();
  if (now >= next_rotation_) {
    // The new file is opened before the old one is closed, so after a failure lines keep going to
    // the old file.
    auto fd = open_for(now);
    if (fd) {
      ::close(fd_);
      fd_ = *fd;
    } else {
      report_(fmt::format("Couldn't create writer for logs: {}\n", fd.error()));
    }
    // Either way the next attempt waits for the next period boundary.
    next_rotation_ = period_end(now);
  }
  return write_all(fd_, line);
}

std::expected<void, std::string> RollingFileOutput::flush() {
  // Every line goes to the file with its own write: nothing is buffered here.
  return {};
}

}  // namespace quillon::engine
