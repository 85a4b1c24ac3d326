#pragma once
// A UTC date and time with nanosecond resolution, as attribute dates carry it.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace quillon::core {

class UtcDateTime {
 public:
  // Seconds since the Unix epoch and a sub-second fraction. Refuses a
  // fraction of a second or more and dates outside the years 0000 to 9999
  // (the range the ISO 8601 form writes).
  static std::optional<UtcDateTime> from_unix(std::int64_t seconds, std::uint32_t nanoseconds = 0);

  std::int64_t unix_seconds() const { return seconds_; }
  std::uint32_t nanoseconds() const { return nanoseconds_; }

  // ISO 8601 with a trailing "Z": "2024-01-02T03:04:05Z", with a fraction of
  // 3, 6 or 9 digits when the time has one.
  std::string iso8601() const;

  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
  friend auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;

 private:
  UtcDateTime(std::int64_t seconds, std::uint32_t nanoseconds) : seconds_(seconds), nanoseconds_(nanoseconds) {}

  std::int64_t seconds_;
  std::uint32_t nanoseconds_;
};

}  // namespace quillon::core
