#pragma once
// `DateTime`: an instant as signed whole seconds since the Unix epoch plus a
// sub-second part in nanoseconds that always counts forward from the whole
// second (half a second before the epoch is secs -1, nanos 500000000). Read
// and written as RFC 3339, IMF-fixdate HTTP dates and decimal epoch seconds.

#include "sdk/types/cow_str.hpp"
#include "sdk/types/error.hpp"

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillon::sdk {

enum class TimestampFormat {
  Rfc3339,            // reading requires the UTC designator Z
  Rfc3339WithOffset,  // reading accepts any UTC offset
  HttpDate,
  EpochSeconds,
};

class DateTimeParseError final : public Error {
 public:
  enum class Kind { Invalid, IntParseError };

  static DateTimeParseError invalid(CowStr message) { return DateTimeParseError(Kind::Invalid, std::move(message)); }
  static DateTimeParseError int_parse_error() { return DateTimeParseError(Kind::IntParseError, {}); }

  Kind kind() const noexcept { return kind_; }
  std::string_view message() const noexcept { return message_.view(); }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  DateTimeParseError(Kind kind, CowStr message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  CowStr message_;
};

class DateTimeFormatError final : public Error {
 public:
  static DateTimeFormatError out_of_range(CowStr message) { return DateTimeFormatError(std::move(message)); }
  std::string_view message() const noexcept { return message_.view(); }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  explicit DateTimeFormatError(CowStr message) : message_(std::move(message)) {}
  CowStr message_;
};

namespace date_time {

class ConversionError final : public Error {
 public:
  explicit constexpr ConversionError(std::string_view message) : message_(message) {}
  std::string_view message() const noexcept { return message_; }
  void display(Formatter& f) const override { f.write(message_); }
  void debug(Formatter& f) const override { f.debug_tuple("ConversionError").field(message_).finish(); }

 private:
  std::string_view message_;
};

}  // namespace date_time

class DateTime {
 public:
  using SystemTime = std::chrono::system_clock::time_point;

  constexpr DateTime() = default;
  // `nanos` of 10^9 or more carries into the seconds.
  static DateTime from_secs_and_nanos(std::int64_t secs, std::uint32_t nanos) noexcept;
  static constexpr DateTime from_secs(std::int64_t secs) noexcept { return DateTime(secs, 0); }
  static DateTime from_millis(std::int64_t millis) noexcept;
  // `fraction` × 10^9 must not exceed 10^9; a larger fraction is a caller
  // error that stops the program. Exactly 1.0 carries into the seconds.
  static DateTime from_fractional_secs(std::int64_t secs, double fraction) noexcept;
  // Saturating: NaN is the epoch, ±infinity the largest or smallest seconds.
  static DateTime from_secs_f64(double secs) noexcept;
  static std::expected<DateTime, DateTimeParseError> from_str(std::string_view text, TimestampFormat format);
  // Exact for every time the system clock can hold.
  static DateTime from(SystemTime time) noexcept;

  constexpr std::int64_t secs() const noexcept { return secs_; }
  constexpr std::uint32_t subsec_nanos() const noexcept { return nanos_; }
  double as_secs_f64() const noexcept;

  // Whole milliseconds, rounded towards minus infinity.
  std::expected<std::int64_t, date_time::ConversionError> to_millis() const;
  std::expected<SystemTime, date_time::ConversionError> to_system_time() const;
  std::expected<std::string, DateTimeFormatError> fmt(TimestampFormat format) const;

  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

  // RFC 3339, or epoch seconds when the instant is outside its years.
  void display(Formatter& f) const;
  std::string to_string() const;
  void debug(Formatter& f) const { display(f); }

 private:
  constexpr DateTime(std::int64_t secs, std::uint32_t nanos) : secs_(secs), nanos_(nanos) {}
  std::int64_t secs_ = 0;
  std::uint32_t nanos_ = 0;
};

namespace rfc3339 {
std::expected<DateTime, DateTimeParseError> parse(std::string_view text, bool allow_offsets);
std::expected<std::string, DateTimeFormatError> format(DateTime value);
}  // namespace rfc3339

namespace http_date {
std::expected<DateTime, DateTimeParseError> parse(std::string_view text);
std::expected<DateTime, DateTimeParseError> parse_imf_fixdate(std::string_view text);
std::expected<std::string, DateTimeFormatError> format(DateTime value);
}  // namespace http_date

namespace epoch_seconds {
std::expected<DateTime, DateTimeParseError> parse(std::string_view text);
std::string format(DateTime value);
}  // namespace epoch_seconds

}  // namespace quillon::sdk
