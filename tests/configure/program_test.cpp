// The installed program: one binary linked under every tool name in a scratch
// directory, run as a separate process. Every run passes -p, so no test ever
// touches the default configuration directory.

#include "tests/configure/scratch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quillon::configure {
namespace {

using testing::read_file;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

constexpr uid_t kNobody = 65534;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::string_view name :
         {"configure-dyn", "configure-jce", "configure-cli", "configure-pkcs11", "configure-ksp", "x-configure-jce"}) {
      std::filesystem::create_symlink(QUILLON_CONFIGURE_PROGRAM, dir_.path() / name);
    }
    // Runs as another user need to reach the scratch directory.
    ::chmod(dir_.path().c_str(), 0755);
  }

  // Runs the program installed as `name`; as the user nobody when `as_nobody`
  // and this process may change its user.
  RunResult run(std::string_view name, std::vector<std::string> args, bool as_nobody = false) {
    const std::string program = as_nobody ? installed_for_nobody(name) : dir_.file(name);
    const std::string out_path = dir_.file(".out");
    const std::string err_path = dir_.file(".err");
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (as_nobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(126);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
    int status = 0;
    ::waitpid(child, &status, 0);
    RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
  }

  // The build tree may be out of another user's reach: such runs get a copy
  // of their own (a hard link where the file system allows).
  std::string installed_for_nobody(std::string_view name) {
    const auto directory = dir_.path() / "installed";
    const auto program = directory / name;
    if (!std::filesystem::exists(program)) {
      std::filesystem::create_directory(directory);
      std::error_code linked;
      std::filesystem::create_hard_link(QUILLON_CONFIGURE_PROGRAM, program, linked);
      if (linked) std::filesystem::copy_file(QUILLON_CONFIGURE_PROGRAM, program);
    }
    return program.string();
  }

  // Runs the program installed as `name` once for each list of arguments,
  // all started together: every child waits on one pipe until all exist.
  // As the user nobody when `as_nobody`.
  std::vector<RunResult> run_together(std::string_view name, std::vector<std::vector<std::string>> runs,
                                      bool as_nobody = false) {
    const std::string program = as_nobody ? installed_for_nobody(name) : dir_.file(name);
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return {};
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::string out_path = dir_.file(".out" + std::to_string(i));
      const std::string err_path = dir_.file(".err" + std::to_string(i));
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& arg : runs[i]) argv.push_back(arg.data());
      argv.push_back(nullptr);
      const pid_t child = ::fork();
      if (child == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::close(gate[1]);
        if (as_nobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(126);
        char byte = 0;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
      }
      ::close(out);
      ::close(err);
      children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // every child reads the end of the pipe at once
    std::vector<RunResult> results;
    for (std::size_t i = 0; i < children.size(); ++i) {
      int status = 0;
      ::waitpid(children[i], &status, 0);
      RunResult result;
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.out = read_file(dir_.file(".out" + std::to_string(i)));
      result.err = read_file(dir_.file(".err" + std::to_string(i)));
      results.push_back(std::move(result));
    }
    return results;
  }

  ScratchDir dir_;
};

// A run as nobody that could not start the program at all.
bool not_started(const RunResult& result) {
  return result.status == 126 || result.status == 127;
}

TEST_F(Program, EveryNameShowsHelpOnAnEmptyCommandLine) {
  for (std::string_view name :
       {"configure-dyn", "configure-jce", "configure-cli", "configure-pkcs11", "configure-ksp"}) {
    const auto result = run(name, {});
    EXPECT_EQ(result.status, 2) << name;
    EXPECT_TRUE(result.out.empty()) << name;
    EXPECT_NE(result.err.find("Usage: " + std::string(name)), std::string::npos) << name << result.err;
  }
}

TEST_F(Program, TheNameItRunsUnderChoosesItsBehaviour) {
  const std::string path = dir_.file("q.cfg");
  // Only the PKCS #11 and CLI tools have subcommands.
  EXPECT_EQ(run("configure-pkcs11", {"add-cluster", "-p", path, "-a", "10.0.0.1"}).status, 0);
  EXPECT_EQ(run("configure-dyn", {"add-cluster", "-p", path, "-a", "10.0.0.1"}).status, 2);
  // A JCE switch under a name that only ends in configure-jce warns.
  const auto warned = run("x-configure-jce", {"-p", path, "--enable-clear-key-extraction-in-software"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_TRUE(warned.err.starts_with("WARNING: You have configured a JCE option")) << warned.err;
  const auto quiet = run("configure-jce", {"-p", path, "--enable-clear-key-extraction-in-software"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(Program, ExitStatuses) {
  const std::string path = dir_.file("q.cfg");
  EXPECT_EQ(run("configure-dyn", {"-p", path, "--help"}).status, 0);
  EXPECT_EQ(run("configure-dyn", {"-p", path, "--log-level", "loud"}).status, 2);
  // A look-up that fails before any request: the endpoint is not a URI.
  EXPECT_EQ(run("configure-dyn",
                {"-p", path, "--cluster-id", "cluster-abc", "--region", "eu-west-1", "--endpoint", "https://bad host"})
                .status,
            64);
  EXPECT_EQ(run("configure-pkcs11", {"help"}).status, 0);
  EXPECT_EQ(run("configure-dyn", {"-p", dir_.file("none/q.cfg"), "--log-level", "info"}).status, 65);
  write_file(path, "not json");
  EXPECT_EQ(run("configure-dyn", {"-p", path, "--log-level", "info"}).status, 66);
}

TEST_F(Program, WritesTheFileAnIndependentJsonReaderReadsBack) {
  const std::string path = dir_.file("q.cfg");
  const auto result = run("configure-pkcs11", {"-p", path, "-a", "10.0.0.1", "10.0.0.2", "--aes-key-wrap-mapping",
                                               "CKM_AES_KEY_WRAP=NO_PADDING"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const std::string text = read_file(path);
  EXPECT_EQ(testing::python_json_round_trip({path}), std::vector<std::string>{text});
  EXPECT_EQ(text, R"({
  "clusters": [
    {
      "type": "qv1",
      "cluster": {
        "hsm_ca_file": "/opt/quillon/etc/customerCA.crt",
        "servers": [
          {
            "hostname": "10.0.0.1",
            "port": 2223,
            "enable": true
          },
          {
            "hostname": "10.0.0.2",
            "port": 2223,
            "enable": true
          }
        ],
        "options": {
          "pkcs_aes_key_wrap_mapping": {
            "CKM_AES_KEY_WRAP": "NO_PADDING"
          }
        }
      }
    }
  ],
  "logging": {
    "log_type": "file",
    "log_file": "/opt/quillon/run/quillon-pkcs11.log",
    "log_level": "info",
    "log_interval": "daily"
  }
})");
}

// The configuration the demo writes for the simulated cluster: its HSMs on
// 127.0.0.2 and up, and the CA and client identity the simulator writes.
TEST_F(Program, DemoConfiguration) {
  const std::string path = dir_.file("quillon-dyn.cfg");
  const std::string pki = dir_.path().string();
  const auto result =
      run("configure-dyn", {"-p", path, "-a", "127.0.0.2", "127.0.0.3", "127.0.0.4", "--hsm-ca-cert",
                            pki + "/hsm-ca.pem", "--server-client-cert-file", pki + "/client-cert.pem",
                            "--server-client-key-file", pki + "/client-key.pem", "--client-cert-hsm-tls-file",
                            pki + "/client-cert.pem", "--client-key-hsm-tls-file", pki + "/client-key.pem"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string servers;
  for (std::string_view address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    servers += std::string(servers.empty() ? "" : ",\n") + R"(          {
            "hostname": ")" +
               std::string(address) + R"(",
            "port": 2223,
            "enable": true
          })";
  }
  EXPECT_EQ(read_file(path), R"({
  "clusters": [
    {
      "type": "qv1",
      "cluster": {
        "client_cert_path": ")" + pki +
                                 R"(/client-cert.pem",
        "client_key_path": ")" + pki +
                                 R"(/client-key.pem",
        "client_cert_hsm_tls_path": ")" +
                                 pki + R"(/client-cert.pem",
        "client_key_hsm_tls_path": ")" +
                                 pki + R"(/client-key.pem",
        "hsm_ca_file": ")" + pki +
                                 R"(/hsm-ca.pem",
        "servers": [
)" + servers + R"(
        ],
        "options": {
          "validate_key_at_init": false
        }
      }
    }
  ],
  "logging": {
    "log_type": "term",
    "log_level": "error"
  }
})");
}

TEST_F(Program, FilesItMayNotTouchAreReportedByTheirPath) {
  // Root may read and write anything, so as root the program runs as nobody
  // on root's files; otherwise the files lose the bits this user needs.
  const bool as_nobody = ::geteuid() == 0;
  const std::string locked = dir_.file("locked.cfg");
  write_file(locked, "{}");
  ASSERT_EQ(::chmod(locked.c_str(), as_nobody ? 0600 : 0200), 0);
  const auto read = run("configure-dyn", {"-p", locked, "--log-level", "info"}, as_nobody);
  if (not_started(read)) GTEST_SKIP() << "the program cannot be started as nobody here";
  EXPECT_EQ(read.status, 66);
  EXPECT_EQ(read.err, "Unable to access config file " + locked + ": this user may not read it.\n");

  const std::string before = R"({"clusters":[],"logging":{"log_type":"term","log_level":"info"}})";
  const std::string readonly = dir_.file("readonly.cfg");
  write_file(readonly, before);
  ASSERT_EQ(::chmod(readonly.c_str(), 0444), 0);
  // The directory allows the replacement; the file's own bits forbid it.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const auto write = run("configure-dyn", {"-p", readonly, "--log-level", "warn"}, as_nobody);
  EXPECT_EQ(write.status, 65);
  EXPECT_EQ(write.err, "Unable to access config file " + readonly + ": this user may not write it.\n");
  EXPECT_EQ(read_file(readonly), before);
}

// A rewrite in place, which a stopped run would leave cut short, is never
// made: a file the program cannot replace whole is left as it is.
TEST_F(Program, AFileItCannotReplaceWholeIsLeftAlone) {
  // Root may make files anywhere and give them to anyone, so as root the
  // program runs as nobody, over files of nobody's and of root's; else over
  // this user's own file in a directory that takes no new one.
  const bool as_nobody = ::geteuid() == 0;
  const std::string before = R"({"clusters":[],"logging":{"log_type":"term","log_level":"info"}})";
  // A directory that takes no new file from the program, and one that does
  // but where the program cannot give the new file root's ownership.
  for (const bool takes_no_file : as_nobody ? std::vector<bool>{true, false} : std::vector<bool>{true}) {
    const auto directory = dir_.path() / (takes_no_file ? "fixed" : "open");
    std::filesystem::create_directory(directory);
    const std::string path = (directory / "q.cfg").string();
    write_file(path, before);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    if (as_nobody && takes_no_file) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(directory.c_str(), takes_no_file && !as_nobody ? 0555 : takes_no_file ? 0755 : 0777), 0);

    const auto result = run("configure-dyn", {"-p", path, "--log-level", "warn"}, as_nobody);
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    ASSERT_FALSE(not_started(result)) << "the program could not be started as nobody";
    EXPECT_EQ(result.status, 65);
    EXPECT_TRUE(result.err.starts_with("Unable to write config file " + path + ": ")) << result.err;
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(testing::directory_entries(directory), std::vector<std::string>{"q.cfg"});
  }
}

// The HSM addresses of every cluster in the configuration file at `path`.
std::set<std::string> addresses_written(const std::string& path) {
  const auto written = nlohmann::json::parse(read_file(path));
  std::set<std::string> addresses;
  for (const auto& block : written.at("clusters")) {
    for (const auto& server : block.at("cluster").at("servers")) addresses.insert(server.at("hostname"));
  }
  return addresses;
}

// Runs on one file wait for each other from reading it to replacing it: a
// change that one run reports written is in the file, whatever the others
// did meanwhile, and no run finds the file missing while another replaces it.
// As root, also as nobody in a directory of nobody's.
TEST_F(Program, RunsStartedTogetherEachLeaveTheirChangeInTheFile) {
  constexpr int kRuns = 12;
  for (const bool as_nobody : ::geteuid() == 0 ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
    const auto directory = dir_.path() / (as_nobody ? "nobody" : "own");
    std::filesystem::create_directory(directory);
    if (as_nobody) {
      ASSERT_EQ(::chown(directory.c_str(), kNobody, kNobody), 0);
    }
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(as_nobody ? "as nobody" : "as this user") + ", round " + std::to_string(round));
      const std::string path = (directory / ("q" + std::to_string(round) + ".cfg")).string();
      const auto first = run("configure-pkcs11", {"-p", path, "-a", "10.0.0.1"}, as_nobody);
      ASSERT_EQ(first.status, 0) << first.err;
      std::vector<std::vector<std::string>> runs;
      std::set<std::string> wanted{"10.0.0.1"};
      for (int i = 1; i <= kRuns; ++i) {
        const std::string address = "10.0.1." + std::to_string(i);
        runs.push_back({"add-cluster", "-p", path, "-a", address});
        wanted.insert(address);
      }
      const auto results = run_together("configure-pkcs11", runs, as_nobody);
      ASSERT_EQ(results.size(), runs.size());
      for (const auto& result : results) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
      }
      const std::set<std::string> addresses = addresses_written(path);
      EXPECT_EQ(addresses, wanted);
    }
  }
}

// Where a run may write and search the file's directory but not read it
// (its own directory 0311, a drop-box root:nogroup 0730), the directory
// takes no lock from it: the file itself is locked, and runs started
// together still each leave their change, in pairs and a dozen at once (a
// run that waited on a file another run has since replaced must lock the
// file that replaced it). Only the run that makes the file, which has
// nothing to lock yet, says that it goes on without a lock.
TEST_F(Program, RunsInADirectoryTheyMayNotReadEachLeaveTheirChange) {
  constexpr int kPairs = 40;
  constexpr int kDozens = 3;
  struct Case {
    std::string name;
    mode_t mode;
    bool as_nobody;
    uid_t owner;  // of the directory
    gid_t group;
  };
  std::vector<Case> cases{{"this user's own directory 0311", 0311, false, ::geteuid(), ::getegid()}};
  if (::geteuid() == 0) {
    cases.push_back({"nobody's own directory 0311, as nobody", 0311, true, kNobody, kNobody});
    cases.push_back({"a drop-box root:nogroup 0730, as nobody", 0730, true, 0, kNobody});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto directory = dir_.path() / ("unreadable-" + std::to_string(&c - cases.data()));
    std::filesystem::create_directory(directory);
    ASSERT_EQ(::chown(directory.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(directory.c_str(), c.mode), 0);
    // Listed again at the end, so that the scratch directory can be emptied.
    const struct Listable {
      std::string directory;
      ~Listable() { ::chmod(directory.c_str(), 0755); }
    } listable{directory.string()};
    const std::string path = (directory / "q.cfg").string();
    const auto first = run("configure-pkcs11", {"-p", path, "-a", "10.0.0.1"}, c.as_nobody);
    ASSERT_EQ(first.status, 0) << first.err;
    // Root reads any directory, and so locks it.
    const bool directory_locked = !c.as_nobody && ::geteuid() == 0;
    EXPECT_EQ(first.err, directory_locked ? ""
                                          : "WARNING: the configuration file " + path +
                                                " is changed without a lock (this user may not read the directory " +
                                                directory.string() +
                                                ", and there is no file yet to lock), so of two runs on it at the "
                                                "same time one may write over the other's change.\n");
    // The rounds that lost a change, of pairs and of dozens.
    std::vector<int> lost(2, 0);
    for (int round = 0; round < kPairs + kDozens; ++round) {
      const bool dozen = round >= kPairs;
      std::vector<std::vector<std::string>> runs;
      std::vector<std::string> added;
      for (int i = 1; i <= (dozen ? 12 : 2); ++i) {
        added.push_back("10." + std::to_string(1 + round / 200) + "." + std::to_string(round % 200) + "." +
                        std::to_string(i));
        runs.push_back({"add-cluster", "-p", path, "-a", added.back()});
      }
      const auto results = run_together("configure-pkcs11", runs, c.as_nobody);
      ASSERT_EQ(results.size(), runs.size());
      for (const auto& result : results) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
      }
      const std::set<std::string> addresses = addresses_written(path);
      if (!std::ranges::all_of(added, [&](const std::string& a) { return addresses.contains(a); })) ++lost[dozen];
    }
    EXPECT_EQ(lost, (std::vector<int>{0, 0}))
        << "pairs of " << kPairs << ", dozens of " << kDozens << " that lost a change";
  }
}

}  // namespace
}  // namespace quillon::configure
