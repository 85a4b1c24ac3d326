// Instants, their conversions and their three text forms; the calendar is
// checked against Python's datetime.

#include "sdk/types/date_time.hpp"

#include "tests/common/oracles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

namespace quillon::sdk {
namespace {

// Shorthand for an instant. The nanos count forward from secs even before the epoch, so dt(-1,
// 500'000'000) is half a second before 1970.
DateTime dt(std::int64_t secs, std::uint32_t nanos = 0) {
  return DateTime::from_secs_and_nanos(secs, nanos);
}

// Compares the stored pair exactly instead of going through a double, which could hide an error of
// a few nanoseconds. The table-driven tests pass the input as what, so that a failure names its
// row.
void expect_instant(const DateTime& d, std::int64_t secs, std::uint32_t nanos, const std::string& what = {}) {
  EXPECT_EQ(d.secs(), secs) << what;
  EXPECT_EQ(d.subsec_nanos(), nanos) << what;
}

TEST(DateTimeConversions, MillisecondsRoundTowardsMinusInfinity) {
  // The second is floored and the rest is made positive: -1 ms is -1000 ms + 999 ms, hence secs -1
  // with 999'000'000 nanos.
  expect_instant(DateTime::from_millis(-1), -1, 999'000'000);
  expect_instant(DateTime::from_millis(1500), 1, 500'000'000);
  // An exact multiple of 1000 must not borrow a further second.
  expect_instant(DateTime::from_millis(-1000), -1, 0);
  EXPECT_EQ(DateTime::from_millis(-1).to_millis(), -1);
  // -1000 ms + 0.5 ms is -999.5 ms, which floors to -1000; cutting towards zero would give -999.
  EXPECT_EQ(dt(-1, 500'000).to_millis(), -1000);
  EXPECT_EQ(dt(1, 999'999).to_millis(), 1000);
  // The smallest count of milliseconds is second -9'223'372'036'854'776 plus 192 ms. That second
  // times 1000 is already below the int64 range, so to_millis must take the fraction into account
  // before it decides that the value does not fit.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(DateTime::from_millis(kMin).to_millis(), kMin);
  // Times 1000 this is 9'223'372'036'854'776'000, which is 193 above the largest int64, so an
  // error comes back in place of a wrapped number.
  auto overflow = dt(9'223'372'036'854'776).to_millis();
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(display_string(overflow.error()), "DateTime value too large to fit into i64 epoch millis");
  EXPECT_EQ(debug_string(overflow.error()),
            R"(ConversionError("DateTime value too large to fit into i64 epoch millis"))");
  // The same second as in the kMin round trip, but without its 192 ms, so it lies just below the
  // range.
  EXPECT_FALSE(dt(-9'223'372'036'854'776, 0).to_millis().has_value());
}

TEST(DateTimeConversions, FloatingSecondsSaturate) {
  // Floors like the millisecond form: -1.5 is -2 + 0.5.
  expect_instant(DateTime::from_secs_f64(-1.5), -2, 500'000'000);
  expect_instant(DateTime::from_secs_f64(1.5), 1, 500'000'000);
  // NaN becomes the epoch; the conversion from a double has no error result.
  expect_instant(DateTime::from_secs_f64(std::nan("")), 0, 0);
  // Values beyond int64 stop at the nearest limit with zero nanos, and the large finite 1e300
  // below is treated like infinity.
  expect_instant(DateTime::from_secs_f64(std::numeric_limits<double>::infinity()),
                 std::numeric_limits<std::int64_t>::max(), 0);
  expect_instant(DateTime::from_secs_f64(-std::numeric_limits<double>::infinity()),
                 std::numeric_limits<std::int64_t>::min(), 0);
  expect_instant(DateTime::from_secs_f64(1e300), std::numeric_limits<std::int64_t>::max(), 0);
  // A fraction of exactly 1.0 is allowed and carries into the next second, so the nanos stay below
  // 1'000'000'000.
  expect_instant(DateTime::from_fractional_secs(7, 1.0), 8, 0);
  // The fraction times 1e9 is 999'999'999.9 and is cut, not rounded; rounding would carry and give
  // second 8.
  expect_instant(DateTime::from_fractional_secs(7, 0.9999999999), 7, 999'999'999);
  // A negative fraction counts as 0 and does not borrow from the seconds.
  expect_instant(DateTime::from_fractional_secs(7, -0.5), 7, 0);
  expect_instant(DateTime::from_fractional_secs(7, std::nan("")), 7, 0);
  EXPECT_DOUBLE_EQ(dt(-2, 500'000'000).as_secs_f64(), -1.5);
}

TEST(DateTimeConversionsDeathTest, AFractionAboveOneIsACallerError) {
  // 1.5 becomes 1'500'000'000 nanos, above the limit that 1.0 just reaches. The process ends with
  // this message; the death test runs the call in a child process, so the other tests go on.
  EXPECT_DEATH(DateTime::from_fractional_secs(0, 1.5), "1500000000 is > 1_000_000_000");
}

TEST(DateTimeConversions, SystemTimeIsExactWithinTheClockRange) {
  using namespace std::chrono;
  // A time_point can be built from nanoseconds like this only where system_clock counts at least
  // that finely.
  const auto before = system_clock::time_point(nanoseconds(-1'500'000'000));
  expect_instant(DateTime::from(before), -2, 500'000'000);
  EXPECT_EQ(dt(-2, 500'000'000).to_system_time(), before);
  EXPECT_EQ(dt(1, 5).to_system_time(), system_clock::time_point(nanoseconds(1'000'000'005)));
  // With a 64-bit nanosecond clock, the earliest time is second -9'223'372'037 plus 145'224'192
  // ns. That second alone is outside the clock's range, so the way back must not overflow on it
  // before the nanos are added.
  const auto earliest = system_clock::time_point::min();
  EXPECT_EQ(DateTime::from(earliest).to_system_time(), earliest);
  const auto latest = system_clock::time_point::max();
  EXPECT_EQ(DateTime::from(latest).to_system_time(), latest);

  // The division gives 9'223'372'036 whole seconds, and one more is past the clock's latest time.
  auto late = dt(std::numeric_limits<std::int64_t>::max() / 1'000'000'000 + 1).to_system_time();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(display_string(late.error()), "overflow occurred when adding duration to UNIX_EPOCH");
  // Division cuts towards zero, to -9'223'372'036; one second less, with no nanos to bring it
  // back, falls below the clock's earliest time.
  auto early = dt(std::numeric_limits<std::int64_t>::min() / 1'000'000'000 - 1).to_system_time();
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(display_string(early.error()), "overflow occurred when subtracting duration from UNIX_EPOCH");
}

// One accepted text with the exact pair it must give.
struct ParseCase {
  const char* text;
  TimestampFormat format;
  std::int64_t secs;
  std::uint32_t nanos;
};

TEST(DateTimeParse, AcceptedTexts) {
  using TF = TimestampFormat;
  // What the rows pin down: plain RFC 3339 takes a small t but not a small z; an offset is
  // subtracted, so +01:00 gives 3600 seconds less; digits after the ninth are dropped. The weekday
  // of an HTTP date is not checked, as XYZ shows. Fraction digits are filled up with zeros on the
  // right, so 5.00000001 is 000000010, or 10 nanos.
  const ParseCase cases[] = {
      {"2019-12-16T23:48:18Z", TF::Rfc3339, 1576540098, 0},
      {"2019-12-16t23:48:18Z", TF::Rfc3339, 1576540098, 0},
      {"2019-12-16T23:48:18.5Z", TF::Rfc3339, 1576540098, 500'000'000},
      {"2019-12-16T23:48:18.123456789123Z", TF::Rfc3339, 1576540098, 123'456'789},
      {"2019-12-16T23:48:18+01:00", TF::Rfc3339WithOffset, 1576540098 - 3600, 0},
      {"2019-12-16T23:48:18-00:30", TF::Rfc3339WithOffset, 1576540098 + 1800, 0},
      {"2019-12-16T23:48:18z", TF::Rfc3339WithOffset, 1576540098, 0},
      {"1969-12-31T23:59:59.5Z", TF::Rfc3339, -1, 500'000'000},
      {"2024-02-29T00:00:00Z", TF::Rfc3339, 1709164800, 0},
      {"Mon, 16 Dec 2019 23:48:18 GMT", TF::HttpDate, 1576540098, 0},
      {"XYZ, 16 Dec 2019 23:48:18 GMT", TF::HttpDate, 1576540098, 0},
      {" \t\r\nMon, 16 Dec 2019 23:48:18.5 GMT \n", TF::HttpDate, 1576540098, 500'000'000},
      {"Mon, 16 Dec 2019 23:48:18.12 GMT", TF::HttpDate, 1576540098, 120'000'000},
      {"Mon, 16 Dec 2019 23:48:18.123 GMT", TF::HttpDate, 1576540098, 123'000'000},
      {"Mon, 16 Dec 2019 23:48:18 xyz GMT", TF::HttpDate, 1576540098, 0},
      {"Thu, 01 Jan 1970 00:00:00 GMT", TF::HttpDate, 0, 0},
      {"1.5", TF::EpochSeconds, 1, 500'000'000},
      {"-1.5", TF::EpochSeconds, -1, 500'000'000},
      {"-0.5", TF::EpochSeconds, 0, 500'000'000},
      {"+12", TF::EpochSeconds, 12, 0},
      {"5.00000001", TF::EpochSeconds, 5, 10},
      {"-9223372036854775808", TF::EpochSeconds, std::numeric_limits<std::int64_t>::min(), 0},
  };
  for (const auto& c : cases) {
    auto parsed = DateTime::from_str(c.text, c.format);
    // Stops at the first refused row, because the next line reads the parsed value.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << display_string(parsed.error());
    expect_instant(*parsed, c.secs, c.nanos, c.text);
  }
}

// One refused text with the error it must give.
struct RejectCase {
  const char* text;
  TimestampFormat format;
  const char* message;  // display text, or its start when it ends in "..."
};

TEST(DateTimeParse, RejectedTextsAndTheirMessages) {
  using TF = TimestampFormat;
  // The rows keep pointers into this string, so it must outlive the table and stay unchanged.
  // Plain RFC 3339 gives this message for the rows whose text does not end in a capital Z, the
  // empty text included.
  const std::string kOffsets = "invalid date-time: Forgel does not support timezone offsets in RFC-3339 date times";
  // Limits shown by the rows: second 60 is refused in both date forms, an offset needs its colon
  // and an hour below 24, and 29 February needs a leap year. An HTTP date takes one to three
  // fraction digits and epoch seconds one to nine. Epoch seconds need digits on both sides of a
  // point, and no second sign after it.
  const RejectCase cases[] = {
      {"2019-12-16T23:48:18z", TF::Rfc3339, kOffsets.c_str()},
      {"2019-12-16T23:48:18+01:00", TF::Rfc3339, kOffsets.c_str()},
      {"", TF::Rfc3339, kOffsets.c_str()},
      {"2019-12-16 23:48:18Z", TF::Rfc3339,
       "invalid date-time: RFC-3339 only allows `T` as a separator for date-time values"},
      {"2019-13-16T23:48:18Z", TF::Rfc3339, "invalid date-time: invalid RFC-3339 date-time: ..."},
      {"2019-02-29T23:48:18Z", TF::Rfc3339, "invalid date-time: invalid RFC-3339 date-time: ..."},
      {"2019-12-16T23:48:60Z", TF::Rfc3339, "invalid date-time: invalid RFC-3339 date-time: ..."},
      {"2019-12-16T23:48:18.Z", TF::Rfc3339, "invalid date-time: invalid RFC-3339 date-time: ..."},
      {"2019-12-16T23:48Z", TF::Rfc3339, "invalid date-time: invalid RFC-3339 date-time: ..."},
      {"2019-12-16T23:48:18+0100", TF::Rfc3339WithOffset, "invalid date-time: invalid RFC-3339 date-time: ..."},
      {"2019-12-16T23:48:18+24:00", TF::Rfc3339WithOffset, "invalid date-time: invalid RFC-3339 date-time: ..."},
      {"2019-12-16T23:48:18", TF::Rfc3339WithOffset, "invalid date-time: invalid RFC-3339 date-time: ..."},
      {"Mon, 16 Dec 2019 23:48:18 GMT\xC3\xA9", TF::HttpDate, "invalid date-time: date-time must be ASCII"},
      {"Mon, 16 Dec 2019 23:48:60 GMT", TF::HttpDate,
       "invalid date-time: time components are out of range: second must be in the range 0..=59"},
      {"Mon, 16 Dec 2019 24:48:18 GMT", TF::HttpDate,
       "invalid date-time: time components are out of range: hour must be in the range 0..=23"},
      {"Sat, 30 Feb 2019 23:48:18 GMT", TF::HttpDate,
       "invalid date-time: date components are out of range: day must be in the range 1..=28 for the given month "
       "and year"},
      {"Mon, 00 Dec 2019 23:48:18 GMT", TF::HttpDate,
       "invalid date-time: date components are out of range: day must be in the range 1..=31 for the given month "
       "and year"},
      {"Mon, 16 Dec 2019 23:48:18. GMT", TF::HttpDate, "failed to parse int"},
      {"Mon, 16 Dec 2019 23:48:18.1234 GMT", TF::HttpDate, "invalid date-time: incorrectly shaped string"},
      {"Mon, 16 Dec 2019 23:48:18,5 GMT", TF::HttpDate, "invalid date-time: incorrectly shaped string"},
      {"Mon, 16 Dec 2019 23:48:18 UTC", TF::HttpDate, "invalid date-time: incorrectly shaped string"},
      {"Mon, 16 Dec 2019 23-48:18 GMT", TF::HttpDate, "invalid date-time: incorrectly shaped string"},
      {"Mon, 16 Dec 2019 2x:48:18 GMT", TF::HttpDate, "failed to parse int"},
      {"Mon, 16 Dec 20x9 23:48:18 GMT", TF::HttpDate, "failed to parse int"},
      {"1.1234567890", TF::EpochSeconds, "invalid date-time: decimal is longer than 9 digits"},
      {"1.-5", TF::EpochSeconds, "invalid date-time: invalid epoch-seconds timestamp"},
      {"1.+5", TF::EpochSeconds, "invalid date-time: invalid epoch-seconds timestamp"},
      {".5", TF::EpochSeconds, "failed to parse int"},
      {"1.", TF::EpochSeconds, "failed to parse int"},
      {" 1", TF::EpochSeconds, "failed to parse int"},
      {"1.5x", TF::EpochSeconds, "failed to parse int"},
      {"9223372036854775808", TF::EpochSeconds, "failed to parse int"},
  };
  for (const auto& c : cases) {
    auto parsed = DateTime::from_str(c.text, c.format);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    std::string text = display_string(parsed.error());
    std::string_view expected = c.message;
    if (expected.ends_with("...")) {
      // Only the view gets shorter; the text in the table stays as it is.
      expected.remove_suffix(3);
      EXPECT_TRUE(text.starts_with(expected)) << c.text << " gave " << text;
    } else {
      EXPECT_EQ(text, expected) << c.text;
    }
  }
  // Month names are matched with their case. The message quotes the slice that was compared, which
  // includes the space on either side of the name.
  auto month = DateTime::from_str("Mon, 16 dec 2019 23:48:18 GMT", TF::HttpDate);
  ASSERT_FALSE(month.has_value());
  EXPECT_EQ(display_string(month.error()), "invalid date-time: invalid month:  dec ");
  EXPECT_EQ(debug_string(month.error()), R"(DateTimeParseError { kind: Invalid("invalid month:  dec ") })");
  // The debug form tells the two kinds apart: Invalid carries its text, while IntParseError
  // carries nothing.
  auto fraction = DateTime::from_str(".5", TF::EpochSeconds);
  ASSERT_FALSE(fraction.has_value());
  EXPECT_EQ(debug_string(fraction.error()), "DateTimeParseError { kind: IntParseError }");
}

TEST(DateTimeFormat, Rfc3339WritesMicrosecondsWithoutTrailingZeros) {
  // Digits below a microsecond are cut, so 999 ns leaves no fraction and 1000 ns gives .000001.
  // Rounding would push the last instant of 9999 into year 10000, which cannot be written. Zeros
  // at the end are dropped, so 500'000'000 nanos is .5.
  const struct {
    DateTime d;
    const char* text;
  } cases[] = {
      {dt(0), "1970-01-01T00:00:00Z"},
      {dt(0, 123'456'789), "1970-01-01T00:00:00.123456Z"},
      {dt(0, 999), "1970-01-01T00:00:00Z"},
      {dt(0, 1000), "1970-01-01T00:00:00.000001Z"},
      {dt(0, 500'000'000), "1970-01-01T00:00:00.5Z"},
      {dt(-1, 500'000'000), "1969-12-31T23:59:59.5Z"},
      {dt(1576540098), "2019-12-16T23:48:18Z"},
      {dt(253'402'300'799, 999'999'999), "9999-12-31T23:59:59.999999Z"},
      {dt(-62'135'596'800), "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.d.fmt(TimestampFormat::Rfc3339), c.text);
    // Output is in UTC with a Z for both RFC 3339 formats; the offset variant matters only when
    // parsing.
    EXPECT_EQ(c.d.fmt(TimestampFormat::Rfc3339WithOffset), c.text);
    EXPECT_EQ(c.d.to_string(), c.text);
  }
}

TEST(DateTimeFormat, OutOfRangeYearsFailWithTheirMessages) {
  // Both prefixes end in a space because a detail may follow them; the tests below add the one
  // they expect.
  const std::string rfc =
      "date-time cannot be formatted since it is out of range: RFC-3339 timestamps support dates between "
      "0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ";
  const std::string http =
      "date-time cannot be formatted since it is out of range: HTTP dates support dates between Mon, 01 Jan 0001 "
      "00:00:00 GMT and Fri, 31 Dec 9999 23:59:59.999 GMT. ";
  // The lower bound here is far earlier than year 1. An instant between the two passes this range
  // check and is refused later, for its year.
  const std::string range = "timestamp must be in the range -377705116800..=253402300799";
  // One second after 9999-12-31T23:59:59, which is 253'402'300'799.
  const DateTime year_10000 = dt(253'402'300'800);
  // One second before 0001-01-01T00:00:00, so it falls in year 0.
  const DateTime year_0 = dt(-62'135'596'801);
  auto rfc_late = year_10000.fmt(TimestampFormat::Rfc3339);
  ASSERT_FALSE(rfc_late.has_value());
  EXPECT_EQ(display_string(rfc_late.error()), rfc + range);
  auto rfc_early = year_0.fmt(TimestampFormat::Rfc3339);
  ASSERT_FALSE(rfc_early.has_value());
  // Year 0 is inside the timestamp range, so the RFC 3339 error has no detail and ends with the
  // prefix's space.
  EXPECT_EQ(display_string(rfc_early.error()), rfc);
  auto http_late = year_10000.fmt(TimestampFormat::HttpDate);
  ASSERT_FALSE(http_late.has_value());
  EXPECT_EQ(display_string(http_late.error()), http + range);
  auto http_early = year_0.fmt(TimestampFormat::HttpDate);
  ASSERT_FALSE(http_early.has_value());
  // The HTTP form does add a detail of its own for a year before 1.
  EXPECT_EQ(display_string(http_early.error()), http + "HTTP dates cannot be before the year 0001");
  // One second below the timestamp range, so the range detail is back, now at the early end.
  auto rfc_older = dt(-377'705'116'801).fmt(TimestampFormat::Rfc3339);
  ASSERT_FALSE(rfc_older.has_value());
  EXPECT_EQ(display_string(rfc_older.error()), rfc + range);
  auto rfc_early_debug = year_0.fmt(TimestampFormat::Rfc3339);
  ASSERT_FALSE(rfc_early_debug.has_value());
  EXPECT_EQ(debug_string(rfc_early_debug.error()),
            "DateTimeFormatError { kind: OutOfRange(\"RFC-3339 timestamps support dates between "
            "0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. \") }");
  // The display text falls back to epoch seconds.
  EXPECT_EQ(dt(253'402'300'800, 5).to_string(), "253402300800.000000005");
  // The debug form falls back as well; with zero nanos there is no point and no fraction.
  EXPECT_EQ(debug_string(year_0), "-62135596801");
}

TEST(DateTimeFormat, HttpDatesAndEpochSeconds) {
  EXPECT_EQ(dt(0).fmt(TimestampFormat::HttpDate), "Thu, 01 Jan 1970 00:00:00 GMT");
  // HTTP dates are written without a fraction, and it is cut: even 999'999'999 nanos do not move
  // the second on.
  EXPECT_EQ(dt(0, 999'999'999).fmt(TimestampFormat::HttpDate), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(dt(1576540098).fmt(TimestampFormat::HttpDate), "Mon, 16 Dec 2019 23:48:18 GMT");
  EXPECT_EQ(dt(5).fmt(TimestampFormat::EpochSeconds), "5");
  // 10 nanos are 000000010 in nine digits; the zeros in front must stay, and only the one at the
  // end goes.
  EXPECT_EQ(dt(5, 10).fmt(TimestampFormat::EpochSeconds), "5.00000001");
  EXPECT_EQ(dt(1, 500'000'000).fmt(TimestampFormat::EpochSeconds), "1.5");
  EXPECT_EQ(dt(-1, 500'000'000).fmt(TimestampFormat::EpochSeconds), "-1.5");
  // Text and parser use the same convention, in which the digits after the point are the nanos
  // field, so each of these pairs comes back unchanged.
  for (const DateTime& d : {dt(-1, 500'000'000), dt(0, 1), dt(123, 456'000'000)}) {
    auto back = DateTime::from_str(d.fmt(TimestampFormat::EpochSeconds).value(), TimestampFormat::EpochSeconds);
    EXPECT_EQ(back, d);
  }
}

// Runs the Python vector generator; empty when Python is not there.
std::string python_vectors(int seed, int count) {
  // The script's error output is thrown away, so a missing interpreter shows only as empty output.
  std::string cmd = std::string("python3 ") + QUILLON_SDK_ORACLE_DIR + "/datetime_vectors.py " + std::to_string(seed) +
                    " " + std::to_string(count) + " 2>/dev/null";
  // pclose runs on every way out once the pipe is open; unique_ptr does not call it for a null
  // pointer, so the early return below is fine.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  // The buffer has no terminating zero, so each piece is added with its length. A read of 0 bytes
  // ends the loop.
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

TEST(DateTimeOracle, AgreesWithPythonDatetime) {
  // The seed is fixed, so each run asks the generator for the same vectors.
  const std::string vectors = python_vectors(20240601, 3000);
  if (vectors.empty()) QUILLON_ORACLE_MISSING() << "python3 (scripts/install-deps.sh installs it)";
  std::istringstream lines(vectors);
  std::string line;
  // Lines checked for each tag, in the order F, P, R, H.
  int checked[4] = {0, 0, 0, 0};
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    // F lines: secs, nanos, the RFC 3339 text, then the HTTP date.
    if (tag == "F") {
      std::int64_t secs = 0;
      std::uint32_t nanos = 0;
      std::string rfc;
      in >> secs >> nanos >> rfc;
      std::string http;
      // The HTTP date has spaces in it, so it is the rest of the line; std::ws first skips the
      // space before it.
      std::getline(in >> std::ws, http);
      const DateTime d = dt(secs, nanos);
      EXPECT_EQ(d.fmt(TimestampFormat::Rfc3339), rfc) << line;
      EXPECT_EQ(d.fmt(TimestampFormat::HttpDate), http) << line;
      ++checked[0];
    } else if (tag == "P") {
      std::string text;
      std::int64_t secs = 0;
      std::uint32_t nanos = 0;
      in >> text >> secs >> nanos;
      // P lines hold a text and the instant it must give. The variant that takes offsets is used,
      // so texts with Z and with an offset can both be read.
      auto parsed = DateTime::from_str(text, TimestampFormat::Rfc3339WithOffset);
      ASSERT_TRUE(parsed.has_value()) << line << ": " << display_string(parsed.error());
      expect_instant(*parsed, secs, nanos, line);
      ++checked[1];
    } else if (tag == "R") {
      std::string text;
      in >> text;
      // R lines hold a text that must be refused, for whatever reason.
      EXPECT_FALSE(DateTime::from_str(text, TimestampFormat::Rfc3339WithOffset).has_value()) << line;
      ++checked[2];
    } else if (tag == "H") {
      // H lines are the tag, an HTTP date and its seconds. The date has spaces, so the line is
      // split at its last one: in "H Thu, 01 Jan 1970 00:00:00 GMT 0" that is index 31, and
      // substr(2, 29) is the date.
      const auto last_space = line.rfind(' ');
      const std::string text = line.substr(2, last_space - 2);
      auto parsed = DateTime::from_str(text, TimestampFormat::HttpDate);
      ASSERT_TRUE(parsed.has_value()) << line << ": " << display_string(parsed.error());
      EXPECT_EQ(parsed->secs(), std::stoll(line.substr(last_space + 1))) << line;
      ++checked[3];
    }
  }
  // A line with an unknown tag is passed over in silence, so this makes sure that each of the four
  // kinds was really tested.
  for (int n : checked) EXPECT_GT(n, 20);
}

}  // namespace
}  // namespace quillon::sdk
