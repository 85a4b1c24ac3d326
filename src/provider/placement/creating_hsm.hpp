#pragma once
// Which HSM a process makes its new keys on.
//
// Each HSM numbers the keys it makes itself, skipping the numbers it holds,
// so two HSMs making keys at once give the same numbers, and an HSM that
// lacks keys the others hold (it was away while they were made) gives their
// numbers again. Every process of every host must therefore make its keys on
// one HSM, and the processes share nothing but the HSMs: the choice rests on
// what each of them sees of the HSMs alike. It is the first, in the creation
// order (`before_in_creation_order`: by address, then port), of the usable
// HSMs that can make keys: that answer promptly, that this process owes no
// copies, that the keys listed on the HSMs do not show lacking keys the
// others hold, and that no clash marked behind. There is no other memory of
// where keys were made: an HSM that can make keys again (back, prompt again,
// given the keys it lacked) makes them again, for every process alike.
//
// What each process sees differs for moments (an HSM's going or coming, the
// copies to a returned HSM, a listing), and the pace is each process's own;
// two processes choosing differently meet each other's keys (a clash), and
// the clash tells each what to do:
// - The HSM that made the key gave a number below keys this process kept
//   (or, with none kept yet, clashed a second time in a row): it lacks keys
//   the others hold, and is marked behind until a key made
//   there meets no clash, the HSMs or their pace change, or the listing
//   finds it holds every key the others hold (`whole`). The process also
//   has the keys listed (cluster_repair.hpp), which every process does alike.
// - Otherwise two processes numbered at once on two HSMs: the first in the
//   order of the HSMs the clash shows is where the other keys are made, by a
//   process that sees it as able to make them. A process that finds it late
//   may have judged that alone (its pace is its own), or judged first what
//   the others are about to: it makes its next key where it is, and only a
//   second such clash in a row, no key kept between, has it forget that
//   HSM's pace (`ClashJudgement::rejoin`) and make its keys there again until
//   its own answers show it late anew. The process on the first HSM, whose
//   own answers from it were late lately too (`origin_shows_lateness`), or
//   whose short answers alone were (`origin_answers_late`: an HSM late on
//   some answers may have answered each of its keep-alives promptly) at a
//   second clash within a few keys that shows the others on the same HSM,
//   takes the clash as the sign that the HSM is late for every process and
//   follows the other (`ClashJudgement::follow`); one that saw nothing of it
//   stays, and the other comes back at its second clash. One a clash sent
//   back makes a key there before it follows anyone off it again. So a process that
//   strays for a moment of its own comes back within a call, and one late
//   HSM that every process finds late is left by each once.
//
// Owed copies: keys made while an HSM was away are copied to it once it is
// back (cluster_repair.hpp); until this process's copies to it are in, the HSM
// is owed them and makes no key of this process's, as it would number into
// them. Other processes' keys it lacks are found by listing the keys on the
// HSMs, and copied there by whichever process finds them missing
// (cluster_repair.hpp): until then it is `lacking`.
//
// Every change of the HSM a process makes its keys on is said in one INFO
// line, with its reason.

#include "link/hsm_info.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::provider {

// Whether `a` comes before `b` in the creation order: by address, IPv4 and
// IPv6 addresses by their numbers (an IPv4 address before any IPv6 one, a
// name after both, by its text), then by port.
bool before_in_creation_order(const link::HsmInfo& a, const link::HsmInfo& b);

// Keys this process may keep between two clashes that show the others make
// their keys on one HSM after its own, for the second to count as again.
inline constexpr std::size_t kKeptBetweenClashes = 8;

// One HSM the choice may make a key on, as the caller sees it now.
struct CreationCandidate {
  link::HsmInfo hsm;
  // It answers promptly enough to make keys on.
  bool prompt = true;
  // This process owes it copies of keys made while it lacked them: it numbers
  // behind them until they are in.
  bool owed = false;
  // The keys listed on the HSMs show it lacks keys the others hold.
  bool lacking = false;
};

// What a clash told the choice.
struct ClashJudgement {
  // The HSM that made the key lacks keys the others hold.
  bool lacks = false;
  // An HSM this process finds late, where the clash shows other processes
  // make their keys: its pace is to be judged afresh.
  std::optional<link::HsmInfo> rejoin;
  // The HSM that made the key, first of those the clash shows, is late for
  // creation from now on: the other processes left it, and this process's
  // own answers from it were late lately.
  bool follow = false;
};

// Whom a creating choice is for: the process's calls from now on, or one
// call alone, whose creating request was cut off on the HSM keys are made on
// (left out of its candidates for it), or whose pairs met other keys at each
// attempt there (its candidates those holding them): its key goes elsewhere,
// and the process's keys are still made where they were.
enum class ChoiceFor { EveryCall, ThisCallAlone, ThisCallAfterClashes };

class CreatingHsm {
 public:
  // The candidate (of the usable HSMs) a new key is made on, by its index:
  // the first in the creation order of those that are prompt and neither
  // behind, lacking nor owed copies; else of those neither behind, lacking
  // nor owed, late ones allowed; else, every candidate behind, lacking or
  // owed, the first that answers promptly of those not owed, then of all,
  // then the first of all. None for an empty list. A change of the HSM is
  // logged with its reason; a choice for one call alone changes nothing.
  std::optional<std::size_t> choose(std::span<const CreationCandidate> candidates,
                                    ChoiceFor scope = ChoiceFor::EveryCall);

  // A key made on `origin` under `handle` met another key under its handle
  // on `others` (as the caller sees them now); `origin_shows_lateness`: this
  // process's own answers from `origin` were late lately; `origin_answers_late`:
  // its short answers from it were, whatever its keep-alives show.
  ClashJudgement clash(const link::HsmInfo& origin, std::uint64_t handle, std::span<const CreationCandidate> others,
                       bool origin_shows_lateness = false, bool origin_answers_late = false);
  // A key made on `origin` under `handle` was copied with no clash.
  void made(const link::HsmInfo& origin, std::uint64_t handle);
  // The keys listed on the HSMs show `hsm` holds every key the others hold.
  void whole(const link::HsmInfo& hsm);

  // The HSM this process makes its keys on now, if it chose one.
  std::optional<link::HsmInfo> current() const;

 private:
  struct Behind {
    link::HsmInfo hsm;
    std::uint64_t handle = 0;  // the key whose clash showed it
  };
  bool is_behind(const link::HsmInfo& hsm) const;  // under the mutex
  // A change of the usable HSMs, their pace, what this process owes them or
  // what the listing shows them lacking forgets which HSMs a clash marked
  // behind: what the cluster does now decides.
  void forget_on_change(std::span<const CreationCandidate> candidates);  // under the mutex
  // Why the choice left `left` (one of `candidates` or none) for `to`.
  std::string why_left(std::span<const CreationCandidate> candidates, const link::HsmInfo& left,
                       const CreationCandidate& to) const;  // under the mutex

  mutable std::mutex mutex_;
  std::optional<link::HsmInfo> current_;  // under the mutex
  // The handles of the keys made with no clash: the last few, and the
  // highest of those before them.
  static constexpr std::size_t kRecentKept = 2;
  std::vector<std::uint64_t> recent_kept_;  // under the mutex
  std::uint64_t settled_kept_ = 0;          // under the mutex
  // The HSM whose last key met another, while no key was kept since.
  std::optional<link::HsmInfo> clashed_last_;  // under the mutex
  // The HSMs a clash found to lack keys the others hold, until a key made
  // there meets no clash, the cluster changes or the listing finds them
  // whole; a few at most, each once.
  std::vector<Behind> behind_;  // under the mutex
  // The HSM a clash last showed the others make keys on, which this process
  // finds late, while no key was kept since: a second such clash rejoins it.
  std::optional<link::HsmInfo> rejoin_shown_;  // under the mutex
  // The HSM a clash last showed the others make keys on, after the one this
  // process made the key on, and the keys kept since: a second such clash
  // within `kKeptBetweenClashes` keys, this process's short answers from its
  // HSM late, has it follow them however prompt that HSM's keep-alives were.
  std::optional<link::HsmInfo> follow_shown_;  // under the mutex
  // The HSM a clash last sent this process back to, while no key was kept
  // since.
  std::optional<link::HsmInfo> rejoined_to_;  // under the mutex
  std::size_t kept_since_shown_ = 0;          // under the mutex
  // The last clash that sent this process back to an HSM it found late, or
  // had it follow the others off the HSM it made keys on, for the line that
  // says the move: the key and the HSM it was made on.
  std::optional<std::pair<link::HsmInfo, std::uint64_t>> rejoined_;  // under the mutex
  // What the last choice saw of the usable HSMs, hashed.
  std::uint64_t view_ = 0;  // under the mutex
};

}  // namespace quillon::provider
