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
#include "tests/integration/pause/signing_host.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillon::testing::host {
namespace {

using Clock = std::chrono::steady_clock;
using quillon::testing::poll_until;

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

using PausedHost = SigningHost;

// The lines the stop itself may cause: an HSM taken for silent or set aside
// as slow for time the host was stopped. A loaded machine delays the HSMs'
// program and the host at random by tens of milliseconds, which may take an
// HSM for silent or set it aside anywhere in a run, before the stop or after
// it; this test judges the stop, so it counts only what the stop can cause:
// a signature taken for silent that waited across the stop's middle, and a
// set-aside after the stop, of an HSM that answered a signature while the
// host was stopped, that names an answer far past the limit (one that
// crossed the stop took as long as the stop).
struct LinesOfTheStop {
  std::vector<std::string> silent;
  std::vector<std::string> slow;
  std::size_t silent_all = 0;
  std::size_t slow_all = 0;
};

LinesOfTheStop lines_of_the_stop(const std::string& log, std::chrono::microseconds stopped,
                                 std::chrono::microseconds resumed, const TraceFollower& trace,
                                 const std::map<std::string, int>& hsm_of) {
  using std::chrono::milliseconds;
  const auto middle = stopped + (resumed - stopped) / 2;
  const std::regex silent(R"(HSM (\S+) has left a signature unanswered for (\d+)ms)");
  const std::regex slow(R"(HSM (\S+) is set aside as slow: (.*))");
  const std::regex far(R"(, (\d+) and (\d+) more than \d+ms;)");
  const std::regex trial(R"(taken back, it [a-z ]+ (\d+)ms, more than (\d+)ms)");
  LinesOfTheStop out;
  std::istringstream lines(log);
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    const auto at = utc_time(line.substr(0, line.find(' ')));
    if (std::regex_search(line, m, silent)) {
      ++out.silent_all;
      const auto sent = at - milliseconds(std::stoll(m[2]));
      if (sent < middle && at > middle) out.silent.push_back(line);
    } else if (std::regex_search(line, m, slow)) {
      ++out.slow_all;
      const auto hsm = hsm_of.find(m[1]);
      const std::string figures = m[2];
      if (at < middle || hsm == hsm_of.end() || !trace.answered_between(hsm->second, stopped, resumed)) continue;
      bool names_far = false;
      if (std::regex_search(figures, m, far)) {
        names_far = std::stoll(m[1]) + std::stoll(m[2]) > 0;
      } else if (std::regex_search(figures, m, trial)) {
        names_far = std::stoll(m[1]) > 4 * std::stoll(m[2]);
      }
      if (names_far) out.slow.push_back(line);
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

TEST_F(PausedHost, StoppedAndResumedKeepsEveryHsmAndItsLinksAndLogsNoFault) {
  const char* pause_setting = std::getenv("QUILLON_PAUSE_SECONDS");
  const int pause_seconds = pause_setting != nullptr ? std::atoi(pause_setting) : kPauseSeconds;
  ASSERT_TRUE(wait_until_verified(10)) << "the host did not sign before the pause";
  ASSERT_TRUE(wait_until_every_hsm_kept_alive()) << "not every HSM was kept alive before the pause";

  const auto stopped_at = utc_now();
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
  const auto resumed_at = utc_now();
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
  trace_.catch_up();
  std::map<std::string, int> hsm_of;
  for (std::size_t i = 0; i < program_.addresses().size(); ++i) {
    hsm_of[program_.addresses()[i] + ":" + std::to_string(program_.port(i))] = static_cast<int>(i);
  }
  const LinesOfTheStop of_the_stop = lines_of_the_stop(log, stopped_at, resumed_at, trace_, hsm_of);
  std::set<Link> new_links;
  std::set_difference(trace_.links().begin(), trace_.links().end(), links.begin(), links.end(),
                      std::inserter(new_links, new_links.end()));
  std::cout << "paused " << pause_seconds << " s: ERROR " << levels.count("ERROR") << ", WARN " << levels.count("WARN")
            << ", INFO " << levels.count("INFO") << "; HSMs given up "
            << occurrences(log, "Maximum keep-alive attempts") << "; HSM connections made "
            << occurrences(log, " is connecting") << "; links made anew " << new_links.size() << "; signatures failed "
            << failed() << ", verified after the resume " << verified_after << "; HSMs taken for silent "
            << of_the_stop.silent.size() << " for the stop (" << of_the_stop.silent_all
            << " in all), set aside as slow " << of_the_stop.slow.size() << " for the stop (" << of_the_stop.slow_all
            << " in all)\n";

  EXPECT_TRUE(ran_on) << "the resumed host did not run a keep-alive period on every link and sign:"
                      << keep_alive_counts(keep_alives_before, trace_.keep_alives());
  EXPECT_EQ(occurrences(log, "Maximum keep-alive attempts"), 0u) << "an HSM that answered was given up";
  // The signatures in flight across the stop were answered meanwhile: no
  // HSM is taken for silent or set aside as slow for the host's time.
  EXPECT_TRUE(of_the_stop.silent.empty())
      << "an HSM that answered was taken for silent for the host's time:" << joined(of_the_stop.silent);
  EXPECT_TRUE(of_the_stop.slow.empty()) << "an HSM that answered was set aside as slow for the host's time:"
                                        << joined(of_the_stop.slow);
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
}  // namespace quillon::testing::host
