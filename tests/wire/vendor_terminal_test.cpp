#include "wire/vendor/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace quillon::wire {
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
  // Types `text` as soon as the reader has switched echo off.
  std::thread type_when_hidden(std::string text) {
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

TEST(HiddenInput, StringsOfAnyLength) {
  Terminal terminal;
  ASSERT_TRUE(terminal.open());
  auto typist = terminal.type_when_hidden(std::string(100, 'k') + "\n");
  support::SecretVec text;
  std::uint32_t length = 0;
  EXPECT_EQ(read_and_verify_hidden_string(terminal.slave(), &text, &length, 1, 1, 0), 0);
  typist.join();
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(read_and_verify_hidden_string(terminal.slave(), &text, &length, 1, 1, 0), 2);  // must start empty
}

TEST(DeviceNodes, OpenOnceAndControlRequests) {
  const std::string base = ::testing::TempDir() + "vendor-device";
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
}  // namespace quillon::wire
