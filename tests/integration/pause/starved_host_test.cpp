// A host starved of processor time for a stretch, as an overloaded machine
// starves a server: the system runs it 10 ms of every 100 ms (SIGSTOP and
// SIGCONT from the test) while its eight threads sign through the engine and
// the simulator program's HSMs answer at once. Every reply waits for the host
// to run, so every HSM looks late at once: that is the host's lateness, and
// once the host runs again its HSMs must be its own again. Whatever the
// stretch did, each HSM set aside is taken back as soon as a take-back took
// before it, the key's availability is not asked over and over, and the
// signatures come as fast as before.
#include "tests/integration/pause/signing_host.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillon::testing::host {
namespace {

using Clock = std::chrono::steady_clock;
using quillon::testing::poll_until;

// How long the host is starved: long enough that, before the judging of slow
// HSMs took a lateness every HSM shows for the host's, every HSM ended the
// stretch set aside in some runs and the key's availability was asked
// thousands of times in all. QUILLON_STARVE_SECONDS sets another, to measure.
constexpr int kStarveSeconds = 40;
// Of every 100 ms of the stretch, the host is stopped this long.
constexpr auto kStopped = 90ms;
constexpr auto kRunning = 10ms;
// Signatures whose time gives the host's rate, before and after.
constexpr long kRateSignatures = 2000;
// The rate after the stretch, at least, of the one before: a generous share,
// as what else runs on the machine moves both. Each is the best of a few
// such runs (before: 3; after: up to 5, until one comes that fast), so that a
// burst of other work does not decide.
constexpr double kRateKept = 0.5;
constexpr int kRatesBefore = 3;
constexpr int kRatesAfter = 5;
// A few asks of the key's availability are a key whose holders were in doubt
// once or twice; thousands are every signature asking.
constexpr std::size_t kFewAsks = 3;
// The HSM the test makes slow once, to measure what a take-back takes in this
// run: one reply this late is enough to set it aside.
constexpr int kSlowHsm = 1;
constexpr int kSlowReplyMs = 300;

// The engine's log read as it grows: the set-asides and take-backs of each
// HSM, the asks of a key's availability, and the lines of faults.
class EngineLogFollower {
 public:
  explicit EngineLogFollower(fs::path path) : path_(std::move(path)) {}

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

  // The HSMs set aside now: the lines of choices made side by side may come
  // out of order, but each set-aside has its one take-back.
  std::set<std::string> set_aside() const {
    std::set<std::string> aside;
    for (const auto& [hsm, count] : set_asides_) {
      const auto back = taken_back_.find(hsm);
      if (count > (back == taken_back_.end() ? 0 : back->second)) aside.insert(hsm);
    }
    return aside;
  }
  bool set_aside(const std::string& hsm) const { return set_aside().count(hsm) != 0; }
  std::size_t set_asides() const {
    std::size_t all = 0;
    for (const auto& [hsm, count] : set_asides_) all += count;
    return all;
  }
  std::size_t asks() const { return asks_; }
  std::size_t silent() const { return silent_; }
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  // The HSM a line names after "HSM ", up to the blank.
  static std::string hsm_in(std::string_view line, std::size_t from) {
    const auto at = line.find("HSM ", from);
    if (at == std::string_view::npos) return {};
    const auto end = line.find(' ', at + 4);
    return std::string(line.substr(at + 4, end == std::string_view::npos ? std::string_view::npos : end - at - 4));
  }

  void take(std::string_view line) {
    if (line.find(" ERROR ") != std::string_view::npos || line.find(" WARN ") != std::string_view::npos) {
      faults_.emplace_back(line);
    }
    if (line.find("availability information from all nodes") != std::string_view::npos) ++asks_;
    if (line.find("has left a signature unanswered") != std::string_view::npos) ++silent_;
    if (const auto at = line.find(" is set aside as slow"); at != std::string_view::npos) {
      ++set_asides_[hsm_in(line, line.rfind("HSM ", at))];
    } else if (line.find(": it is no longer set aside as slow") != std::string_view::npos) {
      ++taken_back_[hsm_in(line, line.find("] HSM "))];
    }
  }

  fs::path path_;
  std::size_t offset_ = 0;
  std::string partial_;
  std::map<std::string, std::size_t> set_asides_;
  std::map<std::string, std::size_t> taken_back_;
  std::size_t asks_ = 0;
  std::size_t silent_ = 0;
  std::vector<std::string> faults_;
};

// Runs the host `kRunning` of every `kStopped + kRunning` until it ends, and
// leaves it running.
class DutyCycle {
 public:
  explicit DutyCycle(pid_t host)
      : thread_([this, host] {
          while (!stop_.load()) {
            ::kill(host, SIGSTOP);
            std::this_thread::sleep_for(kStopped);
            ::kill(host, SIGCONT);
            std::this_thread::sleep_for(kRunning);
          }
        }) {}
  DutyCycle(const DutyCycle&) = delete;
  DutyCycle& operator=(const DutyCycle&) = delete;
  ~DutyCycle() { end(); }

  void end() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double seconds(Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

class StarvedHost : public SigningHost {
 protected:
  StarvedHost() { signing_threads_ = 8; }

  // Signatures a second over the next `kRateSignatures`; 0 when they did not
  // all come.
  double signing_rate() {
    const auto from = Clock::now();
    const long before = verified();
    if (!wait_until_verified(before + kRateSignatures)) return 0;
    return static_cast<double>(kRateSignatures) / seconds(Clock::now() - from);
  }
  // The best of `runs` rates, once one reaches `enough`; 0 when signing
  // stopped.
  double best_signing_rate(int runs, double enough = std::numeric_limits<double>::infinity()) {
    double best = 0;
    for (int run = 0; run < runs && best < enough; ++run) {
      const double rate = signing_rate();
      if (rate == 0) return 0;
      best = std::max(best, rate);
    }
    return best;
  }

  // Until `done` holds of the log; false when the host ended first or it
  // never did.
  template <class Done>
  bool until_logged(Done done) {
    return poll_until(
               [&] {
                 if (host_output_ended()) return true;
                 log_.catch_up();
                 return done();
               },
               kPatience) &&
           !host_output_ended();
  }

  EngineLogFollower log_{dir_ / "engine.log"};
};

TEST_F(StarvedHost, StarvedForAStretchItTakesItsHsmsBackAsksNoMoreForItsKeyAndSignsAsFast) {
  const char* starve_setting = std::getenv("QUILLON_STARVE_SECONDS");
  const int starve_seconds = starve_setting != nullptr ? std::atoi(starve_setting) : kStarveSeconds;
  ASSERT_TRUE(wait_until_verified(10)) << "the host did not sign before the stretch";
  ASSERT_TRUE(wait_until_every_hsm_kept_alive()) << "not every HSM was kept alive before the stretch";

  // What a take-back takes in this run, on this machine's load: one HSM
  // slow until it is set aside, then quick again.
  const std::string slow_hsm = program_.addresses().at(kSlowHsm) + ":" + std::to_string(program_.port(kSlowHsm));
  ASSERT_EQ(control_.command("slow " + std::to_string(kSlowHsm) + " " + std::to_string(kSlowReplyMs)), "ok");
  ASSERT_TRUE(until_logged([&] { return log_.set_aside(slow_hsm); })) << "the slow HSM was never set aside";
  ASSERT_EQ(control_.command("slow " + std::to_string(kSlowHsm) + " 0"), "ok");
  const auto quick_again = Clock::now();
  ASSERT_TRUE(until_logged([&] { return !log_.set_aside(slow_hsm); })) << "the HSM quick again was never taken back";
  const auto take_back = Clock::now() - quick_again;
  const double rate_before = best_signing_rate(kRatesBefore);
  ASSERT_GT(rate_before, 0) << "the host stopped signing before the stretch";
  const std::size_t set_asides_before = log_.set_asides();
  const std::size_t asks_before = log_.asks();
  const std::size_t silent_before = log_.silent();

  // The stretch itself, the one time the test spends on purpose.
  {
    DutyCycle starving(host_);
    std::this_thread::sleep_for(std::chrono::seconds(starve_seconds));
  }
  const auto ended = Clock::now();
  log_.catch_up();
  const std::set<std::string> aside_at_end = log_.set_aside();
  const std::size_t set_asides_in_stretch = log_.set_asides() - set_asides_before;
  const bool recovered = until_logged([&] { return log_.set_aside().empty(); });
  const auto recovery = Clock::now() - ended;
  const double rate_after = best_signing_rate(kRatesAfter, kRateKept * rate_before);
  log_.catch_up();
  const std::size_t asks = log_.asks() - asks_before;
  const bool host_ran_on = !host_output_ended();
  const int host_status = end_host();
  log_.catch_up();

  std::cout << "starved " << starve_seconds << " s, stopped " << kStopped.count() << " ms of every "
            << (kStopped + kRunning).count() << " ms: HSMs set aside in the stretch " << set_asides_in_stretch
            << ", at its end " << aside_at_end.size() << ", after it " << log_.set_aside().size() << "; all back "
            << std::chrono::duration_cast<std::chrono::milliseconds>(recovery).count()
            << " ms after it (a take-back took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(take_back).count()
            << " ms before it); availability asks " << asks << "; HSMs taken for silent "
            << log_.silent() - silent_before << "; rate " << rate_before << "/s before, " << rate_after
            << "/s after; signatures failed " << failed() << "\n";

  EXPECT_TRUE(host_ran_on) << "the host ended by itself";
  EXPECT_EQ(host_status, 0) << "the host did not end cleanly: " << host_end_text(host_status);
  EXPECT_TRUE(recovered) << "HSMs still set aside after the stretch: " << log_.set_aside().size();
  // An HSM set aside at the stretch's end waits out the hold and gives its
  // quick answers, as the HSM that was slow did; twice that is room for load.
  EXPECT_LE(recovery, 2 * take_back) << "the HSMs were taken back later than a take-back takes";
  EXPECT_TRUE(log_.set_aside().empty()) << "an HSM was set aside again after the stretch";
  EXPECT_LE(asks, kFewAsks) << "the key's availability was asked again and again";
  EXPECT_GE(rate_after, kRateKept * rate_before) << "the host signs slower than before the stretch";
  EXPECT_EQ(failed(), 0) << "signatures failed (the host's standard error tells why)";
  for (const std::string& line : log_.faults()) ADD_FAILURE() << "logged as a fault: " << line;
}

}  // namespace
}  // namespace quillon::testing::host
