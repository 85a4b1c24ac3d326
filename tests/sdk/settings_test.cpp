// Retry, time-out and checksum setting values.

#include "sdk/types/checksum_config.hpp"
#include "sdk/types/retry_config.hpp"
#include "sdk/types/timeout_config.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk {
namespace {

// Parses setting texts and compares the outcome, then renders settings and their errors as text
// and compares that word for word. The two parsers follow different rules: the retry mode parser
// trims white space first, while the checksum one takes the text as it stands. A refused text
// comes back inside the error, which builds its display message from it. The expected strings are
// exact, so renaming a field or changing a separator in the rendered form fails here.
TEST(RetryMode, ParsesTrimmedNamesInAnyLetterCase) {
  const struct {
    const char* text;
    retry::RetryMode mode;
  } accepted[] = {
      {"standard", retry::RetryMode::Standard},
      {" Standard \n", retry::RetryMode::Standard},
      {"ADAPTIVE", retry::RetryMode::Adaptive},
      {"\xE2\x80\x83"
       "adaptive\xC2\xA0\t",
       retry::RetryMode::Adaptive},  // em space, no-break space
  };
  for (const auto& c : accepted) EXPECT_EQ(retry::retry_mode_from_str(c.text), c.mode) << c.text;

  // The spaces around the word are gone from the error, so trimming happens before the name is
  // looked up and the message shows the trimmed form.
  auto legacy = retry::retry_mode_from_str("  legacy ");
  ASSERT_FALSE(legacy.has_value());
  EXPECT_EQ(legacy.error().message(), "legacy");
  EXPECT_EQ(display_string(legacy.error()),
            "error parsing string 'legacy' as RetryMode, valid options are: [\n    Standard,\n]");
  EXPECT_EQ(debug_string(legacy.error()), R"(RetryModeParseError { message: "legacy" })");
  // Only the ends are trimmed: "stand ard" keeps its inner space and is refused. A name must also
  // match as a whole, so "standard-ish" fails despite its valid beginning.
  for (const char* text : {"", "standard-ish", "stand ard", "\xC3\xA9"}) {
    EXPECT_FALSE(retry::retry_mode_from_str(text).has_value()) << text;
  }
}

TEST(RetrySettings, DebugAndDisplayTexts) {
  EXPECT_EQ(retry::display_text(retry::ErrorKind::TransientError), "transient error");
  EXPECT_EQ(retry::display_text(retry::ErrorKind::ThrottlingError), "throttling error");
  EXPECT_EQ(retry::display_text(retry::ErrorKind::ServerError), "server error");
  EXPECT_EQ(retry::display_text(retry::ErrorKind::ClientError), "client error");
  EXPECT_EQ(debug_string(retry::ErrorKind::ThrottlingError), "ThrottlingError");
  // The values are given by position, so reordering the fields of the struct changes what this
  // sets. 20'500 ms is chosen to show a fraction: it prints as 20.5s, while a whole second prints
  // as 1s.
  const RetryConfig config{
      retry::RetryMode::Adaptive,         3,   Duration::from_secs(1), Duration::from_millis(20'500),
      ReconnectMode::ReuseAllConnections, true};
  EXPECT_EQ(debug_string(config),
            "RetryConfig { mode: Adaptive, max_attempts: 3, initial_backoff: 1s, max_backoff: 20.5s, reconnect_mode: "
            "ReuseAllConnections, use_static_exponential_base: true }");
}

TEST(TimeoutConfig, DebugFormShowsEachTimeoutState) {
  TimeoutConfig config;
  // Only one of the four time-outs is touched, so the other three show the state of a new config,
  // Unset, which is distinct from Disabled.
  config.connect_timeout = CanDisable<Duration>::set(Duration::from_secs(1));
  EXPECT_EQ(debug_string(config),
            "TimeoutConfig { connect_timeout: Set(1s), read_timeout: Unset, operation_timeout: Unset, "
            "operation_attempt_timeout: Unset }");
  EXPECT_EQ(debug_string(TimeoutConfig::disabled()),
            "TimeoutConfig { connect_timeout: Disabled, read_timeout: Disabled, operation_timeout: Disabled, "
            "operation_attempt_timeout: Disabled }");
  EXPECT_TRUE(config.has_any_set());
  // Disabled does not count as set, even though it was chosen explicitly.
  EXPECT_FALSE(TimeoutConfig::disabled().has_any_set());
  EXPECT_EQ(config.connect_timeout.value(), Duration::from_secs(1));
  // An unset time-out gives no duration at all rather than a zero one.
  EXPECT_EQ(config.read_timeout.value(), std::nullopt);
}

TEST(ChecksumSettings, WholeTextInAnyLetterCaseAndNoTrimming) {
  EXPECT_EQ(response_checksum_validation_from_str("When_Supported"), ResponseChecksumValidation::WhenSupported);
  EXPECT_EQ(response_checksum_validation_from_str("WHEN_REQUIRED"), ResponseChecksumValidation::WhenRequired);
  // The first two texts would be valid without their single space, which shows that this parser
  // does not trim.
  for (const char* text : {" when_supported", "when_supported ", "", "supported"}) {
    auto r = response_checksum_validation_from_str(text);
    ASSERT_FALSE(r.has_value()) << text;
    // The error keeps the refused text unchanged, spaces included, and the message below quotes it
    // in that form.
    EXPECT_EQ(r.error().text(), text);
    EXPECT_EQ(display_string(r.error()),
              fmt::format("unknown response_checksum_validation value \"{}\", please pass a known name "
                          "(\"when_supported\", \"when_required\")",
                          text));
  }
  EXPECT_EQ(display_string(UnknownRequestChecksumCalculationError("x")),
            "unknown request_checksum_calculation value \"x\", please pass a known name (\"when_supported\", "
            "\"when_required\")");
}

}  // namespace
}  // namespace quillon::sdk
