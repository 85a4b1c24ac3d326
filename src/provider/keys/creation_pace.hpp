#pragma once
// How promptly each HSM answers, as key creation judges it (creating_hsm.hpp:
// an HSM that answers late makes no key while another can).
//
// The judgement must be one every process makes alike: a process that moves
// its creating while another does not splits the numbering, and their keys
// clash. The balancer's own judgement is no such one: it sets an HSM aside on
// one late answer of eight, and the HSM that makes every key is the busiest
// of all and answers late now and then by its own work. So creation reads
// its own short requests instead (the masked copy and the hash of a new key,
// read from the HSM that made it; the copies to the others), and finds an
// HSM late only when every one of its last `kPaceAnswers` answers was late:
// past `kPaceFloor` and past `kPaceFactor` times the typical (lower median)
// answer of the quickest other HSM that has given `kPaceWitnessAnswers` or
// more. An HSM late on every
// answer (a slow link, an HSM in trouble) is late for every process; one
// whose answers wait now and then behind its own work is not. A lateness
// every HSM shows at once (a loaded host) is nobody's. One prompt answer
// takes an HSM back.
//
// A silent HSM holds every creating request until its time-out: one the
// balancer has suspected of leaving a request unanswered for more than
// `kSilentForCreation` is no HSM to make keys on. (A shorter silence, a
// moment of work, is not.)

#include "link/hsm_info.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace quillon::provider {

class HsmConnection;

inline constexpr std::size_t kPaceAnswers = 8;
inline constexpr std::size_t kPaceWitnessAnswers = 3;
inline constexpr std::chrono::milliseconds kPaceFloor{50};
inline constexpr unsigned kPaceFactor = 4;
inline constexpr std::chrono::seconds kSilentForCreation{1};

// Whether the balancer finds an HSM answering as it should now: neither set
// aside as slow nor suspected of leaving a request unanswered. What the
// copies of a new key and the binding of its public half go by, which move
// no numbering.
bool answers_promptly(const HsmConnection& connection);

class CreationPace;
// The same, and, with a `pace`, not found late by it. The balancer judges
// only what it routes, so an HSM whose every copy and hash read is late can
// stay unjudged by it for many seconds while each call waits on it; the
// pace has already moved creation off it by then.
bool answers_promptly(const HsmConnection& connection, const CreationPace* pace);

// Whether the balancer has suspected the HSM of leaving a request
// unanswered for more than `kSilentForCreation`.
bool silent_for_creation(const HsmConnection& connection);

class CreationPace {
 public:
  // One short request of a creation to `hsm` took `took`.
  void note(const link::HsmInfo& hsm, std::chrono::nanoseconds took);
  // Whether every one of the HSM's last answers was late against the
  // others.
  bool late(const link::HsmInfo& hsm) const;

 private:
  struct Answers {
    std::string hsm;  // address:port
    std::array<std::chrono::nanoseconds, kPaceAnswers> took{};
    std::size_t count = 0;  // answers noted, up to the array's size
    std::size_t next = 0;   // where the next one goes
    std::chrono::nanoseconds typical() const;
    std::chrono::nanoseconds least() const;
  };

  mutable std::mutex mutex_;
  std::vector<Answers> hsms_;  // under the mutex; one per HSM, a few
};

// Times one short request of a creation, noted when it ends (if it got an
// answer).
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
