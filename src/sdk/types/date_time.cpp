#include "sdk/types/date_time.hpp"

#include "sdk/types/fault.hpp"

#include <cmath>
#include <limits>

namespace quillon::sdk {

namespace {

constexpr std::int64_t kNanosPerSec = 1'000'000'000;

// f × 10^9 truncated into 32 bits with saturation; NaN and negatives give 0.
std::uint32_t saturating_nanos(double fraction) noexcept {
  double n = fraction * 1e9;
  if (!(n > 0)) return 0;
  if (n >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(n);
}

std::int64_t saturating_secs(double whole) noexcept {
  if (std::isnan(whole)) return 0;
  if (whole >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (whole <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

}  // namespace

void DateTimeParseError::display(Formatter& f) const {
  if (kind_ == Kind::IntParseError) {
    f.write("failed to parse int");
  } else {
    f.write("invalid date-time: ");
    f.write(message_.view());
  }
}

void DateTimeParseError::debug(Formatter& f) const {
  struct KindView {
    const DateTimeParseError& e;
    void debug(Formatter& f) const {
      if (e.kind_ == Kind::IntParseError) {
        f.write("IntParseError");
      } else {
        f.debug_tuple("Invalid").field(e.message_.view()).finish();
      }
    }
  };
  f.debug_struct("DateTimeParseError").field("kind", KindView{*this}).finish();
}

void DateTimeFormatError::display(Formatter& f) const {
  f.write("date-time cannot be formatted since it is out of range: ");
  f.write(message_.view());
}

void DateTimeFormatError::debug(Formatter& f) const {
  struct KindView {
    std::string_view message;
    void debug(Formatter& f) const { f.debug_tuple("OutOfRange").field(message).finish(); }
  };
  f.debug_struct("DateTimeFormatError").field("kind", KindView{message_.view()}).finish();
}

DateTime DateTime::from_secs_and_nanos(std::int64_t secs, std::uint32_t nanos) noexcept {
  return DateTime(secs + nanos / kNanosPerSec, static_cast<std::uint32_t>(nanos % kNanosPerSec));
}

DateTime DateTime::from_millis(std::int64_t millis) noexcept {
  std::int64_t secs = millis / 1000;
  std::int64_t rem = millis % 1000;
  if (rem < 0) {
    --secs;
    rem += 1000;
  }
  return DateTime(secs, static_cast<std::uint32_t>(rem * 1'000'000));
}

DateTime DateTime::from_fractional_secs(std::int64_t secs, double fraction) noexcept {
  std::uint32_t n = saturating_nanos(fraction);
  if (n == kNanosPerSec) return DateTime(secs + 1, 0);
  if (n > kNanosPerSec) internal_fault(fmt::format("{} is > 1_000_000_000", n));
  return DateTime(secs, n);
}

DateTime DateTime::from_secs_f64(double secs) noexcept {
  double whole = std::floor(secs);
  std::uint32_t n = saturating_nanos(secs - whole);
  std::int64_t s = saturating_secs(whole);
  if (n >= kNanosPerSec) {
    if (s != std::numeric_limits<std::int64_t>::max()) ++s;
    n = 0;
  }
  return DateTime(s, n);
}

std::expected<DateTime, DateTimeParseError> DateTime::from_str(std::string_view text, TimestampFormat format) {
  switch (format) {
    case TimestampFormat::Rfc3339: return rfc3339::parse(text, false);
    case TimestampFormat::Rfc3339WithOffset: return rfc3339::parse(text, true);
    case TimestampFormat::HttpDate: return http_date::parse(text);
    case TimestampFormat::EpochSeconds: break;
  }
  return epoch_seconds::parse(text);
}

DateTime DateTime::from(SystemTime time) noexcept {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  std::int64_t secs = ns / kNanosPerSec;
  std::int64_t rem = ns % kNanosPerSec;
  if (rem < 0) {
    --secs;
    rem += kNanosPerSec;
  }
  return DateTime(secs, static_cast<std::uint32_t>(rem));
}

double DateTime::as_secs_f64() const noexcept {
  return static_cast<double>(secs_) + nanos_ / 1e9;
}

std::expected<std::int64_t, date_time::ConversionError> DateTime::to_millis() const {
  const date_time::ConversionError kTooLarge("DateTime value too large to fit into i64 epoch millis");
  const std::int64_t m = nanos_ / 1'000'000;
  std::int64_t out = 0;
  if (secs_ >= 0) {
    if (__builtin_mul_overflow(secs_, 1000, &out) || __builtin_add_overflow(out, m, &out)) {
      return std::unexpected(kTooLarge);
    }
    return out;
  }
  // (secs + 1) × 1000 − (1000 − m) stays in range for the most negative secs.
  if (__builtin_mul_overflow(secs_ + 1, 1000, &out) || __builtin_sub_overflow(out, 1000 - m, &out)) {
    return std::unexpected(kTooLarge);
  }
  return out;
}

std::expected<DateTime::SystemTime, date_time::ConversionError> DateTime::to_system_time() const {
  // Negative instants are computed as (secs + 1) s − (10^9 − nanos) ns, so
  // that the earliest time the clock holds is reachable.
  std::int64_t total = 0;
  const bool borrow = secs_ < 0 && nanos_ > 0;
  const std::int64_t whole = borrow ? secs_ + 1 : secs_;
  const std::int64_t part = borrow ? -(kNanosPerSec - nanos_) : nanos_;
  if (__builtin_mul_overflow(whole, kNanosPerSec, &total) || __builtin_add_overflow(total, part, &total)) {
    return std::unexpected(
        date_time::ConversionError(secs_ >= 0 ? "overflow occurred when adding duration to UNIX_EPOCH"
                                              : "overflow occurred when subtracting duration from UNIX_EPOCH"));
  }
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(total)));
}

std::expected<std::string, DateTimeFormatError> DateTime::fmt(TimestampFormat format) const {
  switch (format) {
    case TimestampFormat::Rfc3339:
    case TimestampFormat::Rfc3339WithOffset: return rfc3339::format(*this);
    case TimestampFormat::HttpDate: return http_date::format(*this);
    case TimestampFormat::EpochSeconds: break;
  }
  return epoch_seconds::format(*this);
}

void DateTime::display(Formatter& f) const {
  auto text = rfc3339::format(*this);
  f.write(text ? *text : epoch_seconds::format(*this));
}

std::string DateTime::to_string() const {
  std::string out;
  Formatter f(out);
  display(f);
  return out;
}

}  // namespace quillon::sdk
