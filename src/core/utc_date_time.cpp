/*
 * Checks a Unix time against the range of years 0000 to 9999 and writes it as ISO 8601 text.
 * from_unix is the gate: the constructor is private, so iso8601 can rely on a four-digit year and
 * a fraction below one second. iso8601 floors the seconds to whole days, turns those into a
 * calendar date, and reads the clock time from what remains.
 */
#include "core/utc_date_time.hpp"

#include <fmt/format.h>

namespace quillon::core {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian calendar (H. Hinnant's
// civil_from_days).
CivilDate civil_from_days(std::int64_t z) {
  // Moves day zero to 0000-03-01, so a leap day falls at the end of its counted year. Day 0
  // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, giving 1970-01-01.
  z += 719468;
  // January and February of year 0000 are still negative here, so the division must round down.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year before, hence the added one.
  return {y + (m <= 2), m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Rounds down where C++ rounds toward zero: -1 second gives day -1 and rest 86399, which is
  // 1969-12-31T23:59:59.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

constexpr std::int64_t kSecondsPerDay = 86400;
// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
constexpr std::int64_t kFirstSecond = -62167219200;
constexpr std::int64_t kEndSecond = 253402300800;

}  // namespace

std::optional<UtcDateTime> UtcDateTime::from_unix(std::int64_t seconds, std::uint32_t nanoseconds) {
  if (nanoseconds >= 1'000'000'000u) return std::nullopt;
  if (seconds < kFirstSecond || seconds >= kEndSecond) return std::nullopt;
  return UtcDateTime(seconds, nanoseconds);
}

std::string UtcDateTime::iso8601() const {
  const std::int64_t days = floor_div(seconds_, kSecondsPerDay);
  const std::int64_t rest = seconds_ - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day, rest / 3600,
                                (rest / 60) % 60, rest % 60);
  if (nanoseconds_ == 0) {
  } else if (nanoseconds_ % 1'000'000 == 0) {
    out += fmt::format(".{:03}", nanoseconds_ / 1'000'000);
  } else if (nanoseconds_ % 1'000 == 0) {
    // 1'500'000 ns gives ".001500"; 1'500 ns needs all nine digits.
    out += fmt::format(".{:06}", nanoseconds_ / 1'000);
  } else {
    out += fmt::format(".{:09}", nanoseconds_);
  }
  return out + "Z";
}

}  // namespace quillon::core
