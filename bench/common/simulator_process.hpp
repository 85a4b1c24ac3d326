#pragma once
// The simulator program started as a process of its own, so that its CPU
// time is not the benchmark's: it writes its CA and client files to a
// scratch folder and prints one line per HSM once that HSM listens.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::bench {

[[noreturn]] void fail(const std::string& message);

class SimulatorProcess {
 public:
  // `hsms` simulated HSMs; `extra` arguments are passed on as they are;
  // `cpus` (may be empty) pins the process.
  SimulatorProcess(const std::string& program, std::size_t hsms, const std::vector<std::string>& extra,
                   const std::vector<int>& cpus);
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // Ends the process and removes its folder. Idempotent.
  void stop();

  // The process's CPU time so far (every thread), from /proc; 0 when it
  // cannot be read.
  double cpu_us() const;
  std::uint16_t port() const { return port_; }
  const std::vector<std::string>& addresses() const { return addresses_; }
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
  std::vector<std::string> addresses_;
  std::filesystem::path dir_;
};

std::string read_text(const std::filesystem::path& path);
// "3,4,5" to {3, 4, 5}.
std::vector<int> parse_cpus(const std::string& text);

}  // namespace quillon::bench
