#include "simulator_process.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

namespace quillon::bench {

namespace {
// The running simulator, stopped by `fail` too: a failed benchmark must not
// leave it running behind it.
SimulatorProcess* g_running = nullptr;
}  // namespace

void fail(const std::string& message) {
  fmt::print(stderr, "bench: {}\n", message);
  if (g_running != nullptr) g_running->stop();
  std::exit(1);
}

SimulatorProcess::SimulatorProcess(const std::string& program, std::size_t hsms, const std::vector<std::string>& extra,
                                   const std::vector<int>& cpus) {
  dir_ = std::filesystem::temp_directory_path() / fmt::format("quillon_bench.{}", getpid());
  std::filesystem::create_directories(dir_);
  int out[2];
  if (pipe(out) != 0) fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Killed with the bench by the kernel: a bench test that the test runner
  // kills leaves no simulator behind.
  std::vector<std::string> args = {program,       "--hsms",   std::to_string(hsms),    "--dir",
                                   dir_.string(), "--parent", std::to_string(getpid())};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The arguments may carry a password for the simulated users.
  for (auto& a : args) explicit_bzero(a.data(), a.size());
  close(out[1]);
  if (spawned != 0) fail("cannot start " + program);
  g_running = this;
  if (!cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    sched_setaffinity(pid_, sizeof(set), &set);
  }
  // One line per HSM once it listens; the end of the output means it gave up.
  FILE* lines = fdopen(out[0], "r");
  char line[256];
  const std::regex listening(R"(address=(\S+) port=(\d+))");
  while (addresses_.size() < hsms && std::fgets(line, sizeof line, lines) != nullptr) {
    std::cmatch match;
    if (!std::regex_search(line, match, listening)) continue;
    addresses_.push_back(match[1].str());
    port_ = static_cast<std::uint16_t>(std::stoi(match[2].str()));
  }
  std::fclose(lines);
  if (addresses_.size() < hsms) fail(fmt::format("the simulator started {} of {} HSMs", addresses_.size(), hsms));
}

SimulatorProcess::~SimulatorProcess() {
  stop();
}

void SimulatorProcess::stop() {
  if (g_running == this) g_running = nullptr;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

double SimulatorProcess::cpu_us() const {
  if (pid_ <= 0) return 0;
  // Fields 14 and 15 of /proc/PID/stat (user and system time in clock
  // ticks), counted after the command name, which ends at the last ')'.
  const std::string stat = read_text(fmt::format("/proc/{}/stat", pid_));
  const auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end_of_name + 1));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<int> parse_cpus(const std::string& text) {
  std::vector<int> cpus;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) cpus.push_back(std::stoi(item));
  return cpus;
}

}  // namespace quillon::bench
