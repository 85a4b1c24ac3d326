#include "syscall_count.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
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

// The peer a decoded descriptor names, when it is a TCP socket: "5<TCP:[a:p->b:q]>" gives "b:q".
std::string_view tcp_peer(std::string_view descriptor) {
  const auto open = descriptor.find("<TCP");
  if (open == std::string_view::npos) return {};
  const auto arrow = descriptor.find("->", open);
  const auto close = descriptor.find("]>", open);
  if (arrow == std::string_view::npos || close == std::string_view::npos || arrow > close) return {};
  return descriptor.substr(arrow + 2, close - arrow - 2);
}

// One line of strace -f's regular output ("PID name(args) = result", or its
// "<unfinished ...>" start): a write to one of `peers` counts once, at its
// start; resumptions, signals and exits are not calls. A write to a socket
// strace could not decode counts as undecoded: it may have gone to a peer.
void count_send(std::string_view line, const std::vector<std::string>& peers, SyscallCounts& out) {
  // Each line starts with the thread's id, padded with blanks to the width
  // of the widest id so far.
  const auto id_at = line.find_first_not_of(' ');
  if (id_at == std::string_view::npos) return;
  const auto id_end = line.find_first_not_of("0123456789", id_at);
  if (id_end == id_at || id_end == std::string_view::npos) return;
  const auto name_at = line.find_first_not_of(' ', id_end);
  if (name_at == std::string_view::npos || name_at == id_end) return;
  line.remove_prefix(name_at);
  const auto paren = line.find('(');
  if (paren == std::string_view::npos) return;
  const std::string_view name = line.substr(0, paren);
  static constexpr std::string_view kSends[] = {"sendto", "sendmsg", "sendmmsg", "write", "writev"};
  if (std::find(std::begin(kSends), std::end(kSends), name) == std::end(kSends)) return;
  const std::string_view rest = line.substr(paren + 1);
  const std::string_view descriptor = rest.substr(0, rest.find(", "));
  const std::string_view peer = tcp_peer(descriptor);
  if (!peer.empty() && std::find(peers.begin(), peers.end(), peer) != peers.end()) ++out.peer_sends;
  if (descriptor.find("<socket:[") != std::string_view::npos) ++out.undecoded_sends;
}

// strace's table: "% time  seconds  usecs/call  calls  [errors]  syscall",
// then a "total" line. With -C the regular output comes first: its lines
// count the writes to `peers`.
void read_summary(const std::filesystem::path& path, const std::vector<std::string>& peers, SyscallCounts& out) {
  std::ifstream file(path);
  std::string line;
  bool in_table = false;
  while (std::getline(file, line)) {
    if (!in_table) {
      if (line.starts_with("% time")) {
        in_table = true;
      } else if (!peers.empty()) {
        count_send(line, peers, out);
      }
      continue;
    }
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

SyscallCounts count_syscalls(const std::function<void()>& work, const std::vector<std::string>& peers) {
  SyscallCounts out;
  const auto summary = std::filesystem::temp_directory_path() / fmt::format("quillon_bench_strace.{}.txt", getpid());
  std::vector<std::string> args = {"strace", "-f", "-c", "-q", "-o", summary.string(), "-p", std::to_string(getpid())};
  // With peers: the same table, after a line per call with its descriptors
  // decoded (strings left out: only the first argument is read).
  if (!peers.empty())
    args = {"strace", "-f", "-C", "-qq", "-yy", "-s", "0", "-o", summary.string(), "-p", std::to_string(getpid())};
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
  read_summary(summary, peers, out);
  std::error_code ignored;
  std::filesystem::remove(summary, ignored);
  if (out.total == 0) out.error = "strace wrote no table";
  return out;
}

}  // namespace quillon::bench
