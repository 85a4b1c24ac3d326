// The creation rule (`CreatingHsm`: which HSM makes a key, where a clash
// moves it) run against a model of the cluster, over many random schedules:
// three HSMs numbering as the simulator does (each from its own counter,
// skipping the numbers it holds), several processes each making key pairs one
// call after another (three attempts a call, as the pair's road makes a pair
// again after a clash), their steps interleaved, HSMs going away and coming
// back, judgements of pace, and each process's view of the cluster lagging
// behind it. A process owes the HSMs that missed them copies of the keys it
// made, and copies them once it sees the HSM back (owed_copies.hpp).
//
// What must hold: whenever two HSMs are up, every call makes its key within
// its attempts, but for the calls under way on an HSM as it goes and, per
// process, one call for each change of the cluster (an HSM going or coming,
// a change of pace); and no process cycles: between two changes of the
// cluster, a process never goes back to an HSM it moved away from, and moves
// twice at the most.
#include "provider/keys/creating_hsm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::provider {
namespace {

constexpr std::size_t kHsms = 3;
constexpr int kAttempts = 3;
constexpr std::uint64_t kFirstHandle = 0x100;
// Steps (of any process) until every process has seen a change of the
// cluster, and the least between two changes.
constexpr std::size_t kViewLag = 60;
constexpr std::uint64_t kChangeSpacing = 3 * kViewLag;
// How often a copy lands before any other process takes a step.
constexpr double kCopiesAtOnce = 0.75;
// A process that cycles moves without end; one that settles, a few times.
constexpr int kMovesAWindow = 3;

struct KeyId {
  int process = -1;
  int serial = -1;
  friend bool operator==(const KeyId&, const KeyId&) = default;
};

// The keys one HSM holds, by handle (handles are dense from the first).
class Store {
 public:
  const KeyId* find(std::uint64_t handle) const {
    const std::size_t at = handle - kFirstHandle;
    return at < slots_.size() && slots_[at].process >= 0 ? &slots_[at] : nullptr;
  }
  void put(std::uint64_t handle, KeyId key) {
    const std::size_t at = handle - kFirstHandle;
    if (at >= slots_.size()) slots_.resize(at + 64);
    slots_[at] = key;
  }
  // Only the key itself.
  void erase(std::uint64_t handle, KeyId key) {
    const std::size_t at = handle - kFirstHandle;
    if (at < slots_.size() && slots_[at] == key) slots_[at] = KeyId{};
  }

 private:
  std::vector<KeyId> slots_;
};

// One simulated HSM: its own counter, the keys it holds by handle.
struct ModelHsm {
  bool up = true;
  bool slow = false;
  std::uint64_t counter = kFirstHandle;
  Store held;

  std::uint64_t number(KeyId key) {
    while (held.find(counter) != nullptr) ++counter;
    held.put(counter, key);
    return counter++;
  }
};

const link::HsmInfo& info_of(std::size_t hsm) {
  static const std::array<link::HsmInfo, kHsms> infos{
      link::HsmInfo("127.0.0.2", 2223, std::nullopt, std::nullopt, true),
      link::HsmInfo("127.0.0.3", 2223, std::nullopt, std::nullopt, true),
      link::HsmInfo("127.0.0.4", 2223, std::nullopt, std::nullopt, true),
  };
  return infos[hsm];
}

// A key of a call under way or a key owed: the two handles of its pair.
struct Pair {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  KeyId key;
};

// Where a process's current call stands.
enum class Step { Choose, Copy, Settle };

struct Process {
  int id = 0;
  CreatingHsm rule;
  // What the process sees of the cluster, behind the truth.
  std::array<bool, kHsms> sees_up{true, true, true};
  std::array<bool, kHsms> sees_slow{false, false, false};
  // When it sees what became of each HSM at the last change.
  std::array<std::uint64_t, kHsms> sees_at{};
  // Copies owed, by HSM, and how often each was refused for another key.
  std::array<std::deque<std::pair<Pair, int>>, kHsms> owed;

  // The call under way.
  bool in_call = false;
  int attempt = 0;
  Step step = Step::Choose;
  std::size_t origin = 0;
  Pair made;
  std::vector<std::size_t> copy_to;
  std::vector<std::size_t> took;
  std::vector<std::size_t> other_keys;
  std::vector<std::size_t> missed;
  bool cut = false;     // its HSM went away under it
  bool few_up = false;  // fewer than two HSMs were up during it
  int serial = 0;

  // Since the last cluster change.
  std::uint64_t epoch = 0;
  std::vector<link::HsmInfo> left_since;
  int moves_since = 0;
  int failed_since = 0;
  std::optional<link::HsmInfo> last_current;
};

struct Outcome {
  int calls = 0;
  int made = 0;
  int exempt_failures = 0;
  int failures = 0;
  int remakes = 0;
  int max_moves = 0;
  std::string fault;
};

class Model {
 public:
  Model(std::uint32_t seed, int processes, bool catch_up, bool tracing = false)
      : random_(seed), catch_up_(catch_up), tracing_(tracing) {
    for (int p = 0; p < processes; ++p) {
      auto process = std::make_unique<Process>();
      process->id = p;
      processes_.push_back(std::move(process));
    }
  }

  Outcome run(int steps) {
    for (int s = 0; s < steps && outcome_.fault.empty(); ++s) step();
    return outcome_;
  }

 private:
  std::size_t up_count() const {
    return static_cast<std::size_t>(std::count_if(hsms_.begin(), hsms_.end(), [](const auto& h) { return h.up; }));
  }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void step() {
    ++now_;
    // A change of the cluster now and then, once every process has seen the
    // last one; a process's step otherwise.
    if (now_ >= last_change_ + kChangeSpacing && chance(0.01) && settled()) {
      cluster_change();
      return;
    }
    Process& process = *processes_[pick(processes_.size())];
    // Its view catches up with the truth within `kViewLag` steps.
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (now_ < process.sees_at[h]) continue;
      if (process.sees_up[h] != hsms_[h].up) see_up(process, h, hsms_[h].up);
      if (process.sees_slow[h] != hsms_[h].slow) {
        process.sees_slow[h] = hsms_[h].slow;
        trace([&] {
          return std::string("p" + std::to_string(process.id) + " sees HSM " + std::to_string(h) +
                             (hsms_[h].slow ? " slow" : " prompt"));
        });
      }
    }
    if (catch_up_ && !process.in_call && chance(0.5) && copy_one_owed(process)) return;
    call_step(process);
  }

  void see_up(Process& process, std::size_t hsm, bool up) {
    process.sees_up[hsm] = up;
    trace([&] {
      return std::string("p" + std::to_string(process.id) + " sees HSM " + std::to_string(hsm) +
                         (up ? " up" : " down"));
    });
  }

  void cluster_change() {
    const std::size_t h = pick(kHsms);
    const int kind = static_cast<int>(pick(3));
    const bool goes = kind == 0 && hsms_[h].up && up_count() == kHsms;
    const bool comes = kind == 1 && !hsms_[h].up;
    const bool pace =
        kind == 2 && (hsms_[h].slow || std::none_of(hsms_.begin(), hsms_.end(), [](const auto& o) { return o.slow; }));
    if (!goes && !comes && !pace) return;
    ++epoch_;
    last_change_ = now_;
    for (auto& process : processes_) process->sees_at[h] = now_ + pick(kViewLag);
    // One HSM away at a time: with one up, a creation numbers into the keys
    // it lacks and no rule can tell. One late at a time, as one down.
    if (goes) {
      trace([&] { return std::string("HSM " + std::to_string(h) + " goes down"); });
      hsms_[h].up = false;
      for (auto& process : processes_) {
        if (process->in_call) {
          if (process->origin == h && process->step != Step::Choose) process->cut = true;
          if (up_count() < 2) process->few_up = true;
        }
      }
    } else if (comes) {
      trace([&] { return std::string("HSM " + std::to_string(h) + " comes back"); });
      hsms_[h].up = true;
    } else {
      hsms_[h].slow = !hsms_[h].slow;
      trace([&] {
        return std::string("HSM " + std::to_string(h) + (hsms_[h].slow ? " turns slow" : " is prompt again"));
      });
    }
  }

  std::vector<CreationCandidate> candidates(const Process& process, const std::vector<std::size_t>& among) const {
    std::vector<CreationCandidate> out;
    for (std::size_t h : among) {
      out.push_back(CreationCandidate{info_of(h), !process.sees_slow[h], catch_up_ && !process.owed[h].empty(), false});
    }
    return out;
  }

  // The process's view of the usable HSMs: those it sees up that are up (an
  // HSM it still sees up but is gone fails what is sent to it).
  std::vector<std::size_t> usable(const Process& process) const {
    std::vector<std::size_t> out;
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (process.sees_up[h]) out.push_back(h);
    }
    return out;
  }

  // Whether every process has seen the last change and brought every HSM
  // that is up up to date: the next change comes only then.
  bool settled() const {
    if (catch_up_ && any_behind()) return false;
    for (const auto& process : processes_) {
      for (std::size_t h = 0; h < kHsms; ++h) {
        if (process->sees_up[h] != hsms_[h].up || process->sees_slow[h] != hsms_[h].slow) return false;
      }
    }
    return true;
  }

  // Whether an HSM that is up lacks keys some process owes it.
  bool any_behind() const {
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (!hsms_[h].up) continue;
      for (const auto& process : processes_) {
        if (!process->owed[h].empty()) return true;
      }
    }
    return false;
  }

  void call_step(Process& process) {
    if (!process.in_call) {
      process.in_call = true;
      process.attempt = 1;
      process.step = Step::Choose;
      process.cut = false;
      process.few_up = up_count() < 2;
    }
    switch (process.step) {
      case Step::Choose: choose_and_make(process); break;
      case Step::Copy: copy_once(process); break;
      case Step::Settle: settle(process); break;
    }
  }

  void choose_and_make(Process& process) {
    auto seen = usable(process);
    if (seen.empty()) {
      end_call(process, false);
      return;
    }
    auto offered = candidates(process, seen);
    auto chosen = process.rule.choose(offered);
    if (!chosen) {
      end_call(process, false);
      return;
    }
    note_current(process);
    const std::size_t origin = seen[*chosen];
    process.origin = origin;
    if (!hsms_[origin].up) {
      // Sent to an HSM that is gone: the call fails, and the process sees it.
      see_up(process, origin, false);
      process.cut = true;
      end_call(process, false);
      return;
    }
    const KeyId key{process.id, process.serial++};
    process.made.key = key;
    process.made.first = hsms_[origin].number(key);
    process.made.second = hsms_[origin].number(key);
    trace([&] {
      return std::string("p" + std::to_string(process.id) + " attempt " + std::to_string(process.attempt) + " makes " +
                         std::to_string(process.made.first) + " on HSM " + std::to_string(origin));
    });
    process.copy_to.clear();
    process.took.clear();
    process.other_keys.clear();
    process.missed.clear();
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (h == origin) continue;
      if (process.sees_up[h]) {
        process.copy_to.push_back(h);
      } else {
        process.missed.push_back(h);
      }
    }
    process.step = process.copy_to.empty() ? Step::Settle : Step::Copy;
    // A key is numbered as its generation ends, and its copies follow within
    // a few round trips, much less than a generation takes: most land before
    // another process numbers a key.
    while (process.step == Step::Copy && chance(kCopiesAtOnce)) copy_once(process);
  }

  // One copy, to one HSM.
  void copy_once(Process& process) {
    const std::size_t to = process.copy_to.back();
    process.copy_to.pop_back();
    ModelHsm& hsm = hsms_[to];
    if (!hsm.up) {
      see_up(process, to, false);
      process.missed.push_back(to);
    } else {
      bool clash = false;
      for (std::uint64_t handle : {process.made.first, process.made.second}) {
        const KeyId* found = hsm.held.find(handle);
        if (found != nullptr && !(*found == process.made.key)) clash = true;
      }
      if (clash) {
        process.other_keys.push_back(to);
      } else {
        hsm.held.put(process.made.first, process.made.key);
        hsm.held.put(process.made.second, process.made.key);
        process.took.push_back(to);
      }
    }
    if (process.copy_to.empty()) process.step = Step::Settle;
  }

  void settle(Process& process) {
    if (!hsms_[process.origin].up) {
      // Its HSM went with the key: the call fails with it, and the copies
      // are removed again (the key is left on the HSM that went, which
      // comes back holding it: no other key is under that number).
      for (std::size_t h : process.took) erase_pair(hsms_[h], process.made);
      process.cut = true;
      end_call(process, false);
      return;
    }
    if (!process.other_keys.empty()) {
      std::string on;
      for (std::size_t h : process.other_keys) on += " " + std::to_string(h);
      trace([&] {
        return std::string("p" + std::to_string(process.id) + " clash of " + std::to_string(process.made.first) +
                           " with keys on" + on);
      });
      for (std::size_t h : process.took) erase_pair(hsms_[h], process.made);
      erase_pair(hsms_[process.origin], process.made);
      process.rule.clash(info_of(process.origin), process.made.first, candidates(process, process.other_keys));
      note_current(process);
      if (process.attempt < kAttempts) {
        ++process.attempt;
        ++outcome_.remakes;
        process.step = Step::Choose;
        return;
      }
      end_call(process, false);
      return;
    }
    // Kept: on two HSMs at least, while the process could reach two.
    const std::size_t holders = 1 + process.took.size();
    const std::size_t reachable =
        1 + process.took.size() + process.other_keys.size() +
        static_cast<std::size_t>(std::count_if(process.missed.begin(), process.missed.end(),
                                               [&](std::size_t h) { return process.sees_up[h]; }));
    if (holders < 2 && reachable >= 2) {
      for (std::size_t h : process.took) erase_pair(hsms_[h], process.made);
      erase_pair(hsms_[process.origin], process.made);
      end_call(process, false);
      return;
    }
    process.rule.made(info_of(process.origin), process.made.first);
    for (std::size_t h = 0; h < kHsms; ++h) {
      for (std::uint64_t handle : {process.made.first, process.made.second}) {
        const KeyId* found = hsms_[h].held.find(handle);
        if (found != nullptr && !(*found == process.made.key) && kept(*found)) {
          fault(process, "kept a key under handle " + std::to_string(handle) + ", which another kept key holds");
        }
      }
    }
    for (std::size_t h : process.missed) process.owed[h].push_back({process.made, 0});
    mark_kept(process.made.key);
    trace(
        [&] { return std::string("p" + std::to_string(process.id) + " keeps " + std::to_string(process.made.first)); });
    end_call(process, true);
  }

  bool kept(const KeyId& key) const {
    const auto p = static_cast<std::size_t>(key.process);
    const auto k = static_cast<std::size_t>(key.serial);
    return p < kept_.size() && k < kept_[p].size() && kept_[p][k];
  }
  void mark_kept(const KeyId& key) {
    const auto p = static_cast<std::size_t>(key.process);
    const auto k = static_cast<std::size_t>(key.serial);
    if (kept_.size() <= p) kept_.resize(p + 1);
    if (kept_[p].size() <= k) kept_[p].resize(k + 1);
    kept_[p][k] = true;
  }

  static void erase_pair(ModelHsm& hsm, const Pair& pair) {
    for (std::uint64_t handle : {pair.first, pair.second}) {
      hsm.held.erase(handle, pair.key);
    }
  }

  // Copies one key the process owes an HSM it sees up; false when it owes
  // none it can copy now.
  bool copy_one_owed(Process& process) {
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (!process.sees_up[h] || process.owed[h].empty()) continue;
      ModelHsm& hsm = hsms_[h];
      if (!hsm.up) {
        see_up(process, h, false);
        return true;
      }
      auto [pair, refused] = process.owed[h].front();
      process.owed[h].pop_front();
      bool other = false;
      bool other_kept = false;
      for (std::uint64_t handle : {pair.first, pair.second}) {
        const KeyId* found = hsm.held.find(handle);
        if (found != nullptr && !(*found == pair.key)) {
          other = true;
          other_kept = other_kept || kept(*found);
        }
      }
      trace([&] {
        return std::string("p" + std::to_string(process.id) + " copies owed " + std::to_string(pair.first) +
                           " to HSM " + std::to_string(h) + (other ? ": another key there" : ""));
      });
      if (!other) {
        hsm.held.put(pair.first, pair.key);
        hsm.held.put(pair.second, pair.key);
      } else if (!other_kept) {
        // A key under way there, which its creation removes again if it met
        // ours elsewhere: tried again later.
        process.owed[h].push_back({pair, refused + 1});
      }
      return true;
    }
    return false;
  }

  void reset_window(Process& process) const {
    if (process.epoch == epoch_) return;
    process.epoch = epoch_;
    process.left_since.clear();
    process.moves_since = 0;
    process.failed_since = 0;
  }

  void note_current(Process& process) {
    reset_window(process);
    auto now = process.rule.current();
    if (now && (!process.last_current || !(*now == *process.last_current))) {
      trace([&] { return std::string("p" + std::to_string(process.id) + " now makes keys on " + now->address()); });
    }
    if (now && process.last_current && !(*now == *process.last_current)) {
      process.left_since.push_back(*process.last_current);
      ++process.moves_since;
      outcome_.max_moves = std::max(outcome_.max_moves, process.moves_since);
      if (process.moves_since > kMovesAWindow) {
        fault(process,
              "moved more than " + std::to_string(kMovesAWindow) + " times between two changes of the cluster");
      }
    }
    process.last_current = now;
  }

  void end_call(Process& process, bool made) {
    process.in_call = false;
    ++outcome_.calls;
    if (made) {
      ++outcome_.made;
      return;
    }
    if (process.cut || process.few_up || up_count() < 2) {
      ++outcome_.exempt_failures;
      return;
    }
    // One failure per process for each change of the cluster.
    reset_window(process);
    if (epoch_ > 0 && ++process.failed_since == 1) {
      ++outcome_.exempt_failures;
      return;
    }
    ++outcome_.failures;
    fault(process, "a call failed with two HSMs up and no change of the cluster to blame");
  }

  // Only a schedule run again to show its fault says what it does.
  template <class Line>
  void trace(Line line) {
    if (!tracing_) return;
    trace_.push_back(line());
    if (trace_.size() > 400) trace_.pop_front();
  }

  void fault(const Process& process, const std::string& what) {
    if (!outcome_.fault.empty()) return;
    std::ostringstream text;
    text << "process " << process.id << " " << what << " (after " << epoch_ << " changes; up:";
    for (const auto& hsm : hsms_) text << " " << hsm.up << (hsm.slow ? "s" : "");
    text << ")";
    for (const auto& other : processes_) {
      text << "\n  p" << other->id << " owes";
      for (std::size_t h = 0; h < kHsms; ++h) text << " " << other->owed[h].size();
      text << "; sees slow";
      for (std::size_t h = 0; h < kHsms; ++h) text << " " << other->sees_slow[h];
    }
    for (const auto& line : trace_) text << "\n  " << line;
    outcome_.fault = text.str();
  }

  std::mt19937 random_;
  bool catch_up_;
  bool tracing_;
  std::array<ModelHsm, kHsms> hsms_;
  std::vector<std::unique_ptr<Process>> processes_;
  std::uint64_t epoch_ = 0;
  std::uint64_t now_ = 0;
  std::uint64_t last_change_ = 0;
  Outcome outcome_;
  std::deque<std::string> trace_;
  std::vector<std::vector<bool>> kept_;
};

constexpr int kSteps = 3000;
constexpr std::uint32_t kSchedulesAShard = 200;

// Processes, and which of the shards of schedules (run side by side).
using ModelCase = std::tuple<int, std::uint32_t>;
class CreationRuleModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(CreationRuleModel, EveryCallMakesItsKeyWhileTwoHsmsAreUpAndNoProcessCycles) {
  const auto [processes, shard] = GetParam();
  Outcome total;
  for (std::uint32_t schedule = 0; schedule < kSchedulesAShard; ++schedule) {
    const std::uint32_t seed = (shard * kSchedulesAShard + schedule) * 7919 + static_cast<std::uint32_t>(processes);
    const Outcome outcome = Model(seed, processes, true).run(kSteps);
    total.calls += outcome.calls;
    total.made += outcome.made;
    total.remakes += outcome.remakes;
    total.exempt_failures += outcome.exempt_failures;
    total.max_moves = std::max(total.max_moves, outcome.max_moves);
    if (!outcome.fault.empty()) {
      // Run again, saying what it does.
      ADD_FAILURE() << "seed " << seed << ": " << Model(seed, processes, true, true).run(kSteps).fault;
      return;
    }
  }
  // The schedules did what they are for: HSMs went and came, calls failed
  // as they went, pairs were made again after clashes, and processes moved.
  EXPECT_GT(total.calls, 0);
  EXPECT_GT(total.exempt_failures, 0);
  EXPECT_GT(total.remakes, 0);
  EXPECT_GT(total.max_moves, 0);
  std::cout << "[creation rule model] " << kSchedulesAShard << " schedules, " << total.calls << " calls, " << total.made
            << " made, " << total.remakes << " pairs made again, " << total.exempt_failures
            << " failures the cluster's changes explain, at most " << total.max_moves
            << " moves of a process between two changes\n";
}

INSTANTIATE_TEST_SUITE_P(Schedules, CreationRuleModel,
                         ::testing::Combine(::testing::Values(2, 3, 4),
                                            ::testing::Range(std::uint32_t{0}, std::uint32_t{4})),
                         [](const ::testing::TestParamInfo<ModelCase>& param_info) {
                           return std::to_string(std::get<0>(param_info.param)) + "Processes_" +
                                  std::to_string(std::get<1>(param_info.param));
                         });

}  // namespace
}  // namespace quillon::provider
