// The web-fake program's command line: --help is an answer, not a mistake;
// a bad word ends the program with status 2 and says which.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Ended {
  int status = -1;  // the exit status; -1: did not exit
  std::string out;
  std::string err;
};

// Reads to the end; `serving` is called once if the program announces its
// URL on a line of its own, which it only does when it has started to serve
// (the usage text mentions "url=" too, inside a line).
template <class F>
std::string read_all(int fd, F serving) {
  std::string text;
  char buffer[4096];
  bool told = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (!told && (text.starts_with("url=") || text.find("\nurl=") != std::string::npos)) {
      told = true;
      serving();
    }
  }
  ::close(fd);
  return text;
}

// Runs the program to its end (its output is small enough for the pipes). A
// command line that should have been refused but starts the server is ended
// at once, so the test fails instead of waiting on it.
Ended run_web_fake(std::vector<std::string> args) {
  args.insert(args.begin(), QUILLON_WEB_FAKE_PROGRAM);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Ended ended;
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return ended;
  if (::pipe2(err, O_CLOEXEC) != 0) return ended;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  ended.out = read_all(out[0], [&] {
    if (spawned == 0) ::kill(child, SIGTERM);
  });
  ended.err = read_all(err[0], [] {});
  if (spawned != 0) return ended;
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited == child && WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  return ended;
}

TEST(WebFakeProgram, HelpPrintsTheUsageOnStandardOutputAndEndsWithZero) {
  for (const char* help : {"--help", "-h"}) {
    const Ended ended = run_web_fake({help});
    EXPECT_EQ(ended.status, 0) << help;
    EXPECT_TRUE(
        ended.out.starts_with("usage: web-fake [--plain] [--http1-only] [--status N] [--body TEXT] "
                              "[--ca-out FILE] [--cluster-api FILE]\n"))
        << ended.out;
    EXPECT_NE(ended.out.find("\n  --cluster-api FILE  "), std::string::npos) << ended.out;
    EXPECT_EQ(ended.err, "");
  }
}

TEST(WebFakeProgram, ABadCommandLineEndsWithTwoAndSaysWhy) {
  const struct {
    std::vector<std::string> args;
    std::string err_start;
  } rows[] = {
      {{"--bogus"}, "web-fake: unknown option --bogus\nusage: web-fake "},
      {{"--status"}, "missing value for --status\n"},
      // A status that is no number once ended the program with an uncaught
      // exception.
      {{"--status", "abc"}, "web-fake: --status takes a status code from 100 to 999, not abc\n"},
      {{"--status", "20x"}, "web-fake: --status takes a status code from 100 to 999, not 20x\n"},
      {{"--status", "70000"}, "web-fake: --status takes a status code from 100 to 999, not 70000\n"},
  };
  for (const auto& row : rows) {
    const Ended ended = run_web_fake(row.args);
    EXPECT_EQ(ended.status, 2) << row.args.front();
    EXPECT_TRUE(ended.err.starts_with(row.err_start)) << ended.err;
    EXPECT_EQ(ended.out, "");
  }
}

}  // namespace
