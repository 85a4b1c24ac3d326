#include "request_lib/terminal.hpp"

#include "wire/return_values.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

namespace quillon::request_lib {
namespace {

constexpr unsigned long kDebugRequest = 0xC010C007;

std::mutex device_lock;
std::string device_base = "/dev/zelkfips";
std::array<int, 4> gzelkfips_devhdlr{-1, -1, -1, -1};

// Echo off for the object's lifetime.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ok_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() { restore(); }
  bool ok() const { return ok_; }
  bool restore() {
    if (!ok_) return false;
    ok_ = false;
    return ::tcsetattr(fd_, TCSAFLUSH, &saved_) == 0;
  }

 private:
  int fd_;
  termios saved_{};
  bool ok_ = false;
};

bool same(const support::SecretVec& a, const support::SecretVec& b) {
  // Compared over the whole length without stopping early.
  const auto x = a.inner_secret();
  const auto y = b.inner_secret();
  std::uint8_t difference = x.size() == y.size() ? 0 : 1;
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const std::uint8_t p = i < x.size() ? x[i] : 0;
    const std::uint8_t q = i < y.size() ? y[i] : 0;
    difference |= static_cast<std::uint8_t>(p ^ q);
  }
  return difference == 0;
}

}  // namespace

long read_string_from_stdin(int fd, support::SecretVec& line) {
  line.resize(0);
  long count = 0;
  for (;;) {
    std::uint8_t c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) return -1;
    if (n == 0) return count == 0 ? -1 : count;
    ++count;
    if (c == '\n') return count;
    line.extend_from_slice(std::span<const std::uint8_t>(&c, 1));
  }
}

int readhiddenstring(int fd, support::SecretVec& text, std::size_t max) {
  EchoOff quiet(fd);
  if (!quiet.ok()) return 1;
  support::SecretVec line;
  if (read_string_from_stdin(fd, line) < 0) return 1;
  const auto bytes = line.inner_secret();
  const auto end = std::find(bytes.begin(), bytes.end(), 0);
  const std::size_t length = static_cast<std::size_t>(end - bytes.begin());
  // A caller's buffer takes neither an over-long text nor an empty one.
  if (max != 0 && (length >= max || length == 0)) return quiet.restore() ? 3 : 1;
  text.resize(0);
  text.extend_from_slice(bytes.first(length));
  return quiet.restore() ? 0 : 1;
}

int read_and_verify_hidden_passwd(int fd, support::SecretVec* password, std::uint32_t* length, int enable,
                                  int confirm) {
  if (password == nullptr || enable == 0) return 2;
  if (length != nullptr) *length = 0;
  if (auto code = readhiddenstring(fd, *password, 33)) return code;
  if (confirm != 0 && password->size() > 6) {
    support::SecretVec again;
    if (auto code = readhiddenstring(fd, again, 33)) return code;
    if (!same(*password, again)) return 4;
  }
  if (length != nullptr) *length = static_cast<std::uint32_t>(password->size());
  return 0;
}

int read_and_verify_hidden_string(int fd, support::SecretVec* text, std::uint32_t* length, int enable1, int enable2,
                                  int confirm) {
  if (text == nullptr || !text->empty() || enable1 == 0 || enable2 == 0) return 2;
  if (auto code = readhiddenstring(fd, *text, 0)) return code;
  if (text->empty()) return 2;
  if (confirm != 0) {
    support::SecretVec again;
    if (auto code = readhiddenstring(fd, again, 0)) {
      text->resize(0);
      return code;
    }
    if (again.empty()) {
      text->resize(0);
      return 2;
    }
    if (!same(*text, again)) {
      text->resize(0);
      return 4;
    }
  }
  if (length != nullptr) *length = static_cast<std::uint32_t>(text->size());
  return 0;
}

void set_device_node_base(std::string base) {
  std::lock_guard lock(device_lock);
  device_base = std::move(base);
}

int CspInitialize(std::uint32_t index) {
  if (index > 3) return -1;
  std::lock_guard lock(device_lock);
  if (gzelkfips_devhdlr[index] != -1) return 0;
  const std::string path = index == 0 ? device_base : device_base + std::to_string(index);
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) {
    std::perror("Couldn't open file\n");
    return 1;
  }
  gzelkfips_devhdlr[index] = fd;
  return 0;
}

int CspShutdown(std::uint32_t index) {
  if (index > 3) return 0;
  std::lock_guard lock(device_lock);
  if (gzelkfips_devhdlr[index] != -1) ::close(gzelkfips_devhdlr[index]);
  gzelkfips_devhdlr[index] = -1;
  return 0;
}

int CspDebug(void* argument, std::uint32_t index) {
  if (argument == nullptr) return static_cast<int>(codes::ERR_INVALID_INPUT_PARAMS);
  std::lock_guard lock(device_lock);
  if (index > 3 || gzelkfips_devhdlr[index] == -1) return -1;
  return ::ioctl(gzelkfips_devhdlr[index], kDebugRequest, argument);
}

}  // namespace quillon::request_lib
