#pragma once
// The hsm-simulator program in a child process, for host programs that load
// the engine: its HSMs listen on loopback addresses of their own and one
// common port, and it prints one line per HSM once that HSM listens, which is
// what starting it waits for. Stopped when the object goes, by the process
// that started it only (a forked child that runs destructors leaves it be).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace quillon::testing {

class SimulatorProgram {
 public:
  // `options` follow "--hsms <hsms>" on the command line.
  SimulatorProgram(const std::string& program, std::size_t hsms, std::vector<std::string> options) {
    int out[2];
    if (::pipe(out) != 0) {
      error_ = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{program, "--hsms", std::to_string(hsms)};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      error_ = "cannot start " + program;
      ::close(out[0]);
      pid_ = -1;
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
      port_ = std::stoi(match[2].str());
    }
    std::fclose(lines);
    if (addresses_.size() < hsms) error_ = "the simulator did not start its " + std::to_string(hsms) + " HSMs";
  }
  ~SimulatorProgram() {
    if (pid_ > 0 && ::getpid() == owner_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SimulatorProgram(const SimulatorProgram&) = delete;
  SimulatorProgram& operator=(const SimulatorProgram&) = delete;

  bool started() const { return error_.empty(); }
  const std::string& start_failure() const { return error_; }
  const std::vector<std::string>& addresses() const { return addresses_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // The "servers" list of a cluster entry naming every HSM.
  std::string servers() const {
    std::string list;
    // Appended piece by piece: GCC 12 at -O2 reads a literal put in front of a
    // temporary string as an overlapping copy (a false -Wrestrict).
    for (const auto& address : addresses_) {
      if (!list.empty()) list += ',';
      list.append(R"({"hostname": ")").append(address).append(R"(", "port": )");
      list.append(std::to_string(port_)).append(R"(, "enable": true})");
    }
    return list;
  }

 private:
  pid_t owner_ = ::getpid();
  pid_t pid_ = -1;
  std::vector<std::string> addresses_;
  int port_ = 0;
  std::string error_;
};

}  // namespace quillon::testing
