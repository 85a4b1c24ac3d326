// The files a simulator writes for its clients are replaced all together or
// not at all: a set that cannot be written whole leaves every old file as it
// was and no file of its own behind.

#include "simulator/base/file_set.hpp"

#include "tests/common/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace quillon::simulator::testing {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every file and directory under `dir`, relative to it.
std::set<std::string> entries_under(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) found.insert(fs::relative(entry, dir).string());
  return found;
}

TEST(FileSetTest, ReplacesEveryFileOfTheSetOrNone) {
  quillon::testing::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directory(root / "anchors");
  put_file(root / "ca.pem", "old ca");
  put_file(root / "anchors" / "ca.pem", "old anchor");
  // A file where the last file's directory would be: that file cannot be
  // written, after the others of its set were.
  put_file(root / "blocked", "not a directory");
  const auto before = entries_under(root);

  {
    FileSet files;
    files.add(root / "ca.pem", "new ca");
    files.add(root / "anchors" / "ca.pem", "new anchor");
    files.add(root / "blocked" / "key.pem", "new key", 0600);
    const std::string error = files.commit();
    EXPECT_NE(error.find((root / "blocked").string()), std::string::npos) << error;
  }
  EXPECT_EQ(file_text(root / "ca.pem"), "old ca");
  EXPECT_EQ(file_text(root / "anchors" / "ca.pem"), "old anchor");
  EXPECT_EQ(entries_under(root), before) << "the failed set left files of its own";

  {
    FileSet files;
    files.add(root / "ca.pem", "new ca");
    files.add(root / "anchors" / "ca.pem", "new anchor");
    files.add(root / "made" / "key.pem", "new key", 0600);
    EXPECT_EQ(files.commit(), "");
  }
  EXPECT_EQ(file_text(root / "ca.pem"), "new ca");
  EXPECT_EQ(file_text(root / "anchors" / "ca.pem"), "new anchor");
  EXPECT_EQ(file_text(root / "made" / "key.pem"), "new key");
  struct stat key {};
  ASSERT_EQ(::stat((root / "made" / "key.pem").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  auto expected = before;
  expected.insert({"made", "made/key.pem"});
  EXPECT_EQ(entries_under(root), expected) << "the set left files of its own beside those it wrote";
}

}  // namespace
}  // namespace quillon::simulator::testing
