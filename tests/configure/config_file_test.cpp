#include "configure/config_file.hpp"

#include "tests/common/oracles.hpp"
#include "tests/configure/scratch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace quillon::configure {
namespace {

using testing::directory_entries;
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
      {dir.file("a-file") + "/below.cfg", "Unable to parse JSON in the config file."},
  };
  for (const auto& row : rows) {
    auto config = get_quillon_config(row.path, "configure-dyn");
    ASSERT_FALSE(config) << row.path;
    EXPECT_EQ(config.error().to_string(), row.text) << row.path;
  }
}

TEST(ConfigFile, ErrorNumbersNameTheFileUsed) {
  const std::string path = "/my/q.cfg";
  EXPECT_EQ(read_error_from_errno(EACCES, path).to_string(), "Unable to access config file /my/q.cfg.");
  EXPECT_EQ(read_error_from_errno(EPERM, path).to_string(), "Unable to access config file /my/q.cfg.");
  EXPECT_EQ(read_error_from_errno(ELOOP, path).to_string(), "Unable to parse JSON in the config file.");
  EXPECT_EQ(write_error_from_errno(ENOENT, path).to_string(), "Unable to find config file /my/q.cfg");
  EXPECT_EQ(write_error_from_errno(EACCES, path).to_string(), "Unable to access config file /my/q.cfg.");
  EXPECT_EQ(write_error_from_errno(ENOSPC, path).to_string(),
            "Unable to write updated config to config file /my/q.cfg.");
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

TEST(ConfigFile, NewFileGetsTheUsualMode) {
  ScratchDir dir;
  const mode_t old_mask = ::umask(027);
  auto written = write_updated_config_to_file(dir.file("new.cfg"), small_config());
  ::umask(old_mask);
  ASSERT_TRUE(written);
  EXPECT_EQ(permission_bits(dir.file("new.cfg")), 0640u);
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

// Anyone can plant a link in a sticky world-writable directory such as /tmp:
// followed, it would have root create or overwrite the file of the planter's
// choosing. Such a link is followed only when it belongs to the writer or to
// the directory's owner, at every link of a chain, and otherwise nothing at
// all is written.
TEST(ConfigFile, ALinkInASharedDirectoryIsFollowedOnlyWhenItsOwnerIsTrusted) {
  if (::geteuid() != 0) QUILLON_ORACLE_MISSING() << "root, the only user who can give a link to another user";
  const uid_t me = ::geteuid();
  constexpr uid_t kOther = 65534;
  constexpr uid_t kThird = 65533;
  const struct {
    std::string name;
    mode_t shared_mode;  // of the directory that holds the link
    uid_t shared_owner;
    uid_t link_owner;
    bool through_a_first_link;  // a link of this user's, elsewhere, leads to the one judged
    bool followed;
  } rows[] = {
      {"another user's link in a sticky world-writable directory", 01777, me, kOther, false, false},
      {"a link of neither the user nor the directory's owner", 01777, kOther, kThird, false, false},
      {"another user's link as the second of a chain", 01777, me, kOther, true, false},
      {"the user's own link", 01777, kOther, me, false, true},
      {"the directory owner's link", 01777, kOther, kOther, false, true},
      {"another user's link, the first of a chain being the user's", 01777, kOther, kOther, true, true},
      {"another user's link in a world-writable directory that is not sticky", 0777, me, kOther, false, true},
      {"another user's link in a sticky directory that is not world-writable", 01770, me, kOther, false, true},
  };
  for (const auto& row : rows) {
    for (const bool target_exists : {false, true}) {
      SCOPED_TRACE(row.name + (target_exists ? ", over an existing file" : ", to a file not yet made"));
      ScratchDir dir;
      std::filesystem::create_directory(dir.path() / "real");
      std::filesystem::create_directory(dir.path() / "shared");
      const std::string shared = dir.file("shared");
      ASSERT_EQ(::chown(shared.c_str(), row.shared_owner, 0), 0);
      ASSERT_EQ(::chmod(shared.c_str(), row.shared_mode), 0);
      const std::string target = dir.file("real/q.cfg");
      if (target_exists) write_file(target, "old");
      const std::string link = dir.file("shared/q.cfg");
      std::filesystem::create_symlink(target, link);
      ASSERT_EQ(::lchown(link.c_str(), row.link_owner, 0), 0);
      std::string path = link;
      if (row.through_a_first_link) {
        path = dir.file("first.cfg");
        std::filesystem::create_symlink(link, path);
      }

      auto written = write_updated_config_to_file(path, small_config());
      if (row.followed) {
        ASSERT_TRUE(written) << written.error().to_string();
        EXPECT_EQ(read_file(target), kSmallText);
      } else {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().to_string(),
                  "Unable to write config file " + path + ": the symbolic link " + link +
                      " is in a sticky world-writable directory and belongs neither to this user nor to the "
                      "directory's owner, so it is not followed.");
        if (target_exists) {
          EXPECT_EQ(read_file(target), "old");
        } else {
          EXPECT_FALSE(std::filesystem::exists(target));
        }
      }
      EXPECT_EQ(directory_entries(dir.path() / "real"),
                (target_exists || row.followed ? std::vector<std::string>{"q.cfg"} : std::vector<std::string>{}));
      EXPECT_EQ(directory_entries(dir.path() / "shared"), std::vector<std::string>{"q.cfg"});
      EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
  }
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
      {dir.file("loop-a.cfg"), "Unable to write updated config to config file " + dir.file("loop-a.cfg") + "."},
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
      {dir.file("a-directory"), "Unable to write updated config to config file " + dir.file("a-directory") + "."},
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
