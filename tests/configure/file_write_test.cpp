// The two steps of writing the file, with something happening between them
// or during them: a link put in the file's place after the walk, and runs
// killed at each of their system calls.

#include "configure/file_write.hpp"

#include "configure/config_file.hpp"
#include "tests/configure/identities.hpp"
#include "tests/configure/scratch.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

namespace quillon::configure {
namespace {

using testing::directory_entries;
using testing::permission_bits;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

constexpr std::string_view kNewText = R"({
  "clusters": [],
  "logging": {
    "log_type": "term",
    "log_level": "warn"
  }
})";

// What the walk judged is what gets written. Only a user whom the rules
// trust can rename things in the file's directory, but even such a link put
// in the file's place after the walk is not followed: the new file takes its
// owner and mode from the file the walk found, never from where the link
// leads, and a pipe found there is written into, not the link's target.
TEST(ConfigFileSteps, ALinkPutInTheFilesPlaceAfterTheWalkIsNotFollowed) {
  const mode_t old_mask = ::umask(022);
  for (const std::string kind : {"a regular file", "a pipe", "no file"}) {
    SCOPED_TRACE(kind);
    ScratchDir dir;
    const std::string victim = dir.file("victim.cfg");
    write_file(victim, "victim");
    // Read-only, so that judging its access would refuse the write.
    ASSERT_EQ(::chmod(victim.c_str(), 0444), 0);
    const std::string path = dir.file("q.cfg");
    int reader = -1;
    if (kind == "a regular file") {
      write_file(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    } else if (kind == "a pipe") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }

    auto target = file_write::find_target(path);
    ASSERT_TRUE(target) << target.error().to_string();
    std::filesystem::remove(path);
    std::filesystem::create_symlink(victim, path);
    auto replaced = file_write::replace(*target, kNewText, path);

    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_EQ(read_file(victim), "victim");
    EXPECT_EQ(permission_bits(victim), 0444u);
    if (kind == "a pipe") {
      std::string received(kNewText.size() + 1, '\0');
      const ssize_t count = ::read(reader, received.data(), received.size());
      ::close(reader);
      ASSERT_GE(count, 0);
      received.resize(static_cast<std::size_t>(count));
      EXPECT_EQ(received, kNewText);
      EXPECT_TRUE(std::filesystem::is_symlink(path));
    } else {
      EXPECT_FALSE(std::filesystem::is_symlink(path));
      EXPECT_EQ(read_file(path), kNewText);
      EXPECT_EQ(permission_bits(path), kind == "a regular file" ? 0640u : 0644u);
    }
    EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"q.cfg", "victim.cfg"}));
  }
  ::umask(old_mask);
}

// A run killed at any of its system calls leaves the old file or the new
// one, whole, and once a run has ended no temporary file is left. Where the writer may write the file but
// make no file beside it, the file stays the old one: it is never rewritten
// in place.
TEST(ConfigFileSteps, ARunKilledAtAnyOfItsSystemCallsLeavesTheOldFileOrTheNew) {
  const std::string old_text = R"({"clusters":[],"logging":{"log_type":"term","log_level":"info"}})";
  const bool root = ::geteuid() == 0;
  const struct {
    std::string name;
    file_write::Temporary temporary;
    bool directory_takes_no_file;
  } rows[] = {
      {"replacing through an unnamed file", file_write::Temporary::Unnamed, false},
      {"replacing through a named file", file_write::Temporary::Named, false},
      {"a directory that takes no new file", file_write::Temporary::Unnamed, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string directory = dir.file("etc");
    std::filesystem::create_directory(directory);
    // Whatever stops the test, the directory is left for its removal.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> reopened(
        &directory, [](const std::string* closed) { ::chmod(closed->c_str(), 0755); });
    const std::string path = dir.file("etc/q.cfg");
    auto reset = [&] { write_file(path, old_text); };
    reset();
    // Root may make files anywhere: where the writer may not, as root it
    // is nobody, who owns the file but not its directory.
    if (row.directory_takes_no_file) {
      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
      if (root) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      } else {
        ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
      }
    }
    // The walk only looks: killing the run there is of no interest, and
    // the walk runs untraced.
    std::optional<file_write::Target> target;
    const auto prepare = [&] {
      if (row.directory_takes_no_file && root &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
           ::setresuid(65534, 65534, 65534) != 0)) {
        return false;
      }
      auto found = file_write::find_target(path);
      if (found) target = std::move(*found);
      return found.has_value();
    };
    const auto work = [&] { return file_write::replace(*target, kNewText, path, row.temporary) ? 0 : 1; };

    const auto whole = testing::run_killed_at(0, prepare, work);
    ASSERT_GT(whole.calls, 0) << "the child could not be traced";
    ASSERT_EQ(whole.status, row.directory_takes_no_file ? 1 : 0);
    bool left_a_temporary = false;
    // A run makes more calls or fewer as it finds more or fewer files to
    // clear: the calls are counted until a run gets to its end.
    for (int stop = 1;; ++stop) {
      ASSERT_LT(stop, 100 * whole.calls) << "runs that never end";
      reset();
      const auto killed = testing::run_killed_at(stop, prepare, work);
      if (!killed.killed) break;
      const auto entries = directory_entries(directory);
      left_a_temporary = left_a_temporary || std::any_of(entries.begin(), entries.end(),
                                                         [](const std::string& name) { return name != "q.cfg"; });
      const std::string text = read_file(path);
      EXPECT_TRUE(text == old_text || text == kNewText)
          << "killed at call " << stop << " of " << whole.calls << ", the file holds: " << text;
    }
    reset();
    EXPECT_EQ(testing::run_killed_at(0, prepare, work).status, row.directory_takes_no_file ? 1 : 0);
    EXPECT_EQ(directory_entries(directory), std::vector<std::string>{"q.cfg"});
    // Every row but the last leaves a temporary file when killed just before
    // the rename, for the last run to clear.
    EXPECT_EQ(left_a_temporary, !row.directory_takes_no_file);
  }
}

}  // namespace
}  // namespace quillon::configure
