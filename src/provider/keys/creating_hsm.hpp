#pragma once
// Which HSM a process makes its new keys on.
//
// Each HSM numbers the keys it makes itself, skipping the numbers it holds,
// so two HSMs making keys at once give the same numbers, and an HSM that
// lacks keys the others hold (it was away while they were made) gives their
// numbers again. Every process therefore makes its keys on one HSM, and
// keeps making them there: the one it makes them on now while that HSM is
// usable, prompt and not known to number behind; else the first such HSM by
// address, then port, which every process finds alike.
//
// Keys made while an HSM was away are copied to it once it is back
// (owed_copies.hpp); until this process's copies to it are in, the HSM is
// owed them and makes no key of this process's, as it would number into
// them. Other processes' keys it may still lack: a key made on it then meets
// another under its handle on the others (a clash).
//
// A clash whose other key sits on an HSM later in the order moves this
// process's creating there (the first of them that answers promptly and is
// owed nothing, else the first of them), and marks the HSM it was made on as
// behind; every process that meets the clash moves alike, and one that meets
// none has no reason to. Moving only onwards in the order is what lets two
// processes that number at once on two HSMs (their views of the cluster
// differed a moment) end on one HSM: the one ahead in the order stays, the
// other joins it. A clash with keys held only before the HSM in the order
// moves nothing the first time (it may be that race, seen from the HSM that
// stays); twice in a row, no key made there between, the HSM is behind after
// all, and the creating goes back to the first of those. A key made with no
// clash clears its HSM's mark.
//
// Pace: an HSM whose answers are late makes no key while another can, as a
// creating request is sent once and waits for its answer, and the turn every
// creation of the process takes would hold them all at its pace. What counts
// as late for creation is for the caller to say (`CreationCandidate::prompt`,
// creation_pace.hpp): it must be what every process sees alike, as one that
// moves while another does not splits the numbering. Numbering comes before
// pace: an HSM known to number behind fails its creations, a late one only
// delays them.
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

// One HSM the choice may make a key on, as the caller sees it now.
struct CreationCandidate {
  link::HsmInfo hsm;
  // It answers promptly enough to make keys on.
  bool prompt = true;
  // This process owes it copies of keys made while it lacked them: it numbers
  // behind them until they are in.
  bool owed = false;
};

class CreatingHsm {
 public:
  // The candidate (of the usable HSMs) a new key is made on, by its index:
  // the HSM keys are made on now, while it is prompt, neither marked behind
  // nor owed copies; else the first in the creation order that is all three;
  // else, late ones allowed, the same two; else, every candidate behind or
  // owed copies, the first that answers promptly of those not owed copies,
  // of those owed copies, then the first of all. None for an empty list.
  std::optional<std::size_t> choose(std::span<const CreationCandidate> candidates);

  // A key made on `origin` met another key under its handle on `others`.
  // Returns the HSM this process makes its keys on from now, when that
  // changed.
  // `origin_prompt`: whether `origin` answers promptly; `handle`: the key's.
  std::optional<link::HsmInfo> clash(const link::HsmInfo& origin, bool origin_prompt, std::uint64_t handle,
                                     std::span<const CreationCandidate> others);
  // A key made on `origin` under `handle` was copied with no clash.
  void made(const link::HsmInfo& origin, std::uint64_t handle);

  // The HSM this process makes its keys on now, if it chose one.
  std::optional<link::HsmInfo> current() const;

 private:
  bool is_behind(const link::HsmInfo& hsm) const;  // under the mutex
  // A change of the usable HSMs or of their pace since the last choice
  // forgets which HSMs lack keys: what the cluster does now decides.
  void forget_on_change(std::span<const CreationCandidate> candidates);  // under the mutex

  mutable std::mutex mutex_;
  std::optional<link::HsmInfo> current_;  // under the mutex
  // The handles of the keys made with no clash: the last few, and the
  // highest of those before them.
  static constexpr std::size_t kRecentKept = 2;
  std::vector<std::uint64_t> recent_kept_;  // under the mutex
  std::uint64_t settled_kept_ = 0;          // under the mutex
  // The HSM whose last key met another, while no key was kept since.
  std::optional<link::HsmInfo> clashed_last_;  // under the mutex
  // The HSMs found to lack keys the others hold, until a key made there
  // meets no clash or the cluster changes; a few at most, each once.
  std::vector<link::HsmInfo> behind_;  // under the mutex
  // What the last choice saw of the usable HSMs and their pace, hashed.
  std::uint64_t view_ = 0;  // under the mutex
};

}  // namespace quillon::provider
