#include "engine/runtime/start_up.hpp"

#include "engine/base/stderr_message.hpp"
#include "engine/runtime/event_loop.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/oracles.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/configure/identities.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quillon::engine {
namespace {

namespace fs = std::filesystem;

class ConfigurationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "default.cfg") << "default";
    std::ofstream(dir_ / "named.cfg") << "named";
    std::ofstream(dir_ / "latin1.cfg") << "caf\xE9";
  }
  void TearDown() override { ::unsetenv("QUILLON_CONFIG_FILENAME"); }
  quillon::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(ConfigurationFile, TheEnvironmentNamesTheFileUnlessItIsEmpty) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::string expected;  // the text read, or the error's debug form
  };
  const std::string named = (dir_ / "named.cfg").string();
  const std::string missing = (dir_ / "missing.cfg").string();
  const Case cases[] = {
      {"unset", std::nullopt, "default"},
      {"empty", std::string(), "default"},
      {"named", named, "named"},
      {"named but missing", missing, "FileNotFound(\"" + missing + "\")"},
      {"a folder", dir_.string(), "IoOtherError(\"" + dir_.string() + "\", \"Is a directory\")"},
      {"not UTF-8 inside", (dir_ / "latin1.cfg").string(),
       "IoOtherError(\"" + (dir_ / "latin1.cfg").string() + "\", \"stream did not contain valid UTF-8\")"},
      {"name not UTF-8", std::string("/tmp/\xFF.cfg"), "FileNameInvalid(\"/tmp/\xFF.cfg\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.variable) {
      ::setenv("QUILLON_CONFIG_FILENAME", c.variable->c_str(), 1);
    } else {
      ::unsetenv("QUILLON_CONFIG_FILENAME");
    }
    auto text = read_configuration_file(dir_ / "default.cfg");
    EXPECT_EQ(text ? *text : text.error().debug_string(), c.expected);
  }
}

// The engine reads its configuration as configure does: as root, another
// user's link in a sticky world-writable directory, or in that user's own
// directory, to a file only root may read is not followed, nor is a file
// planted there read; a pipe (which hung the host in its open) and a device
// (/dev/zero grew the host without end) are refused before they are opened,
// and a file larger than any configuration is not read.
TEST_F(ConfigurationFile, OnlyARegularFileThatNoOtherUserPlantedIsRead) {
  std::string why;
  const auto users = configure::testing::OtherUsers::find(why);
  if (!users) QUILLON_ORACLE_MISSING() << why;
  const configure::testing::Emptied emptied(*users, dir_);
  constexpr std::string_view kSecret = R"({"clusters": "TOPSECRET-root-only-value"})";
  const fs::path secret = dir_ / "root-only.cfg";
  std::ofstream(secret) << kSecret;
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  fs::create_symlink(secret, shared / "link.cfg");
  ASSERT_TRUE(users->give((shared / "link.cfg").string(), 0));
  std::ofstream(shared / "planted.cfg") << kSecret;
  ASSERT_TRUE(users->give((shared / "planted.cfg").string(), 0));
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path theirs = dir_ / "theirs";
  fs::create_directory(theirs);
  fs::create_symlink(secret, theirs / "link.cfg");
  ASSERT_TRUE(users->give((theirs / "link.cfg").string(), 0));
  ASSERT_TRUE(users->give(theirs.string(), 0));
  ASSERT_EQ(::mkfifo((dir_ / "pipe.cfg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.cfg");
  {
    const int fd = ::open((dir_ / "large.cfg").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, (4 << 20) + 1), 0);  // sparse
    ::close(fd);
  }
  const std::string d = dir_.string();
  const std::string shared_rule = " belongs neither to this user nor to root and is in the directory " + d +
                                  "/shared, which any user may write, so it is not ";
  const std::string theirs_rule = " belongs neither to this user nor to root and is in the directory " + d +
                                  "/theirs, which another user (uid " + std::to_string(users->uid(0)) +
                                  ") owns, so it is not followed";
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {d + "/shared/link.cfg", "the symbolic link " + d + "/shared/link.cfg" + shared_rule + "followed"},
      {d + "/theirs/link.cfg", "the symbolic link " + d + "/theirs/link.cfg" + theirs_rule},
      {d + "/shared/planted.cfg", "the file " + d + "/shared/planted.cfg" + shared_rule + "opened"},
      {d + "/pipe.cfg", "the file " + d + "/pipe.cfg is a named pipe, not a regular file, so it is not read"},
      {d + "/zero.cfg", "the file /dev/zero is a character device, not a regular file, so it is not read"},
      {d + "/large.cfg",
       "the file " + d + "/large.cfg holds more than 4 MiB, the most a configuration file is read up to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ::setenv("QUILLON_CONFIG_FILENAME", c.path.c_str(), 1);
    auto text = read_configuration_file(dir_ / "default.cfg");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().debug_string(), "IoOtherError(\"" + c.path + "\", \"" + c.reason + "\")");
    EXPECT_EQ(text.error().reason(), "Configuration file " + c.path + " could not be read: " + c.reason);
  }
  EXPECT_EQ(fs::file_size(secret), kSecret.size());
}

// A worker that fails every handshake for one reason must not fill the
// server's error log with it; a new reason, or one after the engine came up
// again, is told.
TEST(StandardErrorOnce, EachTextIsWrittenOnceUntilForgotten) {
  forget_stderr_lines_written_once();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(write_stderr_line_once("first reason"));
  EXPECT_FALSE(write_stderr_line_once("first reason"));
  EXPECT_TRUE(write_stderr_line_once("second reason"));
  EXPECT_FALSE(write_stderr_line_once("first reason"));
  EXPECT_TRUE(write_stderr_line_once("first reason, longer"));
  forget_stderr_lines_written_once();
  EXPECT_TRUE(write_stderr_line_once("first reason"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "first reason\nsecond reason\nfirst reason, longer\nfirst reason\n");
  forget_stderr_lines_written_once();
}

// A worker that has told many distinct reasons still tells a new one: with
// nowhere left to remember it, it is told every time rather than never.
TEST(StandardErrorOnce, ANewTextIsToldWhenNoneMoreCanBeRemembered) {
  forget_stderr_lines_written_once();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 256; ++i) write_stderr_line_once("reason " + std::to_string(i));
  EXPECT_FALSE(write_stderr_line_once("reason 0"));
  EXPECT_TRUE(write_stderr_line_once("one reason more"));
  EXPECT_TRUE(write_stderr_line_once("one reason more"));
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("reason 255\none reason more\none reason more\n"), std::string::npos);
  forget_stderr_lines_written_once();
}

TEST(DefaultConfigurationFile, IsTheDynFileInTheInstallFolder) {
  EXPECT_EQ(default_config_file_path(), fs::path("/opt/quillon/etc/quillon-dyn.cfg"));
}

TEST(StartUp, ParsesAfterTheRuntimeIsUpAndKeepsItForTheNextAttempt) {
  auto broken = initialize_from_string(R"({"clusters": [{"type": "qv1"}]})");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<InitializeConfigurationError::Deserialization>(broken.error().value));
  // The runtime stays up after a failed parse.
  auto ran = block_on([]() -> boost::asio::awaitable<int> { co_return 7; }());
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, 7);

  const char* valid = R"({"clusters": [], "logging": {"log_type": "term", "log_level": "error"}})";
  ASSERT_TRUE(initialize_from_string(valid));
  ASSERT_TRUE(initialize_from_string(valid));
  finalize();
  auto after = block_on([]() -> boost::asio::awaitable<int> { co_return 7; }());
  ASSERT_FALSE(after);
  EXPECT_EQ(to_string(after.error()), "Async Runtime is not initialized");
  finalize();
}

// The link fails such an HSM's connection as a failed look-up and knows no
// file: the start-up names the file and the entry, on standard error and in
// the log, once; the other HSMs and a disabled entry are not told of.
TEST(StartUp, AnHsmAddressTheCLibraryReadsAsAnotherIsNamedWithItsFileAndPlace) {
  quillon::testing::TempDir dir;
  const fs::path file = dir.path() / "odd-address.cfg";
  const std::string text = R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/ca.pem", "servers": [
      {"hostname": "10.0.0.1", "port": 2223, "enable": true},
      {"hostname": "0x7f.1", "port": 2223, "enable": false}]}},
    {"type": "qv1", "cluster": {"hsm_ca_file": "/ca.pem", "servers": [
      {"hostname": "10.0.0.2", "port": 2223, "enable": true},
      {"hostname": "0177.0.0.1", "port": 2223, "enable": true}]}}],
    "logging": {"log_type": "term", "log_level": "error"}})";
  const std::string told = "The HSM host name 0177.0.0.1 in configuration file " + file.string() +
                           ", place clusters[1].cluster.servers[1].hostname, is read by the C library as the IPv4 "
                           "address 127.0.0.1";
  quillon::testing::LogCapture capture;
  forget_stderr_lines_written_once();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(initialize_from_string(text, file));
  ASSERT_TRUE(initialize_from_string(text, file));
  const std::string written = ::testing::internal::GetCapturedStderr();
  finalize();
  forget_stderr_lines_written_once();
  EXPECT_EQ(written.rfind(told, 0), 0U) << written;
  EXPECT_NE(written.find(": connecting to that HSM fails as a failed look-up\n"), std::string::npos) << written;
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
  const auto events = capture.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [&](const auto& e) { return e.level == log::Level::Warn && e.message + "\n" == written; }),
            2);
  EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                           [](const auto& e) { return e.message.find("0x7f.1") != std::string::npos; }));
}

}  // namespace
}  // namespace quillon::engine
