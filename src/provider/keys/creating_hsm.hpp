#pragma once
// Which HSM a process makes its new keys on.
//
// Each HSM numbers the keys it makes itself, skipping the numbers it holds,
// so two HSMs making keys at once give the same numbers, and an HSM that
// was away while others made keys gives numbers they hold. Every process
// therefore makes its keys on one HSM: the usable one first by address and
// port, which every process finds alike.
//
// An HSM back from an absence numbers behind the others: each key it makes
// meets another under its handle, until it has spent every number they made
// without it. The first key made there that meets another key held on an HSM
// later in the order moves this process's creating to that HSM (the first of
// them that answers promptly, else the first of them), which holds the
// numbers the other one lacks, and marks the HSM it was made on as behind;
// every process that meets the clash moves alike, and one that meets none
// has no reason to. Moving only onwards in the order is what lets two
// processes that number at once on two HSMs (one of them moved, the other not
// yet) end on one HSM: the one ahead in the order stays, the other joins it.
// A process stays with the HSM it moved to while that HSM is usable; once it
// is not, the process goes back to the first in order of the HSMs not marked
// behind. An HSM the process moved to that then itself meets another key,
// twice in a row, held only on HSMs before it in the order (it was away while
// they made keys, and no creation of this process saw it gone) goes back to
// the first of those, and is marked behind in its turn. A key an HSM makes
// with no clash clears its mark.
//
// An HSM whose answers are late or missing makes no key while another can: a
// creating request is sent once and waits for its answer, and the turn every
// creation of the process takes would hold them all at its pace. Late is
// what the balancer judges (set aside as slow, or suspected of leaving a
// signature unanswered), whose rule a loaded host does not fool; the time
// the copies of a new key take is no such judge, as the HSM that makes the
// keys is the busiest of all by its own work. Such an HSM's copies go on
// beside the calls (key_replication.hpp). Numbering comes before pace: a
// late HSM still makes the keys when every prompt one is marked behind, as
// each key made on those would fail, where the late one only delays it (a
// machine under load sets HSMs aside that have done nothing wrong). Every
// process judges on its own; one that still makes keys on an HSM while
// another no longer does numbers beside it, which the clash rule above
// settles.

#include "link/hsm_info.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillon::provider {

class HsmConnection;

// Whether `a` comes before `b` in the creation order: by address, then port.
bool before_in_creation_order(const link::HsmInfo& a, const link::HsmInfo& b);

// The HSM of `candidates` first in the creation order; none for an empty
// list.
std::shared_ptr<HsmConnection> first_in_creation_order(const std::vector<std::shared_ptr<HsmConnection>>& candidates);

// Whether the balancer finds an HSM answering as it should now: neither set
// aside as slow nor suspected of leaving a request unanswered.
bool answers_promptly(const HsmConnection& connection);

class CreatingHsm {
 public:
  // Whether `connection`'s HSM answers promptly, as the balancer judges it.
  bool prompt(const HsmConnection& connection) const { return answers_promptly(connection); }

  // The HSM of `candidates` (the usable ones) a new key is made on. Of those
  // not marked behind: the one this process moved to while it answers
  // promptly, else the first in the creation order that does; else the one
  // moved to, else the first in order. When every one is marked behind: the
  // first in order of those that answer promptly (of all, when none does).
  // None for an empty list.
  std::shared_ptr<HsmConnection> choose(const std::vector<std::shared_ptr<HsmConnection>>& candidates);

  // A key made on `origin` met another key under its handle on `others`.
  // Returns the HSM this process makes its keys on from now, when that
  // changed.
  std::optional<link::HsmInfo> clash(const HsmConnection& origin,
                                     const std::vector<std::shared_ptr<HsmConnection>>& others);
  // A key made on `origin` was copied with no clash.
  void made(const HsmConnection& origin);

  // The HSM this process moved its creating to, if it did.
  std::optional<link::HsmInfo> moved_to() const;

 private:
  bool is_behind(const link::HsmInfo& hsm) const;  // under the mutex

  mutable std::mutex mutex_;
  std::optional<link::HsmInfo> moved_to_;  // under the mutex
  // The HSM whose last key met another held only before it in the order.
  std::optional<link::HsmInfo> behind_earlier_;  // under the mutex
  // The HSMs a clash moved this process's creating away from, until one
  // makes a key with no clash; a few at most, each once.
  std::vector<link::HsmInfo> behind_;  // under the mutex
};

}  // namespace quillon::provider
