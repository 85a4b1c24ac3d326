// Every path that gives up storage which held a secret is run under a scan of
// the freed heap blocks: a buffer freed without being wiped shows up.

#include "support/secret_file.hpp"
#include "support/secret_vec.hpp"
#include "support/secure_wipe.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/support/mlock_refused.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

QUILLON_SCAN_FREED_BLOCKS();

namespace {
constexpr char kMarker[] = "s3cr3t-M4rker-that-must-not-leak";
constexpr std::size_t kMarkerLen = sizeof(kMarker) - 1;
}  // namespace

namespace quillon::support {
namespace {

std::vector<std::uint8_t> marker_bytes(std::size_t copies) {
  std::vector<std::uint8_t> v;
  v.reserve(copies * kMarkerLen);  // no reallocation: the helper itself must not leak
  for (std::size_t i = 0; i < copies; ++i) v.insert(v.end(), kMarker, kMarker + kMarkerLen);
  return v;
}

// Exercises every path that gives up storage which held the secret.
int leaks_of_secret_paths() {
  testing::FreedBlockScan scan(kMarker);
  {
    SecretVec from_vector = SecretVec::from(marker_bytes(2));
    std::vector<std::uint8_t> spare = marker_bytes(4);
    spare.resize(kMarkerLen);  // the secret also sits in spare capacity
    SecretVec from_spare = SecretVec::from(std::move(spare));
    SecretVec grown = SecretVec::with_capacity(kMarkerLen);
    auto one = marker_bytes(1);
    auto three = marker_bytes(3);
    grown.extend_from_slice(one);
    grown.extend_from_slice(three);  // the old buffer is released here
    secure_wipe(one.data(), one.size());
    secure_wipe(three.data(), three.size());
    SecretVec copy = grown;
    SecretVec moved = std::move(copy);
    std::string text;
    text.reserve(2 * kMarkerLen);
    text += kMarker;
    text += kMarker;
    SecretString s(std::move(text));
    SecretString s_copy = s;
  }
  return scan.found();
}

TEST(SecretBuffers, NoFreedBlockHoldsTheSecret) {
  EXPECT_EQ(leaks_of_secret_paths(), 0);
}

TEST(SecretBuffers, NoFreedBlockHoldsTheSecretWithoutLockedMemory) {
  int code = testing::run_with_mlock_refused([] { return leaks_of_secret_paths() == 0 ? 0 : 1; });
  if (code == testing::kSkipped) GTEST_SKIP() << "memory locking could not be refused here";
  EXPECT_EQ(code, 0);
}

TEST(SecretFiles, AKeyFileIsReadStraightIntoSecretMemory) {
  const std::string path = ::testing::TempDir() + "secret-file-" + std::to_string(::getpid());
  std::string contents(3000, 'k');  // the size of a PEM key
  contents.replace(2000, kMarkerLen, kMarker);
  std::ofstream(path, std::ios::binary) << contents;

  int found_by_stream = 0;
  {
    testing::FreedBlockScan scan(kMarker);
    {
      std::ifstream stream(path, std::ios::binary);
      std::string text(contents.size(), '\0');
      stream.read(text.data(), static_cast<std::streamsize>(text.size()));
      secure_wipe(text.data(), text.size());
    }
    found_by_stream = scan.found();
  }
  EXPECT_GT(found_by_stream, 0) << "the stream's own buffer keeps a copy";

  testing::FreedBlockScan scan(kMarker);
  {
    auto read = read_secret_file(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), read->inner_secret().begin(), read->inner_secret().end()));
    SecretString text(std::move(*read));
    EXPECT_EQ(text.inner_secret(), contents);
  }
  EXPECT_EQ(scan.found(), 0);
  std::remove(path.c_str());
  EXPECT_FALSE(read_secret_file(path).has_value());
}

TEST(SecretBuffers, TheScannerSeesAnUnwipedBlock) {
  testing::FreedBlockScan scan(kMarker);
  { auto plain = marker_bytes(1); }
  EXPECT_EQ(scan.found(), 1);
}

// A scan that watches marked threads only watches the threads marked for
// it: a mark made for an earlier scan has ended with that scan.
TEST(SecretBuffers, AThreadMarkedForAnEarlierScanIsNotWatched) {
  {
    testing::FreedBlockScan earlier(kMarker);
    testing::FreedBlockScan::count_this_thread();
    earlier.watch_marked_threads_only();
    { auto plain = marker_bytes(1); }
    EXPECT_EQ(earlier.found(), 1);
  }
  testing::FreedBlockScan later(kMarker);
  later.watch_marked_threads_only();
  { auto plain = marker_bytes(1); }
  EXPECT_EQ(later.found(), 0);
  testing::FreedBlockScan::count_this_thread();
  { auto plain = marker_bytes(1); }
  EXPECT_EQ(later.found(), 1);
}

}  // namespace
}  // namespace quillon::support
