/*
 * Runs read_to_end on regular files, on a socket fed by a second thread and on a directory.
 * Success gives the bytes read; failure gives a number, which is 0 when the limit is exceeded and
 * the errno value when the read itself fails.
 */
#include "support/descriptor_read.hpp"

#include "support/owned_path.hpp"
#include "tests/common/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quillon::support {
namespace {

// The letters repeat after 26, so a lost or shifted piece shows unless its size is a multiple of
// 26.
std::string lettered_text(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// A regular file is read with the room its status gives; the limit holds at
// its byte.
TEST(DescriptorRead, ReadsAFileWholeUpToTheLimit) {
  quillon::testing::TempDir temp("descriptor-read");
  // The limit is inclusive: 1000 bytes pass under a limit of 1000, and 1001 do not.
  const struct {
    std::size_t size;
    std::size_t limit;
    bool read;
  } rows[] = {
      {0, 10, true}, {1, 10, true}, {70000, 1 << 20, true}, {1000, 1000, true}, {1001, 1000, false}, {1, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.size) + " bytes, limit " + std::to_string(row.limit));
    const std::filesystem::path path = temp.path() / ("file-" + std::to_string(row.size));
    // The temporary stream closes at the end of the statement, which flushes the text before the
    // file is opened for reading.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << lettered_text(row.size);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    auto text = read_to_end(fd.get(), row.limit);
    if (row.read) {
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, lettered_text(row.size));
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), 0);
    }
  }
}

// What has no size to give (a socket, a pipe, a file that grows) gets room
// as its bytes come, and is not read on past the limit.
TEST(DescriptorRead, ReadsWhatComesBeyondItsStatusSize) {
  constexpr std::size_t kSent = 300000;
  for (const std::size_t limit : {kSent, kSent - 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd reader(ends[0]);
    // A separate thread is needed because send can block once the socket buffer is full. Its close
    // marks the end of the data.
    std::thread writer([fd = ends[1]] {
      const std::string text = lettered_text(kSent);
      for (std::size_t at = 0; at < text.size();) {
        // MSG_NOSIGNAL turns a closed reader into a failed send instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) break;  // the reader stopped at its limit
        at += static_cast<std::size_t>(sent);
      }
      ::close(fd);
    });
    auto text = read_to_end(reader.get(), limit);
    // Must come before the join: a writer blocked on a full buffer is released only when this end
    // closes.
    reader.reset();
    writer.join();
    if (limit >= kSent) {
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, lettered_text(kSent));
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), 0);
    }
  }
}

TEST(DescriptorRead, AFailedReadGivesItsErrorNumber) {
  quillon::testing::TempDir temp("descriptor-read");
  // A directory can be opened for reading, but read on it fails.
  const UniqueFd directory(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  auto text = read_to_end(directory.get());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), EISDIR);
}

}  // namespace
}  // namespace quillon::support
