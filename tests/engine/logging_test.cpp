/*
 * Tests how log events become lines of text, how those lines wait in a bounded queue, and how they
 * reach a file whose name can carry the UTC day or hour. The service tests share a fixture that
 * supplies a settable clock and collects the text meant for standard error, so neither real time
 * nor the terminal matters. Their usual course is to build a service, call initialize_logging,
 * send events, call finalize_logging, and then read the file or the collected messages. Paths that
 * cannot be used are tried as well: some make the start fail, while others let it succeed with a
 * fallback message.
 */
#include "engine/runtime/log_line.hpp"
#include "engine/runtime/logger.hpp"
#include "tests/common/oracles.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/configure/identities.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace quillon::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::HasSubstr;

// Adds the time of day to midnight UTC of the given date, so no local time zone enters the
// expected values.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

// A file that cannot be opened yields an empty string, not an error. A check that some text is
// absent therefore needs a check beside it that other text is present.
std::string read_file(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(LogLine, TimestampsAreUtcWithTrimmedMilliseconds) {
  // Zero milliseconds drop the fraction with its point, 120 loses its trailing zero and becomes
  // .12, and 1 keeps its leading zeros as .001.
  EXPECT_EQ(format_timestamp(utc(2024, 3, 5, 7, 8, 9)), "2024-03-05T07:08:09Z");
  EXPECT_EQ(format_timestamp(utc(2024, 3, 5, 7, 8, 9, 120)), "2024-03-05T07:08:09.12Z");
  EXPECT_EQ(format_timestamp(utc(2024, 3, 5, 7, 8, 9, 1)), "2024-03-05T07:08:09.001Z");
  // Rounded to the millisecond, half away from zero, carrying into the second.
  EXPECT_EQ(format_timestamp(utc(2024, 12, 31, 23, 59, 59, 999) + microseconds(500)), "2025-01-01T00:00:00Z");
}

TEST(LogLine, PadsTheLevelAndBracketsTheClusterContext) {
  support::ClusterContext named{std::string("prod \"eu\""), 42};
  support::ClusterContext unnamed{std::nullopt, 42};
  struct Case {
    log::Level level;
    const support::ClusterContext* cluster;
    std::string expected;
  };
  // Level names are padded to five columns, so INFO and WARN get an extra space. The two brackets
  // after the target hold the cluster's id and its quoted, escaped name. Both stay empty when the
  // context has no name: the unnamed case has id 42 and still prints [][].
  const Case cases[] = {
      {log::Level::Info, nullptr, "T INFO  [7] ThreadId(3) [a::b][][] hello\n"},
      {log::Level::Warn, nullptr, "T WARN  [7] ThreadId(3) [a::b][][] hello\n"},
      {log::Level::Error, nullptr, "T ERROR [7] ThreadId(3) [a::b][][] hello\n"},
      {log::Level::Debug, &named, "T DEBUG [7] ThreadId(3) [a::b][42][\"prod \\\"eu\\\"\"] hello\n"},
      {log::Level::Trace, &unnamed, "T TRACE [7] ThreadId(3) [a::b][][] hello\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_log_line({"T", c.level, 7, 3, "a::b", c.cluster, "hello"}), c.expected);
  }
}

class LogServiceTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture and read now_ when called, so a test can move the clock
  // after the service is built. The service must not outlive the fixture.
  LogService::Settings settings(std::size_t capacity = kLogQueueCapacity) {
    return LogService::Settings{capacity,
                                [this] { return now_; },
                                [this](std::string_view text) {
                                  // The service may report from a thread other than the test's, so
                                  // messages_ is guarded here and in messages(), which returns a
                                  // copy.
                                  std::lock_guard lock(mutex_);
                                  messages_.emplace_back(text);
                                },
                                {}};
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  config::LogDetails file_section(const std::string& path, config::LogLevel level, config::LogInterval interval) {
    return config::FileLogDetails{path, level, interval};
  }

  // Members are initialised in the order they are declared, so temp_ has to stay above dir_, whose
  // initialiser calls temp_.path().
  quillon::testing::TempDir temp_;
  // Not there yet: the service makes the directories its log file needs.
  fs::path dir_ = temp_.path() / "logs";
  // One minute before a full hour, so a small step to 11:00 changes the hourly file name. No lock
  // guards now_: tests move it only while no service is between initialize_logging and
  // finalize_logging.
  system_clock::time_point now_ = utc(2024, 3, 5, 10, 59, 0);
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

TEST_F(LogServiceTest, LinesQueuedBeforeStartUpAreWrittenFirstAtTheInfoDefault) {
  LogService service(settings());
  EXPECT_FALSE(service.enabled(log::Level::Debug));
  service.event(log::Level::Debug, "t", "too detailed");
  service.event(log::Level::Info, "t", "before start-up");
  // The debug event was dropped on arrival, not stored for later filtering, so one line waits.
  EXPECT_EQ(service.queued(), 1U);

  fs::path file = dir_ / "engine.log";
  // The Error level applies to events sent from here on. The Info line already queued is still
  // written.
  ASSERT_TRUE(service.initialize_logging(file_section(file, config::LogLevel::Error, config::LogInterval::Daily)));
  service.event(log::Level::Warn, "t", "below the configured level");
  service.event(log::Level::Error, "t", "after start-up");
  service.finalize_logging();

  std::string text = read_file(dir_ / "engine.log.2024-03-05");
  EXPECT_THAT(text, HasSubstr("INFO  [" + std::to_string(::getpid()) + "]"));
  // If the first line were missing, find would return npos, the largest value, and this comparison
  // would fail.
  EXPECT_LT(text.find("before start-up"), text.find("after start-up"));
  EXPECT_EQ(text.find("below the configured level"), std::string::npos);
  EXPECT_EQ(text.find("too detailed"), std::string::npos);
}

TEST_F(LogServiceTest, FileNamesFollowTheRotationInUtc) {
  LogService service(settings());
  ASSERT_TRUE(service.initialize_logging(
      file_section(dir_ / "hourly.log", config::LogLevel::Info, config::LogInterval::Hourly)));
  service.event(log::Level::Info, "t", "first hour");
  service.finalize_logging();
  // The clock moves after the first run is finalised, and the same service is then started again
  // with the same path. Only the hour differs, so the suffix goes from 10 to 11.
  now_ = utc(2024, 3, 5, 11, 0, 0);
  ASSERT_TRUE(service.initialize_logging(
      file_section(dir_ / "hourly.log", config::LogLevel::Info, config::LogInterval::Hourly)));
  service.event(log::Level::Info, "t", "second hour");
  service.finalize_logging();
  EXPECT_THAT(read_file(dir_ / "hourly.log.2024-03-05-10"), HasSubstr("first hour"));
  EXPECT_THAT(read_file(dir_ / "hourly.log.2024-03-05-11"), HasSubstr("second hour"));

  EXPECT_EQ(rolling_file_name("x.log", Rotation::Never, now_), "x.log");
  EXPECT_EQ(rolling_file_name("x.log", Rotation::Daily, utc(2024, 12, 31, 23, 59, 59)), "x.log.2024-12-31");
}

TEST_F(LogServiceTest, ARunningFileMovesToTheNextPeriodAtItsFirstLine) {
  auto output = RollingFileOutput::create(
      dir_, "daily.log", Rotation::Daily, [this] { return now_; }, [](std::string_view) {});
  ASSERT_TRUE(output) << output.error();
  ASSERT_TRUE((*output)->write("before midnight\n"));
  // Midnight itself belongs to the new day. The output is not reopened; the second write has to
  // notice the new period by itself.
  now_ = utc(2024, 3, 6, 0, 0, 0);
  ASSERT_TRUE((*output)->write("after midnight\n"));
  EXPECT_EQ(read_file(dir_ / "daily.log.2024-03-05"), "before midnight\n");
  EXPECT_EQ(read_file(dir_ / "daily.log.2024-03-06"), "after midnight\n");
}

TEST_F(LogServiceTest, PathsWithoutParentOrFileNameAreRefused) {
  struct Case {
    const char* path;
    bool parent;
  };
  // std::filesystem gives "/" as the parent of "/" and ".." as the file name of "/var/log/..", so
  // an empty result from those calls would not reveal either case.
  for (const Case& c : {Case{"/", true}, Case{"/var/log/..", false}}) {
    LogService service(settings());
    auto result = service.initialize_logging(file_section(c.path, config::LogLevel::Info, config::LogInterval::Never));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug_string(),
              std::string(c.parent ? "ParentFilePath(\"" : "Filename(\"") + c.path + "\")");
  }
}

TEST_F(LogServiceTest, AnUnwritableDirectoryFallsBackToStandardErrorOnce) {
  fs::create_directories(dir_);
  // The temporary stream closes at the end of the statement, leaving a regular file where the log
  // path needs a directory. Creating "sub" below it then fails with "Not a directory".
  std::ofstream(dir_ / "plain-file") << "x";
  LogService service(settings());
  ASSERT_TRUE(service.initialize_logging(
      file_section(dir_ / "plain-file" / "sub" / "engine.log", config::LogLevel::Info, config::LogInterval::Never)));
  service.finalize_logging();
  // Comparing the whole vector also proves that the message came once and that finalize_logging
  // added none.
  EXPECT_EQ(messages(), std::vector<std::string>{"Error writing to log file. Falling back to standard error.\nThe "
                                                 "log file " +
                                                 (dir_ / "plain-file" / "sub" / "engine.log").string() +
                                                 " was not opened: Not a directory.\n"});
}

// Run as root with its log file in a sticky world-writable directory, the
// engine appended its lines to whatever file another user's link there led
// to. In a directory that another user owns, or that its group or any user
// may write, a link, or an existing file, is used only when it belongs to
// this user or to root; in a directory of this user's or root's that no one
// else may write the log file opens as any program's would, so that a master
// process run as root keeps writing to the log file its workers' user owns.
TEST_F(LogServiceTest, ALogFileAnotherUserPlantedInASharedDirectoryIsNotWritten) {
  std::string why;
  const auto users = configure::testing::OtherUsers::find(why);
  if (!users) QUILLON_ORACLE_MISSING() << why;
  enum Plant { kLink, kFile };
  // Each row gives what is planted, the directory's mode and owner, and whether the log line
  // should arrive. In the third row the link and the directory have the same owner, and the link
  // is still refused.
  const struct {
    std::string name;
    Plant plant;
    mode_t directory_mode;
    bool directory_theirs;  // the directory belongs to the planter
    bool written;
  } rows[] = {
      {"another user's link in a sticky world-writable directory", kLink, 01777, false, false},
      {"another user's file in a sticky world-writable directory", kFile, 01777, false, false},
      {"the directory owner's link in a sticky world-writable directory", kLink, 01777, true, false},
      {"another user's link in their own directory", kLink, 0755, true, false},
      {"another user's link in a world-writable directory that is not sticky", kLink, 0777, false, false},
      {"another user's link in this user's own directory", kLink, 0755, false, true},
      {"another user's file in an ordinary directory", kFile, 0755, false, true},
  };
  constexpr std::string_view kOld = "root only\n";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    quillon::testing::TempDir temp("log-plant");
    // Declared after temp, so it is destroyed first, while the directory still exists.
    const configure::testing::Emptied emptied(*users, temp.path());
    const fs::path shared = temp.path() / "shared";
    const fs::path target = temp.path() / "root-only";
    const fs::path log_file = shared / "engine.log";
    fs::create_directory(shared);
    std::ofstream(target) << kOld;
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    if (row.plant == kLink) {
      fs::create_symlink(target, log_file);
    } else {
      std::ofstream(log_file) << kOld;
      // Mode 0666 lets anyone write the file, so a refusal cannot come from its permission bits.
      // It is set before the file is given away, because afterwards only the new owner or root
      // could change it.
      ASSERT_EQ(::chmod(log_file.c_str(), 0666), 0);
    }
    ASSERT_TRUE(users->give(log_file.string(), 0));
    ASSERT_EQ(::chmod(shared.c_str(), row.directory_mode), 0);
    if (row.directory_theirs) {
      ASSERT_TRUE(users->give(shared.string(), 0));
    }
    // The fixture lives through all rows, so messages of the previous row must go. No service
    // exists at this point, hence no lock.
    messages_.clear();

    LogService service(settings());
    ASSERT_TRUE(service.initialize_logging(file_section(log_file, config::LogLevel::Info, config::LogInterval::Never)));
    service.event(log::Level::Info, "t", "a line of the log");
    service.finalize_logging();

    // Lines written through a followed link land in its target.
    const fs::path written_to = row.plant == kLink ? target : log_file;
    if (row.written) {
      EXPECT_TRUE(messages().empty());
      // The old content must still come first: the log is appended to, not truncated.
      EXPECT_THAT(read_file(written_to), ::testing::StartsWith(std::string(kOld)));
      EXPECT_THAT(read_file(written_to), HasSubstr("a line of the log"));
    } else {
      // Foreign ownership is named before the mode: the third row is both world-writable and owned
      // by the planter, and its message speaks of the owner.
      const std::string shared_by = row.directory_theirs
                                        ? "another user (uid " + std::to_string(users->uid(0)) + ") owns"
                                        : std::string("any user may write");
      const std::string reason = (row.plant == kLink ? "the symbolic link " : "the file ") + log_file.string() +
                                 " belongs neither to this user nor to root and is in the directory " +
                                 shared.string() + ", which " + shared_by +
                                 (row.plant == kLink ? ", so it is not followed" : ", so it is not opened");
      EXPECT_EQ(messages(), std::vector<std::string>{"Error writing to log file. Falling back to standard error.\n"
                                                     "The log file " +
                                                     log_file.string() + " was not opened: " + reason + ".\n"});
      EXPECT_EQ(read_file(written_to), kOld);
    }
    // The target may change only through a followed link. In the rows that plant a file it must
    // stay untouched, even when the log is written.
    EXPECT_EQ(read_file(target).find("a line of the log") != std::string::npos, row.written && row.plant == kLink);
  }
}

TEST_F(LogServiceTest, TheLevelIsSetOnceAndALaterConfigurationIsToldSo) {
  LogService service(settings());
  ASSERT_TRUE(
      service.initialize_logging(file_section(dir_ / "a.log", config::LogLevel::Warn, config::LogInterval::Never)));
  service.finalize_logging();
  ASSERT_TRUE(
      service.initialize_logging(file_section(dir_ / "b.log", config::LogLevel::Debug, config::LogInterval::Never)));
  // The first start fixed Warn, so the request for Debug has no effect. The notice about it is
  // itself a WARN line and so passes the level in force.
  EXPECT_EQ(service.level_in_force(), log::Level::Warn);
  service.finalize_logging();
  EXPECT_THAT(read_file(dir_ / "b.log"), HasSubstr("WARN  [" + std::to_string(::getpid()) + "] ThreadId(" /* any */));
  EXPECT_THAT(read_file(dir_ / "b.log"),
              HasSubstr("[quillon_sdk_common::logging][][] Failed to set log level to DEBUG, as log level was "
                        "already initialized to WARN\n"));
}

// The wait runs on a stand-in for the passing time: the test sees how long
// the sender would wait without waiting itself.
TEST_F(LogServiceTest, AFullQueueWaitsTenMillisecondsThenTellsStandardError) {
  std::vector<milliseconds> waits;
  LogService::Settings with_wait = settings();
  // Stands in for the timed wait and records the requested length. It captures waits by reference,
  // so waits is declared before the service and outlives it.
  with_wait.full_queue_wait = [&](std::condition_variable&, std::unique_lock<std::mutex>&, milliseconds wait,
                                  const std::function<bool()>& has_room) {
    waits.push_back(wait);
    return has_room();  // the time passed and no place came free
  };
  LogService service(std::move(with_wait));
  // The service is never initialised, so nothing drains the queue and these 1000 lines fill it
  // exactly.
  for (int i = 0; i < 1000; ++i) service.send_to_log_thread("line " + std::to_string(i) + "\n");
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(waits.empty());  // only a full queue makes a sender wait
  service.send_to_log_thread("one too many\n");
  EXPECT_EQ(waits, std::vector<milliseconds>{milliseconds(10)});
  EXPECT_EQ(messages(), std::vector<std::string>{"QuillonLogger is full. Unable to log: one too many\n"});
  // The line that found no room was reported and dropped; it did not push out an older one.
  EXPECT_EQ(service.queued(), 1000U);
}

}  // namespace
}  // namespace quillon::engine
