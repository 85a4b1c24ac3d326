#pragma once
// What the tests of a host that the system stops, resumes or starves share:
// the host program (paused_host.cpp, signing through the engine on a few
// threads, one byte on standard output per signature), the simulator program
// beside it (another process, so that its HSMs answer while the host does
// not run), the simulator's trace as it grows, and the engine's log.
#include "tests/common/host_tally.hpp"
#include "tests/common/simulator_program.hpp"
#include "tests/common/spawn_vectors.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/common/thread_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::testing::host {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::uint64_t kKeyHandle = 0x300;
// Ends a test that would otherwise hang; it orders nothing.
inline constexpr auto kPatience = 120s;

using Link = std::pair<int, int>;  // HSM and link, as the trace numbers them

// A file another process appends to, read as it grows a whole line at a time.
class GrowingFile {
 public:
  explicit GrowingFile(fs::path path) : path_(std::move(path)) {}

  // Hands `take` each line written since the last call. A trace of eight
  // signing threads grows by megabytes a second, which a ThreadSanitizer
  // build reading it a character at a time never caught up with: the file is
  // read in large blocks, and no further than its length at the call, so that
  // a writer quicker than the reader cannot keep the call from returning.
  template <class Take>
  void catch_up(Take&& take) {
    std::ifstream file(path_, std::ios::binary | std::ios::ate);
    if (!file) return;
    const auto length = static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0));
    file.seekg(static_cast<std::streamoff>(offset_));
    std::vector<char> block(std::size_t{1} << 20);
    while (offset_ < length) {
      file.read(block.data(), static_cast<std::streamsize>(std::min(block.size(), length - offset_)));
      const auto got = static_cast<std::size_t>(file.gcount());
      if (got == 0) break;
      offset_ += got;
      partial_.append(block.data(), got);
      std::size_t begin = 0;
      for (std::size_t end; (end = partial_.find('\n', begin)) != std::string::npos; begin = end + 1) {
        take(std::string_view(partial_).substr(begin, end - begin));
      }
      partial_.erase(0, begin);
    }
  }

 private:
  fs::path path_;
  std::size_t offset_ = 0;
  std::string partial_;
};

// A time as the simulator's trace ("YYYY-MM-DDThh:mm:ss.uuuuuuZ") and the
// engine's log ("YYYY-MM-DDThh:mm:ss.mmmZ", its trailing zeros trimmed) write
// it, in UTC: since the epoch; zero when it is neither.
inline std::chrono::microseconds utc_time(const std::string& text) {
  std::tm tm{};
  int used = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &used) != 6) {
    return {};
  }
  long micros = 0;
  long scale = 100000;
  std::size_t at = static_cast<std::size_t>(used);
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at, scale /= 10) {
      micros += (text[at] - '0') * scale;
    }
  }
  if (at >= text.size() || text[at] != 'Z') return {};
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::seconds(::timegm(&tm)) + std::chrono::microseconds(micros);
}

inline std::chrono::microseconds utc_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
}

// The simulator's trace (tools/hsm-simulator/README.md), read as it grows:
// the links it shows, the keep-alives each received and when each HSM sent
// its other answers.
class TraceFollower {
 public:
  explicit TraceFollower(fs::path path) : file_(std::move(path)) {}

  void catch_up() {
    file_.catch_up([this](std::string_view line) { take(line); });
  }

  const std::set<Link>& links() const { return links_; }
  std::map<Link, std::size_t> keep_alives() const {
    std::map<Link, std::size_t> counts;
    for (const auto& [link, times] : keep_alives_) counts[link] = times.size();
    return counts;
  }
  std::size_t keep_alives(const Link& link) const {
    const auto found = keep_alives_.find(link);
    return found == keep_alives_.end() ? 0 : found->second.size();
  }
  // Whether HSM `hsm` sent an answer other than a keep-alive's between
  // `from` and `to` (the times as `utc_time` gives them).
  bool answered_between(int hsm, std::chrono::microseconds from, std::chrono::microseconds to) const {
    const auto found = answers_.find(hsm);
    if (found == answers_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](std::chrono::microseconds at) { return at >= from && at <= to; });
  }
  // How far apart, by the HSMs' clock, the keep-alives of `link` from its
  // `first` on came.
  std::chrono::microseconds keep_alives_span(const Link& link, std::size_t first) const {
    const auto found = keep_alives_.find(link);
    if (found == keep_alives_.end() || found->second.size() <= first) return {};
    return found->second.back() - found->second[first];
  }

 private:
  // "<time> hsm=<i> link=<n> <direction> <hex>"; a keep-alive is a bare
  // 56-byte header whose message type (byte 48) is 3.
  void take(std::string_view line) {
    std::array<std::string_view, 5> fields;
    for (auto& field : fields) {
      const auto begin = line.find_first_not_of(' ');
      if (begin == std::string_view::npos) return;
      line.remove_prefix(begin);
      const auto end = std::min(line.find(' '), line.size());
      field = line.substr(0, end);
      line.remove_prefix(end);
    }
    const auto& [time, hsm, link, direction, bytes] = fields;
    if (hsm.substr(0, 4) != "hsm=" || link.substr(0, 5) != "link=") return;
    const Link at{std::atoi(std::string(hsm.substr(4)).c_str()), std::atoi(std::string(link.substr(5)).c_str())};
    links_.insert(at);
    const bool keep_alive = bytes.size() == 112 && bytes.substr(96, 2) == "03";
    if (direction == "recv" && keep_alive) keep_alives_[at].push_back(utc_time(std::string(time)));
    if (direction == "send" && !keep_alive) answers_[at.first].push_back(utc_time(std::string(time)));
  }

  GrowingFile file_;
  std::set<Link> links_;
  std::map<Link, std::vector<std::chrono::microseconds>> keep_alives_;
  std::map<int, std::vector<std::chrono::microseconds>> answers_;
};

// The engine's log lines by level (the second field of a line).
struct LogLevels {
  std::map<std::string, std::size_t> counts;
  std::vector<std::string> faults;  // the ERROR and WARN lines

  static LogLevels of(const std::string& log) {
    LogLevels levels;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string time, level;
      if (!(fields >> time >> level)) continue;
      ++levels.counts[level];
      if (level == "ERROR" || level == "WARN") levels.faults.push_back(line);
    }
    return levels;
  }
  std::size_t count(const std::string& level) const {
    const auto found = counts.find(level);
    return found == counts.end() ? 0 : found->second;
  }
};

inline std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// A wait status, as a failure's message tells it.
inline std::string host_end_text(int status) {
  if (status == -2) return "it never started";
  if (status == -1) return "it did not end in time and was killed";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

inline std::string file_text(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each link's keep-alives before and after, for a failure's message.
inline std::string keep_alive_counts(const std::map<Link, std::size_t>& before,
                                     const std::map<Link, std::size_t>& after) {
  std::string text;
  for (const auto& [link, count] : after) {
    const auto was = before.find(link);
    text += "\n  HSM " + std::to_string(link.first) + " link " + std::to_string(link.second) + ": " +
            std::to_string(was == before.end() ? 0 : was->second) + " keep-alives, then " + std::to_string(count);
  }
  return text;
}

// A log as a failure shows it: whole, or its first and last lines when it is
// long (a starved host's may have grown by the megabyte).
inline std::string log_excerpt(const std::string& log, std::size_t head = 200, std::size_t tail = 800) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = log.find('\n'); at != std::string::npos && at + 1 < log.size(); at = log.find('\n', at + 1)) {
    starts.push_back(at + 1);
  }
  if (starts.size() <= head + tail) return log;
  return log.substr(0, starts[head]) + "[... " + std::to_string(starts.size() - head - tail) + " lines ...]\n" +
         log.substr(starts[starts.size() - tail]);
}

class SigningHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program_.started()) << program_.start_failure();
    ASSERT_TRUE(control_.connected());
    start_host(signing_threads_);
  }

  void TearDown() override {
    const int status = end_host();
    if (HasFailure()) {
      std::cout << "[host's end] " << host_end_text(status) << "\n[engine log]\n"
                << log_excerpt(file_text(dir_ / "engine.log")) << "\n[host's standard error]\n"
                << file_text(dir_ / "host.err") << "\n";
      if (fs::exists(dir_ / "host-stacks.txt")) {
        std::cout << "[the host's threads as it did not end]\n" << file_text(dir_ / "host-stacks.txt") << "\n";
      }
    }
  }

  fs::path write_config() const { return quillon::testing::write_engine_config(dir_, program_, "info"); }

  void start_host(int threads) {
    const std::string der = (dir_ / "pki" / ("ec-key-" + std::to_string(kKeyHandle) + ".der")).string();
    std::vector<std::string> args{QUILLON_PAUSED_HOST_PATH, QUILLON_ENGINE_PATH, der, std::to_string(kKeyHandle),
                                  std::to_string(threads)};
    std::vector<std::string> env{"QUILLON_CONFIG_FILENAME=" + write_config().string(),
                                 "QUILLON_PIN=host_user:host-pass"};
    const ::quillon::testing::SpawnVectors spawn(std::move(args), std::move(env));
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "host.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // A process group of its own, whose parent (this test) stays in the
    // session: were the test's group orphaned while the host is stopped (the
    // shell that started the test exiting), the system would hang the host up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = ::posix_spawn(&host_, spawn.path(), &actions, &attributes, spawn.argv(), spawn.envp());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    host_in_ = in[1];
    if (spawned != 0) {
      ::close(out[0]);
      host_ = -1;
      FAIL() << "cannot start " << QUILLON_PAUSED_HOST_PATH;
    }
    tally_.read(out[0]);
  }

  // Where each thread of a host that does not end waits, into host-stacks.txt
  // for the failure's message: each thread's state and kernel wait from
  // /proc, the process's tracer (a sanitizer's leak check at exit traces it),
  // and the system debugger's stacks, which it gives only when nothing else
  // traces the host (at most a minute).
  void record_stacks(pid_t pid) const {
    const fs::path out = dir_ / "host-stacks.txt";
    {
      std::ofstream text(out);
      const fs::path proc = "/proc/" + std::to_string(pid);
      std::istringstream status(file_text(proc / "status"));
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("TracerPid:") || line.starts_with("State:")) text << line << "\n";
      }
      std::error_code error;
      for (const auto& task : fs::directory_iterator(proc / "task", error)) {
        // "tid (name) state": what follows the state is of no use here.
        const std::string stat = file_text(task.path() / "stat");
        const auto name_end = stat.rfind(')');
        text << "thread " << (name_end == std::string::npos ? stat : stat.substr(0, name_end + 3)) << ", waiting in "
             << file_text(task.path() / "wchan") << "\n";
      }
    }
    std::vector<std::string> args{"/usr/bin/timeout",  "60",     "gdb", "-p",
                                  std::to_string(pid), "-batch", "-ex", "thread apply all bt"};
    const ::quillon::testing::SpawnVectors spawn(std::move(args), {});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t debugger = -1;
    if (::posix_spawn(&debugger, spawn.path(), &actions, nullptr, spawn.argv(), spawn.envp()) == 0) {
      ::waitpid(debugger, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  // Lets the host end as it ends by itself: its signers stop, the engine
  // finishes. Its wait status (the same on every call), -1 when it did not
  // end in time (killed), -2 when it never started.
  int end_host() {
    if (host_in_ >= 0) ::close(host_in_);
    host_in_ = -1;
    if (host_ > 0) {
      ::kill(host_, SIGCONT);
      const auto ended =
          quillon::testing::wait_for_child(host_, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
      if (!ended) {
        record_stacks(host_);
        ::kill(host_, SIGKILL);
        ::waitpid(host_, nullptr, 0);
      }
      host_status_ = ended.value_or(-1);
      host_ = -1;
    }
    tally_.join();
    return host_status_;
  }

  long verified() { return tally_.verified(); }
  long failed() { return tally_.failed(); }
  // Until the host has verified `count` signatures in all, or failed one.
  bool wait_until_verified(long count) {
    return tally_.wait_until_verified(count, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience), true);
  }

  bool host_output_ended() { return tally_.ended(); }

  // Until every HSM has had two keep-alives on one of its links: its worker
  // has run a period, so each of its links has had a keep-alive. False at
  // once when the host has ended.
  bool wait_until_every_hsm_kept_alive() {
    return quillon::testing::poll_until(
               [&] {
                 if (host_output_ended()) return true;
                 trace_.catch_up();
                 std::set<int> kept;
                 for (const auto& [link, count] : trace_.keep_alives()) {
                   if (count >= 2) kept.insert(link.first);
                 }
                 return kept.size() == program_.addresses().size();
               },
               kPatience) &&
           !host_output_ended();
  }

  // How many threads of the host sign.
  int signing_threads_ = 2;
  quillon::testing::TempDir temp_{"quillon-pause"};
  fs::path dir_ = temp_.path();
  fs::path control_socket_ = dir_ / "control.sock";
  quillon::testing::SimulatorProgram program_{
      QUILLON_SIMULATOR_PATH,
      3,
      {"--dir", (dir_ / "pki").string(), "--address-base", "127.0.0.2", "--crypto-user", "host_user:host-pass",
       "--ec-key", std::to_string(kKeyHandle), "--trace", (dir_ / "hsms.trace").string(), "--control",
       control_socket_.string()}};
  quillon::testing::SimulatorControl control_{control_socket_.string()};
  TraceFollower trace_{dir_ / "hsms.trace"};

  pid_t host_ = -1;
  int host_status_ = -2;
  int host_in_ = -1;
  quillon::testing::HostTally tally_;
};

}  // namespace quillon::testing::host
