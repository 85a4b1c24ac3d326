// A signal sent to a process goes to any of its threads that does not block
// it. A host's handler (a pre-forked server's SIGTERM handler, which exits)
// must run on the host's own threads, never on the engine's: one run on an
// engine thread while the host's thread runs it too exited the process from
// two threads at once, and crashed it. So every thread the engine starts
// blocks the asynchronous signals, in a forked child too, and keeps the fault
// signals it may raise itself.
//
// The host is signals_host.cpp, a program of its own on the system OpenSSL;
// the HSMs are the simulator program, another process.
#include "tests/common/simulator_program.hpp"
#include "tests/common/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kKeyHandle = 0x300;
// Ends a test that would otherwise hang; it orders nothing.
constexpr auto kPatience = 120s;
constexpr int kRounds = 20;

// Two simulated HSMs (a key is used once two hold it) in a process of their
// own, each holding one P-256 key pair and knowing the crypto user.
struct Cluster {
  quillon::testing::TempDir temp{"quillon-signals"};
  fs::path dir = temp.path();
  quillon::testing::SimulatorProgram program{
      QUILLON_SIMULATOR_PATH,
      2,
      {"--dir", (dir / "pki").string(), "--address-base", "127.0.0.2", "--crypto-user", "host_user:host-pass",
       "--ec-key", std::to_string(kKeyHandle)}};
  fs::path config = program.started() ? quillon::testing::write_engine_config(dir, program, "info") : fs::path();

  std::string engine_log() const {
    std::ifstream file(dir / "engine.log");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
};

// signals_host in MODE, its standard input and output pipes of the test's;
// killed and reaped when the object goes, unless it ended before.
class Host {
 public:
  Host(const Cluster& cluster, const std::string& mode) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    to_host_ = in[1];
    from_host_ = out[0];
    std::vector<std::string> args{QUILLON_SIGNALS_HOST_PATH, mode, QUILLON_ENGINE_PATH,
                                  (cluster.dir / "pki" / ("ec-key-" + std::to_string(kKeyHandle) + ".der")).string(),
                                  std::to_string(kKeyHandle)};
    // The host exits from a signal handler with the engine up: what the
    // engine then leaves as it is, on purpose, is no leak to report.
    std::vector<std::string> env{"QUILLON_CONFIG_FILENAME=" + cluster.config.string(),
                                 "QUILLON_PIN=host_user:host-pass", "LSAN_OPTIONS=detect_leaks=0"};
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (auto& arg : args) argv.push_back(arg.data());
    for (auto& entry : env) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string errors = (cluster.dir / ("host-" + mode + ".err")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    errors_ = errors;
  }
  ~Host() {
    for (pid_t pid : {forked_, pid_}) {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
    if (pid_ > 0 && !ended_) ::waitpid(pid_, nullptr, 0);
    if (to_host_ >= 0) ::close(to_host_);
    if (from_host_ >= 0) ::close(from_host_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  pid_t pid() const { return pid_; }
  // A child the host forked, killed with it.
  void forked(pid_t child) { forked_ = child; }

  // The host's next line without its line feed; none when it ended first.
  std::optional<std::string> line() {
    for (;;) {
      if (const auto end = read_.find('\n'); end != std::string::npos) {
        std::string line = read_.substr(0, end);
        read_.erase(0, end + 1);
        return line;
      }
      pollfd readable{from_host_, POLLIN, 0};
      const int ready = ::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count()));
      if (ready < 0 && errno == EINTR) continue;
      char buffer[256];
      const ssize_t n = ready == 1 ? ::read(from_host_, buffer, sizeof buffer) : 0;
      if (n <= 0) return std::nullopt;
      read_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool go() { return ::write(to_host_, "g", 1) == 1; }

  // Its wait status once it ended; none when it still runs at the limit.
  std::optional<int> ended() {
    auto status =
        quillon::testing::wait_for_child(pid_, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
    ended_ = status.has_value();
    return status;
  }
  std::string errors() const {
    std::ifstream file(errors_);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  pid_t pid_ = -1;
  pid_t forked_ = -1;
  bool ended_ = false;
  int to_host_ = -1;
  int from_host_ = -1;
  std::string read_;
  std::string errors_;
};

struct ThreadMask {
  pid_t tid = 0;
  std::string name;
  std::uint64_t blocked = 0;  // bit n-1 for signal n
  bool blocks(int signal) const { return (blocked >> (signal - 1)) & 1; }
};

// Each thread of process `pid` as the kernel shows it.
std::vector<ThreadMask> threads_of(pid_t pid) {
  std::vector<ThreadMask> threads;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    ThreadMask thread;
    thread.tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:\t", 0) == 0) thread.name = line.substr(6);
      if (line.rfind("SigBlk:\t", 0) == 0) thread.blocked = std::stoull(line.substr(8), nullptr, 16);
    }
    threads.push_back(std::move(thread));
  }
  return threads;
}

std::vector<std::pair<int, const char*>> asynchronous_signals() {
  return {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},     {SIGQUIT, "SIGQUIT"},   {SIGUSR1, "SIGUSR1"},
          {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"},   {SIGALRM, "SIGALRM"},   {SIGTERM, "SIGTERM"},
          {SIGCHLD, "SIGCHLD"}, {SIGWINCH, "SIGWINCH"}, {SIGPROF, "SIGPROF"},   {SIGURG, "SIGURG"},
          {SIGXCPU, "SIGXCPU"}, {SIGIO, "SIGIO"},       {SIGRTMIN, "SIGRTMIN"}, {SIGRTMAX, "SIGRTMAX"}};
}
constexpr std::pair<int, const char*> kFaultSignals[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},
                                                         {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
                                                         {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"}};

// Every thread of `pid` but its first leaves the asynchronous signals to it
// (a sanitizer's own thread blocks them all); the engine's, named so, keep
// the fault signals.
void expect_engine_threads_leave_the_signals(pid_t pid) {
  int workers = 0;
  int loggers = 0;
  for (const ThreadMask& thread : threads_of(pid)) {
    if (thread.tid == pid) continue;
    SCOPED_TRACE("thread " + std::to_string(thread.tid) + " \"" + thread.name + "\"");
    for (const auto& [signal, name] : asynchronous_signals()) EXPECT_TRUE(thread.blocks(signal)) << name;
    if (thread.name.rfind("Quillon", 0) != 0) continue;
    for (const auto& [signal, name] : kFaultSignals) EXPECT_FALSE(thread.blocks(signal)) << name;
    workers += thread.name == "Quillon Worker";
    loggers += thread.name == "Quillon Logger";
  }
  EXPECT_GE(workers, 1) << "no runtime worker in process " << pid;
  EXPECT_EQ(loggers, 1) << "not one log writer in process " << pid;
}

class SignalsHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster_ = new Cluster(); }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(cluster_->program.started()) << cluster_->program.start_failure(); }
  void TearDown() override {
    if (HasFailure()) std::cout << "[engine log]\n" << cluster_->engine_log() << "\n";
  }

  static Cluster* cluster_;
};

Cluster* SignalsHost::cluster_ = nullptr;

TEST_F(SignalsHost, EngineThreadsBlockTheAsynchronousSignalsAlsoInAForkedChildThatSigned) {
  Host host(*cluster_, "fork");
  ASSERT_GT(host.pid(), 0) << "signals_host did not start";
  const auto said = host.line();
  ASSERT_TRUE(said && said->rfind("child ", 0) == 0) << "the forked child did not sign: " << host.errors();
  const pid_t child = static_cast<pid_t>(std::atoi(said->c_str() + 6));
  host.forked(child);
  {
    SCOPED_TRACE("the parent");
    expect_engine_threads_leave_the_signals(host.pid());
  }
  {
    SCOPED_TRACE("the forked child");
    expect_engine_threads_leave_the_signals(child);
  }
}

// The handler blocks SIGTERM on the thread that runs it, so a second SIGTERM
// while the main thread handles the first finds no thread to take it but an
// engine thread that leaves it unblocked. The handler waits for the test's
// byte, sent once the second signal is, so the two overlap every time; the
// first run returns, the second exits.
TEST_F(SignalsHost, ASecondSigtermWhileTheMainThreadHandlesTheFirstWaitsForTheMainThread) {
  int on_engine_thread = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Host host(*cluster_, "term");
    ASSERT_GT(host.pid(), 0) << "signals_host did not start";
    ASSERT_EQ(host.line(), "ready") << host.errors();
    expect_engine_threads_leave_the_signals(host.pid());
    const std::string on_main = "handler " + std::to_string(host.pid());

    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    const auto first = host.line();
    ASSERT_TRUE(first.has_value()) << "the first SIGTERM's handler never ran: " << host.errors();
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    ASSERT_TRUE(host.go());
    const auto second = host.line();
    ASSERT_TRUE(second.has_value()) << "the second SIGTERM's handler never ran: " << host.errors();
    EXPECT_EQ(*first, on_main) << "the first SIGTERM's handler ran on another thread than the main one";
    EXPECT_EQ(*second, on_main) << "the second SIGTERM's handler ran on another thread than the main one";
    on_engine_thread += *first != on_main || *second != on_main;
    ASSERT_TRUE(host.go());
    const auto status = host.ended();
    ASSERT_TRUE(status.has_value()) << "the host did not end after its handler's exit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "the host ended with status " << *status << ": " << host.errors();
  }
  std::cout << "the second SIGTERM's handler ran on an engine thread in " << on_engine_thread << " of " << kRounds
            << " rounds\n";
}

}  // namespace
