/*
 * Feeds JSON text for the "logging" member through the reader of the whole configuration and
 * checks what is left: the parsed details, or an empty member when the section is refused. A
 * refused section does not fail the document, so its reason shows only in the log events, which
 * some tests capture. The last tests go the other way, from details back to compact JSON, and call
 * the single value readers and writers directly.
 */
#include "config/quillon_config.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

namespace quillon::config {
namespace {

// Pastes `section` unquoted into a document without clusters, so it must be a whole JSON value
// itself, such as an object, an array or 7.
std::optional<LogDetails> read_logging(const std::string& section) {
  auto config = read_config(R"({"clusters": [], "logging": )" + section + "}");
  EXPECT_TRUE(config) << section;
  // An unreadable document and a dropped section both end as nullopt here; the check above tells
  // them apart by failing the test for the former.
  return config ? config->logging : std::nullopt;
}

TEST(LoggingSection, AcceptedForms) {
  struct Case {
    std::string section;
    LogDetails expected;
  };
  // Without a level, "term" gets Error and "file" gets Info with daily rotation. Level names
  // ignore case, and a number must be a string from 1 (Error) to 5 (Trace), where a sign or
  // leading zeros do no harm: "003" is Info. Unknown members are skipped. The array form goes by
  // position: type, file, level.
  const Case cases[] = {
      {R"({"log_type": "term"})", TermLogDetails{LogLevel::Error}},
      {R"({"log_type": "file", "log_file": "/no/such/dir/q.log"})",
       FileLogDetails{"/no/such/dir/q.log", LogLevel::Info, LogInterval::Daily}},
      {R"({"log_type": "term", "log_level": "WARN"})", TermLogDetails{LogLevel::Warn}},
      {R"({"log_type": "term", "log_level": "Warn"})", TermLogDetails{LogLevel::Warn}},
      {R"({"log_type": "term", "log_level": "2"})", TermLogDetails{LogLevel::Warn}},
      {R"({"log_type": "term", "log_level": "+5"})", TermLogDetails{LogLevel::Trace}},
      {R"({"log_type": "term", "log_level": "003"})", TermLogDetails{LogLevel::Info}},
      {R"({"log_type": "term", "log_level": "1"})", TermLogDetails{LogLevel::Error}},
      {R"({"log_level": "debug", "log_type": "term", "other": 5})", TermLogDetails{LogLevel::Debug}},
      {R"({"log_type": "file", "log_file": "/q.log", "log_interval": "Hourly", "log_level": "trace"})",
       FileLogDetails{"/q.log", LogLevel::Trace, LogInterval::Hourly}},
      {R"({"log_type": "file", "log_file": "/q.log", "log_interval": "never"})",
       FileLogDetails{"/q.log", LogLevel::Info, LogInterval::Never}},
      {R"(["file", "/q.log", "warn"])", FileLogDetails{"/q.log", LogLevel::Warn, LogInterval::Daily}},
      {R"(["term"])", TermLogDetails{LogLevel::Error}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_logging(c.section), c.expected) << c.section;
  }
}

TEST(LoggingSection, RefusedSectionsAreDroppedWithoutFailingTheDocument) {
  // Unlike the level, the type must match in case. A null level is not an absent one, "0" and "6"
  // lie just outside the range, and a repeated member is refused even when both values agree.
  const std::string cases[] = {
      R"({"log_type": "File", "log_file": "/q.log"})",
      R"({"log_file": "/q.log"})",
      R"({"log_type": "file"})",
      R"({"log_type": "term", "log_level": 3})",
      R"({"log_type": "term", "log_level": null})",
      R"({"log_type": "term", "log_level": "0"})",
      R"({"log_type": "term", "log_level": "6"})",
      R"({"log_type": "term", "log_level": "verbose"})",
      R"({"log_type": "term", "log_level": "warn", "log_level": "warn"})",
      R"({"log_type": "term", "log_type": "term"})",
      R"({"log_type": "file", "log_file": "logs/x.log"})",
      R"({"log_type": "file", "log_file": "/q.log", "log_interval": "weekly"})",
      R"(["file"])",
      R"(["term", "warn", "extra"])",
      R"("term")",
      R"(7)",
  };
  for (const auto& section : cases) {
    EXPECT_FALSE(read_logging(section)) << section;
  }
}

TEST(LoggingSection, RefusedValuesAreLoggedAtErrorLevel) {
  struct Case {
    std::string section;
    std::string message;
  };
  const Case cases[] = {
      {R"({"log_type": "file", "log_file": "logs/x.log"})", "log file must be an absolute path. Found logs/x.log"},
      {R"({"log_type": "file", "log_file": "/q", "log_interval": "weekly"})",
       "The log rotation interval must be daily, hourly, or never. Found: weekly"},
      {R"({"log_type": "term", "log_level": "verbose"})",
       "Invalid value verbose. Error error parsing level: expected one of \"error\", \"warn\", \"info\", "
       "\"debug\", \"trace\", or a number 1-5"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the events of earlier cases out of the count of one below.
    testing::LogCapture capture;
    EXPECT_FALSE(read_logging(c.section));
    auto events = capture.events();
    // Ends the test on a wrong count, since `events[0]` is read next.
    ASSERT_EQ(events.size(), 1u) << c.section;
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_EQ(events[0].target, "quillon_config::logging");
    EXPECT_EQ(events[0].message, c.message);
  }
}

// A JSON number where a string is expected drops the section without an event, whereas a string
// with a bad value, like "verbose", is logged.
TEST(LoggingSection, TypeErrorsAreSilent) {
  testing::LogCapture capture;
  EXPECT_FALSE(read_logging(R"({"log_type": "term", "log_level": 3})"));
  EXPECT_TRUE(capture.events().empty());
}

TEST(LoggingSection, DroppedSectionIsNotWrittenBack) {
  auto config = read_config(R"({"clusters": [], "logging": {"log_type": "bogus"}})");
  ASSERT_TRUE(config);
  EXPECT_EQ(write_compact(*config).value(), R"({"clusters":[]})");
}

// The level is written even though it is the default.
TEST(LoggingSection, WrittenWithEveryMember) {
  QuillonConfig config;
  config.logging = TermLogDetails{};
  EXPECT_EQ(write_compact(config).value(), R"({"clusters":[],"logging":{"log_type":"term","log_level":"error"}})");
}

TEST(LoggingValueReaders, ExpectationTextsAndWriters) {
  auto path = logging::deserialize_as_path("relative");
  ASSERT_FALSE(path);
  // Only a part of each text is looked for, so the words around it may change.
  EXPECT_NE(path.error().find("An absolute path string"), std::string::npos);
  auto level = logging::deserialize_as_log_level("x");
  ASSERT_FALSE(level.has_value());
  EXPECT_NE(level.error().find("Log level - trace, debug, info, warn, error"), std::string::npos);
  auto interval = logging::deserialize_as_log_interval("x");
  ASSERT_FALSE(interval.has_value());
  EXPECT_NE(interval.error().find("The log rotation interval. Either daily, hourly, or never"), std::string::npos);
  EXPECT_EQ(logging::serialize_log_level(LogLevel::Warn), "warn");
  EXPECT_EQ(logging::serialize_log_interval(LogInterval::Hourly), "hourly");
}

}  // namespace
}  // namespace quillon::config
