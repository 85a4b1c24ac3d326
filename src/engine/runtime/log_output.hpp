#pragma once
// Where the logging thread writes: standard error, or a log file that starts
// a new file each day or hour (or never), named after the configured file.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillon::engine {

class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // The error is the system's text.
  virtual std::expected<void, std::string> write(std::string_view line) = 0;
  virtual std::expected<void, std::string> flush() = 0;
};

std::unique_ptr<LogOutput> make_stderr_output();

enum class Rotation { Never, Hourly, Daily };

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The file name for the period that contains `time`: the prefix, a point and
// the UTC date (YYYY-MM-DD) or date and hour (YYYY-MM-DD-HH); the prefix alone
// when the file never rotates.
std::string rolling_file_name(std::string_view prefix, Rotation rotation, std::chrono::system_clock::time_point time);

// Opens `path` for appending, creating it (0666 before the file-creation
// mask) and its missing directories (0777) when needed; the descriptor, or
// why not. The path is walked as configure walks its file: in a directory
// that another user owns or that its group or any user may write, a link,
// or an existing file, that belongs neither to this user nor to root is not
// followed or written; elsewhere a link is followed and a file of another
// user is written, as a server's master process opens its workers' log.
std::expected<int, std::string> open_log_file(const std::string& path);

class RollingFileOutput final : public LogOutput {
 public:
  // Opens the file of the current period, creating the directory when
  // needed. The error names the file and says why it was not opened.
  static std::expected<std::unique_ptr<RollingFileOutput>, std::string> create(
      std::filesystem::path directory, std::string prefix, Rotation rotation, Clock clock,
      std::function<void(std::string_view)> report);
  ~RollingFileOutput() override;

  std::expected<void, std::string> write(std::string_view line) override;
  std::expected<void, std::string> flush() override;

 private:
  RollingFileOutput(std::filesystem::path directory, std::string prefix, Rotation rotation, Clock clock,
                    std::function<void(std::string_view)> report);
  std::expected<int, std::string> open_for(std::chrono::system_clock::time_point time) const;
  std::chrono::system_clock::time_point period_end(std::chrono::system_clock::time_point time) const;

  std::filesystem::path directory_;
  std::string prefix_;
  Rotation rotation_;
  Clock clock_;
  std::function<void(std::string_view)> report_;
  int fd_ = -1;
  std::chrono::system_clock::time_point next_rotation_;
};

}  // namespace quillon::engine
