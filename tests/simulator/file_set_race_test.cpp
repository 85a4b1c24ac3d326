// Two starts that make the same new directory at once: the one that found it
// missing and is then beaten to its making by the other takes it as made,
// and both write their sets. The race is made at one point every time: this
// program's mkdir of the directory first lets the other start write its set,
// directory and all.

#include "simulator/base/file_set.hpp"
#include "tests/common/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace quillon::simulator::testing {
namespace {

namespace fs = std::filesystem;

// What runs before the next mkdir of one path, once.
struct BeforeMkdir {
  fs::path path;
  std::function<void()> run;
};
std::atomic<BeforeMkdir*> before_mkdir{nullptr};

}  // namespace
}  // namespace quillon::simulator::testing

// Every mkdir of this program, the simulator's own among them, comes here
// (the program's definition comes before the C library's) and goes on as
// mkdirat, which nothing replaces.
extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  using quillon::simulator::testing::before_mkdir;
  auto* before = before_mkdir.load();
  if (before != nullptr && before->path == path && before_mkdir.compare_exchange_strong(before, nullptr)) {
    before->run();
  }
  return ::mkdirat(AT_FDCWD, path, mode);
}

namespace quillon::simulator::testing {
namespace {

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileSetRaceTest, TwoStartsMakingOneNewDirectoryAtOnceBothWriteTheirSets) {
  quillon::testing::TempDir dir;
  const fs::path made = dir.path() / "made";
  FileSet other;
  other.add(made / "deeper" / "other.pem", "the other's");
  std::string others_error = "the other start did not run";
  BeforeMkdir race{made, [&] { others_error = other.commit(); }};
  before_mkdir = &race;

  FileSet files;
  files.add(made / "deeper" / "key.pem", "its own", 0600);
  const std::string error = files.commit();
  ASSERT_EQ(before_mkdir.exchange(nullptr), nullptr) << "the start made no directory " << made;
  EXPECT_EQ(others_error, "");
  EXPECT_EQ(error, "") << "the other start's directory refused this one";
  EXPECT_EQ(file_text(made / "deeper" / "other.pem"), "the other's");
  EXPECT_EQ(file_text(made / "deeper" / "key.pem"), "its own");
}

}  // namespace
}  // namespace quillon::simulator::testing
