#include "request_lib/terminal.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace quillon::request_lib {
namespace {

// A pseudo-terminal: the library reads the slave with echo off, and the
// test types on the master once echo is off (switching it off discards
// what was typed before).
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    }
  }
  ~Terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool open() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  // Types `text` as soon as the reader has switched echo off; the text must
  // outlive the thread (no copy of it is made).
  std::thread type_when_hidden(std::string_view text) {
    return std::thread([this, text] {
      termios mode{};
      do {
        std::this_thread::yield();
        ::tcgetattr(slave_, &mode);
      } while ((mode.c_lflag & ECHO) != 0);
      [[maybe_unused]] auto written = ::write(master_, text.data(), text.size());
    });
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

std::string text_of(const support::SecretVec& v) {
  const auto bytes = v.inner_secret();
  return {bytes.begin(), bytes.end()};
}

// GCC 12 misreads the strings joined here as copies past their objects (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
TEST(HiddenInput, PasswordEntries) {
  struct Case {
    std::string typed;
    int confirm;
    int code;
  };
  const std::vector<Case> cases{
      {"secret\n", 1, 0},                   // 6 characters: no second prompt
      {"secret7\n", 0, 0},                  // 7 characters without confirmation
      {std::string(32, 'a') + "\n", 0, 0},  // the longest password
      {std::string(33, 'a') + "\n", 0, 3},  // too long
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Terminal terminal;
    ASSERT_TRUE(terminal.open());
    auto typist = terminal.type_when_hidden(c.typed);
    support::SecretVec password;
    std::uint32_t length = 99;
    EXPECT_EQ(read_and_verify_hidden_passwd(terminal.slave(), &password, &length, 1, c.confirm), c.code);
    typist.join();
    const std::string expected = c.typed.substr(0, c.typed.size() - 1);
    EXPECT_EQ(length, c.code == 0 ? expected.size() : 0u);
    if (c.code == 0) {
      EXPECT_EQ(text_of(password), expected);
    }
    termios mode{};
    ::tcgetattr(terminal.slave(), &mode);
    EXPECT_NE(mode.c_lflag & ECHO, 0u);  // restored
  }
  support::SecretVec password;
  EXPECT_EQ(read_and_verify_hidden_passwd(0, nullptr, nullptr, 1, 1), 2);
  EXPECT_EQ(read_and_verify_hidden_passwd(0, &password, nullptr, 0, 1), 2);
  // Not a terminal: echo cannot be switched off.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(read_and_verify_hidden_passwd(pipe_fds[0], &password, nullptr, 1, 0), 1);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}
QUILLON_GCC_ACCESS_WARNINGS_ON

TEST(HiddenInput, StringsOfAnyLength) {
  Terminal terminal;
  ASSERT_TRUE(terminal.open());
  // GCC 12 misreads the strings joined here as copies past their objects (a false positive).
  QUILLON_GCC_ACCESS_WARNINGS_OFF
  const std::string typed = std::string(100, 'k') + "\n";
  QUILLON_GCC_ACCESS_WARNINGS_ON
  auto typist = terminal.type_when_hidden(typed);
  support::SecretVec text;
  std::uint32_t length = 0;
  EXPECT_EQ(read_and_verify_hidden_string(terminal.slave(), &text, &length, 1, 1, 0), 0);
  typist.join();
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(read_and_verify_hidden_string(terminal.slave(), &text, &length, 1, 1, 0), 2);  // must start empty
}

// A pipe standing in for standard input; the writer is closed once the
// text is in, so a reader sees the end after it.
class Pipe {
 public:
  explicit Pipe(std::string_view text) {
    if (::pipe(fds_) != 0) return;
    [[maybe_unused]] auto written = ::write(fds_[1], text.data(), text.size());
    ::close(fds_[1]);
  }
  ~Pipe() { ::close(fds_[0]); }
  int reader() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST(LineInput, LinesFromAPipe) {
  struct Case {
    const char* name;
    std::string input;
    // Each read's count and line, up to and including the first -1.
    std::vector<std::pair<long, std::string>> reads;
  };
  const std::string longest(10000, 'L');
  const std::vector<Case> cases{
      {"one line", "abc\n", {{4, "abc"}, {-1, ""}}},
      {"two lines", "one\ntwo\n", {{4, "one"}, {4, "two"}, {-1, ""}}},
      {"no newline at the end", "abc", {{3, "abc"}, {-1, ""}}},
      {"an empty line", "\n", {{1, ""}, {-1, ""}}},
      {"nothing", "", {{-1, ""}}},
      {"a zero byte kept", std::string("a\0b\n", 4), {{4, std::string("a\0b", 3)}, {-1, ""}}},
      {"a long line", longest + "\n", {{10001, longest}, {-1, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe input(c.input);
    for (const auto& [count, line] : c.reads) {
      support::SecretVec read;
      EXPECT_EQ(read_string_from_stdin(input.reader(), read), count);
      if (count >= 0) {
        EXPECT_EQ(text_of(read), line);
      }
    }
  }
  support::SecretVec read;
  EXPECT_EQ(read_string_from_stdin(-1, read), -1);
}

// A pipe is no terminal: echo cannot be switched off, so hidden input is
// refused before anything is read.
TEST(HiddenInput, APipeIsRefusedUnread) {
  Pipe input("secret\n");
  support::SecretVec text;
  EXPECT_EQ(readhiddenstring(input.reader(), text, 33), 1);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(read_string_from_stdin(input.reader(), text), 7);
}

// GCC 12 misreads the strings joined here as copies past their objects (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
TEST(HiddenInput, BufferLimitsAndZeroBytes) {
  struct Case {
    const char* name;
    std::string typed;
    std::size_t max;
    int code;
    std::string text;
  };
  const std::vector<Case> cases{
      {"fits", "abcd\n", 5, 0, "abcd"},
      {"as long as the buffer", "abcde\n", 5, 3, ""},
      {"nothing typed", "\n", 5, 3, ""},
      {"no buffer: any length", std::string(300, 'z') + "\n", 0, 0, std::string(300, 'z')},
      {"no buffer: empty", "\n", 0, 0, ""},
      {"cut at a zero byte", std::string("ab\0cd\n", 6), 5, 0, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    ASSERT_TRUE(terminal.open());
    auto typist = terminal.type_when_hidden(c.typed);
    support::SecretVec text;
    EXPECT_EQ(readhiddenstring(terminal.slave(), text, c.max), c.code);
    typist.join();
    EXPECT_EQ(text_of(text), c.text);
    termios mode{};
    ::tcgetattr(terminal.slave(), &mode);
    EXPECT_NE(mode.c_lflag & ECHO, 0u);
  }
}
QUILLON_GCC_ACCESS_WARNINGS_ON

// What was typed is as secret as the password it becomes: the line buffer
// grows as it is read, and no buffer it outgrew or left keeps the text.
TEST(HiddenInput, TypedTextLeavesNoFreedCopy) {
  constexpr std::string_view kMarker = "typed-M4rker-that-must-never-leak-9";
  std::string typed;
  while (typed.size() < 200) typed += kMarker;
  typed += '\n';
  const auto without_newline = std::string_view(typed).substr(0, typed.size() - 1);
  Terminal terminal;
  ASSERT_TRUE(terminal.open());
  // The test's own copies live past the scan; only the library's are freed.
  quillon::testing::FreedBlockScan scan(kMarker);
  {
    Pipe input(typed);
    support::SecretVec line;
    ASSERT_EQ(read_string_from_stdin(input.reader(), line), static_cast<long>(typed.size()));
    EXPECT_TRUE(std::ranges::equal(line.inner_secret(), without_newline));
    auto typist = terminal.type_when_hidden(typed);
    support::SecretVec text;
    EXPECT_EQ(readhiddenstring(terminal.slave(), text, 0), 0);
    typist.join();
    EXPECT_TRUE(std::ranges::equal(text.inner_secret(), without_newline));
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(DeviceNodes, OpenOnceAndControlRequests) {
  const std::string base = ::testing::TempDir() + "request-lib-device";
  std::ofstream(base + "2") << "node";
  set_device_node_base(base);
  EXPECT_EQ(CspInitialize(4), -1);
  EXPECT_EQ(CspInitialize(1), 1);  // no such node
  EXPECT_EQ(CspInitialize(2), 0);
  EXPECT_EQ(CspInitialize(2), 0);
  std::array<std::uint8_t, 16> argument{};
  EXPECT_EQ(CspDebug(nullptr, 2), 0x4000021C);
  EXPECT_EQ(CspDebug(argument.data(), 1), -1);
  EXPECT_EQ(CspDebug(argument.data(), 2), -1);  // a regular file answers no control request
  EXPECT_EQ(CspShutdown(2), 0);
  EXPECT_EQ(CspDebug(argument.data(), 2), -1);
  set_device_node_base("/dev/zelkfips");
}

}  // namespace
}  // namespace quillon::request_lib
