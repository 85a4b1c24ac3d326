#pragma once
// The hsm-simulator program in a child process, for tests of the program and
// for host programs that load the engine: it prints one line per HSM once
// that HSM listens, which is what starting it waits for. Stopped when the
// object goes, by the process that started it only (a forked child that runs
// destructors leaves it be).
//
// A simulator also ends with the thread that started it, whatever ends that
// thread (`--parent`): a test that the test runner kills at its time limit
// runs no destructor, and a simulator left behind would keep the test's
// output open, so the runner would wait for it, and live on. Start it from
// the test's own thread, not from a helper thread that ends before the test.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace quillon::testing {

// Runs the simulator program `args` (its path first) with `out` as its
// standard output, closing `close_in_child` there, and with "--parent" and
// this process added: the kernel kills it when the calling thread ends. The
// child's pid, or -1.
inline pid_t spawn_simulator(std::vector<std::string> args, int out, int close_in_child = -1) {
  args.push_back("--parent");
  args.push_back(std::to_string(::getpid()));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != STDOUT_FILENO) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (close_in_child >= 0) posix_spawn_file_actions_addclose(&actions, close_in_child);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits until the child `pid` has ended, at most `limit`, and reaps it: its
// wait status, or none if it still runs then.
inline std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds limit) {
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (ended < 0) return std::nullopt;
  pollfd polled{ended, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&polled, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  ::close(ended);
  if (ready != 1) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
  return status;
}

class SimulatorProgram {
 public:
  // `options` follow "--hsms <hsms>" on the command line.
  SimulatorProgram(const std::string& program, std::size_t hsms, std::vector<std::string> options) {
    int out[2];
    if (::pipe(out) != 0) {
      error_ = "no pipe";
      return;
    }
    std::vector<std::string> args{program, "--hsms", std::to_string(hsms)};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = spawn_simulator(std::move(args), out[1], out[0]);
    ::close(out[1]);
    if (pid_ < 0) {
      error_ = "cannot start " + program;
      ::close(out[0]);
      return;
    }
    // One line per HSM once it listens; end of file means it gave up.
    FILE* lines = ::fdopen(out[0], "r");
    char line[256];
    const std::regex listening(R"(address=(\S+) port=(\d+))");
    while (addresses_.size() < hsms && std::fgets(line, sizeof line, lines) != nullptr) {
      std::cmatch match;
      if (!std::regex_search(line, match, listening)) continue;
      addresses_.push_back(match[1].str());
      ports_.push_back(std::stoi(match[2].str()));
    }
    std::fclose(lines);
    if (addresses_.size() < hsms) error_ = "the simulator did not start its " + std::to_string(hsms) + " HSMs";
  }
  ~SimulatorProgram() {
    if (::getpid() == owner_) stop();
  }
  SimulatorProgram(const SimulatorProgram&) = delete;
  SimulatorProgram& operator=(const SimulatorProgram&) = delete;

  // Stops it on SIGTERM: its wait status, or none when it was not running or
  // did not end within `patience` (it is killed then).
  std::optional<int> stop(std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    if (pid_ <= 0) return std::nullopt;
    const pid_t pid = std::exchange(pid_, -1);
    ::kill(pid, SIGTERM);
    auto status = wait_for_child(pid, patience);
    if (!status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return status;
  }

  bool started() const { return error_.empty(); }
  const std::string& start_failure() const { return error_; }
  const std::vector<std::string>& addresses() const { return addresses_; }
  // The port of HSM `hsm`; `port()` is the one all HSMs share when each has
  // an address of its own.
  int port(std::size_t hsm) const { return ports_.at(hsm); }
  int port() const { return ports_.empty() ? 0 : ports_.back(); }
  pid_t pid() const { return pid_; }

  // The "servers" list of a cluster entry naming every HSM.
  std::string servers() const {
    std::string list;
    // Appended piece by piece: GCC 12 at -O2 reads a literal put in front of a
    // temporary string as an overlapping copy (a false -Wrestrict).
    for (std::size_t i = 0; i < addresses_.size(); ++i) {
      if (!list.empty()) list += ',';
      list.append(R"({"hostname": ")").append(addresses_[i]).append(R"(", "port": )");
      list.append(std::to_string(ports_[i])).append(R"(, "enable": true})");
    }
    return list;
  }

 private:
  pid_t owner_ = ::getpid();
  pid_t pid_ = -1;
  std::vector<std::string> addresses_;
  std::vector<int> ports_;
  std::string error_;
};

// One connection to the program's control socket (`--control SOCKET`,
// tools/hsm-simulator/README.md): a command line out, its one answer line
// back ("ok" once it has taken effect).
class SimulatorControl {
 public:
  explicit SimulatorControl(const std::string& socket_path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SimulatorControl() {
    if (fd_ >= 0) ::close(fd_);
  }
  SimulatorControl(const SimulatorControl&) = delete;
  SimulatorControl& operator=(const SimulatorControl&) = delete;

  bool connected() const { return fd_ >= 0; }

  // The answer without its line feed; empty when none came within a minute
  // (a bound that only ends a test that would hang).
  std::string command(const std::string& line) {
    const std::string sent = line + "\n";
    if (fd_ < 0 || ::write(fd_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return {};
    std::string answer;
    pollfd readable{fd_, POLLIN, 0};
    char c = 0;
    while (::poll(&readable, 1, 60000) == 1 && ::read(fd_, &c, 1) == 1) {
      if (c == '\n') return answer;
      answer += c;
    }
    return {};
  }

 private:
  int fd_;
};

// The engine's configuration of one cluster of `program`'s HSMs, with the PKI
// the simulator wrote in `dir`/pki, logging at `log_level` to
// `dir`/engine.log: written to `dir`/engine.cfg, whose path it returns.
inline std::filesystem::path write_engine_config(const std::filesystem::path& dir, const SimulatorProgram& program,
                                                 std::string_view log_level) {
  const std::filesystem::path pki = dir / "pki";
  const std::filesystem::path path = dir / "engine.cfg";
  std::ofstream(path) << R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": ")"
                      << (pki / "hsm-ca.pem").string() << R"(", "ca_cert_path": ")" << (pki / "trust-anchors").string()
                      << R"(", "client_cert_path": ")" << (pki / "client-cert.pem").string()
                      << R"(", "client_key_path": ")" << (pki / "client-key.pem").string() << R"(", "servers": [)"
                      << program.servers() << R"(]}}], "logging": {"log_type": "file", "log_file": ")"
                      << (dir / "engine.log").string() << R"(", "log_level": ")" << log_level
                      << R"(", "log_interval": "never"}})";
  return path;
}

}  // namespace quillon::testing
