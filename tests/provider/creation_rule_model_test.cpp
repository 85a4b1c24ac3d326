// The creation rule (`CreatingHsm`: which HSM makes a key, what a clash tells
// it) run against a model of the cluster and of what the product does around
// the rule, over many random schedules.
//
// The cluster: three HSMs numbering as the simulator does (each from its own
// counter, skipping the numbers it holds), in the creation order 127.0.0.9,
// 127.0.0.10:2223, 127.0.0.10:2224 (numbers, not text; the port breaks the
// tie), going away one at a time and coming back, or turning slow one at a
// time (late on nearly every answer, to every process); half the changes
// befall the first of the order, where the keys are made.
//
// Each process has its own `CreatingHsm` and its own `CreationPace` (the
// product's), fed with the answers its own requests get: besides the real
// slowness every process meets within a few answers, each process meets late
// answers of its own, now one alone, now a spell of a few from one HSM, which
// no other process sees. Its view of which HSMs are up lags the truth by a
// few steps of its own (a request to an HSM that went shows it at once), and
// each process lists its usable HSMs in its own order (an HSM it reconnects
// to goes last), as pools do. A process makes key pairs one call after
// another, three attempts a call (a pair that met another key under its
// handle is removed where it was and made again; an HSM that refused a copy
// is asked what it holds under the handle once the copies are done, and one
// that holds nothing there by then is given the copy again), with the
// product's roads:
// - the keys on the HSMs are listed (what every process would see alike at
//   that moment) before its first creation and before a creation whose view
//   of the usable HSMs changed since its last listing, which the creation
//   waits for a few steps at most (a listing takes its own time), and after a
//   clash (no sooner than a pause after the last one); each key two HSMs
//   hold and a third lacks is copied there by the process that listed, a few
//   at a time beside its other steps, an HSM holding another key under the
//   handle tried again after the pause and left so after three refusals; the
//   HSM is `lacking` for that process until its copies are in, and `whole()`
//   is told when they are or when a listing finds it lacks nothing
//   (cluster_mend.hpp);
// - a copy to an HSM the process finds late goes on beside the call once the
//   key is on two HSMs without it; one that meets another key there is told
//   as a clash, and the copy is owed (key_replication.hpp);
// - the copies a process owes an HSM that missed its keys (away, or met
//   another key beside the call) are made once it sees the HSM back, a few at
//   a time, each HSM's catch-up beside the others', refused ones tried again
//   after a back-off, three times; the HSM is `owed` for that process until
//   they are in (owed_copies.hpp);
// - a clash's `rejoin` makes the process forget that HSM's pace;
// - a key left on an HSM that went under the call is removed once the
//   process sees it back.
// Some processes are short-lived: they make one key pair, or a few, and end,
// everything they held in memory (owed copies, copies beside, listings and
// the copies they found to make) ending with them; a fresh one takes their
// place. So an HSM can come back lacking keys that nobody owes it.
//
// What must hold (the judgements, and why each bound is what the rule can
// promise):
// - Whenever two HSMs are up (an HSM back from an outage counts once it holds
//   every key kept), every call makes its key pair within its attempts. Not
//   judged: a call under way on an HSM as it goes (it made or copied the key
//   there, or sent to it before its view caught up with its going), and a
//   call that met a key made by a process that could not see an HSM that was
//   up, or made while it could not: an HSM back that one process sees and
//   another does not yet is where the first makes keys and the second does
//   not copy them, and no rule of choosing can tell the first, until the
//   second's view catches up within its lag, that the numbers it gives are
//   taken. A failed call that is not excused is a fault; so is one that
//   failed on a clash.
// - With no fault at all (no outage, no slowness: only each process's own
//   late answers), at most `kRemakesAVerdict` pairs are made again for each
//   time a process alone found an HSM late, and `kQuietRemakes` besides, in
//   a schedule of 2 to 8 processes, short-lived ones among them. A process
//   that strays for its own pace makes its keys beside the others' until its
//   next clash brings it back: its keys and theirs meet a time or two (at
//   most 1.3 a verdict in these schedules; up to 3 with the sticky rule,
//   which strays for good).
// - Once the cluster is calm and no process sees answers late, a process to
//   which nothing tells the HSMs apart (all up, prompt, owed nothing, none
//   lacking, no listing to come) makes its keys on the first of the order.
// - No two kept keys share a handle; and at the end, with every HSM up, a
//   fresh process started (as every new process, it lists) and every copy
//   done, every kept key is on every HSM.
//
// `-DQUILLON_CREATION_MODEL_TODAYS_RULE` runs the model with the rule as it
// stood before (a sticky choice, and a tie after a clash judged by the
// process's pace) behind the interface the model drives.
#include "provider/placement/creating_hsm.hpp"
#include "provider/placement/creation_pace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::provider {
namespace {

using namespace std::chrono_literals;

#ifdef QUILLON_CREATION_MODEL_TODAYS_RULE
// The rule as it stood before: the HSM it makes keys on now while that one
// is prompt, neither behind nor owed; a clash moves it to the first of the
// HSMs shown that answers promptly for this process.
struct StickyCandidate {
  link::HsmInfo hsm;
  bool prompt = true;
  bool owed = false;
};

template <class Pick>
std::optional<std::size_t> first_sticky(std::span<const StickyCandidate> candidates, Pick pick) {
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!pick(candidates[i])) continue;
    if (!first || before_in_creation_order(candidates[i].hsm, candidates[*first].hsm)) first = i;
  }
  return first;
}

class StickyRule {
 public:
  std::optional<std::size_t> choose(std::span<const StickyCandidate> candidates) {
    if (candidates.empty()) return std::nullopt;
    forget_on_change(candidates);
    std::optional<std::size_t> now;
    for (std::size_t i = 0; i < candidates.size() && current_; ++i) {
      if (candidates[i].hsm == *current_) now = i;
    }
    const auto eligible = [&](const StickyCandidate& c) { return !c.owed && !is_behind(c.hsm); };
    const auto eligible_prompt = [&](const StickyCandidate& c) { return eligible(c) && c.prompt; };
    std::optional<std::size_t> chosen;
    if (now && eligible_prompt(candidates[*now])) {
      chosen = now;
    } else if (auto first = first_sticky(candidates, eligible_prompt)) {
      chosen = first;
    } else if (now && eligible(candidates[*now])) {
      chosen = now;
    } else if (auto late = first_sticky(candidates, eligible)) {
      chosen = late;
    } else {
      chosen = first_sticky(candidates, [](const StickyCandidate& c) { return c.prompt; });
      if (!chosen) chosen = first_sticky(candidates, [](const StickyCandidate&) { return true; });
    }
    current_ = candidates[*chosen].hsm;
    return chosen;
  }

  void clash(const link::HsmInfo& origin, bool origin_prompt, std::uint64_t handle,
             std::span<const StickyCandidate> others) {
    if (others.empty()) return;
    std::optional<link::HsmInfo> target;
    bool lacks = false;
    if (settled_kept_ > 0) {
      lacks = settled_kept_ > handle;
    } else {
      lacks = clashed_last_ && *clashed_last_ == origin;
      clashed_last_ = origin;
    }
    if (lacks) {
      if (!is_behind(origin)) behind_.push_back(origin);
      clashed_last_.reset();
      for (int pass = 0; pass < 4 && !target; ++pass) {
        const auto take = [&](const StickyCandidate& c) {
          const bool known = !c.owed && !is_behind(c.hsm);
          return pass == 0 ? known && c.prompt : pass == 1 ? known : pass == 2 ? !c.owed : true;
        };
        if (auto first = first_sticky(others, take)) target = others[*first].hsm;
      }
    } else {
      std::vector<StickyCandidate> shown{StickyCandidate{origin, origin_prompt, false}};
      for (const auto& other : others) {
        if (!other.owed) shown.push_back(other);
      }
      auto best = first_sticky(shown, [](const StickyCandidate& c) { return c.prompt; });
      if (!best) best = first_sticky(shown, [](const StickyCandidate&) { return true; });
      if (*best != 0) {
        target = shown[*best].hsm;
        std::erase(behind_, *target);
      }
    }
    if (target) current_ = target;
  }

  void made(const link::HsmInfo& origin, std::uint64_t handle) {
    if (recent_kept_.size() == kRecentKept) {
      settled_kept_ = std::max(settled_kept_, recent_kept_.front());
      recent_kept_.erase(recent_kept_.begin());
    }
    recent_kept_.push_back(handle);
    clashed_last_.reset();
    std::erase(behind_, origin);
  }

  std::optional<link::HsmInfo> current() const { return current_; }

 private:
  bool is_behind(const link::HsmInfo& hsm) const {
    return std::find(behind_.begin(), behind_.end(), hsm) != behind_.end();
  }
  void forget_on_change(std::span<const StickyCandidate> candidates) {
    std::uint64_t view = candidates.size();
    for (const auto& candidate : candidates) {
      const std::uint64_t one = std::hash<std::string>{}(candidate.hsm.address()) ^
                                (std::uint64_t{candidate.hsm.port()} << 1) ^
                                (candidate.prompt ? 0x9e3779b97f4a7c15 : 0);
      view += one * 0xff51afd7ed558ccd;
    }
    if (view == view_) return;
    view_ = view;
    behind_.clear();
  }

  static constexpr std::size_t kRecentKept = 2;
  std::optional<link::HsmInfo> current_;
  std::vector<std::uint64_t> recent_kept_;
  std::uint64_t settled_kept_ = 0;
  std::optional<link::HsmInfo> clashed_last_;
  std::vector<link::HsmInfo> behind_;
  std::uint64_t view_ = 0;
};

// What the listing shows lacking is told to it as owed, the nearest it knows.
class RuleUnderTest {
 public:
  std::optional<std::size_t> choose(std::span<const CreationCandidate> candidates) {
    const auto told = sticky(candidates);
    return rule_.choose(told);
  }
  ClashJudgement clash(const link::HsmInfo& origin, bool origin_prompt, std::uint64_t handle,
                       std::span<const CreationCandidate> others) {
    const auto told = sticky(others);
    rule_.clash(origin, origin_prompt, handle, told);
    return {};
  }
  void made(const link::HsmInfo& origin, std::uint64_t handle) { rule_.made(origin, handle); }
  void whole(const link::HsmInfo&) {}
  std::optional<link::HsmInfo> current() const { return rule_.current(); }

 private:
  static std::vector<StickyCandidate> sticky(std::span<const CreationCandidate> candidates) {
    std::vector<StickyCandidate> out;
    for (const auto& c : candidates) out.push_back(StickyCandidate{c.hsm, c.prompt, c.owed || c.lacking});
    return out;
  }
  StickyRule rule_;
};
#else
class RuleUnderTest {
 public:
  std::optional<std::size_t> choose(std::span<const CreationCandidate> candidates) { return rule_.choose(candidates); }
  // The origin's pace is the caller's to know, not the rule's.
  ClashJudgement clash(const link::HsmInfo& origin, bool, std::uint64_t handle,
                       std::span<const CreationCandidate> others) {
    return rule_.clash(origin, handle, others);
  }
  void made(const link::HsmInfo& origin, std::uint64_t handle) { rule_.made(origin, handle); }
  void whole(const link::HsmInfo& hsm) { rule_.whole(hsm); }
  std::optional<link::HsmInfo> current() const { return rule_.current(); }

 private:
  CreatingHsm rule_;
};
#endif

constexpr std::size_t kHsms = 3;
constexpr int kAttempts = 3;
constexpr std::uint64_t kFirstHandle = 0x100;
// The product's: copies made side by side, and refusals before giving up.
constexpr std::size_t kAtOnce = 4;
constexpr int kRefusals = 3;

// Times in steps of the schedule (any process's, or the cluster's).
// A process's view of an HSM going or coming lags by up to `kViewLag`; the
// cluster changes no sooner than `kChangeSpacing` after its last change, and
// an HSM stays away for `kViewLag` at least, so that every process sees it go.
constexpr std::uint64_t kViewLag = 40;
constexpr std::uint64_t kChangeSpacing = 4 * kViewLag;
constexpr double kChangeChance = 0.01;
// The pause between a process's listings and before a refused copy is tried
// again (`KeySettings::mend_pause`), and the owed copies' back-off: a few of
// a process's calls.
constexpr std::uint64_t kMendPause = 60;
constexpr std::uint64_t kOwedBackOff = 40;
// In a process's own steps: how long a creation waits for the listing it
// asked for (`KeySettings::listing_wait`); a listing mostly takes one to
// three, a long one (many keys, a loaded HSM) up to twelve.
constexpr int kListingWait = 4;
constexpr double kLongListing = 0.15;
// How often a copy within a call lands before any other process takes a step.
constexpr double kCopiesAtOnce = 0.95;
// How many of its process's steps a copy beside the call takes when its HSM
// answers it late (a prompt one lands at once).
constexpr int kLateCopySteps = 4;

// Pace: a prompt answer and a late one, as `CreationPace` weighs them.
constexpr std::chrono::milliseconds kPromptAnswer{10};
constexpr std::chrono::milliseconds kLateAnswer{600};
// A slow HSM is late on nearly every answer, to every process.
constexpr double kSlowLate = 0.9;
// A process's own late answers: one alone now and then, and now and then a
// spell of a few from one HSM (its link to it congested a moment).
constexpr double kLoneLate = 0.03;
constexpr double kSpellStart = 0.0015;
constexpr int kSpellLeast = 3;
constexpr int kSpellMost = 6;

// The judgements' bounds (see the top of the file).
constexpr int kRemakesAVerdict = 2;
constexpr int kQuietRemakes = 2;

// A schedule: its main part, then the cluster calm (every HSM up and
// prompt), then no late answers either, then no new calls while every copy
// is made.
constexpr std::uint64_t kMainSteps = 3000;
constexpr std::uint64_t kCalmAfter = kMainSteps + 3 * kViewLag;
constexpr std::uint64_t kQuietFrom = kCalmAfter + 300;
constexpr std::uint64_t kDrainFrom = kQuietFrom + 600;
constexpr std::uint64_t kDrainSteps = 3000;

struct KeyId {
  int maker = -1;
  int serial = -1;
  int half = -1;
  friend bool operator==(const KeyId&, const KeyId&) = default;
};

// The keys one HSM holds, by handle (handles are dense from the first).
class Store {
 public:
  const KeyId* find(std::uint64_t handle) const {
    const std::size_t at = handle - kFirstHandle;
    return at < slots_.size() && slots_[at].maker >= 0 ? &slots_[at] : nullptr;
  }
  void put(std::uint64_t handle, KeyId key) {
    const std::size_t at = handle - kFirstHandle;
    if (at >= slots_.size()) slots_.resize(at + 64);
    slots_[at] = key;
  }
  // Only the key itself.
  bool erase(std::uint64_t handle, KeyId key) {
    const std::size_t at = handle - kFirstHandle;
    if (at >= slots_.size() || !(slots_[at] == key)) return false;
    slots_[at] = KeyId{};
    return true;
  }
  std::uint64_t end() const { return kFirstHandle + slots_.size(); }

 private:
  std::vector<KeyId> slots_;
};

struct ModelHsm {
  bool up = true;
  bool slow = false;
  // Counted among the HSMs up: not while away, and once back, from when it
  // holds every key kept.
  bool counted = true;
  std::uint64_t went_at = 0;
  std::uint64_t counter = kFirstHandle;
  Store held;

  std::uint64_t number(KeyId key) {
    while (held.find(counter) != nullptr) ++counter;
    held.put(counter, key);
    return counter++;
  }
};

// The creation order is the order of this table.
const link::HsmInfo& info_of(std::size_t hsm) {
  static const std::array<link::HsmInfo, kHsms> infos{
      link::HsmInfo("127.0.0.9", 2223, std::nullopt, std::nullopt, true),
      link::HsmInfo("127.0.0.10", 2223, std::nullopt, std::nullopt, true),
      link::HsmInfo("127.0.0.10", 2224, std::nullopt, std::nullopt, true),
  };
  return infos[hsm];
}

std::string name_of(std::size_t hsm) {
  return "H" + std::to_string(hsm);
}

// A key the last listing found an HSM lacking.
struct Gap {
  std::uint64_t handle = 0;
  std::vector<std::size_t> holders;
  int refusals = 0;
  std::uint64_t not_before = 0;
};

// What a process's listings and copies know of one HSM (ClusterMend).
struct MendState {
  std::deque<Gap> pending;
  std::vector<Gap> held_back;
  std::set<std::uint64_t> open;
  std::set<std::uint64_t> held_otherwise;
  bool began = false;
};

struct OwedKey {
  std::uint64_t handle = 0;
  KeyId key;
  int refusals = 0;
  // The HSM holds nothing under the handle, as far as the process knows: it
  // numbers into the key (once it held another key there, it numbers past).
  bool bars = true;
};

struct BesideCopy {
  std::uint64_t handle = 0;
  KeyId key;
  std::size_t origin = 0;
  std::size_t to = 0;
  int lands_in = 0;  // steps of its process
};

struct LeftKey {
  std::size_t hsm = 0;
  std::uint64_t handle = 0;
  KeyId key;
};

// Per HSM: 0 when not usable, else the serial of the process's link to it.
using View = std::array<std::uint64_t, kHsms>;

enum class Phase { Idle, Choose, AwaitListing, Copy, Settle };

struct Call {
  Phase phase = Phase::Idle;
  int attempt = 0;
  bool listed = false;  // this attempt waited for its listing
  std::uint64_t wanted_listing = 0;
  int waited = 0;
  std::size_t origin = 0;
  std::array<std::uint64_t, 2> handles{};
  int serial = -1;
  std::vector<std::size_t> copy_to;
  std::vector<std::size_t> late;
  std::vector<std::size_t> other_keys;
  std::array<std::vector<std::size_t>, 2> took;
  // The HSMs that held another key under a half's handle when its copy came.
  std::array<std::vector<std::size_t>, 2> refused;
  std::size_t reachable = 0;
  // Why a failure would be excused.
  bool cut = false;
  bool blind = false;
  bool few_up = false;
  bool beside_way = false;
};

struct Process {
  int uid = 0;
  bool short_lived = false;
  int calls_left = -1;
  RuleUnderTest rule;
  CreationPace pace;
  std::array<bool, kHsms> sees_up{};
  std::array<std::uint64_t, kHsms> sees_at{};
  std::array<std::uint64_t, kHsms> serial{};
  std::vector<std::size_t> order;
  std::array<int, kHsms> spell{};

  bool listing_wanted = false;
  bool listing_urgent = false;
  bool listing_running = false;
  bool listing_again = false;
  int listing_left = 0;
  View listing_view{};
  View listed_view{};
  bool listed_once = false;
  std::uint64_t last_listing_end = 0;
  std::uint64_t listings_begun = 0;
  std::uint64_t listings_ended = 0;
  std::array<MendState, kHsms> mend;

  std::array<std::deque<OwedKey>, kHsms> owed;
  std::array<std::uint64_t, kHsms> owed_not_before{};
  std::deque<BesideCopy> beside;
  std::vector<LeftKey> left;

  Call call;
  int serial_next = 0;
  int calls = 0;
  std::optional<link::HsmInfo> current;
};

// What a schedule found wrong.
enum class Fault { FailedOnClash, Failed, Remade, Order, SharedHandle, Orphan, Lacking, kCount };
constexpr const char* kFaultNames[] = {"failed on a clash", "failed", "remade too many",   "off the order",
                                       "shared a handle",   "orphan", "lacking at the end"};

struct Outcome {
  std::array<int, static_cast<std::size_t>(Fault::kCount)> faults{};
  int calls = 0;
  int made = 0;
  int failures = 0;
  int excused = 0;
  int remakes = 0;
  int beside_clashes = 0;
  int lacks = 0;
  int rejoins = 0;
  int listings = 0;
  int listing_timeouts = 0;
  int mend_copies = 0;
  int owed_copies = 0;
  int beside_copies = 0;
  int own_late_verdicts = 0;
  int short_lived_ended = 0;
  int left_off = 0;
  int left_for_operator = 0;
  std::string fault;
};

// What a shard of schedules exercises.
enum class Shape { Quiet, Faults };

class Model {
 public:
  Model(std::uint32_t seed, Shape shape, bool tracing = false, bool stop_on_fault = true)
      : random_(seed), faults_(shape == Shape::Faults), tracing_(tracing), stop_on_fault_(stop_on_fault) {
    const int processes = 2 + static_cast<int>(pick(7));
    // Some schedules only long-lived processes; the others a share of
    // short-lived ones, none of them at times.
    const double short_share = chance(0.25) ? 0.0 : 0.2 + 0.6 * uniform();
    for (int p = 0; p < processes; ++p) processes_.push_back(fresh(chance(short_share)));
    if (std::none_of(processes_.begin(), processes_.end(), [](const auto& p) { return p->short_lived; }) &&
        short_share > 0) {
      processes_.back() = fresh(true);
    }
  }

  Outcome run() {
    const std::uint64_t end = kDrainFrom + kDrainSteps;
    for (now_ = 1; now_ < end && (outcome_.fault.empty() || !stop_on_fault_); ++now_) {
      if (now_ == kMainSteps) calm_the_cluster();
      if (now_ == kQuietFrom) {
        noise_ = false;
        // A process that starts now lists before its first creation.
        processes_.push_back(fresh(false));
      }
      if (now_ >= kDrainFrom && drained()) break;
      step();
    }
    if (outcome_.fault.empty() || !stop_on_fault_) judge_end();
    return outcome_;
  }

 private:
  // --- Randomness
  bool chance(double p) { return uniform() < p; }
  double uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::unique_ptr<Process> fresh(bool short_lived) {
    auto process = std::make_unique<Process>();
    process->uid = next_uid_++;
    alive_.push_back(true);
    process->short_lived = short_lived;
    process->calls_left = short_lived ? 1 + static_cast<int>(pick(3)) : -1;
    process->order.resize(kHsms);
    std::iota(process->order.begin(), process->order.end(), std::size_t{0});
    std::shuffle(process->order.begin(), process->order.end(), random_);
    for (std::size_t h = 0; h < kHsms; ++h) {
      process->sees_up[h] = hsms_[h].up;
      process->serial[h] = 1;
    }
    process->last_listing_end = now_;
    return process;
  }

  // --- The cluster
  std::size_t counted_up() const {
    return static_cast<std::size_t>(
        std::count_if(hsms_.begin(), hsms_.end(), [](const ModelHsm& h) { return h.up && h.counted; }));
  }
  bool troubled() const {
    return std::any_of(hsms_.begin(), hsms_.end(), [](const ModelHsm& h) { return !h.up || h.slow; });
  }

  void step() {
    if (faults_ && now_ < kMainSteps && now_ >= last_change_ + kChangeSpacing && chance(kChangeChance)) {
      cluster_change();
      return;
    }
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (hsms_[h].up && !hsms_[h].counted && missing_[h].empty()) {
        hsms_[h].counted = true;
        trace([&] { return name_of(h) + " holds every key kept"; });
      }
    }
    Process& process = *processes_[pick(processes_.size())];
    process_step(process);
  }

  void cluster_change() {
    // The first of the order, where the keys are made, half the time.
    const std::size_t h = chance(0.5) ? 0 : pick(kHsms);
    switch (pick(3)) {
      case 0:
        if (!troubled()) go_down(h);
        break;
      case 1:
        if (!hsms_[h].up && now_ >= hsms_[h].went_at + kViewLag) come_back(h);
        break;
      default:
        if (hsms_[h].slow || !troubled()) set_slow(h, !hsms_[h].slow);
        break;
    }
  }

  void calm_the_cluster() {
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (!hsms_[h].up) come_back(h);
      if (hsms_[h].slow) set_slow(h, false);
    }
  }

  void changed() { last_change_ = now_; }

  void go_down(std::size_t h) {
    hsms_[h].up = false;
    hsms_[h].counted = false;
    hsms_[h].went_at = now_;
    changed();
    trace([&] { return name_of(h) + " goes down"; });
    for (auto& process : processes_) {
      process->sees_at[h] = now_ + pick(kViewLag);
      Call& call = process->call;
      if (call.phase == Phase::Idle) continue;
      // The calls under way on it.
      const bool on_it = (call.phase == Phase::Copy || call.phase == Phase::Settle) &&
                         (call.origin == h || std::count(call.copy_to.begin(), call.copy_to.end(), h) > 0 ||
                          std::count(call.took[0].begin(), call.took[0].end(), h) > 0 ||
                          std::count(call.took[1].begin(), call.took[1].end(), h) > 0);
      if (on_it) call.cut = true;
    }
  }

  void come_back(std::size_t h) {
    hsms_[h].up = true;
    hsms_[h].counted = false;
    changed();
    trace([&] { return name_of(h) + " comes back"; });
    for (auto& process : processes_) process->sees_at[h] = now_ + pick(kViewLag);
  }

  void set_slow(std::size_t h, bool slow) {
    hsms_[h].slow = slow;
    changed();
    trace([&] { return name_of(h) + (slow ? " turns slow" : " is prompt again"); });
  }

  // --- Keys
  struct KeyFlags {
    bool kept = false;
    bool blind = false;  // its maker could not see an HSM that was up
    // Its copy to each HSM went beside the call and has not landed.
    std::array<bool, kHsms> beside_open{};
  };
  KeyFlags& flags(const KeyId& key) {
    if (flags_.size() <= static_cast<std::size_t>(key.maker)) flags_.resize(static_cast<std::size_t>(key.maker) + 64);
    auto& of = flags_[static_cast<std::size_t>(key.maker)];
    const auto at = static_cast<std::size_t>(key.serial * 2 + key.half);
    if (of.size() <= at) of.resize(at + 16);
    return of[at];
  }
  const KeyFlags* flags_if(const KeyId& key) const {
    if (flags_.size() <= static_cast<std::size_t>(key.maker)) return nullptr;
    const auto& of = flags_[static_cast<std::size_t>(key.maker)];
    const auto at = static_cast<std::size_t>(key.serial * 2 + key.half);
    return at < of.size() ? &of[at] : nullptr;
  }
  bool kept(const KeyId& key) const {
    const auto* f = flags_if(key);
    return f != nullptr && f->kept;
  }
  bool blind_key(const KeyId& key) const {
    const auto* f = flags_if(key);
    return f != nullptr && f->blind;
  }

  const KeyId* held(std::size_t h, std::uint64_t handle) const { return hsms_[h].held.find(handle); }
  void put(std::size_t h, std::uint64_t handle, KeyId key) {
    hsms_[h].held.put(handle, key);
    flags(key).beside_open[h] = false;
    if (kept(key)) missing_[h].erase(handle);
  }
  void keep(std::uint64_t handle, KeyId key) {
    flags(key).kept = true;
    for (std::size_t h = 0; h < kHsms; ++h) {
      const KeyId* there = held(h, handle);
      if (there != nullptr && *there == key) continue;
      missing_[h].insert(handle);
      if (there != nullptr && kept(*there)) {
        fault(Fault::SharedHandle,
              "kept key " + std::to_string(handle) + " while " + name_of(h) + " holds another kept key under it");
      }
    }
  }

  // --- A process's view and pace
  bool blind(const Process& process) const {
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (hsms_[h].up && !process.sees_up[h]) return true;
    }
    return false;
  }

  void see(Process& process, std::size_t h, bool up) {
    if (process.sees_up[h] == up) return;
    process.sees_up[h] = up;
    if (up) {
      // A link connected anew, listed last by the pool.
      ++process.serial[h];
      std::erase(process.order, h);
      process.order.push_back(h);
    }
    trace([&] { return "p" + std::to_string(process.uid) + " sees " + name_of(h) + (up ? " up" : " down"); });
  }

  void catch_up(Process& process) {
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (now_ >= process.sees_at[h]) see(process, h, hsms_[h].up);
    }
  }

  View view_of(const Process& process) const {
    View view{};
    for (std::size_t h = 0; h < kHsms; ++h) view[h] = process.sees_up[h] ? process.serial[h] : 0;
    return view;
  }

  std::vector<std::size_t> usable(const Process& process) const {
    std::vector<std::size_t> out;
    for (std::size_t h : process.order) {
      if (process.sees_up[h]) out.push_back(h);
    }
    return out;
  }

  bool late(const Process& process, std::size_t h) const { return process.pace.late(info_of(h)); }

  // One answer of a short request of a creation, as the process's pace notes
  // it: whether it was late.
  bool answer(Process& process, std::size_t h) {
    bool slow = hsms_[h].slow && chance(kSlowLate);
    bool own = false;
    if (noise_) {
      if (process.spell[h] > 0) {
        --process.spell[h];
        own = true;
      } else if (chance(kSpellStart)) {
        process.spell[h] = kSpellLeast - 1 + static_cast<int>(pick(kSpellMost - kSpellLeast + 1));
        own = true;
      } else {
        own = chance(kLoneLate);
      }
    }
    const bool was_late = late(process, h);
    const auto took = (slow || own) ? std::chrono::nanoseconds(kLateAnswer)
                                    : std::chrono::nanoseconds(kPromptAnswer + std::chrono::milliseconds(pick(5)));
    process.pace.note(info_of(h), took);
    if (was_late != late(process, h)) {
      if (!was_late && !hsms_[h].slow) ++outcome_.own_late_verdicts;
      trace([&] {
        return "p" + std::to_string(process.uid) + " finds " + name_of(h) + (was_late ? " prompt" : " late");
      });
    }
    return slow || own;
  }

  std::vector<CreationCandidate> candidates(const Process& process, const std::vector<std::size_t>& among) const {
    std::vector<CreationCandidate> out;
    for (std::size_t h : among) {
      out.push_back(CreationCandidate{info_of(h), !late(process, h), owes(process, h), !process.mend[h].open.empty()});
    }
    return out;
  }

  // --- One step of a process: its listing runs beside whatever else it does
  void process_step(Process& process) {
    catch_up(process);
    advance_listing(process);
    land_beside(process);
    Call& call = process.call;
    if (call.phase == Phase::AwaitListing) {
      if (process.listings_ended >= call.wanted_listing) {
        call.phase = Phase::Choose;
        call.listed = true;
      } else if (++call.waited >= kListingWait) {
        ++outcome_.listing_timeouts;
        trace([&] {
          return "p" + std::to_string(process.uid) + " makes its key without waiting longer for the listing";
        });
        call.phase = Phase::Choose;
        call.listed = true;
      }
    }
    enum Task { kCall, kMend, kOwed, kLeft };
    std::vector<Task> ready;
    const bool may_call = now_ < kDrainFrom && process.calls_left != 0;
    if ((call.phase == Phase::Idle && may_call) || (call.phase != Phase::Idle && call.phase != Phase::AwaitListing)) {
      ready.push_back(kCall);
    }
    if (mend_due(process)) ready.push_back(kMend);
    if (owed_due(process)) ready.push_back(kOwed);
    if (left_due(process)) ready.push_back(kLeft);
    if (ready.empty()) return;
    switch (ready[pick(ready.size())]) {
      case kCall: call_step(process); break;
      case kMend: mend_batch(process); break;
      case kOwed: owed_batch(process); break;
      case kLeft: left_step(process); break;
    }
  }

  bool drained() const {
    for (const auto& process : processes_) {
      if (process->call.phase != Phase::Idle || process->listing_running || process->listing_wanted ||
          !process->beside.empty())
        return false;
      for (std::size_t h = 0; h < kHsms; ++h) {
        if (!process->owed[h].empty() || !process->mend[h].pending.empty() || !process->mend[h].held_back.empty())
          return false;
      }
    }
    return true;
  }

  // --- Listing the keys on the HSMs (cluster_mend.hpp)
  void want_listing(Process& process, bool urgent) {
    process.listing_urgent = process.listing_urgent || urgent;
    if (process.listing_running) {
      process.listing_again = true;
    } else {
      process.listing_wanted = true;
    }
  }

  void advance_listing(Process& process) {
    if (process.listing_running) {
      if (--process.listing_left <= 0) end_listing(process);
      return;
    }
    if (!process.listing_wanted) return;
    if (!process.listing_urgent && now_ < process.last_listing_end + kMendPause) return;
    process.listing_wanted = false;
    process.listing_urgent = false;
    process.listing_again = false;
    process.listing_running = true;
    ++process.listings_begun;
    process.listing_view = view_of(process);
    process.listing_left = chance(kLongListing) ? 4 + static_cast<int>(pick(9)) : 1 + static_cast<int>(pick(3));
  }

  void end_listing(Process& process) {
    process.listing_running = false;
    std::vector<std::size_t> listed;
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (process.listing_view[h] == 0) continue;
      if (!hsms_[h].up) {
        see(process, h, false);
        continue;
      }
      listed.push_back(h);
    }
    std::uint64_t end = kFirstHandle;
    for (std::size_t h : listed) end = std::max(end, hsms_[h].held.end());
    std::string found;
    for (std::size_t h : listed) {
      MendState& mend = process.mend[h];
      const bool was_lacking = !mend.open.empty();
      std::vector<Gap> gaps;
      for (std::uint64_t handle = kFirstHandle; handle < end; ++handle) {
        if (held(h, handle) != nullptr) continue;
        Gap gap{handle, {}, 0, 0};
        for (std::size_t other : listed) {
          if (other != h && held(other, handle) != nullptr) gap.holders.push_back(other);
        }
        if (gap.holders.size() >= 2) gaps.push_back(std::move(gap));
      }
      std::set<std::uint64_t> open;
      for (const auto& gap : gaps) {
        if (!mend.held_otherwise.contains(gap.handle)) open.insert(gap.handle);
      }
      std::erase_if(mend.pending, [&](const Gap& gap) { return !open.contains(gap.handle); });
      std::erase_if(mend.held_back, [&](const Gap& gap) { return !open.contains(gap.handle); });
      std::set<std::uint64_t> queued;
      for (const auto& gap : mend.pending) queued.insert(gap.handle);
      for (const auto& gap : mend.held_back) queued.insert(gap.handle);
      for (auto& gap : gaps) {
        if (!open.contains(gap.handle) || queued.contains(gap.handle)) continue;
        mend.pending.push_back(std::move(gap));
      }
      mend.open = std::move(open);
      if (mend.open.empty()) {
        process.rule.whole(info_of(h));
      } else {
        found += " " + name_of(h) + " lacks " + std::to_string(mend.open.size());
        if (!was_lacking) mend.began = true;
      }
    }
    process.listed_view = process.listing_view;
    process.listed_once = true;
    process.last_listing_end = now_;
    ++process.listings_ended;
    ++outcome_.listings;
    if (process.listing_again) process.listing_wanted = true;
    trace([&] {
      return "p" + std::to_string(process.uid) + " lists the keys:" + (found.empty() ? " none lacking" : found);
    });
  }

  bool mend_due(const Process& process) const {
    for (const auto& mend : process.mend) {
      if (!mend.pending.empty()) return true;
      for (const auto& gap : mend.held_back) {
        if (gap.not_before <= now_) return true;
      }
    }
    return false;
  }

  enum class End { Copied, There, Held, HeldStill, Again };

  // A few copies of keys the listing found missing, round the HSMs.
  void mend_batch(Process& process) {
    std::vector<std::pair<std::size_t, Gap>> batch;
    for (bool took = true; took && batch.size() < kAtOnce;) {
      took = false;
      for (std::size_t h = 0; h < kHsms && batch.size() < kAtOnce; ++h) {
        MendState& mend = process.mend[h];
        auto due = std::find_if(mend.held_back.begin(), mend.held_back.end(),
                                [&](const Gap& gap) { return gap.not_before <= now_; });
        if (due != mend.held_back.end()) {
          batch.emplace_back(h, std::move(*due));
          mend.held_back.erase(due);
        } else if (!mend.pending.empty()) {
          batch.emplace_back(h, std::move(mend.pending.front()));
          mend.pending.pop_front();
        } else {
          continue;
        }
        took = true;
      }
    }
    for (auto& [h, gap] : batch) {
      End end = copy_gap(process, h, gap);
      if (end == End::Held && ++gap.refusals >= kRefusals) end = End::HeldStill;
      MendState& mend = process.mend[h];
      switch (end) {
        case End::Copied:
          ++outcome_.mend_copies;
          mend.open.erase(gap.handle);
          break;
        case End::There: mend.open.erase(gap.handle); break;
        case End::Held:
          gap.not_before = now_ + kMendPause;
          mend.held_back.push_back(std::move(gap));
          break;
        case End::HeldStill: {
          const KeyId* there = held(h, gap.handle);
          trace([&] {
            return "p" + std::to_string(process.uid) + " leaves " + std::to_string(gap.handle) + " off " + name_of(h) +
                   ", which holds another key under it";
          });
          if (there != nullptr && kept(*there)) ++outcome_.left_off;
          mend.held_otherwise.insert(gap.handle);
          mend.open.erase(gap.handle);
          break;
        }
        case End::Again: break;
      }
      if (mend.began && mend.pending.empty() && mend.held_back.empty()) {
        mend.began = false;
        if (mend.open.empty()) process.rule.whole(info_of(h));
      }
    }
  }

  End copy_gap(Process& process, std::size_t to, const Gap& gap) {
    if (!process.sees_up[to]) return End::Again;
    std::vector<std::size_t> holders;
    for (std::size_t h : gap.holders) {
      if (!process.sees_up[h]) continue;
      if (!hsms_[h].up) {
        see(process, h, false);
        continue;
      }
      holders.push_back(h);
    }
    if (holders.size() < 2) return End::Again;
    const KeyId* one = held(holders[0], gap.handle);
    const KeyId* two = held(holders[1], gap.handle);
    if (one == nullptr || two == nullptr || !(*one == *two)) return End::Again;
    if (!hsms_[to].up) {
      see(process, to, false);
      return End::Again;
    }
    const KeyId* there = held(to, gap.handle);
    if (there != nullptr) return *there == *one ? End::There : End::Held;
    put(to, gap.handle, *one);
    trace([&] {
      return "p" + std::to_string(process.uid) + " copies " + std::to_string(gap.handle) + " to " + name_of(to) +
             ", which lacked it";
    });
    return End::Copied;
  }

  // --- Copies owed (cluster_repair.hpp)
  void owe(Process& process, std::size_t h, std::uint64_t handle, KeyId key) {
    process.owed[h].push_back(OwedKey{handle, key, 0});
  }
  // Whether the process owes `h` a copy of a key it holds nothing under the
  // handle of.
  static bool owes(const Process& process, std::size_t h) {
    return std::any_of(process.owed[h].begin(), process.owed[h].end(), [](const OwedKey& k) { return k.bars; });
  }

  bool owed_due(const Process& process) const {
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (!process.owed[h].empty() && process.sees_up[h] && now_ >= process.owed_not_before[h]) return true;
    }
    return false;
  }

  // One batch of one HSM's catch-up: each HSM has its own, side by side.
  void owed_batch(Process& process) {
    std::vector<std::size_t> due;
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (!process.owed[h].empty() && process.sees_up[h] && now_ >= process.owed_not_before[h]) due.push_back(h);
    }
    if (due.empty()) return;
    owed_batch_of(process, due[pick(due.size())]);
  }

  void owed_batch_of(Process& process, std::size_t h) {
    {
      auto& owed = process.owed[h];
      if (!hsms_[h].up) {
        see(process, h, false);
        return;
      }
      std::vector<OwedKey> again;
      for (std::size_t n = 0; n < kAtOnce && !owed.empty(); ++n) {
        OwedKey copy = owed.front();
        owed.pop_front();
        const KeyId* there = held(h, copy.handle);
        if (there == nullptr) {
          put(h, copy.handle, copy.key);
          ++outcome_.owed_copies;
        } else if (!(*there == copy.key) && ++copy.refusals < kRefusals) {
          copy.bars = false;
          again.push_back(copy);
        }
      }
      for (auto it = again.rbegin(); it != again.rend(); ++it) owed.push_front(*it);
      if (!again.empty()) process.owed_not_before[h] = now_ + kOwedBackOff;
      return;
    }
  }

  // --- Copies beside the call (key_replication.hpp)
  void send_beside(Process& process, BesideCopy copy) {
    if (!process.sees_up[copy.to] || !hsms_[copy.to].up) {
      see(process, copy.to, false);
      owe(process, copy.to, copy.handle, copy.key);
      return;
    }
    copy.lands_in = answer(process, copy.to) ? kLateCopySteps : 0;
    if (copy.lands_in == 0) {
      land(process, copy);
    } else {
      process.beside.push_back(copy);
    }
  }

  void land_beside(Process& process) {
    for (auto& copy : process.beside) --copy.lands_in;
    while (!process.beside.empty() && process.beside.front().lands_in <= 0) {
      const BesideCopy copy = process.beside.front();
      process.beside.pop_front();
      land(process, copy);
    }
  }

  void land(Process& process, const BesideCopy& copy) {
    if (!hsms_[copy.to].up) {
      see(process, copy.to, false);
      owe(process, copy.to, copy.handle, copy.key);
      return;
    }
    const KeyId* there = held(copy.to, copy.handle);
    if (there == nullptr) {
      put(copy.to, copy.handle, copy.key);
      ++outcome_.beside_copies;
      return;
    }
    if (*there == copy.key) return;
    ++outcome_.beside_clashes;
    trace([&] {
      return "p" + std::to_string(process.uid) + " copy beside of " + std::to_string(copy.handle) +
             " meets another on " + name_of(copy.to);
    });
    note_clash(process, copy.origin, copy.handle, {copy.to});
    owe(process, copy.to, copy.handle, copy.key);
  }

  void note_clash(Process& process, std::size_t origin, std::uint64_t handle, const std::vector<std::size_t>& others) {
    const auto judged =
        process.rule.clash(info_of(origin), !late(process, origin), handle, candidates(process, others));
    if (judged.lacks) ++outcome_.lacks;
    if (judged.rejoin) {
      ++outcome_.rejoins;
      process.pace.forget(*judged.rejoin);
    }
    trace([&] {
      return "p" + std::to_string(process.uid) + " clash judged: " + (judged.lacks ? "origin lacks keys" : "a tie") +
             (judged.rejoin ? ", rejoins " + judged.rejoin->address() + ":" + std::to_string(judged.rejoin->port())
                            : "");
    });
    want_listing(process, false);
  }

  // --- Keys left on an HSM that went under the call
  bool left_due(const Process& process) const {
    return std::any_of(process.left.begin(), process.left.end(),
                       [&](const LeftKey& left) { return process.sees_up[left.hsm]; });
  }

  void left_step(Process& process) {
    for (auto it = process.left.begin(); it != process.left.end(); ++it) {
      if (!process.sees_up[it->hsm]) continue;
      if (!hsms_[it->hsm].up) {
        see(process, it->hsm, false);
        return;
      }
      hsms_[it->hsm].held.erase(it->handle, it->key);
      process.left.erase(it);
      return;
    }
  }

  // --- A call
  void call_step(Process& process) {
    Call& call = process.call;
    if (call.phase == Phase::Idle) {
      call = Call{};
      call.phase = Phase::Choose;
      call.attempt = 1;
    }
    if (counted_up() < 2) call.few_up = true;
    switch (call.phase) {
      case Phase::Choose: choose_and_make(process); break;
      case Phase::Copy: copy_once(process); break;
      case Phase::Settle: settle(process); break;
      default: break;
    }
  }

  void choose_and_make(Process& process) {
    Call& call = process.call;
    const auto seen = usable(process);
    if (seen.size() < 2) {
      // The creation waits for connects, and then fails the two-HSM rule.
      end_call(process, false, "it saw fewer than two HSMs");
      return;
    }
    if (!call.listed && view_of(process) != process.listed_view) {
      call.wanted_listing = process.listings_begun + 1;
      call.waited = 0;
      call.phase = Phase::AwaitListing;
      want_listing(process, true);
      return;
    }
    call.listed = false;
    const auto offered = candidates(process, seen);
    const auto chosen = process.rule.choose(offered);
    if (!chosen) {
      end_call(process, false, "the rule chose none");
      return;
    }
    const std::size_t origin = seen[*chosen];
    note_move(process);
    judge_order(process, offered, origin);
    if (!hsms_[origin].up) {
      // Sent to an HSM that went: the link's loss fails the call.
      see(process, origin, false);
      call.cut = true;
      end_call(process, false, "sent to an HSM that went");
      return;
    }
    call.origin = origin;
    call.serial = process.serial_next++;
    const bool maker_blind = blind(process);
    if (maker_blind) call.blind = true;
    for (int half = 0; half < 2; ++half) {
      const KeyId key{process.uid, call.serial, half};
      flags(key).blind = maker_blind;
      call.handles[static_cast<std::size_t>(half)] = hsms_[origin].number(key);
    }
    trace([&] {
      return "p" + std::to_string(process.uid) + " attempt " + std::to_string(call.attempt) + " makes " +
             std::to_string(call.handles[0]) + " on " + name_of(origin);
    });
    answer(process, origin);
    answer(process, origin);
    call.copy_to.clear();
    call.late.clear();
    call.other_keys.clear();
    call.took[0].clear();
    call.took[1].clear();
    call.refused[0].clear();
    call.refused[1].clear();
    call.reachable = seen.size();
    for (std::size_t h : seen) {
      if (h == origin) continue;
      if (!late(process, h)) {
        call.copy_to.push_back(h);
        continue;
      }
      // Its copy there comes last, beside the call once the pair is kept.
      call.late.push_back(h);
      for (int half = 0; half < 2; ++half) flags(KeyId{process.uid, call.serial, half}).beside_open[h] = true;
    }
    call.phase = Phase::Copy;
    while (call.phase == Phase::Copy && chance(kCopiesAtOnce)) copy_once(process);
  }

  std::size_t holders(const Call& call) const { return 1 + std::min(call.took[0].size(), call.took[1].size()); }

  void copy_once(Process& process) {
    Call& call = process.call;
    if (call.copy_to.empty()) {
      // The late HSMs wait for the call only when the key needs them.
      if (!call.late.empty() && holders(call) < 2) std::swap(call.copy_to, call.late);
      if (call.copy_to.empty()) {
        call.phase = Phase::Settle;
        return;
      }
    }
    const std::size_t to = call.copy_to.back();
    call.copy_to.pop_back();
    if (!hsms_[to].up) {
      see(process, to, false);
      call.cut = true;
    } else {
      answer(process, to);
      answer(process, to);
      bool other = false;
      for (std::size_t half = 0; half < 2; ++half) {
        const KeyId key{process.uid, call.serial, static_cast<int>(half)};
        const KeyId* there = held(to, call.handles[half]);
        if (there != nullptr && !(*there == key)) {
          other = true;
          call.refused[half].push_back(to);
          continue;
        }
        if (there == nullptr) put(to, call.handles[half], key);
        call.took[half].push_back(to);
      }
      trace([&] {
        return "p" + std::to_string(process.uid) + " copies " + std::to_string(call.handles[0]) + " to " + name_of(to) +
               (other ? ": another key there" : "");
      });
    }
    if (call.copy_to.empty() && (call.late.empty() || holders(call) >= 2)) call.phase = Phase::Settle;
  }

  // Removes the pair from where the call put it; false when an HSM that holds
  // it went meanwhile (it is left there, to be removed once back).
  bool remove_pair(Process& process) {
    Call& call = process.call;
    bool removed = true;
    for (std::size_t half = 0; half < 2; ++half) {
      const KeyId key{process.uid, call.serial, static_cast<int>(half)};
      std::vector<std::size_t> where = call.took[half];
      where.push_back(call.origin);
      for (std::size_t h : where) {
        if (hsms_[h].up) {
          hsms_[h].held.erase(call.handles[half], key);
        } else {
          process.left.push_back(LeftKey{h, call.handles[half], key});
          removed = false;
        }
      }
    }
    trace([&] { return "p" + std::to_string(process.uid) + " removes " + std::to_string(call.handles[0]); });
    return removed;
  }

  // An HSM that refused a copy is asked, once the copies are done, what it
  // holds under the handle: the key after all makes it a holder, nothing
  // (the other key was removed meanwhile) gets it the copy again, another key
  // is a clash; one that cannot be asked is neither.
  void settle_refused(Process& process) {
    Call& call = process.call;
    call.other_keys.clear();
    for (std::size_t half = 0; half < 2; ++half) {
      const KeyId key{process.uid, call.serial, static_cast<int>(half)};
      for (std::size_t h : call.refused[half]) {
        if (!hsms_[h].up) continue;
        const KeyId* there = held(h, call.handles[half]);
        if (there == nullptr) put(h, call.handles[half], key);
        if (there == nullptr || *there == key) {
          call.took[half].push_back(h);
        } else if (std::count(call.other_keys.begin(), call.other_keys.end(), h) == 0) {
          call.other_keys.push_back(h);
        }
      }
      call.refused[half].clear();
    }
  }

  void settle(Process& process) {
    Call& call = process.call;
    if (!hsms_[call.origin].up) {
      // Its HSM went with the key.
      remove_pair(process);
      call.cut = true;
      end_call(process, false, "its HSM went");
      return;
    }
    settle_refused(process);
    if (!call.other_keys.empty()) {
      for (std::size_t h : call.other_keys) {
        for (std::size_t half = 0; half < 2; ++half) {
          const KeyId* there = held(h, call.handles[half]);
          if (there == nullptr || there->maker == process.uid) continue;
          if (blind_key(*there)) call.blind = true;
          const auto* other = flags_if(*there);
          if (other != nullptr && other->beside_open[call.origin]) {
            if (alive_[static_cast<std::size_t>(there->maker)]) call.beside_way = true;
          }
        }
      }
      std::string on;
      for (std::size_t h : call.other_keys) on += " " + name_of(h);
      trace([&] {
        return "p" + std::to_string(process.uid) + " clash of " + std::to_string(call.handles[0]) + " with keys on" +
               on;
      });
      note_clash(process, call.origin, call.handles[0], call.other_keys);
      const bool removed = remove_pair(process);
      if (!removed) call.cut = true;
      if (removed && call.attempt < kAttempts) {
        ++outcome_.remakes;
        ++call.attempt;
        call.phase = Phase::Choose;
        return;
      }
      end_call(process, false, "its pair met another key under its handle in every attempt", true);
      return;
    }
    if (holders(call) < 2 && call.reachable >= 2) {
      remove_pair(process);
      end_call(process, false, "its pair reached fewer than two HSMs");
      return;
    }
    process.rule.made(info_of(call.origin), call.handles[0]);
    std::vector<BesideCopy> beside;
    for (std::size_t half = 0; half < 2; ++half) {
      const KeyId key{process.uid, call.serial, static_cast<int>(half)};
      keep(call.handles[half], key);
      for (std::size_t h = 0; h < kHsms; ++h) {
        if (h == call.origin || std::count(call.took[half].begin(), call.took[half].end(), h) > 0) continue;
        if (std::count(call.late.begin(), call.late.end(), h) > 0) {
          beside.push_back(BesideCopy{call.handles[half], key, call.origin, h, 0});
        } else {
          owe(process, h, call.handles[half], key);
        }
      }
    }
    // The key caches of the holders are told, and the copies beside start.
    answer(process, call.origin);
    for (std::size_t h : call.took[0]) answer(process, h);
    for (const auto& copy : beside) send_beside(process, copy);
    trace([&] { return "p" + std::to_string(process.uid) + " keeps " + std::to_string(call.handles[0]); });
    end_call(process, true, "");
  }

  void end_call(Process& process, bool made, const std::string& why, bool on_clash = false) {
    Call& call = process.call;
    call.phase = Phase::Idle;
    ++outcome_.calls;
    ++process.calls;
    if (made) {
      ++outcome_.made;
    } else if (call.cut || call.blind || call.few_up || call.beside_way) {
      ++outcome_.excused;
    } else {
      ++outcome_.failures;
      fault(on_clash ? Fault::FailedOnClash : Fault::Failed,
            "p" + std::to_string(process.uid) + ": a call failed with two HSMs up: " + why);
    }
    if (process.calls_left > 0 && --process.calls_left == 0) {
      // It ends, and what it held with it; a fresh one takes its place.
      ++outcome_.short_lived_ended;
      trace([&] { return "p" + std::to_string(process.uid) + " ends"; });
      // The keys it could not remove yet were named for an operator to
      // remove.
      for (const auto& left : process.left) abandoned_.push_back(left);
      alive_[static_cast<std::size_t>(process.uid)] = false;
      for (auto& slot : processes_) {
        if (slot.get() == &process) {
          slot = fresh(true);
          break;
        }
      }
    }
  }

  // --- Judgements along the way
  void note_move(Process& process) {
    const auto now = process.rule.current();
    if (!now) return;
    if (process.current && !(*now == *process.current)) {
      trace([&] {
        return "p" + std::to_string(process.uid) + " now makes keys on " + now->address() + ":" +
               std::to_string(now->port());
      });
    }
    process.current = now;
  }

  void judge_order(const Process& process, const std::vector<CreationCandidate>& offered, std::size_t origin) {
    if (now_ < kQuietFrom + 2 * kViewLag || troubled() || origin == 0 || offered.size() != kHsms) return;
    if (process.listing_running || process.listing_wanted) return;
    const bool alike = std::all_of(offered.begin(), offered.end(),
                                   [](const CreationCandidate& c) { return c.prompt && !c.owed && !c.lacking; });
    if (!alike) return;
    fault(Fault::Order, "p" + std::to_string(process.uid) + " made its keys on " + name_of(origin) +
                            ", though nothing told the HSMs apart: the first of the order is " + name_of(0));
  }

  // Every kept key on every HSM, but where an HSM holds under its handle a
  // key a process that ended left there for an operator to remove (named at
  // ERROR: no copy goes over another key).
  void judge_end() {
    const int quiet_bound = kRemakesAVerdict * outcome_.own_late_verdicts + kQuietRemakes;
    if (!faults_ && outcome_.remakes > quiet_bound) {
      fault(Fault::Remade, std::to_string(outcome_.remakes) +
                               " pairs made again with no fault of the cluster's, more than " +
                               std::to_string(quiet_bound) + " for " + std::to_string(outcome_.own_late_verdicts) +
                               " HSMs found late by one process alone");
      if (stop_on_fault_) return;
    }
    for (std::size_t h = 0; h < kHsms; ++h) {
      for (std::uint64_t handle : missing_[h]) {
        const KeyId* there = held(h, handle);
        const auto left = [&](const LeftKey& one) { return one.hsm == h && one.handle == handle && one.key == *there; };
        if (there != nullptr && std::any_of(abandoned_.begin(), abandoned_.end(), left)) {
          ++outcome_.left_for_operator;
          continue;
        }
        if (there != nullptr && !kept(*there)) {
          fault(Fault::Orphan, name_of(h) + " holds under " + std::to_string(handle) + " a key of p" +
                                   std::to_string(there->maker) +
                                   " that was removed from the other HSMs, in place of the key kept under it");
        } else {
          fault(Fault::Lacking, name_of(h) + " lacks kept key " + std::to_string(handle) + " at the end");
        }
        if (stop_on_fault_) return;
      }
    }
  }

  // Only a schedule run again to show its fault says what it does.
  template <class Line>
  void trace(Line line) {
    if (!tracing_) return;
    trace_.push_back("t" + std::to_string(now_) + " " + line());
    if (trace_.size() > 300) trace_.pop_front();
  }

  void fault(Fault kind, const std::string& what) {
    ++outcome_.faults[static_cast<std::size_t>(kind)];
    if (!outcome_.fault.empty()) return;
    std::ostringstream text;
    text << what << " (step " << now_ << "; HSMs:";
    for (std::size_t h = 0; h < kHsms; ++h) {
      text << " " << name_of(h) << (hsms_[h].up ? " up" : " down") << (hsms_[h].slow ? " slow" : "")
           << (hsms_[h].counted ? "" : " not-counted") << " lacking " << missing_[h].size();
    }
    text << ")";
    for (const auto& process : processes_) {
      text << "\n  p" << process->uid << (process->short_lived ? " short-lived" : "") << ": sees";
      for (std::size_t h = 0; h < kHsms; ++h) {
        text << " " << name_of(h) << (process->sees_up[h] ? "" : " down") << (late(*process, h) ? " late" : "")
             << (process->owed[h].empty() ? "" : " owed") << (process->mend[h].open.empty() ? "" : " lacking");
      }
      if (process->current)
        text << "; makes keys on " << process->current->address() << ":" << process->current->port();
    }
    for (const auto& line : trace_) text << "\n  " << line;
    outcome_.fault = text.str();
  }

  std::mt19937 random_;
  bool faults_;
  bool tracing_;
  bool stop_on_fault_;
  bool noise_ = true;
  std::array<ModelHsm, kHsms> hsms_;
  std::array<std::set<std::uint64_t>, kHsms> missing_;
  std::vector<std::unique_ptr<Process>> processes_;
  std::vector<LeftKey> abandoned_;
  std::vector<bool> alive_;
  int next_uid_ = 0;
  std::vector<std::vector<KeyFlags>> flags_;
  std::uint64_t now_ = 0;
  std::uint64_t last_change_ = 0;
  Outcome outcome_;
  std::deque<std::string> trace_;
};

constexpr std::uint32_t kSchedulesAShard = 60;

using ModelCase = std::tuple<Shape, std::uint32_t>;
class CreationRuleModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(CreationRuleModel, KeysAreMadeOnOneHsmAndReachEveryHsm) {
  const auto [shape, shard] = GetParam();
  Outcome total;
  int quiet_most = 0;
  for (std::uint32_t schedule = 0; schedule < kSchedulesAShard; ++schedule) {
    const std::uint32_t seed = (shard * kSchedulesAShard + schedule) * 7919 + (shape == Shape::Faults ? 1 : 0);
    const Outcome outcome = Model(seed, shape).run();
    if (!outcome.fault.empty()) {
      // Run again, saying what it does.
      std::string fault = Model(seed, shape, true).run().fault;
      if (fault.empty()) fault = outcome.fault;
      ADD_FAILURE() << "seed " << seed << ": " << fault;
      return;
    }
    quiet_most = std::max(quiet_most, outcome.remakes);
    total.calls += outcome.calls;
    total.made += outcome.made;
    total.excused += outcome.excused;
    total.remakes += outcome.remakes;
    total.beside_clashes += outcome.beside_clashes;
    total.lacks += outcome.lacks;
    total.rejoins += outcome.rejoins;
    total.listings += outcome.listings;
    total.listing_timeouts += outcome.listing_timeouts;
    total.mend_copies += outcome.mend_copies;
    total.owed_copies += outcome.owed_copies;
    total.beside_copies += outcome.beside_copies;
    total.own_late_verdicts += outcome.own_late_verdicts;
    total.short_lived_ended += outcome.short_lived_ended;
    total.left_off += outcome.left_off;
  }
  // The schedules did what they are for.
  EXPECT_GT(total.made, 0);
  EXPECT_GT(total.own_late_verdicts, 0);
  EXPECT_GT(total.beside_copies, 0);
  EXPECT_GT(total.rejoins, 0);
  EXPECT_GT(total.short_lived_ended, 0);
  EXPECT_GT(total.listings, 0);
  if (shape == Shape::Faults) {
    EXPECT_GT(total.excused, 0);
    EXPECT_GT(total.mend_copies, 0);
    EXPECT_GT(total.owed_copies, 0);
    EXPECT_GT(total.lacks, 0);
    EXPECT_GT(total.listing_timeouts, 0);
  }
  std::cout << "[creation rule model] " << kSchedulesAShard << " schedules, " << total.calls << " calls, " << total.made
            << " made, " << total.excused << " failures excused, " << total.remakes << " pairs made again (at most "
            << quiet_most << " in a schedule), " << total.beside_clashes << " clashes beside the call, " << total.lacks
            << " origins found lacking, " << total.rejoins << " rejoins, " << total.own_late_verdicts
            << " HSMs found late by one process alone, " << total.listings << " listings (" << total.listing_timeouts
            << " not waited for), " << total.mend_copies << " keys copied where missing, " << total.owed_copies
            << " owed copies, " << total.beside_copies << " copies beside, " << total.short_lived_ended
            << " short-lived processes ended, " << total.left_off << " kept keys left off an HSM\n";
}

INSTANTIATE_TEST_SUITE_P(Schedules, CreationRuleModel,
                         ::testing::Combine(::testing::Values(Shape::Quiet, Shape::Faults),
                                            ::testing::Range(std::uint32_t{0}, std::uint32_t{6})),
                         [](const ::testing::TestParamInfo<ModelCase>& param_info) {
                           return std::string(std::get<0>(param_info.param) == Shape::Quiet ? "Quiet_" : "Faults_") +
                                  std::to_string(std::get<1>(param_info.param));
                         });

}  // namespace
}  // namespace quillon::provider
