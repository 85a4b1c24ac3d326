// The creation rule (`CreatingHsm`: which HSM makes a key, what a clash tells
// it) run against a model of the cluster and of what the product does around
// the rule, over many random schedules.
//
// The cluster: three HSMs numbering as the simulator does (each from its own
// counter, skipping the numbers it holds), in the creation order 127.0.0.9,
// 127.0.0.10:2223, 127.0.0.10:2224 (numbers, not text; the port breaks the
// tie). A step of a schedule is about 50 ms of the cluster's. Four shapes:
// - quiet: every HSM up and prompt, only each process's own late answers;
// - faults: HSMs going away one at a time and coming back, or turning slow
//   one at a time (every reply 300 ms late, keep-alives too, or every third),
//   half the changes befalling the first of the order, where keys are made;
// - busy: the first of the order makes every process's keys and answers its
//   short requests late, as they queue behind its key generations, while its
//   network answers the keep-alives promptly;
// - flapping: one HSM (the first of the order half the time) down 2 s, up
//   2 s, over and over.
//
// Each process has its own `CreatingHsm` and its own `CreationPace` (the
// product's), fed with the answers its own requests get: besides the real
// slowness every process meets, each process meets late answers of its own,
// now one alone, now a spell of a few from one HSM, which no other process
// sees. It sends keep-alives to each HSM every 3 s and keeps the last four
// round trips, as `KeepAliveTimes` does; a starved moment of its host now and
// then delays a whole round, to every HSM alike. Creation finds an HSM late
// only as `creation_candidates` does: `late_for_creation`, its short answers
// late and its keep-alives late lately against the quickest other HSM's (the
// model's `read_keep_alives` reads its own rounds as the product's reads the
// connection's). Its view of which HSMs are up lags the truth by a few steps
// of its own (a request on a link that went shows it at once); an HSM that
// went took the process's link with it, and the process connects anew once it
// sees it back (its pool lists it last). A process makes key pairs one call
// after another, four attempts a call (a pair that met another key under its
// handle is removed where it was and made again; the product's fifth follows
// the attempt it makes for the call alone where the other keys are after
// three clashes in a row, a road the model leaves out, so the rule must
// converge within four), with the product's roads:
// - a creating request takes a moment on its HSM: the HSM numbers the pair at
//   once and answers a step or so later. A request whose link is lost before
//   its answer (or whose pair's masked copy, or copies, its link's loss cut
//   off before the pair reached two HSMs) leaves the pair on that HSM under
//   numbers no process knows; the call makes its pair again at once on the
//   HSM the choice gives with that one left out (key_generation.cpp,
//   dispatch_retry.hpp). The private key carries its call's marker (call and
//   attempt, every request counting) in its Id; the public key carries none
//   (`marks_private_key`). The calling process searches the HSM by the marker
//   once it sees it back and removes what it finds (left_keys.cpp), while it
//   lives;
// - the keys on the HSMs are listed before a process's first creation, before
//   a creation whose view of the usable HSMs changed since its last listing
//   (which the creation waits for a few steps at most) and after a clash (no
//   sooner than a pause after the last one). A listing is no snapshot: each
//   HSM's pages are read at their own moment of the listing, so a key whose
//   copies are on their way shows as a gap; an HSM shown lacking keys is
//   listed again at the end and only what both listings miss is its to get.
//   A creation's listing stops at the first pages when every HSM counts as
//   many keys, past a page (cluster_repair.cpp `list_usable`);
// - one repair book per HSM (cluster_repair.cpp): the copies a process owes
//   (its keys made while the HSM could not take them) and the keys a listing
//   found missing, each key once; copied a few at a time round the HSMs the
//   process sees, its own first; a copy that meets another key there is tried
//   again after the pause, doubled, three times in all, and then left (the
//   HSM numbers past it), unless what is there carries the marker of an
//   earlier attempt of a call the cluster holds a later attempt of: then it
//   is removed and the copy goes in (`is_left_by_a_cut_off`). A copy that got
//   no answer is tried again after a back-off, never given up. An HSM bars
//   this process's creation while a copy it is to get is one it holds nothing
//   under the handle of: `owed` for the process's own keys, `lacking` for the
//   listed ones; `whole()` is told when its copies are done or a listing
//   finds it lacking nothing;
// - a copy to an HSM the process finds late by its short answers goes on
//   beside the call once the key is on two HSMs without it; one that meets
//   another key there is told as a clash, and the copy is owed;
// - a clash's `rejoin` makes the process forget that HSM's pace, its `follow`
//   confirms the origin late (key_creation.cpp `judge_clash`);
// - a key left on an HSM that went under the call (a removal that could not
//   reach it) is removed once the process sees it back.
// Some processes are short-lived: they make one key pair, or a few, and end,
// everything they held in memory (their book, copies beside, listings, the
// keys they were to remove) ending with them; a fresh one takes their place.
// So an HSM can come back lacking keys that nobody owes it, or holding what a
// cut-off request made that nobody searches for.
//
// What must hold (the judgements, and why each bound is what the rule can
// promise):
// - Whenever two HSMs are up (an HSM back from an outage counts once it holds
//   every key kept), every call makes its key pair within its attempts. Not
//   judged: a call that met a key made by a process that could not see an
//   HSM that was up, or made while it could not: an HSM back that one process
//   sees and another does not yet is where the first makes keys and the
//   second does not copy them, and no rule of choosing can tell the first,
//   until the second's view catches up within its lag, that the numbers it
//   gives are taken. A failed call that is not excused is a fault; so is one
//   that failed on a clash.
// - A going costs at most the calls under way when it befell (each outage's
//   first going; for a flapping HSM, its first going alone): a call whose
//   creating request, masked copy or copies the going cut off makes its pair
//   again on another HSM, so later goings cost no call.
// - With no fault at all (only each process's own late answers), at most
//   `kRemakesAVerdict` pairs are made again for each time a process alone
//   found an HSM late for creation, and `kQuietRemakes` besides, in a
//   schedule of 2 to 8 processes, short-lived ones among them. A process that
//   strays for its own pace makes its keys beside the others' until its next
//   clash brings it back: its keys and theirs meet a time or two.
// - With a busy HSM and no fault, no process moves its creating off it (its
//   keep-alives tell every process it answers promptly itself), and at most
//   `kQuietRemakes` pairs are made again.
// - Once the cluster is calm and no process sees answers late, a process to
//   which nothing tells the HSMs apart (all up, prompt, owed nothing, none
//   lacking, no listing to come) makes its keys on the first of the order.
// - No two kept keys share a handle; and at the end, with every HSM up, a
//   fresh process started (as every new process, it lists) and every copy
//   done, every kept key is on every HSM, but where the HSM holds under its
//   handle what the rule cannot tell from a live key: a key a process that
//   ended left there (named for an operator), the public key of a pair a
//   cut-off request made (it carries no marker), or the private key of one
//   whose call the cluster holds no later attempt of, or whose caller ended.
//   A marked key of a cut-off attempt left under a kept key's handle while
//   its caller lives and the cluster holds its call's later attempt is a
//   fault: the rule can tell it.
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
#include <limits>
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
  ClashJudgement clash(const link::HsmInfo& origin, bool origin_prompt, bool, std::uint64_t handle,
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
  // Whether the origin's own answers were late lately is the caller's to
  // know, as key_creation.cpp `judge_clash` tells it.
  ClashJudgement clash(const link::HsmInfo& origin, bool origin_shows_lateness, bool origin_answers_late,
                       std::uint64_t handle, std::span<const CreationCandidate> others) {
    return rule_.clash(origin, handle, others, origin_shows_lateness, origin_answers_late);
  }
  void made(const link::HsmInfo& origin, std::uint64_t handle) { rule_.made(origin, handle); }
  void whole(const link::HsmInfo& hsm) { rule_.whole(hsm); }
  std::optional<link::HsmInfo> current() const { return rule_.current(); }

 private:
  CreatingHsm rule_;
};
#endif

using Nanos = std::chrono::nanoseconds;

constexpr std::size_t kHsms = 3;
constexpr int kAttempts = 4;
constexpr std::uint64_t kFirstHandle = 0x100;
// The product's: copies made side by side, and refusals before a copy is
// left (`kRepairAtOnce`, `kRepairRefusals`); how many later attempts of a
// call a key left by a cut-off is compared with (`kLaterAttemptsLooked`).
constexpr std::size_t kAtOnce = 4;
// The copier's batches in a step of the schedule (a batch takes a few round
// trips, 25 ms or so), run at each step of its process for the time since
// its last.
constexpr std::uint64_t kBatchesAStep = 2;
constexpr std::uint64_t kBatchesMost = 64;
constexpr int kRefusals = 3;
constexpr int kLaterAttemptsLooked = 8;

// Times in steps of the schedule (any process's, or the cluster's), each
// about 50 ms. A process's view of an HSM going or coming lags by up to
// `kViewLag`; the cluster changes no sooner than `kChangeSpacing` after its
// last change, and an HSM stays away for `kViewLag` at least, so that every
// process sees it go.
constexpr std::uint64_t kViewLag = 40;
constexpr std::uint64_t kChangeSpacing = 4 * kViewLag;
constexpr double kChangeChance = 0.01;
// A flapping HSM: down 2 s, up 2 s.
constexpr std::uint64_t kFlapDown = kViewLag;
constexpr std::uint64_t kFlapUp = 40;
// The pause between a process's listings and before a refused copy is tried
// again (`KeySettings::mend_pause`, doubled with each refusal), and the
// back-off of a copy that got no answer (`owed_copy_back_off`, doubled up to
// 32 times): a few of a process's calls.
constexpr std::uint64_t kMendPause = 60;
constexpr std::uint64_t kUnansweredBackOff = 40;
// In a process's own steps: how long a creation waits for the listing it
// asked for (`KeySettings::listing_wait`); a listing mostly takes one to
// three, a long one (many keys, a loaded HSM) up to twelve.
constexpr int kListingWait = 4;
constexpr double kLongListing = 0.15;
// The keys a listing's page holds (1100 in the product, for tens of
// thousands of keys; a schedule makes a few thousand): a creation's listing
// stops at the first pages only past one.
constexpr std::size_t kPage = 128;
// How often a creating request's answer comes at a later step of its process
// (the HSM has numbered the pair already), and how often the copies within a
// call land before any other process takes a step.
constexpr double kAnswerLater = 0.3;
constexpr double kCopiesAtOnce = 0.95;
// How many of its process's steps a copy beside the call takes when its HSM
// answers it late (a prompt one lands at once).
constexpr int kLateCopySteps = 4;

// Pace: a prompt answer and a late one, as `CreationPace` weighs them.
constexpr std::chrono::milliseconds kPromptAnswer{10};
constexpr std::chrono::milliseconds kLateAnswer{300};
// A busy HSM answers nearly every short request late.
constexpr double kBusyLate = 0.9;
// A process's own late answers: one alone now and then, and now and then a
// spell of a few from one HSM (its link to it congested a moment).
constexpr double kLoneLate = 0.03;
constexpr double kSpellStart = 0.0015;
constexpr int kSpellLeast = 3;
constexpr int kSpellMost = 6;
// Keep-alives: the period (3 s), the round trips kept (`KeepAliveTimes::
// kKept`), a prompt one, and how often a starved moment of the host delays
// one (each HSM's keep-alives keep their own time), and by how much.
constexpr std::uint64_t kKeepAlivePeriod = 60;
constexpr std::size_t kKeepAlivesKept = 4;
constexpr std::chrono::milliseconds kPromptKeepAlive{2};
constexpr double kStarvedKeepAlive = 0.003;
constexpr std::chrono::milliseconds kStarved{150};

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
  int serial = -1;  // the pair's, of its maker
  int half = -1;    // 0: the private key; 1: the public key
  int call = -1;    // the maker's call that made it
  int attempt = 0;  // the request of the call that made it, from 1
  friend bool operator==(const KeyId&, const KeyId&) = default;
  // Only the private key carries its call's marker in its Id.
  bool marked() const { return half == 0; }
  bool same_call(const KeyId& other) const { return maker == other.maker && call == other.call; }
};

// The keys one HSM holds, by handle (handles are dense from the first).
class Store {
 public:
  const KeyId* find(std::uint64_t handle) const {
    const std::size_t at = handle - kFirstHandle;
    return at < slots_.size() && slots_[at].maker >= 0 ? &slots_[at] : nullptr;
  }
  // Only where it holds nothing.
  void put(std::uint64_t handle, KeyId key) {
    const std::size_t at = handle - kFirstHandle;
    if (at >= slots_.size()) slots_.resize(at + 64);
    if (slots_[at].maker < 0) ++count_;
    slots_[at] = key;
  }
  // Only the key itself.
  bool erase(std::uint64_t handle, KeyId key) {
    const std::size_t at = handle - kFirstHandle;
    if (at >= slots_.size() || !(slots_[at] == key)) return false;
    slots_[at] = KeyId{};
    --count_;
    return true;
  }
  std::uint64_t end() const { return kFirstHandle + slots_.size(); }
  std::size_t count() const { return count_; }
  // What its pages list: whether it holds a key under each handle.
  std::vector<bool> pages() const {
    std::vector<bool> out(slots_.size());
    for (std::size_t at = 0; at < slots_.size(); ++at) out[at] = slots_[at].maker >= 0;
    return out;
  }
  // The handles of the keys whose marker `pick` takes (a search by `Id`).
  template <class Pick>
  std::vector<std::uint64_t> marked_with(Pick pick) const {
    std::vector<std::uint64_t> out;
    for (std::size_t at = 0; at < slots_.size(); ++at) {
      if (slots_[at].maker >= 0 && slots_[at].marked() && pick(slots_[at])) out.push_back(kFirstHandle + at);
    }
    return out;
  }

 private:
  std::vector<KeyId> slots_;
  std::size_t count_ = 0;
};

enum class Slowness { None, Every, EveryThird };

struct ModelHsm {
  bool up = true;
  Slowness slow = Slowness::None;
  bool busy = false;
  // Counted among the HSMs up: not while away, and once back, from when it
  // holds every key kept.
  bool counted = true;
  std::uint64_t went_at = 0;
  // How often it went: a link made before its last going is lost.
  std::uint64_t goings = 0;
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

// One key an HSM is to get (cluster_repair.hpp `RepairGap`).
struct RepairGap {
  std::uint64_t handle = 0;
  // This process made it (`key` is its own); else a listing found it on
  // `holders`.
  bool owed = false;
  KeyId key;
  std::vector<std::size_t> holders;
  int refusals = 0;
  int unanswered = 0;
  // The HSM holds nothing under the handle, as far as the process knows: it
  // numbers into the key.
  bool bars = true;
  std::uint64_t not_before = 0;
};

// What one process's repair knows of one HSM (`ClusterRepair::Hsm`).
struct RepairBook {
  struct Mark {
    bool owed = false;
    bool bars = true;
  };
  std::deque<RepairGap> pending;
  std::vector<RepairGap> held_back;
  std::map<std::uint64_t, Mark> marks;
  std::set<std::uint64_t> held_otherwise;
  bool began = false;

  bool empty() const { return pending.empty() && held_back.empty(); }
};

// Per HSM: 0 when not usable, else the serial of the process's link to it.
using View = std::array<std::uint64_t, kHsms>;

// A listing under way: each HSM's pages read at their own step of it.
struct ListingRun {
  bool running = false;
  bool urgent = false;
  int step = 0;
  int steps = 0;
  View view{};
  std::array<int, kHsms> read_at{};
  std::array<std::optional<std::vector<bool>>, kHsms> pages;
  // Its first pages counted alike on every HSM, past a page: it stops there.
  bool alike = false;
};

struct BesideCopy {
  std::uint64_t handle = 0;
  KeyId key;
  std::size_t origin = 0;
  std::size_t to = 0;
  int lands_in = 0;  // steps of its process
};

// What the process removes from an HSM once it sees it back: a key by its
// handle (a removal its going cut off), or whatever carries a cut-off
// attempt's marker (`marker` set; a search by `Id`).
struct LeftKey {
  std::size_t hsm = 0;
  std::uint64_t handle = 0;
  KeyId key;
  bool by_marker = false;
};

enum class Phase { Idle, Choose, AwaitListing, Generate, Copy, Settle };

struct Call {
  Phase phase = Phase::Idle;
  int id = -1;
  // Its attempts that met another key (`kAttempts`), and its requests built,
  // each an attempt of its marker.
  int attempt = 0;
  int requests = 0;
  // The HSMs a creating request of the call was cut off on.
  std::vector<std::size_t> left_out;
  bool listed = false;  // this attempt waited for its listing
  std::uint64_t wanted_listing = 0;
  int waited = 0;
  std::size_t origin = 0;
  // The origin's goings when the request was sent: its link's loss since
  // cut the pair off.
  std::uint64_t origin_goings = 0;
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
  // What it is yet to see of each HSM: (when, up), in order.
  std::array<std::deque<std::pair<std::uint64_t, bool>>, kHsms> to_see;
  std::array<std::uint64_t, kHsms> serial{};
  // The HSM's goings when the process's link to it was made.
  std::array<std::uint64_t, kHsms> link_goings{};
  std::vector<std::size_t> order;
  std::array<int, kHsms> spell{};
  std::array<int, kHsms> replies{};
  std::array<std::vector<Nanos>, kHsms> keep_alives;
  std::uint64_t next_keep_alive = 0;
  std::uint64_t last_step = 0;
  // Whether creation found each HSM late at its last choice.
  std::array<bool, kHsms> found_late{};

  bool listing_wanted = false;
  bool listing_urgent = false;
  bool listing_again = false;
  ListingRun listing;
  View listed_view{};
  std::uint64_t last_listing_end = 0;
  std::uint64_t listings_begun = 0;
  std::uint64_t listings_ended = 0;
  std::array<RepairBook, kHsms> repair;

  std::deque<BesideCopy> beside;
  std::vector<LeftKey> left;

  Call call;
  int calls = 0;
  int serial_next = 0;
  std::optional<link::HsmInfo> current;
};

// What a schedule found wrong.
enum class Fault {
  FailedOnClash,
  Failed,
  Costly,
  Remade,
  Moved,
  Order,
  SharedHandle,
  Orphan,
  LeftByCutOff,
  Lacking,
  kCount
};
constexpr const char* kFaultNames[] = {
    "failed on a clash", "failed", "cost more than its goings", "remade too many",   "moved", "off the order",
    "shared a handle",   "orphan", "left by a cut-off",         "lacking at the end"};

struct Outcome {
  std::array<int, static_cast<std::size_t>(Fault::kCount)> faults{};
  int calls = 0;
  int made = 0;
  int failures = 0;
  int excused = 0;
  int remakes = 0;
  int moves = 0;
  int beside_clashes = 0;
  int lacks = 0;
  int rejoins = 0;
  int follows = 0;
  int listings = 0;
  int listing_timeouts = 0;
  int listings_alike = 0;
  int gaps_second_look_cleared = 0;
  int repair_copies = 0;
  int owed_copies = 0;
  int beside_copies = 0;
  int own_late_verdicts = 0;
  int unconfirmed_late = 0;
  int busy_late_answers = 0;
  int short_lived_ended = 0;
  int left_off = 0;
  int left_for_operator = 0;
  int cut_offs = 0;
  int cut_offs_made = 0;
  int removed_by_caller = 0;
  int removed_by_repair = 0;
  int left_untold = 0;
  int left_unmarked = 0;
  int cut_failures = 0;
  int going_cost = 0;
  std::string fault;
};

// What a shard of schedules exercises.
enum class Shape { Quiet, Faults, Busy, Flapping };

const char* shape_name(Shape shape) {
  switch (shape) {
    case Shape::Quiet: return "Quiet";
    case Shape::Faults: return "Faults";
    case Shape::Busy: return "Busy";
    case Shape::Flapping: return "Flapping";
  }
  return "";
}

class Model {
 public:
  Model(std::uint32_t seed, Shape shape, bool tracing = false, bool stop_on_fault = true)
      : random_(seed), shape_(shape), tracing_(tracing), stop_on_fault_(stop_on_fault) {
    const int processes = 2 + static_cast<int>(pick(7));
    // Some schedules only long-lived processes; the others a share of
    // short-lived ones, none of them at times.
    const double short_share = chance(0.25) ? 0.0 : 0.2 + 0.6 * uniform();
    for (int p = 0; p < processes; ++p) processes_.push_back(fresh(chance(short_share)));
    if (std::none_of(processes_.begin(), processes_.end(), [](const auto& p) { return p->short_lived; }) &&
        short_share > 0) {
      processes_.back() = fresh(true);
    }
    if (shape_ == Shape::Busy) hsms_[0].busy = true;
    if (shape_ == Shape::Flapping) {
      flapper_ = chance(0.5) ? 0 : pick(kHsms);
      next_flap_ = 200 + pick(800);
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
      process->link_goings[h] = hsms_[h].goings;
    }
    process->next_keep_alive = now_;
    process->last_step = now_;
    process->last_listing_end = now_;
    return process;
  }

  // --- The cluster
  std::size_t counted_up() const {
    return static_cast<std::size_t>(
        std::count_if(hsms_.begin(), hsms_.end(), [](const ModelHsm& h) { return h.up && h.counted; }));
  }
  bool troubled() const {
    return std::any_of(hsms_.begin(), hsms_.end(),
                       [](const ModelHsm& h) { return !h.up || h.slow != Slowness::None || h.busy; });
  }

  void step() {
    if (shape_ == Shape::Faults && now_ < kMainSteps && now_ >= last_change_ + kChangeSpacing &&
        chance(kChangeChance)) {
      cluster_change();
      return;
    }
    if (shape_ == Shape::Flapping) flap();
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
        if (!troubled()) go_down(h, true);
        break;
      case 1:
        if (!hsms_[h].up && now_ >= hsms_[h].went_at + kViewLag) come_back(h);
        break;
      default:
        if (hsms_[h].slow != Slowness::None) {
          set_slow(h, Slowness::None);
        } else if (!troubled()) {
          set_slow(h, chance(0.5) ? Slowness::Every : Slowness::EveryThird);
        }
        break;
    }
  }

  // Down `kFlapDown`, up `kFlapUp`, until the cluster calms.
  void flap() {
    if (now_ < next_flap_ || now_ >= kMainSteps) return;
    if (hsms_[flapper_].up) {
      go_down(flapper_, !flapped_);
      flapped_ = true;
      next_flap_ = now_ + kFlapDown;
    } else {
      come_back(flapper_);
      next_flap_ = now_ + kFlapUp;
    }
  }

  void calm_the_cluster() {
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (!hsms_[h].up) come_back(h);
      if (hsms_[h].slow != Slowness::None) set_slow(h, Slowness::None);
      hsms_[h].busy = false;
    }
  }

  void changed() { last_change_ = now_; }

  // `first`: the first going of its outage, whose calls under way it may
  // cost.
  void go_down(std::size_t h, bool first) {
    hsms_[h].up = false;
    hsms_[h].counted = false;
    hsms_[h].went_at = now_;
    ++hsms_[h].goings;
    changed();
    trace([&] { return name_of(h) + " goes down"; });
    for (auto& process : processes_) {
      process->to_see[h].emplace_back(now_ + pick(kViewLag), false);
      Call& call = process->call;
      if (call.phase == Phase::Idle) continue;
      if (first) ++outcome_.going_cost;
      // The calls under way on it.
      const bool working = call.phase == Phase::Generate || call.phase == Phase::Copy || call.phase == Phase::Settle;
      const bool on_it = working && (call.origin == h || std::count(call.copy_to.begin(), call.copy_to.end(), h) > 0 ||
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
    for (auto& process : processes_) process->to_see[h].emplace_back(now_ + pick(kViewLag), true);
  }

  void set_slow(std::size_t h, Slowness slow) {
    hsms_[h].slow = slow;
    changed();
    trace([&] { return name_of(h) + (slow == Slowness::None ? " is prompt again" : " turns slow"); });
  }

  // --- Keys
  struct KeyFlags {
    bool kept = false;
    bool blind = false;  // its maker could not see an HSM that was up
    // Made by a creating request its link's loss cut off.
    bool cut_off = false;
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
  bool cut_off_key(const KeyId& key) const {
    const auto* f = flags_if(key);
    return f != nullptr && f->cut_off;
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
  // Whether `hsm` holds a private key of a later attempt of `key`'s call, as
  // a search of its `Id`s finds it.
  bool holds_later_attempt(std::size_t hsm, const KeyId& key) const {
    return !hsms_[hsm]
                .held
                .marked_with([&](const KeyId& one) {
                  return one.same_call(key) && one.attempt > key.attempt &&
                         one.attempt <= key.attempt + kLaterAttemptsLooked;
                })
                .empty();
  }

  // --- A process's view, its links and its pace
  bool blind(const Process& process) const {
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (hsms_[h].up && !process.sees_up[h]) return true;
    }
    return false;
  }

  // Its link to `h` answers: the HSM is up and has not gone since the link
  // was made.
  bool link_alive(const Process& process, std::size_t h) const {
    return hsms_[h].up && process.link_goings[h] == hsms_[h].goings;
  }
  // The link is alive, or the process finds it lost now.
  bool reach(Process& process, std::size_t h) {
    if (link_alive(process, h)) return true;
    see(process, h, false);
    return false;
  }

  void see(Process& process, std::size_t h, bool up) {
    if (process.sees_up[h] == up) return;
    process.sees_up[h] = up;
    if (up) {
      // A link connected anew, listed last by the pool.
      ++process.serial[h];
      process.link_goings[h] = hsms_[h].goings;
      std::erase(process.order, h);
      process.order.push_back(h);
    }
    trace([&] { return "p" + std::to_string(process.uid) + " sees " + name_of(h) + (up ? " up" : " down"); });
  }

  void catch_up(Process& process) {
    for (std::size_t h = 0; h < kHsms; ++h) {
      auto& events = process.to_see[h];
      while (!events.empty() && events.front().first <= now_) {
        // A return seen while the HSM went again connects nothing: the
        // going after it is seen next.
        if (!events.front().second || hsms_[h].up) see(process, h, events.front().second);
        events.pop_front();
      }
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

  // Late by its short answers: where copies go beside the call
  // (`keeps_pace`).
  bool late(const Process& process, std::size_t h) const { return process.pace.late(info_of(h)); }

  // Whether the reply the HSM gives now comes 300 ms late for its slowness:
  // every one, or every third.
  bool slow_reply(Process& process, std::size_t h) {
    const int reply = ++process.replies[h];
    switch (hsms_[h].slow) {
      case Slowness::None: return false;
      case Slowness::Every: return true;
      case Slowness::EveryThird: return reply % 3 == 0;
    }
    return false;
  }

  // One answer of a short request of a creation, as the process's pace notes
  // it: whether it was late.
  bool answer(Process& process, std::size_t h) {
    const bool slow = slow_reply(process, h);
    const bool busy = hsms_[h].busy && chance(kBusyLate);
    if (busy) ++outcome_.busy_late_answers;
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
    const bool was_late = slow || busy || own;
    const Nanos took = was_late ? Nanos(kLateAnswer) : Nanos(kPromptAnswer + std::chrono::milliseconds(pick(5)));
    process.pace.note(info_of(h), took);
    return was_late;
  }

  // A round of keep-alives to the HSMs the process has a link to: answered
  // by the HSM's network, whatever its devices are busy with; a slow HSM's
  // late too, and now and then one a starved moment of the host delayed.
  void keep_alive_round(Process& process) {
    process.next_keep_alive = now_ + kKeepAlivePeriod;
    for (std::size_t h = 0; h < kHsms; ++h) {
      // One unanswered is not noted; its link's loss is seen within the lag.
      if (!process.sees_up[h] || !link_alive(process, h)) continue;
      Nanos took =
          slow_reply(process, h) ? Nanos(kLateAnswer) : Nanos(kPromptKeepAlive + std::chrono::microseconds(pick(500)));
      if (starved_keep_alives() && chance(kStarvedKeepAlive)) took += kStarved;
      auto& trips = process.keep_alives[h];
      if (trips.size() == kKeepAlivesKept) trips.erase(trips.begin());
      trips.push_back(took);
    }
  }

  bool starved_keep_alives() const { return noise_; }

  // As creation_pace.cpp `read_keep_alives` reads a connection's round trips
  // against those of the quickest of `among`.
  static std::optional<Nanos> typical_keep_alive(const Process& process, std::size_t h) {
    auto trips = process.keep_alives[h];
    if (trips.empty()) return std::nullopt;
    const auto middle = trips.begin() + static_cast<std::ptrdiff_t>((trips.size() - 1) / 2);
    std::nth_element(trips.begin(), middle, trips.end());
    return *middle;
  }
  static KeepAliveReading read_keep_alives(const Process& process, std::size_t h,
                                           const std::vector<std::size_t>& among) {
    std::optional<Nanos> quickest;
    for (std::size_t other : among) {
      if (other == h) continue;
      const auto typical = typical_keep_alive(process, other);
      if (typical && (!quickest || *typical < *quickest)) quickest = typical;
    }
    const auto& trips = process.keep_alives[h];
    KeepAliveReading reading;
    reading.answered = trips.size();
    if (!quickest) return reading;
    reading.weighed = true;
    const Nanos bound = std::max<Nanos>(kPaceFloor, kPaceFactor * *quickest);
    reading.late =
        static_cast<std::size_t>(std::count_if(trips.begin(), trips.end(), [&](Nanos took) { return took > bound; }));
    return reading;
  }

  // As key_host.cpp `creation_candidates` tells the choice (or a clash) of
  // `among`. `choosing`: for a choice, whose verdicts on the pace are counted.
  std::vector<CreationCandidate> candidates(Process& process, const std::vector<std::size_t>& among, bool choosing) {
    std::vector<CreationCandidate> out;
    for (std::size_t h : among) {
      const bool prompt = !process.pace.late_for_creation(info_of(h), read_keep_alives(process, h, among));
      if (choosing && process.found_late[h] == prompt) note_verdict(process, h, !prompt);
      // Its own late answers, which its keep-alives did not confirm.
      if (choosing && prompt && process.pace.late(info_of(h))) ++outcome_.unconfirmed_late;
      out.push_back(CreationCandidate{info_of(h), prompt, owes(process, h), lacks(process, h)});
    }
    return out;
  }

  void note_verdict(Process& process, std::size_t h, bool found_late) {
    process.found_late[h] = found_late;
    // A slow HSM is late for every process: no verdict of one alone.
    if (found_late && hsms_[h].slow == Slowness::None) ++outcome_.own_late_verdicts;
    trace([&] {
      return "p" + std::to_string(process.uid) + " finds " + name_of(h) + (found_late ? " late" : " prompt") +
             " for creation";
    });
  }

  // --- One step of a process: its listing and its keep-alives run beside
  // whatever else it does
  void process_step(Process& process) {
    catch_up(process);
    if (now_ >= process.next_keep_alive) keep_alive_round(process);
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
    // The copier and the removals of left keys are tasks of their own.
    const std::uint64_t batches = std::min<std::uint64_t>(kBatchesAStep * (now_ - process.last_step), kBatchesMost);
    process.last_step = now_;
    for (std::uint64_t batch = 0; batch < batches && repair_due(process); ++batch) repair_batch(process);
    if (left_due(process)) left_step(process);
    const bool may_call = now_ < kDrainFrom && process.calls_left != 0;
    if ((call.phase == Phase::Idle && may_call) || (call.phase != Phase::Idle && call.phase != Phase::AwaitListing)) {
      call_step(process);
    }
  }

  bool drained() const {
    for (const auto& process : processes_) {
      if (process->call.phase != Phase::Idle || process->listing.running || process->listing_wanted ||
          !process->beside.empty() || !process->left.empty())
        return false;
      for (const auto& book : process->repair) {
        if (!book.empty()) return false;
      }
    }
    return true;
  }

  // --- Listing the keys on the HSMs (cluster_repair.cpp `run_listings`)
  void want_listing(Process& process, bool urgent) {
    process.listing_urgent = process.listing_urgent || urgent;
    if (process.listing.running) {
      process.listing_again = true;
    } else {
      process.listing_wanted = true;
    }
  }

  void advance_listing(Process& process) {
    ListingRun& run = process.listing;
    if (run.running) {
      ++run.step;
      read_pages(process);
      if (run.step >= run.steps) end_listing(process);
      return;
    }
    if (!process.listing_wanted) return;
    if (!process.listing_urgent && now_ < process.last_listing_end + kMendPause) return;
    process.listing_wanted = false;
    process.listing_again = false;
    run = ListingRun{};
    run.running = true;
    run.urgent = std::exchange(process.listing_urgent, false);
    ++process.listings_begun;
    run.view = view_of(process);
    run.alike = run.urgent && first_pages_alike(process);
    // Each HSM's pages at their own moment of it: a listing is no snapshot.
    run.steps = run.alike ? 1 : chance(kLongListing) ? 4 + static_cast<int>(pick(9)) : 1 + static_cast<int>(pick(3));
    for (std::size_t h = 0; h < kHsms; ++h)
      run.read_at[h] = static_cast<int>(pick(static_cast<std::size_t>(run.steps)));
    if (!run.alike) read_pages(process);
  }

  // Every HSM of the listing counts as many keys on its first page, past a
  // page: none can lack one the others hold but by holding another in its
  // place (`list_usable`'s `first_pages_tell`).
  bool first_pages_alike(Process& process) {
    std::optional<std::size_t> found;
    bool any = false;
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (process.listing.view[h] == 0) continue;
      if (!reach(process, h)) return false;
      const std::size_t count = hsms_[h].held.count();
      if (found && count != *found) return false;
      found = count;
      any = true;
    }
    return any && *found > kPage;
  }

  // The pages of the HSMs whose moment has come; an HSM that cannot be
  // asked is left out of the listing.
  void read_pages(Process& process) {
    ListingRun& run = process.listing;
    if (run.alike) return;
    for (std::size_t h = 0; h < kHsms; ++h) {
      if (run.view[h] == 0 || run.pages[h] || run.read_at[h] > run.step) continue;
      run.read_at[h] = std::numeric_limits<int>::max();
      if (reach(process, h)) run.pages[h] = hsms_[h].held.pages();
    }
  }

  static bool lists(const std::optional<std::vector<bool>>& pages, std::uint64_t handle) {
    const std::size_t at = handle - kFirstHandle;
    return pages && at < pages->size() && (*pages)[at];
  }

  // What the listing shows `h` lacking: keys two others list and it does not
  // (`gaps_in`), of those its repair does not know already
  // (`unknown_gaps`).
  std::vector<RepairGap> unknown_gaps(const Process& process, std::size_t h) const {
    const ListingRun& run = process.listing;
    std::size_t end = 0;
    for (const auto& pages : run.pages) {
      if (pages) end = std::max(end, pages->size());
    }
    const RepairBook& book = process.repair[h];
    std::vector<RepairGap> gaps;
    for (std::uint64_t handle = kFirstHandle; handle < kFirstHandle + end; ++handle) {
      if (lists(run.pages[h], handle)) continue;
      RepairGap gap;
      gap.handle = handle;
      for (std::size_t other = 0; other < kHsms; ++other) {
        if (other != h && lists(run.pages[other], handle)) gap.holders.push_back(other);
      }
      if (gap.holders.size() < 2 || book.marks.contains(handle) || book.held_otherwise.contains(handle)) continue;
      gaps.push_back(std::move(gap));
    }
    return gaps;
  }

  // The gaps a second listing of their HSM, right after, confirms
  // (`confirmed_gaps`): a key whose copies were on their way is no gap.
  std::vector<RepairGap> second_look(Process& process, std::size_t h, std::vector<RepairGap> gaps) {
    if (gaps.empty()) return gaps;
    if (!reach(process, h)) return {};
    const std::size_t before = gaps.size();
    std::erase_if(gaps, [&](const RepairGap& gap) { return held(h, gap.handle) != nullptr; });
    outcome_.gaps_second_look_cleared += static_cast<int>(before - gaps.size());
    return gaps;
  }

  void end_listing(Process& process) {
    ListingRun& run = process.listing;
    run.running = false;
    std::string found;
    if (run.alike) {
      // Nothing is lacking: no book changes, no HSM is told whole.
      ++outcome_.listings_alike;
      found = " as many keys on each";
    } else {
      std::array<std::vector<RepairGap>, kHsms> confirmed;
      for (std::size_t h = 0; h < kHsms; ++h) {
        if (run.pages[h]) confirmed[h] = second_look(process, h, unknown_gaps(process, h));
      }
      for (std::size_t h = 0; h < kHsms; ++h) {
        if (!run.pages[h]) continue;
        book_listing(process, h, std::move(confirmed[h]));
        if (lacks(process, h)) {
          found += " " + name_of(h) + " lacks";
          found += " " + std::to_string(process.repair[h].marks.size());
        } else {
          process.rule.whole(info_of(h));
        }
      }
    }
    process.listed_view = run.view;
    process.last_listing_end = now_;
    ++process.listings_ended;
    ++outcome_.listings;
    if (process.listing_again) process.listing_wanted = true;
    trace([&] {
      return "p" + std::to_string(process.uid) + " lists the keys:" + (found.empty() ? " none lacking" : found);
    });
  }

  // `ClusterRepair::end_listing` for one HSM listed: the keys found missing
  // that it lists now are settled, and the confirmed gaps booked.
  void book_listing(Process& process, std::size_t h, std::vector<RepairGap> confirmed) {
    RepairBook& book = process.repair[h];
    const auto settled = [&](const RepairGap& gap) { return !gap.owed && lists(process.listing.pages[h], gap.handle); };
    for (auto* queue : {&book.pending}) {
      for (const auto& gap : *queue) {
        if (settled(gap)) book.marks.erase(gap.handle);
      }
    }
    for (const auto& gap : book.held_back) {
      if (settled(gap)) book.marks.erase(gap.handle);
    }
    std::erase_if(book.pending, settled);
    std::erase_if(book.held_back, settled);
    for (auto& gap : confirmed) add_gap(book, std::move(gap));
  }

  // --- The repair book (cluster_repair.cpp)
  void add_gap(RepairBook& book, RepairGap gap) {
    book.began = true;
    book.marks[gap.handle] = RepairBook::Mark{gap.owed, gap.bars};
    book.pending.push_back(std::move(gap));
  }

  // This process's key made while `h` could not take it; one a listing found
  // already is the process's own now.
  void owe(Process& process, std::size_t h, std::uint64_t handle, KeyId key) {
    RepairBook& book = process.repair[h];
    const auto known = book.marks.find(handle);
    if (known != book.marks.end()) {
      known->second.owed = true;
      for (auto& gap : book.pending) {
        if (gap.handle != handle) continue;
        gap.owed = true;
        gap.key = key;
      }
      return;
    }
    RepairGap gap;
    gap.handle = handle;
    gap.owed = true;
    gap.key = key;
    add_gap(book, std::move(gap));
  }

  // `ClusterRepair::owes` and `lacks`: a copy `h` is to get that it holds
  // nothing under the handle of, this process's own or a listed one.
  static bool owes(const Process& process, std::size_t h) {
    const auto& marks = process.repair[h].marks;
    return std::any_of(marks.begin(), marks.end(), [](const auto& e) { return e.second.owed && e.second.bars; });
  }
  static bool lacks(const Process& process, std::size_t h) {
    const auto& marks = process.repair[h].marks;
    return std::any_of(marks.begin(), marks.end(), [](const auto& e) { return !e.second.owed && e.second.bars; });
  }

  bool repair_due(const Process& process) const {
    for (std::size_t h = 0; h < kHsms; ++h) {
      const RepairBook& book = process.repair[h];
      if (!process.sees_up[h]) continue;
      if (!book.pending.empty()) return true;
      for (const auto& gap : book.held_back) {
        if (gap.not_before <= now_) return true;
      }
    }
    return false;
  }

  // A few copies round the HSMs the process sees, one of each in turn, its
  // own keys first (`ClusterRepair::take`).
  std::vector<std::pair<std::size_t, RepairGap>> take(Process& process) {
    std::vector<std::pair<std::size_t, RepairGap>> batch;
    for (bool took = true; took && batch.size() < kAtOnce;) {
      took = false;
      for (std::size_t h = 0; h < kHsms && batch.size() < kAtOnce; ++h) {
        if (!process.sees_up[h]) continue;
        RepairBook& book = process.repair[h];
        auto due = std::find_if(book.held_back.begin(), book.held_back.end(),
                                [&](const RepairGap& gap) { return gap.not_before <= now_; });
        if (due != book.held_back.end()) {
          batch.emplace_back(h, std::move(*due));
          book.held_back.erase(due);
        } else if (!book.pending.empty()) {
          auto owed = std::find_if(book.pending.begin(), book.pending.end(), [](const RepairGap& g) { return g.owed; });
          if (owed == book.pending.end()) owed = book.pending.begin();
          batch.emplace_back(h, std::move(*owed));
          book.pending.erase(owed);
        } else {
          continue;
        }
        took = true;
      }
    }
    return batch;
  }

  enum class End { Copied, There, Held, HeldStill, Again, Gone };

  void repair_batch(Process& process) {
    for (auto& [h, gap] : take(process)) {
      End end = copy_gap(process, h, gap);
      if (end == End::Held && ++gap.refusals >= kRefusals) end = End::HeldStill;
      settle_gap(process, h, std::move(gap), end);
    }
  }

  // `ClusterRepair::settle`, with the back-offs `run_copies` gives.
  void settle_gap(Process& process, std::size_t h, RepairGap gap, End end) {
    RepairBook& book = process.repair[h];
    switch (end) {
      case End::Copied:
        ++(gap.owed ? outcome_.owed_copies : outcome_.repair_copies);
        book.marks.erase(gap.handle);
        break;
      case End::There:
      case End::Gone: book.marks.erase(gap.handle); break;
      case End::Held:
      case End::Again:
        if (end == End::Held) {
          gap.bars = false;
          gap.not_before = now_ + (kMendPause << (gap.refusals - 1));
        } else {
          gap.not_before = now_ + (kUnansweredBackOff << std::clamp(++gap.unanswered - 1, 0, 5));
        }
        book.marks[gap.handle] = RepairBook::Mark{gap.owed, gap.bars};
        book.held_back.push_back(std::move(gap));
        break;
      case End::HeldStill: {
        const KeyId* there = held(h, gap.handle);
        trace([&] {
          return "p" + std::to_string(process.uid) + " leaves " + std::to_string(gap.handle) + " off " + name_of(h) +
                 ", which holds another key under it";
        });
        if (there != nullptr && kept(*there)) ++outcome_.left_off;
        book.held_otherwise.insert(gap.handle);
        book.marks.erase(gap.handle);
        break;
      }
    }
    if (book.began && book.empty()) {
      book.began = false;
      if (!owes(process, h) && !lacks(process, h)) process.rule.whole(info_of(h));
    }
  }

  // The HSMs to read `gap`'s key from, that hold it now: its creating HSM
  // last, the busiest (`creating_last`).
  std::vector<std::size_t> holders_of(Process& process, std::size_t to, const RepairGap& gap) {
    std::vector<std::size_t> holders;
    const std::vector<std::size_t> named =
        gap.owed ? std::vector<std::size_t>{0, 1, 2} : gap.holders;  // an owed key: any usable HSM
    for (std::size_t h : named) {
      if (h == to || !process.sees_up[h] || !reach(process, h)) continue;
      if (gap.owed) {
        const KeyId* there = held(h, gap.handle);
        if (there == nullptr || !(*there == gap.key)) continue;
      }
      holders.push_back(h);
    }
    const auto creating = process.rule.current();
    std::stable_partition(holders.begin(), holders.end(),
                          [&](std::size_t h) { return !creating || !(info_of(h) == *creating); });
    return holders;
  }

  // One copy (`copy_gap`): an owed key from the key object the process
  // holds, a found one from two holders that agree on it.
  End copy_gap(Process& process, std::size_t to, const RepairGap& gap) {
    if (!reach(process, to)) return End::Again;
    const auto holders = holders_of(process, to, gap);
    KeyId key = gap.key;
    if (!gap.owed) {
      if (holders.size() < 2) return End::Again;
      const KeyId* one = held(holders[0], gap.handle);
      const KeyId* two = held(holders[1], gap.handle);
      // A holder that holds nothing under the handle any more (the key was
      // removed from the cluster since the listing) ends the gap; holders
      // that disagree are tried again later.
      if (one == nullptr || two == nullptr) return End::Gone;
      if (!(*one == *two)) return End::Again;
      key = *one;
    }
    const KeyId* there = held(to, gap.handle);
    if (there != nullptr && *there == key) return End::There;
    if (there != nullptr) {
      if (!is_left_by_a_cut_off(gap.handle, holders, *there)) return End::Held;
      trace([&] {
        return "p" + std::to_string(process.uid) + " removes from " + name_of(to) + " the key under " +
               std::to_string(gap.handle) + " that a cut-off request of p" + std::to_string(there->maker) + " made";
      });
      hsms_[to].held.erase(gap.handle, KeyId(*there));
      ++outcome_.removed_by_repair;
    }
    put(to, gap.handle, key);
    trace([&] {
      return "p" + std::to_string(process.uid) + " copies " + std::to_string(gap.handle) + " to " + name_of(to) +
             (gap.owed ? ", which it owed" : ", which lacked it");
    });
    return End::Copied;
  }

  // What `to` holds under the handle (`there`) carries the marker of a
  // call's attempt, and the first holder holds a key of a later attempt of
  // that call (under the handle, or found by a search of its `Id`s).
  bool is_left_by_a_cut_off(std::uint64_t handle, const std::vector<std::size_t>& holders, const KeyId& there) const {
    if (!there.marked() || holders.empty()) return false;
    const KeyId* copied = held(holders.front(), handle);
    if (copied != nullptr && copied->marked() && copied->same_call(there) && copied->attempt > there.attempt) {
      return true;
    }
    return holds_later_attempt(holders.front(), there);
  }

  // --- Copies beside the call (key_replication.hpp)
  void send_beside(Process& process, BesideCopy copy) {
    if (!process.sees_up[copy.to] || !reach(process, copy.to)) {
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
    if (!reach(process, copy.to)) {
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
#ifdef QUILLON_CREATION_MODEL_TODAYS_RULE
    const bool origin_told = !late(process, origin);
#else
    std::vector<std::size_t> members(kHsms);
    std::iota(members.begin(), members.end(), std::size_t{0});
    const bool origin_told =
        process.pace.shows_lateness(info_of(origin), read_keep_alives(process, origin, members).show());
#endif
    const auto judged = process.rule.clash(info_of(origin), origin_told, process.pace.answers_late(info_of(origin)),
                                           handle, candidates(process, others, false));
    if (judged.lacks) ++outcome_.lacks;
    if (judged.rejoin) {
      ++outcome_.rejoins;
      process.pace.forget(*judged.rejoin);
    }
    if (judged.follow) {
      ++outcome_.follows;
      process.pace.confirm(info_of(origin));
    }
    trace([&] {
      return "p" + std::to_string(process.uid) + " clash judged: " + (judged.lacks ? "origin lacks keys" : "a tie") +
             (judged.rejoin ? ", rejoins " + judged.rejoin->address() + ":" + std::to_string(judged.rejoin->port())
                            : "") +
             (judged.follow ? ", follows the others off it" : "");
    });
    want_listing(process, false);
  }

  // --- Keys the process removes once it sees their HSM back (left_keys.cpp)
  bool left_due(const Process& process) const {
    return std::any_of(process.left.begin(), process.left.end(),
                       [&](const LeftKey& left) { return process.sees_up[left.hsm]; });
  }

  void left_step(Process& process) {
    for (auto it = process.left.begin(); it != process.left.end(); ++it) {
      if (!process.sees_up[it->hsm]) continue;
      if (!reach(process, it->hsm)) return;
      Store& store = hsms_[it->hsm].held;
      if (!it->by_marker) {
        store.erase(it->handle, it->key);
      } else {
        // Every key that carries the attempt's marker is what it made.
        const KeyId marker = it->key;
        for (std::uint64_t handle : store.marked_with(
                 [&](const KeyId& one) { return one.same_call(marker) && one.attempt == marker.attempt; })) {
          store.erase(handle, *store.find(handle));
          ++outcome_.removed_by_caller;
          trace([&] {
            return "p" + std::to_string(process.uid) + " removes from " + name_of(it->hsm) + " the key under " +
                   std::to_string(handle) + " its cut-off request made";
          });
        }
      }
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
      call.id = process.calls;
      call.attempt = 1;
    }
    if (counted_up() < 2) call.few_up = true;
    switch (call.phase) {
      case Phase::Choose: choose_and_send(process); break;
      case Phase::Generate: answered(process); break;
      case Phase::Copy: copy_once(process); break;
      case Phase::Settle: settle(process); break;
      default: break;
    }
  }

  // The usable HSMs but those the call's creating requests were cut off on
  // (key_creation.cpp `leave_out_cut_offs`).
  std::vector<std::size_t> creating_candidates(const Process& process) const {
    auto seen = usable(process);
    std::erase_if(seen, [&](std::size_t h) {
      return std::count(process.call.left_out.begin(), process.call.left_out.end(), h) > 0;
    });
    return seen;
  }

  void choose_and_send(Process& process) {
    Call& call = process.call;
    const auto seen = creating_candidates(process);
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
    const auto offered = candidates(process, seen, true);
    const auto chosen = process.rule.choose(offered);
    if (!chosen) {
      end_call(process, false, "the rule chose none");
      return;
    }
    const std::size_t origin = seen[*chosen];
    note_move(process);
    judge_order(process, offered, origin);
    call.origin = origin;
    call.serial = process.serial_next++;
    ++call.requests;
    call.copy_to.clear();
    call.late.clear();
    call.other_keys.clear();
    for (std::size_t half = 0; half < 2; ++half) {
      call.took[half].clear();
      call.refused[half].clear();
    }
    if (!reach(process, origin)) {
      // Handed to a link that is gone: it may have made the pair, as far as
      // the process knows.
      cut_off(process, false);
      return;
    }
    const bool maker_blind = blind(process);
    if (maker_blind) call.blind = true;
    for (int half = 0; half < 2; ++half) {
      const KeyId key{process.uid, call.serial, half, call.id, call.requests};
      flags(key).blind = maker_blind;
      call.handles[static_cast<std::size_t>(half)] = hsms_[origin].number(key);
    }
    call.origin_goings = hsms_[origin].goings;
    trace([&] {
      return "p" + std::to_string(process.uid) + " attempt " + std::to_string(call.attempt) + " request " +
             std::to_string(call.requests) + " makes " + std::to_string(call.handles[0]) + "/" +
             std::to_string(call.handles[1]) + " on " + name_of(origin);
    });
    call.phase = Phase::Generate;
    // The answer comes later now and then: a going meanwhile cuts it off.
    if (!chance(kAnswerLater)) answered(process);
  }

  // The creating request's answer, and the masked copy read with it.
  void answered(Process& process) {
    Call& call = process.call;
    if (!reach(process, call.origin)) {
      cut_off(process, true);
      return;
    }
    answer(process, call.origin);
    answer(process, call.origin);
    const auto seen = usable(process);
    call.reachable = seen.size();
    for (std::size_t h : seen) {
      if (h == call.origin) continue;
      if (!late(process, h)) {
        call.copy_to.push_back(h);
        continue;
      }
      // Its copy there comes last, beside the call once the pair is kept.
      call.late.push_back(h);
      for (int half = 0; half < 2; ++half) flags(pair_key(process, half)).beside_open[h] = true;
    }
    call.phase = Phase::Copy;
    while (call.phase == Phase::Copy && chance(kCopiesAtOnce)) copy_once(process);
  }

  KeyId pair_key(const Process& process, int half) const {
    const Call& call = process.call;
    return KeyId{process.uid, call.serial, half, call.id, call.requests};
  }

  // The call's creating request was cut off on its origin (`made`: the
  // answer came, or the pair's copies were cut off): what the origin made
  // stays there, to be searched for by its marker once the HSM is back; its
  // copies that landed go; the pair is made again at once on another HSM.
  void cut_off(Process& process, bool made) {
    Call& call = process.call;
    ++outcome_.cut_offs;
    if (made) {
      ++outcome_.cut_offs_made;
      for (int half = 0; half < 2; ++half) {
        const KeyId key = pair_key(process, half);
        flags(key).cut_off = true;
        for (std::size_t h : call.took[static_cast<std::size_t>(half)]) {
          if (link_alive(process, h)) {
            hsms_[h].held.erase(call.handles[static_cast<std::size_t>(half)], key);
          } else {
            process.left.push_back(LeftKey{h, call.handles[static_cast<std::size_t>(half)], key, false});
          }
        }
      }
    }
    process.left.push_back(LeftKey{call.origin, 0, pair_key(process, 0), true});
    call.left_out.push_back(call.origin);
    trace([&] {
      return "p" + std::to_string(process.uid) + " request " + std::to_string(call.requests) + " cut off on " +
             name_of(call.origin) + (made ? ", which made " + std::to_string(call.handles[0]) : "");
    });
    call.phase = Phase::Choose;
    choose_and_send(process);
  }

  std::size_t holders(const Call& call) const {
    return 1 + std::min(call.took[0].size(), call.took[1].size());
  }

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
    if (!reach(process, to)) {
      call.cut = true;
    } else {
      answer(process, to);
      answer(process, to);
      bool other = false;
      for (std::size_t half = 0; half < 2; ++half) {
        const KeyId key = pair_key(process, static_cast<int>(half));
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
  // it cannot be reached (it is left there, to be removed once back).
  bool remove_pair(Process& process) {
    Call& call = process.call;
    bool removed = true;
    for (std::size_t half = 0; half < 2; ++half) {
      const KeyId key = pair_key(process, static_cast<int>(half));
      std::vector<std::size_t> where = call.took[half];
      where.push_back(call.origin);
      for (std::size_t h : where) {
        if (link_alive(process, h)) {
          hsms_[h].held.erase(call.handles[half], key);
        } else {
          process.left.push_back(LeftKey{h, call.handles[half], key, false});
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
      const KeyId key = pair_key(process, static_cast<int>(half));
      for (std::size_t h : call.refused[half]) {
        if (!link_alive(process, h)) continue;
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

  // A clash: the pair goes, and another is made in its place while it went
  // from everywhere and attempts are left.
  void settle_clash(Process& process) {
    Call& call = process.call;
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
      return "p" + std::to_string(process.uid) + " clash of " + std::to_string(call.handles[0]) + " with keys on" + on;
    });
    note_clash(process, call.origin, call.handles[0], call.other_keys);
    // A pair whose removal could not reach every HSM that holds it fails the
    // call (key_generation.cpp), the going HSM left to remove it once back,
    // unless its own HSM went: then the call was cut off there, and makes its
    // pair on another HSM.
    const bool removed = remove_pair(process);
    if (!removed && (!link_alive(process, call.origin) || hsms_[call.origin].goings != call.origin_goings)) {
      ++outcome_.cut_offs;
      ++outcome_.cut_offs_made;
      call.left_out.push_back(call.origin);
      trace([&] {
        return "p" + std::to_string(process.uid) + " request " + std::to_string(call.requests) + " cut off on " +
               name_of(call.origin) + " as its clashing pair " + std::to_string(call.handles[0]) + " was removed";
      });
      call.phase = Phase::Choose;
      choose_and_send(process);
      return;
    }
    if (!removed) call.cut = true;
    if (removed && call.attempt < kAttempts) {
      ++outcome_.remakes;
      ++call.attempt;
      call.phase = Phase::Choose;
      return;
    }
    end_call(process, false, "its pair met another key under its handle in every attempt", true);
  }

  void settle(Process& process) {
    Call& call = process.call;
    settle_refused(process);
    if (!call.other_keys.empty()) {
      settle_clash(process);
      return;
    }
    process.rule.made(info_of(call.origin), call.handles[0]);
    if (holders(call) < 2) {
      // Its origin's link lost before the pair reached two HSMs: it is made
      // again elsewhere (`lost_on_its_way`).
      if (!link_alive(process, call.origin) || hsms_[call.origin].goings != call.origin_goings) {
        cut_off(process, true);
        return;
      }
      if (call.reachable >= 2) {
        remove_pair(process);
        end_call(process, false, "its pair reached fewer than two HSMs");
        return;
      }
    }
    std::vector<BesideCopy> beside;
    for (std::size_t half = 0; half < 2; ++half) {
      const KeyId key = pair_key(process, static_cast<int>(half));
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
    if (link_alive(process, call.origin)) answer(process, call.origin);
    for (std::size_t h : call.took[0]) {
      if (link_alive(process, h)) answer(process, h);
    }
    for (const auto& copy : beside) send_beside(process, copy);
    trace([&] { return "p" + std::to_string(process.uid) + " keeps " + std::to_string(call.handles[0]); });
    end_call(process, true, "");
  }

  void end_call(Process& process, bool made, const std::string& why, bool on_clash = false) {
    Call& call = process.call;
    call.phase = Phase::Idle;
    ++outcome_.calls;
    ++process.calls;
    if (!made) {
      trace([&] {
        return "p" + std::to_string(process.uid) + " call fails: " + why + (call.blind ? " (blind)" : "") +
               (call.few_up ? " (few up)" : "") + (call.beside_way ? " (beside)" : "") + (call.cut ? " (cut)" : "");
      });
    }
    if (made) {
      ++outcome_.made;
    } else if (call.blind || call.few_up || call.beside_way) {
      ++outcome_.excused;
    } else if (call.cut) {
      // A going's cost, bounded by the calls under way at the goings.
      ++outcome_.excused;
      ++outcome_.cut_failures;
    } else {
      ++outcome_.failures;
      fault(on_clash ? Fault::FailedOnClash : Fault::Failed,
            "p" + std::to_string(process.uid) + ": a call failed with two HSMs up: " + why);
    }
    if (process.calls_left > 0 && --process.calls_left == 0) end_process(process);
  }

  // It ends, and what it held with it; a fresh one takes its place. The keys
  // it could not remove yet by their handles were named for an operator to
  // remove; what its cut-off requests made stays for the repair to find.
  void end_process(Process& process) {
    ++outcome_.short_lived_ended;
    trace([&] { return "p" + std::to_string(process.uid) + " ends"; });
    for (const auto& left : process.left) {
      if (!left.by_marker) abandoned_.push_back(left);
    }
    alive_[static_cast<std::size_t>(process.uid)] = false;
    for (auto& slot : processes_) {
      if (slot.get() == &process) {
        slot = fresh(true);
        break;
      }
    }
  }

  // --- Judgements along the way
  void note_move(Process& process) {
    const auto now = process.rule.current();
    if (!now) return;
    if (process.current && !(*now == *process.current)) {
      ++outcome_.moves;
      trace([&] {
        return "p" + std::to_string(process.uid) + " now makes keys on " + now->address() + ":" +
               std::to_string(now->port());
      });
      // A busy HSM's keep-alives tell every process it answers promptly
      // itself: nothing else tells the HSMs apart.
      if (shape_ == Shape::Busy) {
        fault(Fault::Moved, "p" + std::to_string(process.uid) + " moved its creating to " + now->address() + ":" +
                                std::to_string(now->port()) + ", though only " + name_of(0) +
                                "'s load told the HSMs apart");
      }
    }
    process.current = now;
  }

  void judge_order(const Process& process, const std::vector<CreationCandidate>& offered, std::size_t origin) {
    if (now_ < kQuietFrom + 2 * kViewLag || troubled() || origin == 0 || offered.size() != kHsms) return;
    if (process.listing.running || process.listing_wanted) return;
    const bool alike = std::all_of(offered.begin(), offered.end(),
                                   [](const CreationCandidate& c) { return c.prompt && !c.owed && !c.lacking; });
    if (!alike) return;
    fault(Fault::Order, "p" + std::to_string(process.uid) + " made its keys on " + name_of(origin) +
                            ", though nothing told the HSMs apart: the first of the order is " + name_of(0));
  }

  void judge_remakes() {
    if (shape_ == Shape::Quiet) {
      const int bound = kRemakesAVerdict * outcome_.own_late_verdicts + kQuietRemakes;
      if (outcome_.remakes > bound) {
        fault(Fault::Remade, std::to_string(outcome_.remakes) +
                                 " pairs made again with no fault of the cluster's, more than " +
                                 std::to_string(bound) + " for " + std::to_string(outcome_.own_late_verdicts) +
                                 " HSMs found late by one process alone");
      }
    }
    if (shape_ == Shape::Busy && outcome_.remakes > kQuietRemakes) {
      fault(Fault::Remade, std::to_string(outcome_.remakes) + " pairs made again with only " + name_of(0) +
                               " busy, more than " + std::to_string(kQuietRemakes));
    }
    if (outcome_.cut_failures > outcome_.going_cost) {
      fault(Fault::Costly, std::to_string(outcome_.cut_failures) + " calls failed for goings, more than the " +
                               std::to_string(outcome_.going_cost) + " calls under way at their first goings");
    }
  }

  // What `h` holds under a kept key's handle in its place, as the end
  // judges it: false for a fault.
  bool excused_in_place(std::size_t h, std::uint64_t handle, const KeyId& there) {
    const auto left = [&](const LeftKey& one) { return one.hsm == h && one.handle == handle && one.key == there; };
    if (std::any_of(abandoned_.begin(), abandoned_.end(), left)) {
      ++outcome_.left_for_operator;
      return true;
    }
    if (kept(there)) return false;
    if (!cut_off_key(there)) {
      fault(Fault::Orphan, name_of(h) + " holds under " + std::to_string(handle) + " a key of p" +
                               std::to_string(there.maker) +
                               " that was removed from the other HSMs, in place of the key kept under it");
      return false;
    }
    // A cut-off attempt's: its caller searches for its marker while it
    // lives, and a copy that meets it removes it while the cluster holds a
    // later attempt of its call (the kept key's maker owes that copy while
    // it lives).
    const KeyId* kept_key = nullptr;
    for (std::size_t other = 0; other < kHsms && kept_key == nullptr; ++other) {
      const KeyId* one = held(other, handle);
      if (one != nullptr && kept(*one)) kept_key = one;
    }
    bool later = false;
    for (std::size_t other = 0; other < kHsms; ++other) later = later || holds_later_attempt(other, there);
    const bool caller = alive_[static_cast<std::size_t>(there.maker)];
    const bool owner = kept_key != nullptr && alive_[static_cast<std::size_t>(kept_key->maker)];
    if (there.marked() && (caller || (later && owner))) {
      fault(Fault::LeftByCutOff, name_of(h) + " holds under " + std::to_string(handle) +
                                     " the key a cut-off request of p" + std::to_string(there.maker) +
                                     " made (attempt " + std::to_string(there.attempt) +
                                     "), in place of the key kept under it, though the rule can tell it" +
                                     (caller ? ": its caller lives" : ": a later attempt is held"));
      return false;
    }
    ++outcome_.left_untold;
    if (!there.marked()) ++outcome_.left_unmarked;
    return true;
  }

  // Every kept key on every HSM, but where an HSM holds what the rule cannot
  // tell from a live key.
  void judge_end() {
    judge_remakes();
    if (!outcome_.fault.empty() && stop_on_fault_) return;
    for (std::size_t h = 0; h < kHsms; ++h) {
      for (std::uint64_t handle : missing_[h]) {
        const KeyId* there = held(h, handle);
        if (there != nullptr && excused_in_place(h, handle, *there)) continue;
        if (there == nullptr)
          fault(Fault::Lacking, name_of(h) + " lacks kept key " + std::to_string(handle) + " at the end");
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
    text << kFaultNames[static_cast<std::size_t>(kind)] << ": " << what << " (step " << now_ << "; HSMs:";
    for (std::size_t h = 0; h < kHsms; ++h) {
      text << " " << name_of(h) << (hsms_[h].up ? " up" : " down") << (hsms_[h].slow != Slowness::None ? " slow" : "")
           << (hsms_[h].busy ? " busy" : "") << (hsms_[h].counted ? "" : " not-counted") << " lacking "
           << missing_[h].size();
    }
    text << ")";
    for (const auto& process : processes_) {
      text << "\n  p" << process->uid << (process->short_lived ? " short-lived" : "") << ": sees";
      for (std::size_t h = 0; h < kHsms; ++h) {
        text << " " << name_of(h) << (process->sees_up[h] ? "" : " down") << (late(*process, h) ? " late" : "")
             << (process->found_late[h] ? " late-for-creation" : "") << (owes(*process, h) ? " owed" : "")
             << (lacks(*process, h) ? " lacking" : "");
        int shown = 0;
        for (const auto& [handle, mark] : process->repair[h].marks) {
          if (mark.bars && ++shown <= 4) text << " " << (mark.owed ? "owed:" : "lacks:") << handle;
        }
        if (shown > 4) text << " (" << shown << " in all)";
        if (!process->repair[h].empty())
          text << " [" << process->repair[h].pending.size() << " to copy, " << process->repair[h].held_back.size()
               << " held back]";
      }
      if (process->current)
        text << "; makes keys on " << process->current->address() << ":" << process->current->port();
    }
    for (const auto& line : trace_) text << "\n  " << line;
    outcome_.fault = text.str();
  }

  std::mt19937 random_;
  Shape shape_;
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
  std::size_t flapper_ = 0;
  std::uint64_t next_flap_ = 0;
  bool flapped_ = false;
  Outcome outcome_;
  std::deque<std::string> trace_;
};

constexpr std::uint32_t kSchedulesAShard = 45;

using ModelCase = std::tuple<Shape, std::uint32_t>;
class CreationRuleModel : public ::testing::TestWithParam<ModelCase> {};

void add(Outcome& total, const Outcome& one) {
  total.calls += one.calls;
  total.made += one.made;
  total.excused += one.excused;
  total.remakes += one.remakes;
  total.moves += one.moves;
  total.beside_clashes += one.beside_clashes;
  total.lacks += one.lacks;
  total.rejoins += one.rejoins;
  total.follows += one.follows;
  total.listings += one.listings;
  total.listing_timeouts += one.listing_timeouts;
  total.listings_alike += one.listings_alike;
  total.gaps_second_look_cleared += one.gaps_second_look_cleared;
  total.repair_copies += one.repair_copies;
  total.owed_copies += one.owed_copies;
  total.beside_copies += one.beside_copies;
  total.own_late_verdicts += one.own_late_verdicts;
  total.unconfirmed_late += one.unconfirmed_late;
  total.busy_late_answers += one.busy_late_answers;
  total.short_lived_ended += one.short_lived_ended;
  total.left_off += one.left_off;
  total.left_for_operator += one.left_for_operator;
  total.cut_offs += one.cut_offs;
  total.cut_offs_made += one.cut_offs_made;
  total.removed_by_caller += one.removed_by_caller;
  total.removed_by_repair += one.removed_by_repair;
  total.left_untold += one.left_untold;
  total.left_unmarked += one.left_unmarked;
  total.cut_failures += one.cut_failures;
  total.going_cost += one.going_cost;
}

TEST_P(CreationRuleModel, KeysAreMadeOnOneHsmAndReachEveryHsm) {
  const auto [shape, shard] = GetParam();
  Outcome total;
  int most_remakes = 0;
  for (std::uint32_t schedule = 0; schedule < kSchedulesAShard; ++schedule) {
    const std::uint32_t seed = (shard * kSchedulesAShard + schedule) * 7919 + static_cast<std::uint32_t>(shape);
    const Outcome outcome = Model(seed, shape).run();
    if (!outcome.fault.empty()) {
      // Run again, saying what it does.
      std::string fault = Model(seed, shape, true).run().fault;
      if (fault.empty()) fault = outcome.fault;
      ADD_FAILURE() << shape_name(shape) << " seed " << seed << ": " << fault;
      return;
    }
    most_remakes = std::max(most_remakes, outcome.remakes);
    add(total, outcome);
  }
  // The schedules did what they are for.
  EXPECT_GT(total.made, 0);
  EXPECT_GT(total.short_lived_ended, 0);
  EXPECT_GT(total.listings, 0);
  switch (shape) {
    case Shape::Quiet:
      EXPECT_GT(total.unconfirmed_late, 0);
      EXPECT_GT(total.beside_copies, 0);
      break;
    case Shape::Faults:
      EXPECT_GT(total.excused, 0);
      EXPECT_GT(total.repair_copies, 0);
      EXPECT_GT(total.owed_copies, 0);
      EXPECT_GT(total.lacks, 0);
      EXPECT_GT(total.listing_timeouts, 0);
      EXPECT_GT(total.cut_offs_made, 0);
      EXPECT_GT(total.beside_copies, 0);
      break;
    case Shape::Busy: EXPECT_GT(total.busy_late_answers, 0); break;
    case Shape::Flapping:
      EXPECT_GT(total.cut_offs_made, 0);
      EXPECT_GT(total.removed_by_caller, 0);
      EXPECT_GT(total.owed_copies, 0);
      break;
  }
  std::cout << "[creation rule model] " << shape_name(shape) << ": " << kSchedulesAShard << " schedules, "
            << total.calls << " calls, " << total.made << " made, " << total.excused << " failures excused ("
            << total.cut_failures << " for goings, at most " << total.going_cost << " under way at them), "
            << total.remakes << " pairs made again (at most " << most_remakes << " in a schedule), " << total.moves
            << " moves, " << total.own_late_verdicts << " HSMs found late for creation by one process alone ("
            << total.unconfirmed_late << " choices its keep-alives kept on an HSM its own answers found late), "
            << total.busy_late_answers << " late answers of a busy HSM, " << total.beside_clashes
            << " clashes beside the call, " << total.lacks << " origins found lacking, " << total.rejoins
            << " rejoins, " << total.follows << " follows, " << total.listings << " listings ("
            << total.listing_timeouts << " not waited for, " << total.listings_alike
            << " stopped at their first pages, " << total.gaps_second_look_cleared << " gaps a second look cleared), "
            << total.repair_copies << " keys copied where missing, " << total.owed_copies << " owed copies, "
            << total.beside_copies << " copies beside, " << total.cut_offs << " creating requests cut off ("
            << total.cut_offs_made << " had made their pair), " << total.removed_by_caller
            << " keys they made removed by their caller and " << total.removed_by_repair << " by a repair, "
            << total.left_untold << " kept keys left off an HSM behind one the rule cannot tell ("
            << total.left_unmarked << " a public key), " << total.short_lived_ended << " short-lived processes ended, "
            << total.left_off << " kept keys left off an HSM\n";
}

INSTANTIATE_TEST_SUITE_P(Schedules, CreationRuleModel,
                         ::testing::Combine(::testing::Values(Shape::Quiet, Shape::Faults, Shape::Busy,
                                                              Shape::Flapping),
                                            ::testing::Range(std::uint32_t{0}, std::uint32_t{3})),
                         [](const ::testing::TestParamInfo<ModelCase>& param_info) {
                           return std::string(shape_name(std::get<0>(param_info.param))) + "_" +
                                  std::to_string(std::get<1>(param_info.param));
                         });

}  // namespace
}  // namespace quillon::provider
