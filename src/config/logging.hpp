#pragma once
// The logging section of the configuration document: terminal or rolling
// file, with a level and (for files) a rotation interval.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace quillon::config {

enum class LogLevel { Trace, Debug, Info, Warn, Error };
enum class LogInterval { Never, Hourly, Daily };

struct TermLogDetails {
  LogLevel log_level = LogLevel::Error;
  friend bool operator==(const TermLogDetails&, const TermLogDetails&) = default;
};

struct FileLogDetails {
  std::filesystem::path log_file;
  LogLevel log_level = LogLevel::Info;
  LogInterval log_interval = LogInterval::Daily;
  friend bool operator==(const FileLogDetails&, const FileLogDetails&) = default;
};

using LogDetails = std::variant<TermLogDetails, FileLogDetails>;

namespace logging {

inline constexpr std::string_view kPathExpectation = "An absolute path string";
inline constexpr std::string_view kLevelExpectation = "Log level - trace, debug, info, warn, error";
inline constexpr std::string_view kIntervalExpectation = "The log rotation interval. Either daily, hourly, or never";

// Each reader returns the parsed value or the reader's error message. Refused
// values are also logged at error level, as operators look for them there.
std::expected<std::filesystem::path, std::string> deserialize_as_path(std::string_view text);
std::expected<LogLevel, std::string> deserialize_as_log_level(std::string_view text);
std::expected<LogInterval, std::string> deserialize_as_log_interval(std::string_view text);

std::string_view serialize_log_level(LogLevel level);
std::string_view serialize_log_interval(LogInterval interval);

}  // namespace logging
}  // namespace quillon::config
