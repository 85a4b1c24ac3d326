// The three timestamp text forms of `DateTime`. Calendar arithmetic is the
// standard library's; the grammars and texts are ours.

#include "sdk/types/date_time.hpp"
#include "sdk/types/int_text.hpp"

#include <array>
#include <chrono>

namespace quillon::sdk {

namespace {

namespace chrono = std::chrono;

constexpr std::int64_t kSecsPerDay = 86'400;
// The instants the text writers cover: the years -9999 to 9999.
constexpr std::int64_t kMinSecs = -377'705'116'800;
constexpr std::int64_t kMaxSecs = 253'402'300'799;
constexpr std::string_view kRangeText = "timestamp must be in the range -377705116800..=253402300799";

constexpr auto kMonths = std::to_array<std::string_view>(
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"});
constexpr auto kWeekdays = std::to_array<std::string_view>({"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"});

struct Civil {
  int year;
  unsigned month;
  unsigned day;
  unsigned weekday;  // 0 = Sunday
  unsigned hour;
  unsigned minute;
  unsigned second;
};

// Only for instants within [kMinSecs, kMaxSecs].
Civil to_civil(std::int64_t secs) {
  std::int64_t days = secs / kSecsPerDay;
  std::int64_t rem = secs % kSecsPerDay;
  if (rem < 0) {
    --days;
    rem += kSecsPerDay;
  }
  chrono::sys_days date{chrono::days{days}};
  chrono::year_month_day ymd{date};
  return Civil{static_cast<int>(ymd.year()),      static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),  chrono::weekday{date}.c_encoding(),
               static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem % 3600 / 60),
               static_cast<unsigned>(rem % 60)};
}

std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
  chrono::sys_days date = chrono::year{year} / chrono::month{month} / chrono::day{day};
  return date.time_since_epoch().count();
}

unsigned days_in_month(int year, unsigned month) {
  return static_cast<unsigned>((chrono::year{year} / chrono::month{month} / chrono::last).day());
}

void put_digits(std::string& out, unsigned value, int width) {
  char buf[4];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

// The calendar fields of an instant the writers cover, or the out-of-range
// error that starts with the writer's own sentence.
std::expected<Civil, DateTimeFormatError> civil_in_range(DateTime value, std::string_view sentence) {
  if (value.secs() < kMinSecs || value.secs() > kMaxSecs) {
    return std::unexpected(DateTimeFormatError::out_of_range(std::string(sentence).append(kRangeText)));
  }
  return to_civil(value.secs());
}

// HH:MM:SS
void put_time_of_day(std::string& out, const Civil& c) {
  put_digits(out, c.hour, 2);
  out += ':';
  put_digits(out, c.minute, 2);
  out += ':';
  put_digits(out, c.second, 2);
}

DateTime from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                    std::uint32_t nanos, std::int64_t offset_secs = 0) {
  std::int64_t secs = days_from_civil(year, month, day) * kSecsPerDay + hour * 3600 + minute * 60 + second;
  return DateTime::from_secs_and_nanos(secs - offset_secs, nanos);
}

// ---------------------------------------------------------------------------
// RFC 3339

DateTimeParseError rfc3339_invalid(std::string_view detail) {
  return DateTimeParseError::invalid(std::string("invalid RFC-3339 date-time: ").append(detail));
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ == text_.size(); }
  std::optional<char> peek() const {
    if (at_end()) return std::nullopt;
    return text_[pos_];
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Exactly `n` decimal digits.
  std::optional<unsigned> digits(std::size_t n) {
    if (text_.size() - pos_ < n) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += n;
    return value;
  }
  // One or more digits as nanoseconds; digits past the ninth are dropped.
  std::optional<std::uint32_t> fraction() {
    std::uint32_t nanos = 0;
    std::size_t count = 0;
    while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) return std::nullopt;
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    return nanos;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::expected<DateTime, DateTimeParseError> parse_rfc3339_production(std::string_view text) {
  Cursor c(text);
  auto year = c.digits(4);
  if (!year) return std::unexpected(rfc3339_invalid("expected a four-digit year"));
  if (!c.eat('-')) return std::unexpected(rfc3339_invalid("expected '-' after the year"));
  auto month = c.digits(2);
  if (!month) return std::unexpected(rfc3339_invalid("expected a two-digit month"));
  if (!c.eat('-')) return std::unexpected(rfc3339_invalid("expected '-' after the month"));
  auto day = c.digits(2);
  if (!day) return std::unexpected(rfc3339_invalid("expected a two-digit day"));
  if (!c.eat('T') && !c.eat('t')) return std::unexpected(rfc3339_invalid("expected 'T' after the date"));
  auto hour = c.digits(2);
  if (!hour) return std::unexpected(rfc3339_invalid("expected a two-digit hour"));
  if (!c.eat(':')) return std::unexpected(rfc3339_invalid("expected ':' after the hour"));
  auto minute = c.digits(2);
  if (!minute) return std::unexpected(rfc3339_invalid("expected a two-digit minute"));
  if (!c.eat(':')) return std::unexpected(rfc3339_invalid("expected ':' after the minute"));
  auto second = c.digits(2);
  if (!second) return std::unexpected(rfc3339_invalid("expected a two-digit second"));
  std::uint32_t nanos = 0;
  if (c.eat('.')) {
    auto frac = c.fraction();
    if (!frac) return std::unexpected(rfc3339_invalid("expected digits after the decimal point"));
    nanos = *frac;
  }
  std::int64_t offset = 0;
  if (!c.eat('Z') && !c.eat('z')) {
    bool negative = c.peek() == '-';
    if (!c.eat('+') && !c.eat('-')) return std::unexpected(rfc3339_invalid("expected 'Z' or a UTC offset"));
    auto off_hour = c.digits(2);
    if (!off_hour) return std::unexpected(rfc3339_invalid("expected a two-digit offset hour"));
    if (!c.eat(':')) return std::unexpected(rfc3339_invalid("expected ':' in the UTC offset"));
    auto off_minute = c.digits(2);
    if (!off_minute) return std::unexpected(rfc3339_invalid("expected a two-digit offset minute"));
    if (*off_hour > 23) return std::unexpected(rfc3339_invalid("offset hour must be in the range 0..=23"));
    if (*off_minute > 59) return std::unexpected(rfc3339_invalid("offset minute must be in the range 0..=59"));
    offset = static_cast<std::int64_t>(*off_hour * 3600 + *off_minute * 60) * (negative ? -1 : 1);
  }
  if (!c.at_end()) return std::unexpected(rfc3339_invalid("unexpected text after the date-time"));
  if (*month < 1 || *month > 12) return std::unexpected(rfc3339_invalid("month must be in the range 1..=12"));
  const unsigned last = days_in_month(static_cast<int>(*year), *month);
  if (*day < 1 || *day > last) {
    return std::unexpected(
        rfc3339_invalid(fmt::format("day must be in the range 1..={} for the given month and year", last)));
  }
  if (*hour > 23) return std::unexpected(rfc3339_invalid("hour must be in the range 0..=23"));
  if (*minute > 59) return std::unexpected(rfc3339_invalid("minute must be in the range 0..=59"));
  if (*second > 59) return std::unexpected(rfc3339_invalid("second must be in the range 0..=59"));
  return from_civil(static_cast<int>(*year), *month, *day, *hour, *minute, *second, nanos, offset);
}

// ---------------------------------------------------------------------------
// HTTP dates

constexpr std::string_view kHttpRangeSentence =
    "HTTP dates support dates between Mon, 01 Jan 0001 00:00:00 GMT and Fri, 31 Dec 9999 23:59:59.999 GMT. ";

template <std::integral T>
std::expected<T, DateTimeParseError> parse_slice(std::string_view text) {
  if (auto v = parse_int<T>(text)) return *v;
  return std::unexpected(DateTimeParseError::int_parse_error());
}

bool is_http_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

DateTimeParseError incorrectly_shaped() {
  return DateTimeParseError::invalid("incorrectly shaped string");
}

}  // namespace

namespace rfc3339 {

std::expected<DateTime, DateTimeParseError> parse(std::string_view text, bool allow_offsets) {
  if (!allow_offsets && (text.empty() || text.back() != 'Z')) {
    return std::unexpected(
        DateTimeParseError::invalid("Forgel does not support timezone offsets in RFC-3339 date times"));
  }
  if (text.size() > 10 && text[10] != 'T' && text[10] != 't') {
    return std::unexpected(DateTimeParseError::invalid("RFC-3339 only allows `T` as a separator for date-time values"));
  }
  return parse_rfc3339_production(text);
}

std::expected<std::string, DateTimeFormatError> format(DateTime value) {
  constexpr std::string_view kSentence =
      "RFC-3339 timestamps support dates between 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ";
  auto civil = civil_in_range(value, kSentence);
  if (!civil) return std::unexpected(std::move(civil.error()));
  const Civil& c = *civil;
  if (c.year < 1 || c.year > 9999) return std::unexpected(DateTimeFormatError::out_of_range(kSentence));
  std::string out;
  out.reserve(33);
  put_digits(out, static_cast<unsigned>(c.year), 4);
  out += '-';
  put_digits(out, c.month, 2);
  out += '-';
  put_digits(out, c.day, 2);
  out += 'T';
  put_time_of_day(out, c);
  if (value.subsec_nanos() >= 1000) {
    // Microsecond precision: the tenths always, each further digit only
    // while a non-zero digit follows it.
    unsigned micros = value.subsec_nanos() / 1000;
    out += '.';
    unsigned divisor = 100'000;
    do {
      out += static_cast<char>('0' + micros / divisor);
      micros %= divisor;
      divisor /= 10;
    } while (micros != 0);
  }
  out += 'Z';
  return out;
}

}  // namespace rfc3339

namespace http_date {

std::expected<DateTime, DateTimeParseError> parse(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return std::unexpected(DateTimeParseError::invalid("date-time must be ASCII"));
  }
  while (!text.empty() && is_http_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_http_space(text.back())) text.remove_suffix(1);
  return parse_imf_fixdate(text);
}

std::expected<DateTime, DateTimeParseError> parse_imf_fixdate(std::string_view s) {
  const std::size_t n = s.size();
  if (n < 29 || n > 33 || !s.ends_with(" GMT") || s[16] != ' ' || s[19] != ':' || s[22] != ':') {
    return std::unexpected(incorrectly_shaped());
  }
  std::uint32_t nanos = 0;
  if (s[25] == '.') {
    const std::size_t digits = n - 30;
    auto fraction = parse_slice<std::uint32_t>(s.substr(26, digits));
    if (!fraction) return std::unexpected(fraction.error());
    constexpr std::uint32_t kScale[] = {0, 100'000'000, 10'000'000, 1'000'000};
    nanos = *fraction * kScale[digits];
  } else if (s[25] != ' ') {
    return std::unexpected(incorrectly_shaped());
  }
  auto hour = parse_slice<std::uint8_t>(s.substr(17, 2));
  if (!hour) return std::unexpected(hour.error());
  auto minute = parse_slice<std::uint8_t>(s.substr(20, 2));
  if (!minute) return std::unexpected(minute.error());
  auto second = parse_slice<std::uint8_t>(s.substr(23, 2));
  if (!second) return std::unexpected(second.error());
  const struct {
    std::uint8_t value;
    std::string_view name;
    unsigned max;
  } time_parts[] = {{*hour, "hour", 23}, {*minute, "minute", 59}, {*second, "second", 59}};
  for (const auto& part : time_parts) {
    if (part.value > part.max) {
      return std::unexpected(DateTimeParseError::invalid(
          fmt::format("time components are out of range: {} must be in the range 0..={}", part.name, part.max)));
    }
  }
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (s.substr(8, 3) == kMonths[i]) month = i + 1;
  }
  if (s[7] != ' ' || month == 0 || s[11] != ' ') {
    return std::unexpected(DateTimeParseError::invalid(std::string("invalid month: ").append(s.substr(7, 5))));
  }
  auto year = parse_slice<std::int32_t>(s.substr(12, 4));
  if (!year) return std::unexpected(year.error());
  auto day = parse_slice<std::uint8_t>(s.substr(5, 2));
  if (!day) return std::unexpected(day.error());
  const unsigned last = days_in_month(*year, month);
  if (*day < 1 || *day > last) {
    return std::unexpected(DateTimeParseError::invalid(fmt::format(
        "date components are out of range: day must be in the range 1..={} for the given month and year", last)));
  }
  return from_civil(*year, month, *day, *hour, *minute, *second, nanos);
}

std::expected<std::string, DateTimeFormatError> format(DateTime value) {
  auto civil = civil_in_range(value, kHttpRangeSentence);
  if (!civil) return std::unexpected(std::move(civil.error()));
  const Civil& c = *civil;
  if (c.year < 1) {
    return std::unexpected(DateTimeFormatError::out_of_range(
        std::string(kHttpRangeSentence).append("HTTP dates cannot be before the year 0001")));
  }
  std::string out;
  out.reserve(32);
  out += kWeekdays[c.weekday];
  out += ", ";
  put_digits(out, c.day, 2);
  out += ' ';
  out += kMonths[c.month - 1];
  out += ' ';
  put_digits(out, static_cast<unsigned>(c.year), 4);
  out += ' ';
  put_time_of_day(out, c);
  out += " GMT";
  return out;
}

}  // namespace http_date

namespace epoch_seconds {

std::string format(DateTime value) {
  if (value.subsec_nanos() == 0) return fmt::format("{}", value.secs());
  std::string out = fmt::format("{}.{:09}", value.secs(), value.subsec_nanos());
  while (out.back() == '0') out.pop_back();
  return out;
}

std::expected<DateTime, DateTimeParseError> parse(std::string_view text) {
  const auto dot = text.find('.');
  auto whole = parse_slice<std::int64_t>(text.substr(0, dot));
  if (!whole) return std::unexpected(whole.error());
  if (dot == std::string_view::npos) return DateTime::from_secs(*whole);
  std::string_view frac = text.substr(dot + 1);
  if (!frac.empty() && (frac[0] == '+' || frac[0] == '-')) {
    return std::unexpected(DateTimeParseError::invalid("invalid epoch-seconds timestamp"));
  }
  if (frac.size() > 9) return std::unexpected(DateTimeParseError::invalid("decimal is longer than 9 digits"));
  auto nanos = parse_slice<std::uint32_t>(frac);
  if (!nanos) return std::unexpected(nanos.error());
  for (std::size_t i = frac.size(); i < 9; ++i) *nanos *= 10;
  return DateTime::from_secs_and_nanos(*whole, *nanos);
}

}  // namespace epoch_seconds

}  // namespace quillon::sdk
