/*
 * Judges from two sources whether an HSM answers fast enough to make keys on: what its
 * connection's answer watch holds, and the last few timings of creation requests kept for each
 * HSM. `note` writes those timings and `late` weighs one HSM's against the others', both under one
 * mutex. The statistics helpers take no lock and rely on `late` holding it.
 */
#include "provider/keys/creation_pace.hpp"

#include "provider/answer_watch.hpp"
#include "provider/hsm_connection.hpp"

#include <algorithm>

namespace quillon::provider {

bool answers_promptly(const HsmConnection& connection) {
  const auto& watch = connection.answer_watch();
  return !watch->set_aside_as_slow() && !watch->suspected();
}

bool answers_promptly(const HsmConnection& connection, const CreationPace* pace) {
  return answers_promptly(connection) && (pace == nullptr || !pace->late(connection.hsm_info()));
}

bool silent_for_creation(const HsmConnection& connection) {
  const auto& watch = connection.answer_watch();
  if (!watch->suspected()) return false;
  const auto since = watch->owed_since();
  // A silence of exactly one second does not count yet, nor does a suspicion with no start time on
  // record.
  return since && watch->clock().now() - *since > kSilentForCreation;
}

// Needs at least one answer, as `count - 1` would wrap at zero; `late` asks for three. Of eight
// answers this is the fourth smallest (index 3), of three the second. It works on a copy because
// `next` relies on the ring's order.
std::chrono::nanoseconds CreationPace::Answers::typical() const {
  std::array<std::chrono::nanoseconds, kPaceAnswers> sorted{};
  std::copy_n(took.begin(), count, sorted.begin());
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((count - 1) / 2);
  std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(count));
  return *middle;
}

std::chrono::nanoseconds CreationPace::Answers::least() const {
  return *std::min_element(took.begin(), took.begin() + static_cast<std::ptrdiff_t>(count));
}

void CreationPace::note(const link::HsmInfo& hsm, std::chrono::nanoseconds took) {
  const std::string name = hsm.address() + ":" + std::to_string(hsm.port());
  std::lock_guard lock(mutex_);
  auto found = std::find_if(hsms_.begin(), hsms_.end(), [&](const Answers& a) { return a.hsm == name; });
  if (found == hsms_.end()) {
    hsms_.push_back(Answers{name});
    found = hsms_.end() - 1;
  }
  found->took[found->next] = took;
  found->next = (found->next + 1) % kPaceAnswers;
  found->count = std::min(found->count + 1, kPaceAnswers);
}

bool CreationPace::late(const link::HsmInfo& hsm) const {
  const std::string name = hsm.address() + ":" + std::to_string(hsm.port());
  std::lock_guard lock(mutex_);
  const auto judged = std::find_if(hsms_.begin(), hsms_.end(), [&](const Answers& a) { return a.hsm == name; });
  // An HSM is not late until its ring is full, which also keeps `least` off an empty range.
  if (judged == hsms_.end() || judged->count < kPaceAnswers) return false;
  std::optional<std::chrono::nanoseconds> quickest;
  for (const auto& other : hsms_) {
    if (other.hsm == name || other.count < kPaceWitnessAnswers) continue;
    const auto typical = other.typical();
    if (!quickest || typical < *quickest) quickest = typical;
  }
  // With nothing to weigh it against, no lateness is the HSM's own.
  if (!quickest) return false;
  // A quickest typical answer of 5 ms leaves the limit at the 50 ms floor; one of 20 ms raises it
  // to 80 ms. If the least answer is past the limit, all eight are.
  const auto limit = std::max<std::chrono::nanoseconds>(kPaceFloor, kPaceFactor * *quickest);
  return judged->least() > limit;
}

}  // namespace quillon::provider
