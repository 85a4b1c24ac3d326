// The files a simulator writes for its clients are replaced only once every
// one of them is written: a set that cannot be written whole leaves every old
// file as it was and nothing of its own behind, and what another start wrote
// beside it stays that start's.

#include "simulator/base/file_set.hpp"

#include "tests/common/oracles.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/simulator/directory_snapshot.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

// While it lives, a file this process writes cannot grow past `bytes`: a
// write beyond fails (EFBIG), as on a full disk, rather than raise SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, handler_);
  }
  bool set() const { return set_; }

 private:
  rlimit before_{};
  bool set_ = false;
  void (*handler_)(int) = nullptr;
};

// A set whose first file needs a directory of its own, the second replaces
// a file, and the third fails: its write stops midway (a limit on the file's
// size), or its place is a directory, which no rename can replace.
TEST(FileSetTest, AFailedWriteChangesNoFileAndLeavesNothingOfItsOwn) {
  const struct {
    const char* name;
    bool place_is_a_directory;
    const char* error;
  } cases[] = {
      {"the third file's write fails midway", false, "cannot write {}/key.pem: File too large"},
      {"the third file's place is a directory", true, "cannot replace {}/key.pem: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillon::testing::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directory(root / "anchors");
    put_file(root / "anchors" / "ca.pem", "old anchor");
    if (c.place_is_a_directory) {
      fs::create_directory(root / "key.pem");
    } else {
      put_file(root / "key.pem", "old key");
    }
    const auto before = snapshot_of(root);

    std::string error;
    {
      FileSet files;
      files.add(root / "made" / "ca.pem", "new ca");
      files.add(root / "anchors" / "ca.pem", "new anchor");
      files.add(root / "key.pem", std::string(4096, 'k'), 0600);
      std::optional<FileSizeLimit> limit;
      if (!c.place_is_a_directory) {
        limit.emplace(64);
        ASSERT_TRUE(limit->set()) << std::strerror(errno);
      }
      error = files.commit();
    }
    std::string expected = c.error;
    expected.replace(expected.find("{}"), 2, root.string());
    EXPECT_EQ(error, expected);
    EXPECT_EQ(changes_between(before, snapshot_of(root)), "");
  }
}

// A start in a process of its own, which writes the set tagged `tag` into
// `root` and renames it into place, or, `killed`, ends before it renames
// anything, as a start killed then does: what it wrote stays. With
// `own_pid_namespace` it is the first process of a PID namespace of its own,
// as every start in a fresh container is (so two such starts share a process
// id, and, forked from this process, the count of the names they make).
struct StartApart {
  bool namespace_made = true;
  std::string error;  // the start's, or why it could not run
};
StartApart start_apart(const fs::path& root, const std::string& tag, bool own_pid_namespace, bool killed) {
  constexpr int kNoNamespace = 77;
  int report[2];
  if (::pipe(report) != 0) return {true, std::string("pipe: ") + std::strerror(errno)};
  const pid_t child = ::fork();
  if (child < 0) return {true, std::string("fork: ") + std::strerror(errno)};
  if (child == 0) {
    ::close(report[0]);
    if (own_pid_namespace) {
      if (::unshare(CLONE_NEWPID) != 0) {
        const std::string why = std::string("unshare: ") + std::strerror(errno);
        ::_exit(::write(report[1], why.data(), why.size()) >= 0 ? kNoNamespace : 1);
      }
      const pid_t first = ::fork();
      if (first < 0) ::_exit(1);
      if (first > 0) ::_exit(::waitpid(first, nullptr, 0) == first ? 0 : 1);
    }
    // Never destroyed: only the process's end, without clean-up, ends it.
    auto* files = new FileSet;
    files->add(root / "ca.pem", tag + " ca");
    files->add(root / "anchors" / "ca.pem", tag + " anchor");
    files->add(root / "key.pem", tag + " key", 0600);
    const std::string error = killed ? files->write() : files->commit();
    const bool reported = ::write(report[1], error.data(), error.size()) == static_cast<ssize_t>(error.size());
    ::_exit(reported ? 0 : 1);
  }
  ::close(report[1]);
  StartApart result;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) result.error.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
    result.namespace_made = false;
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.error += " (the start's process failed)";
  }
  return result;
}

// Two starts writing one directory, one of them killed while it wrote: the
// temporaries it left do not hold a name the next start takes, whether the
// two ran under other process ids or, each the first of a container, under
// one; and the next start neither takes nor removes them, as it must not
// take those of a start still writing beside it.
TEST(FileSetTest, TemporariesOfAStartKilledWhileWritingHoldUpNoLaterStart) {
  const struct {
    const char* name;
    bool own_pid_namespaces;
  } cases[] = {
      {"the starts had other process ids", false},
      {"each start was the first process of a PID namespace of its own", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillon::testing::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directory(root / "anchors");
    put_file(root / "ca.pem", "old ca");

    const auto killed = start_apart(root, "killed", c.own_pid_namespaces, true);
    if (!killed.namespace_made) {
      QUILLON_ORACLE_MISSING() << "a PID namespace of its own (unshare(CLONE_NEWPID), as root): " << killed.error;
    }
    ASSERT_EQ(killed.error, "");
    const auto left = snapshot_of(root);
    ASSERT_EQ(file_text(root / "ca.pem"), "old ca") << "the killed start renamed a file";
    // anchors, ca.pem and the three temporaries.
    ASSERT_EQ(left.size(), 5u) << changes_between({}, left);

    const auto next = start_apart(root, "next", c.own_pid_namespaces, false);
    EXPECT_EQ(next.error, "") << "a temporary the killed start left refused the next start";
    EXPECT_EQ(file_text(root / "ca.pem"), "next ca");
    EXPECT_EQ(file_text(root / "anchors" / "ca.pem"), "next anchor");
    EXPECT_EQ(file_text(root / "key.pem"), "next key");
    auto expected = left;
    expected["ca.pem"] = "next ca";
    expected["anchors/ca.pem"] = "next anchor";
    expected["key.pem"] = "next key";
    EXPECT_EQ(changes_between(expected, snapshot_of(root)), "")
        << "the next start took or removed the killed start's temporaries, or left its own";
  }
}

}  // namespace
}  // namespace quillon::simulator::testing
