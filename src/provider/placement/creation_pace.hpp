#pragma once
// How promptly each HSM answers, as key creation judges it (creating_hsm.hpp:
// an HSM that answers late makes no key while another can).
//
// The judgement must be one every process makes alike: a process that moves
// its creating while another does not splits the numbering, and their keys
// clash. The balancer's own judgement is no such one: it sets an HSM aside on
// one late answer of eight. So creation reads its own short requests (the
// masked copy and the hash of a new key, read from the HSM that made it; the
// copies to the others and their key-cache messages), each timed from its
// sending to its answer when it succeeded: a failed request, whose failure
// may be its link's end or a time-out of its own, tells nothing of the HSM's
// pace. An answer is late when it took more than `kPaceFloor`
// and more than `kPaceFactor` times the typical (lower median) answer of the
// quickest other HSM that has given `kPaceWitnessAnswers` or more: a lateness
// every HSM shows at once (a loaded host) is nobody's, and with nothing to
// weigh it against no lateness is the HSM's own.
//
// An HSM turns late when `kPaceLateToLeave` of its last `kPaceAnswers`
// answers were late, and is prompt again once no more than
// `kPaceLateToStay` of them were; once creation left it for it, only once
// none of them was and its last keep-alives were all prompt. An HSM late on
// every answer (a slow link, an HSM in trouble) or on every third is late
// for every process within a few answers, and stays late while creation has
// left it and it gets only the copies; one answer that waited now and then
// (a starved moment of the host) moves nothing, and an HSM whose answers are
// late one time in three is not taken back and left again answer by answer,
// nor when the host's load hides the short answers' lateness.
//
// A busy HSM, one making the keys of every process of every host, answers
// its short requests late as they queue behind its key generations, and
// every HSM that made those keys would: leaving it for that splits the
// processes that judged so from those that did not, and their keys clash.
// So the pace moves creation off an HSM only while the HSM itself answers
// late: its keep-alives, which its network answers whatever its devices are
// busy with, were late lately too (`KeepAliveReading::late_lately`), by the
// same measure against the quickest other HSM's. Once both showed it, the HSM
// stays late for creation until both are prompt again.
//
// Processes judge alike only in time: one leaves the late HSM before the
// others, and its keys meet theirs (creating_hsm.hpp). A process whose own
// answers from the HSM were late lately (`shows_lateness`: `kPaceLateToFollow`
// of its last short answers, or one of its keep-alives, which its host's load
// moves less; never with a full window of its keep-alives prompt: a busy
// HSM's short answers are late, its keep-alives not), and whose key made
// there meets a key made where the other went, takes that as the
// confirmation its own keep-alives would give in a while (`confirm`) and
// follows: so the processes that see the HSM late leave it once each, rather
// than the first coming back and leaving again.
//
// A silent HSM holds every creating request until its time-out: one the
// balancer has suspected of leaving a request unanswered for more than
// `kSilentForCreation` is no HSM to make keys on. (A shorter silence, a
// moment of work, is not.)

#include "link/hsm_info.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quillon::provider {

class HsmConnection;

inline constexpr std::size_t kPaceAnswers = 8;
inline constexpr std::size_t kPaceLateToLeave = 3;
inline constexpr std::size_t kPaceLateToStay = 1;
inline constexpr std::size_t kPaceLateToFollow = 2;
inline constexpr std::size_t kPaceWitnessAnswers = 3;
inline constexpr std::chrono::milliseconds kPaceFloor{100};
inline constexpr unsigned kPaceFactor = 4;
inline constexpr std::chrono::seconds kSilentForCreation{1};
// Late keep-alives of the HSM's last few that confirm its lateness: one is a
// moment the host's own threads waited (a starved host), no HSM's.
inline constexpr std::size_t kKeepAliveLateToConfirm = 2;

class CreationPace;

// What an HSM's recent keep-alives tell of its own answers: one or more
// late, or as many answered as are kept and none late (prompt), or neither.
enum class KeepAlivesShow { Nothing, Late, Prompt };

// An HSM's recent keep-alives as `read_keep_alives` weighed them.
struct KeepAliveReading {
  bool weighed = false;      // another HSM's round trips to weigh against
  std::size_t answered = 0;  // of the last `KeepAliveTimes::kKept`
  std::size_t late = 0;
  // `kKeepAliveLateToConfirm` or more late: the HSM itself answers late.
  // With nothing to weigh against, or nothing answered yet, no.
  bool late_lately() const { return weighed && late >= kKeepAliveLateToConfirm; }
  KeepAlivesShow show() const;
};

// Whether a new key's copy to the HSM, and the binding's ask of it, go
// within the call: the balancer neither sets it aside as slow nor suspects
// it of leaving a request unanswered, and, given a `pace`, creation does not
// find it late. The balancer judges only what it routes, so an HSM whose
// every copy and hash read is late can stay unjudged by it for many seconds
// while each call waits on it; the pace has moved creation off it by then.
bool keeps_pace(const HsmConnection& connection, const CreationPace* pace);

// Whether the balancer has suspected the HSM of leaving a request
// unanswered for more than `kSilentForCreation`.
bool silent_for_creation(const HsmConnection& connection);

class CreationPace {
 public:
  // One short request of a creation to `hsm` was answered after `took`.
  void note(const link::HsmInfo& hsm, std::chrono::nanoseconds took);
  // Whether the HSM is late now, by its short answers.
  bool late(const link::HsmInfo& hsm) const;
  // Whether creation finds it late: late by its short answers, and its own
  // answers (`keep_alives`' `late_lately` now, or once since it turned late)
  // too; it is prompt again once none of its last short answers was late and
  // its keep-alives show it prompt.
  bool late_for_creation(const link::HsmInfo& hsm, const KeepAliveReading& keep_alives);
  // Whether `kPaceLateToFollow` or more of its last answers were late, or
  // its keep-alives (the caller's to read) show it late; never when they
  // show it prompt.
  bool shows_lateness(const link::HsmInfo& hsm, KeepAlivesShow keep_alives) const;
  // Whether `kPaceLateToFollow` or more of its last short answers were late,
  // whatever its keep-alives show.
  bool answers_late(const link::HsmInfo& hsm) const;
  // The HSM is late for creation from now on, as if its keep-alives had
  // confirmed its late answers: a clash showed other processes left it for
  // its pace (creating_hsm.hpp). It is prompt again as one confirmed is.
  void confirm(const link::HsmInfo& hsm);
  // Forgets the HSM's answers: it is judged afresh from its next ones. A
  // process that left an HSM for its pace and meets the keys other
  // processes made there meanwhile has judged it alone (creating_hsm.hpp).
  void forget(const link::HsmInfo& hsm);

 private:
  struct Answers {
    std::string hsm;  // address:port
    std::array<std::chrono::nanoseconds, kPaceAnswers> took{};
    std::array<bool, kPaceAnswers> was_late{};
    std::size_t count = 0;  // answers noted, up to the array's size
    std::size_t next = 0;   // where the next one goes
    bool late = false;
    // Its keep-alives were late too while it was late.
    bool confirmed = false;
    std::chrono::nanoseconds typical() const;
    std::size_t late_answers() const;
  };
  Answers* find(const std::string& name);              // under the mutex
  const Answers* find(const std::string& name) const;  // under the mutex

  mutable std::mutex mutex_;
  std::vector<Answers> hsms_;  // under the mutex; one per HSM, a few
};

// `connection`'s recent keep-alives weighed against those of the quickest of
// `others` (an HSM's own answers, apart from its load): one is late past
// `kPaceFloor` and `kPaceFactor` times the other's typical round trip.
KeepAliveReading read_keep_alives(const HsmConnection& connection,
                                  std::span<const std::shared_ptr<HsmConnection>> others);

// Times one short request of a creation: `answered` notes it, called once
// the request succeeded (a failed one is not noted).
class PaceTimer {
 public:
  PaceTimer() : began_(std::chrono::steady_clock::now()) {}
  void answered(CreationPace& pace, const link::HsmInfo& hsm) const {
    pace.note(hsm, std::chrono::steady_clock::now() - began_);
  }

 private:
  std::chrono::steady_clock::time_point began_;
};

}  // namespace quillon::provider
