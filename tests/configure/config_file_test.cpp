#include "configure/config_file.hpp"

#include "tests/common/oracles.hpp"
#include "tests/configure/identities.hpp"
#include "tests/configure/scratch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

namespace quillon::configure {
namespace {

using testing::ChildText;
using testing::directory_entries;
using testing::OtherUsers;
using testing::permission_bits;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

std::string cluster_block(std::string_view options) {
  return std::string(R"(
  "clusters": [
    {
      "type": "qv1",
      "cluster": {
        "hsm_ca_file": "/opt/quillon/etc/customerCA.crt",
        "servers": [
          {
            "hostname": "%%HSM_IP_ADDRESS%%",
            "port": 2223,
            "enable": true
          }
        ])") +
         std::string(options) + R"(
      }
    }
  ],)";
}

constexpr std::string_view kValidateKeyOff = R"(,
        "options": {
          "validate_key_at_init": false
        })";

std::string file_logging(std::string_view name) {
  return R"(
  "logging": {
    "log_type": "file",
    "log_file": "/opt/quillon/run/)" +
         std::string(name) + R"(.log",
    "log_level": "info",
    "log_interval": "daily"
  }
})";
}

TEST(ConfigFile, MissingFileIsTheTemplateOfTheToolName) {
  const std::string dyn = "{" + cluster_block(kValidateKeyOff) + R"(
  "logging": {
    "log_type": "term",
    "log_level": "error"
  }
})";
  const std::string jce = "{" + cluster_block(kValidateKeyOff) + file_logging("quillon-jce");
  const std::string cli = "{" + cluster_block("") + file_logging("quillon-cli");
  const std::string pkcs11 = "{" + cluster_block("") + file_logging("quillon-pkcs11");
  const struct {
    std::string_view tool;
    const std::string& text;
  } rows[] = {
      {"configure-dyn", dyn},       {"configure-jce", jce},     {"configure-cli", cli},
      {"configure-pkcs11", pkcs11}, {"configure-ksp", pkcs11},  {"anything", pkcs11},
      {"configure-dyn-test", dyn},  {"configure-cli-old", cli}, {"x-configure-jce", jce},
  };
  ScratchDir dir;
  std::vector<std::string> written;
  for (const auto& row : rows) {
    auto config = get_quillon_config(dir.file("missing.cfg"), row.tool);
    ASSERT_TRUE(config) << row.tool;
    written.push_back(dir.file(std::string(row.tool) + ".cfg"));
    ASSERT_TRUE(write_updated_config_to_file(written.back(), *config));
    EXPECT_EQ(read_file(written.back()), row.text) << row.tool;
  }
  const auto round_trips = testing::python_json_round_trip(written);
  ASSERT_EQ(round_trips.size(), std::size(rows));
  for (std::size_t i = 0; i < round_trips.size(); ++i) EXPECT_EQ(round_trips[i], rows[i].text) << rows[i].tool;
}

// Each fault of a file's contents is told apart, with the file and, where the
// reader stopped, the line and column.
TEST(ConfigFile, ReadFailuresNameTheFileAndWhatIsWrong) {
  ScratchDir dir;
  write_file(dir.file("garbage.cfg"), "{\n  \"clusters\": [\n");
  write_file(dir.file("empty.cfg"), "");
  write_file(dir.file("blank.cfg"), " \n\t\n");
  write_file(dir.file("wrong-shape.cfg"), R"({"clusters": {}})");
  write_file(dir.file("wrong-type.cfg"), R"({
  "clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/x",
    "servers": [{"hostname": "10.0.0.1", "port": "2223", "enable": true}]}}]
})");
  write_file(dir.file("no-servers.cfg"), R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/x"}}]})");
  // The reader quotes the text it read last, which is the file's own and may
  // hold anything: it is left out.
  write_file(dir.file("trailing.cfg"), R"({"clusters": []} some-text)");
  write_file(dir.file("a-file"), "");
  std::filesystem::create_directory(dir.path() / "a-directory");
  const std::string unreadable =
      "Unable to read config JSON. Caused by: Config does not satisfy the required QuillonConfig data structure. "
      "The file ";
  const struct {
    std::string path;
    std::string text;
  } rows[] = {
      {dir.file("garbage.cfg"),
       unreadable + dir.file("garbage.cfg") +
           " is not valid: syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
           "literal at line 3 column 0."},
      {dir.file("empty.cfg"), unreadable + dir.file("empty.cfg") + " is empty."},
      {dir.file("blank.cfg"), unreadable + dir.file("blank.cfg") + " is empty."},
      {dir.file("wrong-shape.cfg"), unreadable + dir.file("wrong-shape.cfg") +
                                        " is not valid: invalid type: map, expected a sequence at line 1 "
                                        "column 15."},
      {dir.file("wrong-type.cfg"), unreadable + dir.file("wrong-type.cfg") +
                                       " is not valid: invalid type: string \"2223\", expected u16 at line 3 column "
                                       "55."},
      {dir.file("no-servers.cfg"),
       unreadable + dir.file("no-servers.cfg") + " is not valid: missing field `servers` at line 1 column 62."},
      {dir.file("trailing.cfg"), unreadable + dir.file("trailing.cfg") +
                                     " is not valid: syntax error while parsing value - invalid literal at "
                                     "line 1 column 18."},
      {dir.file("a-directory"), unreadable + dir.file("a-directory") + " is a directory."},
      {dir.file("a-file") + "/below.cfg", "Unable to parse JSON in the config file.\nThe file " + dir.file("a-file") +
                                              "/below.cfg could not be read: Not a directory."},
  };
  for (const auto& row : rows) {
    auto config = get_quillon_config(row.path, "configure-dyn");
    ASSERT_FALSE(config) << row.path;
    EXPECT_EQ(config.error().to_string(), row.text) << row.path;
  }
}

TEST(ConfigFile, ErrorNumbersNameTheFileUsed) {
  const std::string path = "/my/q.cfg";
  EXPECT_EQ(read_error_from_errno(EACCES, path).to_string(),
            "Unable to access config file /my/q.cfg: this user may not read it.");
  EXPECT_EQ(read_error_from_errno(EPERM, path).to_string(),
            "Unable to access config file /my/q.cfg: Operation not permitted.");
  EXPECT_EQ(read_error_from_errno(ELOOP, path).to_string(),
            "Unable to parse JSON in the config file.\nThe file /my/q.cfg could not be read: Too many levels of "
            "symbolic links.");
  EXPECT_EQ(write_error_from_errno(ENOENT, path).to_string(), "Unable to find config file /my/q.cfg");
  EXPECT_EQ(write_error_from_errno(EACCES, path).to_string(),
            "Unable to access config file /my/q.cfg: Permission denied.");
  EXPECT_EQ(write_error_from_errno(ENOSPC, path).to_string(),
            "Unable to write updated config to config file /my/q.cfg: No space left on device.");
  EXPECT_EQ(write_error_from_errno(EROFS, path).to_string(),
            "Unable to write updated config to config file /my/q.cfg: Read-only file system.");
}

config::QuillonConfig small_config() {
  config::QuillonConfig config;
  config.logging = config::TermLogDetails{config::LogLevel::Warn};
  return config;
}

constexpr std::string_view kSmallText = R"({
  "clusters": [],
  "logging": {
    "log_type": "term",
    "log_level": "warn"
  }
})";

TEST(ConfigFile, WriteReplacesTheFileAndKeepsItsMode) {
  ScratchDir dir;
  const std::string path = dir.file("q.cfg");
  write_file(path, std::string(100000, 'x'));  // longer than the new text: nothing of it may remain
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  ASSERT_TRUE(write_updated_config_to_file(path, small_config()));
  EXPECT_EQ(read_file(path), kSmallText);
  EXPECT_EQ(permission_bits(path), 0640u);
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"q.cfg"});
}

TEST(ConfigFile, WriteKeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ScratchDir dir;
  const std::string path = dir.file("q.cfg");
  write_file(path, "{}");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  ASSERT_TRUE(write_updated_config_to_file(path, small_config()));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(path), kSmallText);
}

// Whoever may write the file may point the engine at HSMs and a CA of their
// own: a new file is never writable by group or others, whatever the umask.
TEST(ConfigFile, NewFileGetsTheUsualModeWithoutWriteForOthers) {
  const struct {
    mode_t umask;
    mode_t mode;
  } rows[] = {{027, 0640}, {022, 0644}, {000, 0644}, {002, 0644}, {077, 0600}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.umask);
    ScratchDir dir;
    const mode_t old_mask = ::umask(row.umask);
    auto written = write_updated_config_to_file(dir.file("new.cfg"), small_config());
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(permission_bits(dir.file("new.cfg")), row.mode);
  }
}

TEST(ConfigFile, WriteThroughASymbolicLinkReplacesItsTarget) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  write_file(dir.file("real/q.cfg"), "old");
  std::filesystem::create_symlink(dir.path() / "real/q.cfg", dir.path() / "link.cfg");

  ASSERT_TRUE(write_updated_config_to_file(dir.file("link.cfg"), small_config()));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.cfg"));
  EXPECT_EQ(read_file(dir.file("real/q.cfg")), kSmallText);
  EXPECT_EQ(directory_entries(dir.path() / "real"), std::vector<std::string>{"q.cfg"});
}

// A link to a file not yet made gets its target created: the link stays a
// link, however it names the target and however many links lead there.
TEST(ConfigFile, WriteThroughALinkToAFileNotYetMadeCreatesItsTarget) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // (link, what it names), made in order
    std::string target;                                      // relative to the scratch directory
  } rows[] = {
      {"absolute", {{"link.cfg", "<dir>/real/q.cfg"}}, "real/q.cfg"},
      {"relative to the link's directory", {{"etc/link.cfg", "../real/q.cfg"}}, "real/q.cfg"},
      {"through a second link", {{"real/second.cfg", "q.cfg"}, {"link.cfg", "real/second.cfg"}}, "real/q.cfg"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "real");
    std::filesystem::create_directory(dir.path() / "etc");
    for (const auto& [link, names] : row.links) {
      std::string text = names;
      if (text.starts_with("<dir>")) text = dir.path().string() + text.substr(5);
      std::filesystem::create_symlink(text, dir.path() / link);
    }
    const std::string path = dir.file(row.links.back().first);

    ASSERT_TRUE(write_updated_config_to_file(path, small_config()));
    for (const auto& link : row.links) EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / link.first)) << link.first;
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / row.target));
    EXPECT_EQ(read_file(dir.file(row.target)), kSmallText);
    // Written a second time, now that the target exists.
    write_file(dir.file(row.target), "old");
    ASSERT_TRUE(write_updated_config_to_file(path, small_config()));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_file(dir.file(row.target)), kSmallText);
  }
}

// Who else may have a hand in a directory, as the walk's refusals say it:
// its owner, when another user, else anyone, else its group.
std::string shared_by(const std::string& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return "(no directory " + directory + ")";
  if (info.st_uid != ::geteuid() && info.st_uid != 0)
    return "another user (uid " + std::to_string(info.st_uid) + ") owns";
  if ((info.st_mode & S_IWOTH) != 0) return "any user may write";
  return "its group (gid " + std::to_string(info.st_gid) + ") may write";
}

// Anyone can plant a link in a sticky world-writable directory such as /tmp,
// and its owner, or anyone its group or any user may write, in any other
// directory: followed, it would have root create or overwrite the file of
// the planter's choosing. In such a directory a link is followed only when
// it belongs to the writer or to root, in any position of the path and at
// every link of a chain, whatever the kernel's own setting, and otherwise
// nothing at all is written; in a directory of the writer's or of root's
// that no one else may write, any link is followed.
TEST(ConfigFile, ALinkInASharedDirectoryIsFollowedOnlyWhenItsOwnerIsTrusted) {
  std::string why;
  const auto users = OtherUsers::find(why);
  if (!users) QUILLON_ORACLE_MISSING() << why;
  enum Owner { kMe, kOther, kThird };
  const struct {
    std::string name;
    mode_t shared_mode;  // of the directory that holds the link
    Owner shared_owner;
    Owner link_owner;
    bool through_a_first_link;  // a link of this user's, elsewhere, leads to the one judged
    bool followed;
  } rows[] = {
      {"another user's link in a sticky world-writable directory", 01777, kMe, kOther, false, false},
      {"a link of neither the user nor the directory's owner", 01777, kOther, kThird, false, false},
      {"another user's link as the second of a chain", 01777, kMe, kOther, true, false},
      {"the user's own link in another user's sticky world-writable directory", 01777, kOther, kMe, false, true},
      {"the link of the directory's owner, another user", 01777, kOther, kOther, false, false},
      {"another user's link in their own directory that no one else may write", 0755, kOther, kOther, false, false},
      {"another user's link in their own directory, the first of a chain being the user's", 0755, kOther, kOther, true,
       false},
      {"the user's own link in another user's directory", 0755, kOther, kMe, false, true},
      {"another user's link in a world-writable directory that is not sticky", 0777, kMe, kOther, false, false},
      {"another user's link in a directory its group may write", 0770, kMe, kOther, false, false},
      {"another user's link in the user's own directory", 0755, kMe, kOther, false, true},
  };
  auto give = [&](const std::string& path, Owner owner) {
    return owner == kMe || users->give(path, owner == kOther ? 0 : 1);
  };
  // The link names the file, or a directory on the way to it.
  for (const bool link_is_a_directory : {false, true}) {
    for (const auto& row : rows) {
      for (const bool target_exists : {false, true}) {
        SCOPED_TRACE(row.name + (link_is_a_directory ? ", the link a directory of the path" : ", the link the file") +
                     (target_exists ? ", over an existing file" : ", to a file not yet made"));
        ScratchDir dir;
        const testing::Emptied emptied(*users, dir.path());
        std::filesystem::create_directory(dir.path() / "real");
        std::filesystem::create_directory(dir.path() / "shared");
        const std::string shared = dir.file("shared");
        const std::string target = dir.file("real/q.cfg");
        if (target_exists) write_file(target, "old");
        const std::string link = dir.file(link_is_a_directory ? "shared/evil-dir" : "shared/q.cfg");
        std::filesystem::create_symlink(link_is_a_directory ? dir.file("real") : target, link);
        ASSERT_TRUE(give(link, row.link_owner));
        ASSERT_EQ(::chmod(shared.c_str(), row.shared_mode), 0);
        ASSERT_TRUE(give(shared, row.shared_owner));
        std::string path = link_is_a_directory ? link + "/q.cfg" : link;
        if (row.through_a_first_link) {
          path = dir.file("first.cfg");
          std::filesystem::create_symlink(link_is_a_directory ? link + "/q.cfg" : link, path);
        }

        auto written = write_updated_config_to_file(path, small_config());
        if (row.followed) {
          ASSERT_TRUE(written) << written.error().to_string();
          EXPECT_EQ(read_file(target), kSmallText);
        } else {
          ASSERT_FALSE(written);
          EXPECT_EQ(written.error().to_string(), "Unable to write config file " + path + ": the symbolic link " + link +
                                                     " belongs neither to this user nor to root and is in the "
                                                     "directory " +
                                                     shared + ", which " + shared_by(shared) +
                                                     ", so it is not followed.");
          if (target_exists) {
            EXPECT_EQ(read_file(target), "old");
          } else {
            EXPECT_FALSE(std::filesystem::exists(target));
          }
        }
        EXPECT_EQ(directory_entries(dir.path() / "real"),
                  (target_exists || row.followed ? std::vector<std::string>{"q.cfg"} : std::vector<std::string>{}));
        EXPECT_EQ(directory_entries(dir.path() / "shared"),
                  std::vector<std::string>{link_is_a_directory ? "evil-dir" : "q.cfg"});
        EXPECT_TRUE(std::filesystem::is_symlink(link));
      }
    }
  }
}

// A file planted for root to fill in a directory where someone else may put
// one would hand root's configuration to the planter, who keeps the file:
// there a file is written only when it belongs to the writer or to root,
// whatever the kernel's own setting; in root's own directory, another user's
// file (one root keeps for a service) is written as before.
TEST(ConfigFile, AFileInASharedDirectoryIsWrittenOnlyWhenItsOwnerIsTrusted) {
  std::string why;
  const auto users = OtherUsers::find(why);
  if (!users) QUILLON_ORACLE_MISSING() << why;
  const bool root = ::geteuid() == 0;
  const struct {
    std::string name;
    mode_t shared_mode;
    int shared_owner;  // -1: this user; else the other user of that number
    int file_owner;
    bool written;
  } rows[] = {
      {"another user's file in a sticky world-writable directory", 01777, -1, 0, false},
      {"a file of neither the user nor the directory's owner", 01777, 0, 1, false},
      {"the user's own file in another user's sticky world-writable directory", 01777, 0, -1, true},
      {"the user's own file in the user's sticky world-writable directory", 01777, -1, -1, true},
      {"the file of the directory's owner, another user", 0755, 0, 0, false},
      {"another user's file in a directory its group may write", 0775, -1, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const testing::Emptied emptied(*users, dir.path());
    const std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    const std::string path = dir.file("shared/q.cfg");
    write_file(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    if (row.file_owner >= 0) {
      ASSERT_TRUE(users->give(path, row.file_owner));
    }
    ASSERT_EQ(::chmod(shared.c_str(), row.shared_mode), 0);
    if (row.shared_owner >= 0) {
      ASSERT_TRUE(users->give(shared, row.shared_owner));
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    auto written = write_updated_config_to_file(path, small_config());
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    if (row.written) {
      ASSERT_TRUE(written) << written.error().to_string();
      EXPECT_EQ(read_file(path), kSmallText);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().to_string(), "Unable to write config file " + path + ": the file " + path +
                                                 " belongs neither to this user nor to root and is in the directory " +
                                                 shared + ", which " + shared_by(shared) + ", so it is not written.");
      EXPECT_EQ(read_file(path), "old");
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(directory_entries(shared), std::vector<std::string>{"q.cfg"});
  }
  // Only root can give the new file another user's ownership.
  if (!root) return;
  ScratchDir dir;
  const std::string path = dir.file("service.cfg");
  write_file(path, "old");
  ASSERT_TRUE(users->give(path, 0));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  auto written = write_updated_config_to_file(path, small_config());
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(read_file(path), kSmallText);
}

// Read before it is written, the file is walked as the write walks it: as
// root, another user's link to a file only root may read, in a sticky
// world-writable directory or in that user's own directory, would otherwise
// print that file's text in the error (it is no configuration), and a file
// planted there would become root's configuration. Neither is read at all;
// the whole tool says why, naming the directory, and leaves every file as it
// was.
TEST(ConfigFile, WhatAnotherUserPlantedIsNotRead) {
  std::string why;
  const auto users = OtherUsers::find(why);
  if (!users) QUILLON_ORACLE_MISSING() << why;
  constexpr std::string_view kSecret = R"({"clusters": "TOPSECRET-root-only-value"})";
  enum Plant { kLinkToTheFile, kLinkToItsDirectory, kFile };
  const struct {
    std::string name;
    Plant plant;
  } rows[] = {
      {"another user's link to the file", kLinkToTheFile},
      {"another user's link to a directory on the way", kLinkToItsDirectory},
      {"another user's file", kFile},
  };
  // This user's sticky world-writable directory, and the planter's own
  // directory, neither sticky nor writable by anyone else.
  for (const bool planters_directory : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name + (planters_directory ? ", in the planter's own directory" : ", in a sticky directory"));
      ScratchDir dir;
      const testing::Emptied emptied(*users, dir.path());
      std::filesystem::create_directory(dir.path() / "real");
      std::filesystem::create_directory(dir.path() / "shared");
      const std::string shared = dir.file("shared");
      const std::string secret = dir.file("real/q.cfg");
      write_file(secret, kSecret);
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      std::string planted;
      std::string path;
      switch (row.plant) {
        case kLinkToTheFile:
          planted = path = dir.file("shared/q.cfg");
          std::filesystem::create_symlink(secret, planted);
          break;
        case kLinkToItsDirectory:
          planted = dir.file("shared/etc");
          path = planted + "/q.cfg";
          std::filesystem::create_symlink(dir.path() / "real", planted);
          break;
        case kFile:
          planted = path = dir.file("shared/q.cfg");
          write_file(planted, kSecret);
          break;
      }
      ASSERT_TRUE(users->give(planted, 0));
      ASSERT_EQ(::chmod(shared.c_str(), planters_directory ? 0755 : 01777), 0);
      if (planters_directory) {
        ASSERT_TRUE(users->give(shared, 0));
      }
      const std::string reason = (row.plant == kFile ? "the file " : "the symbolic link ") + planted +
                                 " belongs neither to this user nor to root and is in the directory " + shared +
                                 ", which " + shared_by(shared) +
                                 (row.plant == kFile ? ", so it is not opened" : ", so it is not followed");

      auto config = get_quillon_config(path, "configure-dyn");
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().to_string(), "Unable to access config file " + path + ": " + reason + ".");
      const auto run = testing::run_tool("configure-dyn", {"-p", path, "-a", "10.0.0.1"});
      EXPECT_NE(run.status, 0);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "Unable to access config file " + path + ": " + reason + ".\n");
      EXPECT_EQ(run.err.find("TOPSECRET"), std::string::npos);
      EXPECT_EQ(read_file(secret), kSecret);
      EXPECT_EQ(directory_entries(dir.path() / "real"), std::vector<std::string>{"q.cfg"});
      EXPECT_EQ(directory_entries(shared),
                std::vector<std::string>{row.plant == kLinkToItsDirectory ? "etc" : "q.cfg"});
      if (row.plant == kFile) {
        EXPECT_EQ(read_file(planted), kSecret);
      } else {
        EXPECT_TRUE(std::filesystem::is_symlink(planted));
      }
    }
  }
}

// A pipe, a device or a file larger than any configuration is refused before
// anything is read from it: a pipe without a writer hung the tool in its open,
// and /dev/zero behind a link filled its memory without end.
TEST(ConfigFile, OnlyARegularFileOfAtMostTheLimitIsRead) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.cfg");
  const std::string large = dir.file("large.cfg");
  {
    const int fd = ::open(large.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Four MiB and a byte, sparse.
    EXPECT_EQ(::ftruncate(fd, (4 << 20) + 1), 0);
    ::close(fd);
  }
  const std::string unreadable =
      "Unable to read config JSON. Caused by: Config does not satisfy the required QuillonConfig data structure. "
      "The file ";
  const struct {
    std::string path;
    std::string text;
  } rows[] = {
      {dir.file("pipe"), unreadable + dir.file("pipe") + " is a named pipe, not a regular file, so it is not read."},
      {dir.file("zero.cfg"), unreadable + dir.file("zero.cfg") +
                                 " leads to /dev/zero, which is a character device, not a regular file, so it is "
                                 "not read."},
      {large, unreadable + large + " holds more than 4 MiB, the most a configuration file is read up to."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto config = get_quillon_config(row.path, "configure-dyn");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().to_string(), row.text);
    const auto run = testing::run_tool("configure-dyn", {"-p", row.path, "-a", "10.0.0.1"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, row.text + "\n");
  }
  struct stat info {};
  ASSERT_EQ(::lstat(dir.file("pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(std::filesystem::file_size(large), (4u << 20) + 1);
}

// The ACL entries of a file (tag, permission bits, id) in the form of the
// system.posix_acl_access attribute.
std::string posix_acl(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
  std::string value;
  auto put = [&value](std::uint64_t number, int bytes) {
    for (int i = 0; i < bytes; ++i) value.push_back(static_cast<char>((number >> (8 * i)) & 0xff));
  };
  put(2, 4);  // the format's version
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return value;
}

std::map<std::string, std::string> extended_attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  std::string names(65536, '\0');
  const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
  if (size < 0) return {{"listxattr failed", std::strerror(errno)}};
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t start = 0; start < names.size(); start = names.find('\0', start) + 1) {
    const std::string name(names.c_str() + start);
    std::string value(65536, '\0');
    const ssize_t length = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    attributes[name] = value;
  }
  return attributes;
}

// The new file carries the old one's extended attributes over: an ACL that
// lets a worker's user read the configuration keeps doing so.
TEST(ConfigFile, WriteCarriesTheExtendedAttributesAndAclOver) {
  ScratchDir dir;
  const std::string path = dir.file("q.cfg");
  write_file(path, "{}");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  constexpr std::uint32_t kNoId = 0xffffffff;
  // user::rw- user:65534:r-- group::r-- mask::r-- other::---
  const std::string acl =
      posix_acl({{0x01, 6, kNoId}, {0x02, 4, 65534}, {0x04, 4, kNoId}, {0x10, 4, kNoId}, {0x20, 0, kNoId}});
  ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << std::strerror(errno);
  ASSERT_EQ(::setxattr(path.c_str(), "user.quillon-test", "kept", 4, 0), 0) << std::strerror(errno);
  const auto before = extended_attributes(path);
  ASSERT_EQ(before.count("system.posix_acl_access"), 1u);
  ASSERT_EQ(before.count("user.quillon-test"), 1u);

  auto written = write_updated_config_to_file(path, small_config());
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(read_file(path), kSmallText);
  EXPECT_EQ(extended_attributes(path), before);
  EXPECT_EQ(permission_bits(path), 0640u);
}

// The new file is made in the directory, so it would take the directory's
// default ACL: a replaced file keeps exactly the old one's mode and ACL,
// none when it had none, while a file made new gets what the directory's
// default ACL gives it.
TEST(ConfigFile, AReplacedFileTakesNothingFromTheDirectorysDefaultAcl) {
  constexpr std::uint32_t kNoId = 0xffffffff;
  // user::rw- user:65534:rw- group::r-- mask::rw- other::r--
  const std::string directory_default =
      posix_acl({{0x01, 6, kNoId}, {0x02, 6, 65534}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}});
  // user::rw- user:65533:r-- group::rw- mask::rw- other::---
  const std::string own_acl =
      posix_acl({{0x01, 6, kNoId}, {0x02, 4, 65533}, {0x04, 6, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}});
  const struct {
    std::string_view name;
    bool exists;
    mode_t mode;
    const std::string* acl;
  } rows[] = {
      {"a file without an ACL", true, 0664, nullptr},
      {"a file its group may not read, without an ACL", true, 0604, nullptr},
      {"a file with an ACL of its own", true, 0660, &own_acl},
      {"no file", false, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const std::string directory = dir.file("etc");
    std::filesystem::create_directory(directory);
    const std::string path = dir.file("etc/q.cfg");
    if (row.exists) {
      write_file(path, "{}");
      ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
      if (row.acl != nullptr) {
        ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", row.acl->data(), row.acl->size(), 0), 0)
            << std::strerror(errno);
      }
    }
    ASSERT_EQ(::setxattr(directory.c_str(), "system.posix_acl_default", directory_default.data(),
                         directory_default.size(), 0),
              0)
        << std::strerror(errno);
    const auto before = extended_attributes(path);

    auto written = write_updated_config_to_file(path, small_config());
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(read_file(path), kSmallText);
    if (row.exists) {
      EXPECT_EQ(extended_attributes(path), before);
      EXPECT_EQ(permission_bits(path), row.mode);
    } else {
      // The administrator's default for new files, masked by the usual mode.
      const auto attributes = extended_attributes(path);
      ASSERT_EQ(attributes.count("system.posix_acl_access"), 1u);
      EXPECT_EQ(attributes.at("system.posix_acl_access"),
                posix_acl({{0x01, 6, kNoId}, {0x02, 6, 65534}, {0x04, 4, kNoId}, {0x10, 4, kNoId}, {0x20, 4, kNoId}}));
      EXPECT_EQ(permission_bits(path), 0644u);
    }
  }
}

std::string user_text(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? "user " + std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ")"
                          : "user " + std::to_string(uid);
}

// A file that cannot be replaced whole by a new one is not rewritten in
// place either, which a stopped run would leave cut short: nothing is
// written, and the error says why and what to do.
TEST(ConfigFile, AFileThatCannotBeReplacedWholeIsLeftAlone) {
  std::string why;
  const auto users = OtherUsers::find(why);
  if (!users) QUILLON_ORACLE_MISSING() << why;
  // Root may create files anywhere and give them to anyone: as root, the
  // writer is another user, and the file of another owner is root's.
  const bool root = ::geteuid() == 0;
  const testing::ChildRunner writer = [&](const std::function<int()>& work) {
    return root ? users->run_as(0, work) : testing::run_in_child(work);
  };
  const std::string before = R"({"clusters":[],"logging":{"log_type":"term","log_level":"info"}})";
  for (const bool directory_takes_no_file : {true, false}) {
    SCOPED_TRACE(directory_takes_no_file ? "a directory that takes no new file" : "a file of another owner");
    ScratchDir dir;
    const testing::Emptied emptied(*users, dir.path());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string directory = dir.file("etc");
    std::filesystem::create_directory(directory);
    const std::string path = dir.file("etc/q.cfg");
    write_file(path, before);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    if (directory_takes_no_file == root) {
      ASSERT_TRUE(users->give(path, 0));
    }
    ASSERT_EQ(::chmod(directory.c_str(), directory_takes_no_file ? 0555 : 0777), 0);
    struct stat owner {};
    ASSERT_EQ(::stat(path.c_str(), &owner), 0);

    const ChildText result = testing::text_from_child(writer, [&] {
      auto written = write_updated_config_to_file(path, small_config());
      return written ? std::string("written") : written.error().to_string();
    });
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    EXPECT_EQ(result.status, 0);
    const std::string stopped = "(it is never rewritten in place, which a stopped run would leave cut short)";
    EXPECT_EQ(result.text,
              "Unable to write config file " + path + ": " +
                  (directory_takes_no_file
                       ? "the directory " + directory +
                             " is not writable by this user, so the file cannot be replaced whole " + stopped +
                             "; make " + directory + " writable for this user, or run as a user who may write in it."
                       : "it belongs to " + user_text(owner.st_uid) +
                             ", and this user cannot give the new file that replaces it whole to that "
                             "user " +
                             stopped + "; run as root or as that user."));
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(directory_entries(directory), std::vector<std::string>{"q.cfg"});
  }
}

// A run stopped between making its temporary file and renaming it leaves
// the file behind; the next run clears those of its user for the same file,
// and nothing else.
TEST(ConfigFile, WriteClearsTheTemporaryFilesOfStoppedRuns) {
  std::string why;
  const auto users = OtherUsers::find(why);
  if (!users) QUILLON_ORACLE_MISSING() << why;
  ScratchDir dir;
  const testing::Emptied emptied(*users, dir.path());
  const std::string path = dir.file("q.cfg");
  write_file(path, "{}");
  write_file(dir.file(".q.cfg.0123abcd.tmp"), "{}");
  write_file(dir.file(".q.cfg.ffffffff.tmp"), "");
  const std::vector<std::string> kept{".other.cfg.01234567.tmp", ".q.cfg.00000001.tmp", ".q.cfg.00000002.tmp",
                                      ".q.cfg.00000003.tmp",     ".q.cfg.0123ABCD.tmp", ".q.cfg.0123abc.tmp",
                                      ".q.cfg.0123abcd.tmp.bak", ".q.cfg.0123abcg.tmp", "q.cfg.01234567.tmp"};
  for (const auto& name : kept) write_file(dir.file(name), "{}");
  // Another user's, a link and a directory, all with the pattern.
  ASSERT_TRUE(users->give(dir.file(".q.cfg.00000001.tmp"), 0));
  std::filesystem::remove(dir.path() / ".q.cfg.00000002.tmp");
  std::filesystem::create_symlink(path, dir.path() / ".q.cfg.00000002.tmp");
  std::filesystem::remove(dir.path() / ".q.cfg.00000003.tmp");
  std::filesystem::create_directory(dir.path() / ".q.cfg.00000003.tmp");

  auto written = write_updated_config_to_file(path, small_config());
  ASSERT_TRUE(written) << written.error().to_string();
  std::vector<std::string> expected = kept;
  expected.push_back("q.cfg");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(directory_entries(dir.path()), expected);
}

// A run that is still writing its temporary file holds it locked until it
// renames it: another run's clearing leaves it, or that run's rename would
// find no file and fail.
TEST(ConfigFile, WriteLeavesTheTemporaryFileOfARunStillWriting) {
  ScratchDir dir;
  const std::string path = dir.file("q.cfg");
  write_file(path, "{}");
  const std::string live = dir.file(".q.cfg.0123abcd.tmp");
  write_file(live, "{}");
  write_file(dir.file(".q.cfg.ffffffff.tmp"), "{}");
  const int held = ::open(live.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);

  auto written = write_updated_config_to_file(path, small_config());
  ::close(held);
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{".q.cfg.0123abcd.tmp", "q.cfg"}));
}

// A failure says why: which permission is missing, or the system's reason.
TEST(ConfigFile, FailuresSayWhy) {
  // Root has every permission: as root, the one who reads and writes is
  // another user, who is given the files.
  const bool root = ::geteuid() == 0;
  std::string why;
  const auto users = root ? OtherUsers::find(why) : std::nullopt;
  if (root && !users) QUILLON_ORACLE_MISSING() << why;
  const testing::ChildRunner as_writer = [&](const std::function<int()>& work) {
    return root ? users->run_as(0, work) : testing::run_in_child(work);
  };
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // (name, mode) made in order: a directory when the name ends in a slash.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, mode_t>> made;
    bool read;
    std::string path;
    std::string text;  // <dir> stands for the scratch directory
  } rows[] = {
      {"reading a file the user may not read",
       {{"q.cfg", 0200}},
       true,
       "q.cfg",
       "Unable to access config file <dir>/q.cfg: this user may not read it."},
      {"reading through a directory the user may not search",
       {{"closed/", 0600}, {"closed/q.cfg", 0600}},
       true,
       "closed/q.cfg",
       "Unable to access config file <dir>/closed/q.cfg: the directory <dir>/closed is not "
       "searchable by this user."},
      {"writing a file the user may not write",
       {{"q.cfg", 0444}},
       false,
       "q.cfg",
       "Unable to access config file <dir>/q.cfg: this user may not write it."},
      {"writing a new file in a directory that takes none",
       {{"fixed/", 0555}},
       false,
       "fixed/q.cfg",
       "Unable to access config file <dir>/fixed/q.cfg: this user may not create files in the directory "
       "<dir>/fixed."},
      {"writing through a directory the user may not search",
       {{"closed/", 0600}, {"closed/q.cfg", 0600}},
       false,
       "closed/q.cfg",
       "Unable to access config file <dir>/closed/q.cfg: the directory <dir>/closed is not "
       "searchable by this user."},
      {"a full disk",
       {},
       false,
       "/dev/full",
       "Unable to write updated config to config file /dev/full: No space left on device."},
  };
  auto with_dir = [&dir](std::string text) {
    for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir.path().string());
    return text;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [name, mode] : row.made) {
      const std::string made = dir.file(name);
      if (name.ends_with('/')) {
        std::filesystem::create_directory(made);
      } else {
        write_file(made, "{}");
      }
      if (root) {
        ASSERT_TRUE(users->give(made, 0));
      }
    }
    // Modes last, from the innermost: a closed directory keeps its files.
    for (auto made = row.made.rbegin(); made != row.made.rend(); ++made) {
      ASSERT_EQ(::chmod(dir.file(made->first).c_str(), made->second), 0);
    }
    const std::string path = row.path.starts_with('/') ? row.path : dir.file(row.path);
    const ChildText result = testing::text_from_child(as_writer, [&] {
      if (row.read) {
        auto config = get_quillon_config(path, "configure-dyn");
        return config ? std::string("read") : config.error().to_string();
      }
      auto written = write_updated_config_to_file(path, small_config());
      return written ? std::string("written") : written.error().to_string();
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.text, with_dir(row.text));
    for (const auto& made : row.made) ::chmod(dir.file(made.first).c_str(), 0700);
    for (const auto& made : row.made) std::filesystem::remove_all(dir.file(made.first));
  }

  // A read-only mount, over an existing file and for a new one.
  write_file(dir.file("q.cfg"), "{}");
  for (const std::string name : {"q.cfg", "new.cfg"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    const ChildText result = testing::text_from_child(
        [&](const std::function<int()>& work) { return testing::run_with_read_only(dir.path().string(), work); },
        [&] {
          auto written = write_updated_config_to_file(path, small_config());
          return written ? std::string("written") : written.error().to_string();
        });
    EXPECT_EQ(result.status, 0) << "the read-only mount could not be made";
    EXPECT_EQ(result.text, "Unable to write updated config to config file " + path + ": Read-only file system.");
  }
  EXPECT_EQ(read_file(dir.file("q.cfg")), "{}");
}

TEST(ConfigFile, ALinkThatLeadsNowhereIsReportedAndLeftAlone) {
  ScratchDir dir;
  std::filesystem::create_symlink(dir.path() / "missing/q.cfg", dir.path() / "into-nothing.cfg");
  std::filesystem::create_symlink("loop-b.cfg", dir.path() / "loop-a.cfg");
  std::filesystem::create_symlink("loop-a.cfg", dir.path() / "loop-b.cfg");
  const struct {
    std::string path;
    std::string text;
  } rows[] = {
      {dir.file("into-nothing.cfg"), "Unable to find config file " + dir.file("into-nothing.cfg") + ": the directory " +
                                         dir.file("missing") + " does not exist; create it " + "(mkdir -p " +
                                         dir.file("missing") + ")"},
      {dir.file("loop-a.cfg"), "Unable to write updated config to config file " + dir.file("loop-a.cfg") +
                                   ": Too many levels of symbolic links."},
  };
  for (const auto& row : rows) {
    auto written = write_updated_config_to_file(row.path, small_config());
    ASSERT_FALSE(written) << row.path;
    EXPECT_EQ(written.error().to_string(), row.text);
  }
  EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"into-nothing.cfg", "loop-a.cfg", "loop-b.cfg"}));
  for (auto name : {"into-nothing.cfg", "loop-a.cfg", "loop-b.cfg"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / name)) << name;
  }
}

// A path that names a pipe or a device (-p /dev/stdout, /dev/null) is
// written into, as opening it would; it is never replaced by a regular file.
TEST(ConfigFile, WriteIntoAPipeKeepsThePipe) {
  ScratchDir dir;
  const std::string path = dir.file("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // A reader that is already there lets the writer open the pipe at once.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  auto written = write_updated_config_to_file(path, small_config());
  std::string received(kSmallText.size() + 1, '\0');
  const ssize_t count = ::read(reader, received.data(), received.size());
  ::close(reader);

  ASSERT_TRUE(written) << written.error().to_string();
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_GE(count, 0);
  received.resize(static_cast<std::size_t>(count));
  EXPECT_EQ(received, kSmallText);
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(ConfigFile, FailedWritesLeaveNothingBehind) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "a-directory");
  const struct {
    std::string path;
    std::string text;
  } rows[] = {
      // A fresh machine has no /opt/quillon/etc: the directory to make is named.
      {dir.file("missing/q.cfg"), "Unable to find config file " + dir.file("missing/q.cfg") + ": the directory " +
                                      dir.file("missing") + " does not exist; create it (mkdir -p " +
                                      dir.file("missing") + ")"},
      {dir.file("missing/below/q.cfg"), "Unable to find config file " + dir.file("missing/below/q.cfg") +
                                            ": the directory " + dir.file("missing/below") +
                                            " does not exist; create it (mkdir -p " + dir.file("missing/below") + ")"},
      {dir.file("a-directory"),
       "Unable to write updated config to config file " + dir.file("a-directory") + ": Is a directory."},
      {"", "Unable to find config file "},
  };
  for (const auto& row : rows) {
    auto written = write_updated_config_to_file(row.path, small_config());
    ASSERT_FALSE(written) << row.path;
    EXPECT_EQ(written.error().to_string(), row.text);
  }
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"a-directory"});
  EXPECT_TRUE(directory_entries(dir.path() / "a-directory").empty());
}

// A container given the configuration file alone (a single-file volume) has
// it as a mount point of its own, which no new file can replace: the error
// names it so, and says to mount the directory. Both files stay as they were,
// and no temporary file is left beside them.
TEST(ConfigFile, ABindMountedFileIsNamedAsOneWithWhatToDo) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "etc");
  std::filesystem::create_directory(dir.path() / "host");
  const std::string path = dir.file("etc/q.cfg");
  const std::string source = dir.file("host/q.cfg");
  write_file(path, "under the mount");
  write_file(source, "{}");
  const ChildText result = testing::text_from_child(
      [&](const std::function<int()>& work) { return testing::run_with_file_bind_mounted(source, path, work); },
      [&] {
        auto written = write_updated_config_to_file(path, small_config());
        std::string text = written ? std::string("written") : written.error().to_string();
        // What the container would see in the file's directory.
        for (const auto& name : directory_entries(dir.path() / "etc")) text += "\n" + name;
        return text;
      });
  EXPECT_EQ(result.status, 0) << "the bind mount could not be made";
  EXPECT_EQ(result.text, "Unable to write updated config to config file " + path +
                             ": Device or resource busy: the file is a mount point of its own (a file bind-mounted "
                             "alone, as a container's single-file volume is), which cannot be replaced by a new file "
                             "(it is never rewritten in place, which a stopped run would leave cut short); mount a "
                             "directory at " +
                             dir.file("etc") + " instead, with the file in it.\nq.cfg");
  EXPECT_EQ(read_file(source), "{}");
  EXPECT_EQ(read_file(path), "under the mount");
}

TEST(ConfigFile, TextThatCannotBeWrittenLeavesTheFileAlone) {
  ScratchDir dir;
  const std::string path = dir.file("q.cfg");
  write_file(path, "previous");
  auto config = small_config();
  config.logging = config::FileLogDetails{"/var/log/\xff.log", config::LogLevel::Info, config::LogInterval::Daily};

  auto written = write_updated_config_to_file(path, config);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(),
            "Unable to write config JSON to " + path + ". Caused by: Unable to convert updated config to string.");
  EXPECT_EQ(read_file(path), "previous");
}

}  // namespace
}  // namespace quillon::configure
