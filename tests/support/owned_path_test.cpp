#include "support/owned_path.hpp"

#include "tests/common/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace quillon::support {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file of `size` bytes that takes no room: the limit is checked without
// writing megabytes.
void make_sparse(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Anything but a regular file is refused before it is opened, so nothing
// waits on it (a pipe without a writer would block the open for ever) or
// reads on without end (/dev/zero), and a file larger than the limit is not
// read at all.
TEST(OwnedPath, ReadsOnlyRegularFilesUpToTheLimit) {
  quillon::testing::TempDir temp("owned-path");
  const fs::path dir = temp.path();
  write_text(dir / "plain.cfg", "{}");
  write_text(dir / "long.cfg", std::string(1001, ' '));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.cfg");
  fs::create_symlink(dir / "pipe", dir / "to-pipe.cfg");
  make_sparse(dir / "at-limit.cfg", static_cast<off_t>(kConfigurationFileLimit));
  make_sparse(dir / "over-limit.cfg", static_cast<off_t>(kConfigurationFileLimit) + 1);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const std::string d = dir.string();
  const struct {
    std::string name;
    std::string expected;  // the text read, or the error's text
  } rows[] = {
      {"plain.cfg", "{}"},
      {"pipe", "the file " + d + "/pipe is a named pipe, not a regular file, so it is not read"},
      {"to-pipe.cfg", "the file " + d + "/pipe is a named pipe, not a regular file, so it is not read"},
      {"zero.cfg", "the file /dev/zero is a character device, not a regular file, so it is not read"},
      {"socket", "the file " + d + "/socket is a socket, not a regular file, so it is not read"},
      {"over-limit.cfg",
       "the file " + d + "/over-limit.cfg holds more than 4 MiB, the most a configuration file is read up to"},
      {"missing.cfg", "No such file or directory"},
      {"missing/below.cfg", "the directory " + d + "/missing does not exist"},
      {"plain.cfg/below.cfg", "Not a directory"},
      {"", "Is a directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto text = read_owned_file((dir / row.name).string(), kConfigurationFileLimit);
    EXPECT_EQ(text ? *text : text.error().to_string(), row.expected);
  }
  auto at_limit = read_owned_file((dir / "at-limit.cfg").string(), kConfigurationFileLimit);
  ASSERT_TRUE(at_limit) << at_limit.error().to_string();
  EXPECT_EQ(at_limit->size(), kConfigurationFileLimit);
  // A limit that is no whole number of MiB is told in bytes.
  auto small = read_owned_file((dir / "long.cfg").string(), 1000);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().to_string(),
            "the file " + d + "/long.cfg holds more than 1000 bytes, the most a configuration file is read up to");
  ::close(listening);
}

// The directories a log file needs are made on the way, through the links
// the walk follows, each judged as any other name.
TEST(OwnedPath, MissingDirectoriesAreMadeWhenAsked) {
  quillon::testing::TempDir temp("owned-path");
  const fs::path dir = temp.path();
  fs::create_directory(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  const std::string path = (dir / "link/a/b/engine.log").string();

  auto refused = walk_path(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the directory " + (dir / "real/a/b").string() + " does not exist");
  EXPECT_TRUE(refused.error().missing());

  auto walked = walk_path(path, MissingDirectories::Created);
  ASSERT_TRUE(walked) << walked.error().to_string();
  EXPECT_EQ(walked->directory_text, (dir / "real/a/b").string());
  EXPECT_EQ(walked->name, "engine.log");
  EXPECT_FALSE(walked->status);
  EXPECT_TRUE(fs::is_directory(dir / "real/a/b"));
}

// A log file such as /dev/stdout leads through the kernel's links of /proc to
// what the descriptor holds, often no path at all ("pipe:[…]"): such a link
// is the kernel's to follow, and what it leads to is written as before.
TEST(OwnedPath, TheKernelsDescriptorLinksAreFollowedToWhatTheyHold) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::string path = "/proc/self/fd/" + std::to_string(ends[1]);

  auto walked = walk_path(path);
  ASSERT_TRUE(walked) << walked.error().to_string();
  ASSERT_TRUE(walked->status);
  EXPECT_TRUE(S_ISFIFO(walked->status->st_mode));
  UniqueFd written = reopen(*walked, O_WRONLY | O_APPEND);
  ASSERT_TRUE(written.valid()) << std::strerror(errno);
  ASSERT_EQ(::write(written.get(), "x", 1), 1);
  char got = 0;
  ASSERT_EQ(::read(ends[0], &got, 1), 1);
  EXPECT_EQ(got, 'x');
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace quillon::support
