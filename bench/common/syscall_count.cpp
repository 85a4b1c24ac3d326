#include "syscall_count.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace quillon::bench {
namespace {

// True once every thread of this process is traced by `tracer`.
bool all_threads_traced(pid_t tracer) {
  const std::string wanted = fmt::format("TracerPid:\t{}", tracer);
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    bool traced = false;
    while (std::getline(status, line)) {
      if (line.starts_with("TracerPid:")) {
        traced = line == wanted;
        break;
      }
    }
    if (!traced) return false;
  }
  return !error;
}

// strace -c's table: "% time  seconds  usecs/call  calls  [errors]  syscall",
// then a "total" line.
void read_summary(const std::filesystem::path& path, SyscallCounts& out) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    if (fields.size() < 5 || fields[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    const std::uint64_t calls = std::stoull(fields[3]);
    if (fields.back() == "total") {
      out.total = calls;
    } else {
      out.by_name[fields.back()] = calls;
    }
  }
}

}  // namespace

SyscallCounts count_syscalls(const std::function<void()>& work) {
  SyscallCounts out;
  const auto summary = std::filesystem::temp_directory_path() / fmt::format("quillon_bench_strace.{}.txt", getpid());
  std::vector<std::string> args = {"strace", "-f", "-c", "-q", "-o", summary.string(), "-p", std::to_string(getpid())};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t tracer = 0;
  if (posix_spawnp(&tracer, "strace", nullptr, nullptr, argv.data(), environ) != 0) {
    out.error = "strace cannot be started";
    return out;
  }
  // strace attaches thread by thread; the count starts once it holds them all.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!all_threads_traced(tracer)) {
    int status = 0;
    if (waitpid(tracer, &status, WNOHANG) == tracer) {
      out.error = "strace could not attach to this process";
      return out;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      kill(tracer, SIGKILL);
      waitpid(tracer, &status, 0);
      out.error = "strace did not attach within 30 s";
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  work();
  kill(tracer, SIGINT);  // detaches and writes its table
  int status = 0;
  waitpid(tracer, &status, 0);
  read_summary(summary, out);
  std::error_code ignored;
  std::filesystem::remove(summary, ignored);
  if (out.total == 0) out.error = "strace wrote no table";
  return out;
}

}  // namespace quillon::bench
