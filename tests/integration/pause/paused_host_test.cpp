// A host process that the system stops and resumes (SIGSTOP, SIGCONT), as
// a paused virtual machine, a debugger or a starved server is: while it is
// stopped its HSMs go on and answer, so when it wakes none of them may be
// taken for dead, nothing may be logged as their fault, its links stay and
// its signatures go on. And an HSM that does stop answering is still given up
// within the keep-alive's few periods.
//
// The host is paused_host.cpp, a program of its own that signs through the
// engine on two threads; the HSMs are the simulator program, another
// process, so that they answer while the host is stopped.
#include "tests/common/simulator_program.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/common/thread_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using quillon::testing::poll_until;

constexpr std::uint64_t kKeyHandle = 0x300;
// Ends a test that would otherwise hang; it orders nothing.
constexpr auto kPatience = 120s;
// How long the host is stopped: five keep-alive periods and more. The
// environment's QUILLON_PAUSE_SECONDS sets another, to measure.
constexpr int kPauseSeconds = 15;
// The least time between a link's first keep-alive after the resume and a
// later one that shows a keep-alive period passed (three seconds by the
// host's clock), by the HSMs' clock.
constexpr auto kPeriodSeen = 2s;
// Signatures the host must make once resumed, before the test looks.
constexpr long kSignaturesAfterResume = 20;
// An HSM that stops answering is given up at the tick after its third failed
// keep-alive in a row: at most four keep-alives on each of its links after it
// stopped, some ten seconds at three seconds apart.
constexpr std::size_t kKeepAlivesToGiveUp = 4;

using Link = std::pair<int, int>;  // HSM and link, as the trace numbers them

// The simulator's trace (tools/hsm-simulator/README.md), read as it grows:
// the links it shows and the keep-alives each received.
class TraceFollower {
 public:
  explicit TraceFollower(fs::path path) : path_(std::move(path)) {}

  void catch_up() {
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset_));
    const std::string more{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    offset_ += more.size();
    partial_ += more;
    std::size_t begin = 0;
    for (std::size_t end; (end = partial_.find('\n', begin)) != std::string::npos; begin = end + 1) {
      take(std::string_view(partial_).substr(begin, end - begin));
    }
    partial_.erase(0, begin);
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
    std::istringstream fields{std::string(line)};
    std::string time, hsm, link, direction, bytes;
    if (!(fields >> time >> hsm >> link >> direction >> bytes)) return;
    if (hsm.rfind("hsm=", 0) != 0 || link.rfind("link=", 0) != 0) return;
    const Link at{std::atoi(hsm.c_str() + 4), std::atoi(link.c_str() + 5)};
    links_.insert(at);
    if (direction == "recv" && bytes.size() == 112 && bytes.compare(96, 2, "03") == 0) {
      keep_alives_[at].push_back(time_of(time));
    }
  }
  // "YYYY-MM-DDThh:mm:ss.uuuuuuZ", UTC.
  static std::chrono::microseconds time_of(const std::string& text) {
    std::tm tm{};
    int micros = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &micros) != 7) {
      return {};
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return std::chrono::seconds(::timegm(&tm)) + std::chrono::microseconds(micros);
  }

  fs::path path_;
  std::size_t offset_ = 0;
  std::string partial_;
  std::set<Link> links_;
  std::map<Link, std::vector<std::chrono::microseconds>> keep_alives_;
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

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// A wait status, as a failure's message tells it.
std::string host_end_text(int status) {
  if (status == -2) return "it never started";
  if (status == -1) return "it did not end in time and was killed";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

std::string file_text(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each link's keep-alives before and after, for a failure's message.
std::string keep_alive_counts(const std::map<Link, std::size_t>& before, const std::map<Link, std::size_t>& after) {
  std::string text;
  for (const auto& [link, count] : after) {
    const auto was = before.find(link);
    text += "\n  HSM " + std::to_string(link.first) + " link " + std::to_string(link.second) + ": " +
            std::to_string(was == before.end() ? 0 : was->second) + " keep-alives, then " + std::to_string(count);
  }
  return text;
}

class PausedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program_.started()) << program_.start_failure();
    ASSERT_TRUE(control_.connected());
    start_host();
  }

  void TearDown() override {
    const int status = end_host();
    if (HasFailure()) {
      std::cout << "[host's end] " << host_end_text(status) << "\n[engine log]\n"
                << file_text(dir_ / "engine.log") << "\n[host's standard error]\n"
                << file_text(dir_ / "host.err") << "\n";
    }
  }

  fs::path write_config() const { return quillon::testing::write_engine_config(dir_, program_, "info"); }

  void start_host() {
    const std::string der = (dir_ / "pki" / ("ec-key-" + std::to_string(kKeyHandle) + ".der")).string();
    std::vector<std::string> args{QUILLON_PAUSED_HOST_PATH, QUILLON_ENGINE_PATH, der, std::to_string(kKeyHandle), "2"};
    std::vector<std::string> env{"QUILLON_CONFIG_FILENAME=" + write_config().string(),
                                 "QUILLON_PIN=host_user:host-pass"};
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (auto& arg : args) argv.push_back(arg.data());
    for (auto& entry : env) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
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
    const int spawned = ::posix_spawn(&host_, argv[0], &actions, &attributes, argv.data(), envp.data());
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
    reader_ = std::thread([this, from = out[0]] {
      char buffer[256];
      for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;) {
        {
          std::lock_guard lock(mutex_);
          verified_ += std::count(buffer, buffer + n, '+');
          failed_ += std::count(buffer, buffer + n, '-');
        }
        changed_.notify_all();
      }
      ::close(from);
      {
        std::lock_guard lock(mutex_);
        host_output_ended_ = true;
      }
      changed_.notify_all();
    });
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
        ::kill(host_, SIGKILL);
        ::waitpid(host_, nullptr, 0);
      }
      host_status_ = ended.value_or(-1);
      host_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    return host_status_;
  }

  long verified() {
    std::lock_guard lock(mutex_);
    return verified_;
  }
  long failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  // Until the host has verified `count` signatures in all, or failed one.
  bool wait_until_verified(long count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return verified_ >= count || failed_ > 0 || host_output_ended_; });
    return verified_ >= count;
  }

  bool host_output_ended() {
    std::lock_guard lock(mutex_);
    return host_output_ended_;
  }

  // Until every HSM has had two keep-alives on one of its links: its worker
  // has run a period, so each of its links has had a keep-alive. False at
  // once when the host has ended.
  bool wait_until_every_hsm_kept_alive() {
    return poll_until(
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
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long verified_ = 0;
  long failed_ = 0;
  bool host_output_ended_ = false;
};

TEST_F(PausedHost, StoppedAndResumedKeepsEveryHsmAndItsLinksAndLogsNoFault) {
  const char* pause_setting = std::getenv("QUILLON_PAUSE_SECONDS");
  const int pause_seconds = pause_setting != nullptr ? std::atoi(pause_setting) : kPauseSeconds;
  ASSERT_TRUE(wait_until_verified(10)) << "the host did not sign before the pause";
  ASSERT_TRUE(wait_until_every_hsm_kept_alive()) << "not every HSM was kept alive before the pause";

  ASSERT_EQ(::kill(host_, SIGSTOP), 0);
  const auto stopped = [&] {
    std::ifstream file("/proc/" + std::to_string(host_) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto after_name = stat.rfind(')');
    return after_name != std::string::npos && after_name + 2 < stat.size() && stat[after_name + 2] == 'T';
  };
  ASSERT_TRUE(poll_until(stopped, kPatience)) << "the host never stopped";
  // The pause itself, which the test makes: nothing waits on it.
  std::this_thread::sleep_for(std::chrono::seconds(pause_seconds));
  // Nothing of the host reaches the HSMs while it is stopped.
  trace_.catch_up();
  const std::set<Link> links = trace_.links();
  const auto keep_alives_before = trace_.keep_alives();
  const long verified_before = verified();
  ASSERT_EQ(::kill(host_, SIGCONT), 0);

  // Resumed, the host runs at least a keep-alive period on every link it
  // had (as the HSMs saw it: keep-alives sent back to back make none), and
  // signs; a link made anew ends the wait at once.
  const auto settled = [&] {
    if (host_output_ended()) return true;
    trace_.catch_up();
    if (trace_.links() != links) return true;
    for (const auto& [link, before] : keep_alives_before) {
      if (trace_.keep_alives_span(link, before) < kPeriodSeen) return false;
    }
    return verified() >= verified_before + kSignaturesAfterResume || failed() > 0;
  };
  const bool ran_on = poll_until(settled, kPatience);
  const long verified_after = verified() - verified_before;
  const bool host_ran_on = !host_output_ended();
  const int host_status = end_host();
  EXPECT_TRUE(host_ran_on) << "the host ended by itself after the resume";
  EXPECT_EQ(host_status, 0) << "the host did not end cleanly: " << host_end_text(host_status);

  const std::string log = file_text(dir_ / "engine.log");
  const LogLevels levels = LogLevels::of(log);
  std::set<Link> new_links;
  std::set_difference(trace_.links().begin(), trace_.links().end(), links.begin(), links.end(),
                      std::inserter(new_links, new_links.end()));
  std::cout << "paused " << pause_seconds << " s: ERROR " << levels.count("ERROR") << ", WARN " << levels.count("WARN")
            << ", INFO " << levels.count("INFO") << "; HSMs given up "
            << occurrences(log, "Maximum keep-alive attempts") << "; HSM connections made "
            << occurrences(log, " is connecting") << "; links made anew " << new_links.size() << "; signatures failed "
            << failed() << ", verified after the resume " << verified_after << "; HSMs taken for silent "
            << occurrences(log, "has left a signature unanswered") << ", set aside as slow "
            << occurrences(log, "is set aside as slow") << "\n";

  EXPECT_TRUE(ran_on) << "the resumed host did not run a keep-alive period on every link and sign:"
                      << keep_alive_counts(keep_alives_before, trace_.keep_alives());
  EXPECT_EQ(occurrences(log, "Maximum keep-alive attempts"), 0u) << "an HSM that answered was given up";
  // The signatures in flight across the stop were answered meanwhile: no
  // HSM is taken for silent or set aside as slow for the host's time.
  EXPECT_EQ(occurrences(log, "has left a signature unanswered"), 0u) << "an HSM that answered was taken for silent";
  EXPECT_EQ(occurrences(log, "is set aside as slow"), 0u) << "an HSM that answered was set aside as slow";
  EXPECT_TRUE(new_links.empty()) << new_links.size() << " links were made anew after the resume";
  EXPECT_EQ(failed(), 0) << "signatures failed (the host's standard error tells why)";
  EXPECT_GE(verified_after, kSignaturesAfterResume);
  for (const std::string& line : levels.faults) ADD_FAILURE() << "logged as a fault: " << line;
}

// The keep-alive's limit still holds for an HSM that stops answering.
TEST_F(PausedHost, AnHsmThatStopsAnsweringIsGivenUpWithinItsKeepAlivePeriods) {
  ASSERT_TRUE(wait_until_verified(10)) << "the host did not sign";
  ASSERT_TRUE(wait_until_every_hsm_kept_alive()) << "not every HSM was kept alive";
  const std::string stalled_address = program_.addresses().at(1);
  ASSERT_EQ(control_.command("stall 1"), "ok");
  const auto stalled_at = Clock::now();
  trace_.catch_up();
  const auto keep_alives_before = trace_.keep_alives();
  std::set<Link> stalled_links;
  for (const Link& link : trace_.links()) {
    if (link.first == 1) stalled_links.insert(link);
  }
  const std::string given_up =
      "CC000: Maximum keep-alive attempts have been reached for " + stalled_address + ". Stopping keep-alive task.";
  // How many keep-alives the most kept-alive of its links received since.
  const auto most_since_stall = [&] {
    std::size_t most = 0;
    for (const Link& link : stalled_links) {
      const auto before = keep_alives_before.find(link);
      most = std::max(most, trace_.keep_alives(link) - (before == keep_alives_before.end() ? 0 : before->second));
    }
    return most;
  };
  bool was_given_up = false;
  const auto decided = [&] {
    if (host_output_ended()) return true;
    trace_.catch_up();
    was_given_up = file_text(dir_ / "engine.log").find(given_up) != std::string::npos;
    return was_given_up || most_since_stall() > kKeepAlivesToGiveUp;
  };
  ASSERT_TRUE(poll_until(decided, kPatience)) << "the stalled HSM was never given up";
  ASSERT_FALSE(host_output_ended()) << "the host ended by itself";
  const auto took = Clock::now() - stalled_at;
  std::cout << "given up after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, "
            << most_since_stall() << " keep-alives on a link since the stall\n";
  EXPECT_TRUE(was_given_up) << "HSM 1 was still kept after " << most_since_stall() << " keep-alives unanswered";
  EXPECT_LE(most_since_stall(), kKeepAlivesToGiveUp);
  EXPECT_EQ(control_.command("up 1"), "ok");
}

}  // namespace
