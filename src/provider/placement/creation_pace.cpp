/*
 * Turns the times of short creation requests and of keep-alives into a verdict on whether an HSM
 * is too late to make keys on. `note` puts a time in the HSM's ring, weighs it against the
 * quickest other HSM and moves the `late` flag. `late_for_creation` joins that flag with a reading
 * from `read_keep_alives` and may set `confirmed`, after which `note` can no longer clear `late`.
 * `confirm` and `forget` overwrite the same record directly. The mutex guards the records;
 * keep-alives are read outside it and passed in.
 */
#include "provider/placement/creation_pace.hpp"

#include "provider/answer_watch.hpp"
#include "provider/hsm_connection.hpp"

#include <algorithm>
#include <optional>

namespace quillon::provider {

namespace {

std::string pace_name(const link::HsmInfo& hsm) {
  return hsm.address() + ":" + std::to_string(hsm.port());
}

}  // namespace

bool keeps_pace(const HsmConnection& connection, const CreationPace* pace) {
  const auto& watch = connection.answer_watch();
  if (watch->set_aside_as_slow() || watch->suspected()) return false;
  // This asks for lateness by short answers alone, confirmed or not, so copies may stop waiting on
  // an HSM before creation leaves it.
  return pace == nullptr || !pace->late(connection.hsm_info());
}

bool silent_for_creation(const HsmConnection& connection) {
  const auto& watch = connection.answer_watch();
  if (!watch->suspected()) return false;
  // With no owed request there is no start to measure from, and the HSM does not count as silent.
  // The time now comes from the watch's own clock, so that both ends of the difference share one
  // clock.
  const auto since = watch->owed_since();
  return since && watch->clock().now() - *since > kSilentForCreation;
}

// Needs at least one answer: with a count of 0 the unsigned `count - 1` would wrap. With 8 answers
// the middle is index 3, the fourth smallest. It sorts a copy, as the ring's order tells `note`
// which answer to overwrite.
std::chrono::nanoseconds CreationPace::Answers::typical() const {
  std::array<std::chrono::nanoseconds, kPaceAnswers> sorted{};
  std::copy_n(took.begin(), count, sorted.begin());
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((count - 1) / 2);
  std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(count));
  return *middle;
}

std::size_t CreationPace::Answers::late_answers() const {
  return static_cast<std::size_t>(
      std::count(was_late.begin(), was_late.begin() + static_cast<std::ptrdiff_t>(count), true));
}

// The pointer leads into the vector, so it holds only under the mutex and until the next
// `push_back`.
CreationPace::Answers* CreationPace::find(const std::string& name) {
  auto found = std::find_if(hsms_.begin(), hsms_.end(), [&](const Answers& a) { return a.hsm == name; });
  return found == hsms_.end() ? nullptr : &*found;
}

const CreationPace::Answers* CreationPace::find(const std::string& name) const {
  auto found = std::find_if(hsms_.begin(), hsms_.end(), [&](const Answers& a) { return a.hsm == name; });
  return found == hsms_.end() ? nullptr : &*found;
}

void CreationPace::note(const link::HsmInfo& hsm, std::chrono::nanoseconds took) {
  const std::string name = pace_name(hsm);
  std::lock_guard lock(mutex_);
  Answers* judged = find(name);
  if (judged == nullptr) {
    hsms_.push_back(Answers{name});
    judged = &hsms_.back();
  }
  // Weighed against the others as they answer now: the quickest other's
  // typical answer.
  std::optional<std::chrono::nanoseconds> quickest;
  for (const auto& other : hsms_) {
    // An HSM is no measure for itself, and one with too few answers has no typical time worth
    // weighing against.
    if (other.hsm == name || other.count < kPaceWitnessAnswers) continue;
    const auto typical = other.typical();
    if (!quickest || typical < *quickest) quickest = typical;
  }
  // With a quickest typical answer of 10 ms the bound is the floor, 100 ms; with 40 ms it is 160
  // ms. The verdict is stored with the answer and not revised when the others' pace changes later.
  const bool late = quickest && took > std::max<std::chrono::nanoseconds>(kPaceFloor, kPaceFactor * *quickest);
  judged->took[judged->next] = took;
  judged->was_late[judged->next] = late;
  judged->next = (judged->next + 1) % kPaceAnswers;
  judged->count = std::min(judged->count + 1, kPaceAnswers);
  const std::size_t late_answers = judged->late_answers();
  // Three late answers set the flag and one or none clears it; at two it stays as it was, so an
  // HSM near the bound does not flip with each answer.
  if (!judged->late && late_answers >= kPaceLateToLeave) judged->late = true;
  // Late for creation, it is prompt again only as `late_for_creation`
  // finds it.
  if (judged->late && !judged->confirmed && late_answers <= kPaceLateToStay) judged->late = false;
}

namespace {

std::optional<std::chrono::nanoseconds> typical_keep_alive(const HsmConnection& connection) {
  auto trips = connection.keep_alive_times().round_trips();
  if (trips.empty()) return std::nullopt;
  const auto middle = trips.begin() + static_cast<std::ptrdiff_t>((trips.size() - 1) / 2);
  std::nth_element(trips.begin(), middle, trips.end());
  return *middle;
}

}  // namespace

KeepAliveReading read_keep_alives(const HsmConnection& connection,
                                  std::span<const std::shared_ptr<HsmConnection>> others) {
  std::optional<std::chrono::nanoseconds> quickest;
  for (const auto& other : others) {
    // Another connection to the same HSM is skipped too, or the HSM would be weighed against
    // itself.
    if (other.get() == &connection || other->hsm_info() == connection.hsm_info()) continue;
    const auto typical = typical_keep_alive(*other);
    if (typical && (!quickest || *typical < *quickest)) quickest = typical;
  }
  const auto trips = connection.keep_alive_times().round_trips();
  KeepAliveReading reading;
  reading.answered = trips.size();
  if (!quickest) return reading;
  reading.weighed = true;
  const auto bound = std::max<std::chrono::nanoseconds>(kPaceFloor, kPaceFactor * *quickest);
  reading.late = static_cast<std::size_t>(
      std::count_if(trips.begin(), trips.end(), [&](std::chrono::nanoseconds took) { return took > bound; }));
  return reading;
}

KeepAlivesShow KeepAliveReading::show() const {
  if (!weighed) return KeepAlivesShow::Nothing;
  // One late keep-alive is enough here, while `late_lately` needs two: a single one keeps a
  // confirmed HSM from being taken back but does not confirm a new one.
  if (late > 0) return KeepAlivesShow::Late;
  return answered >= KeepAliveTimes::kKept ? KeepAlivesShow::Prompt : KeepAlivesShow::Nothing;
}

// Asking may change the record: one reading with enough late keep-alives confirms the lateness,
// and later calls return true even if their own reading shows none. Until then an HSM late by its
// short answers alone gives false.
bool CreationPace::late_for_creation(const link::HsmInfo& hsm, const KeepAliveReading& keep_alives) {
  const std::string name = pace_name(hsm);
  std::lock_guard lock(mutex_);
  Answers* judged = find(name);
  if (judged == nullptr || !judged->late) return false;
  // Left for its pace, it is taken back once none of its last short answers
  // and none of its last keep-alives was late: one late on every third
  // answer is not taken back now and then, nor when the host's own load
  // hides the short answers' lateness (its keep-alives, weighed against
  // quick ones, still show it).
  if (judged->confirmed && judged->late_answers() == 0 && keep_alives.show() == KeepAlivesShow::Prompt) {
    judged->late = false;
    judged->confirmed = false;
    return false;
  }
  if (keep_alives.late_lately()) judged->confirmed = true;
  return judged->confirmed;
}

bool CreationPace::late(const link::HsmInfo& hsm) const {
  const std::string name = pace_name(hsm);
  std::lock_guard lock(mutex_);
  const Answers* judged = find(name);
  return judged != nullptr && judged->late;
}

bool CreationPace::shows_lateness(const link::HsmInfo& hsm, KeepAlivesShow keep_alives) const {
  if (keep_alives == KeepAlivesShow::Prompt) return false;
  if (keep_alives == KeepAlivesShow::Late) return true;
  // `answers_late` takes the mutex itself, so this method must not hold it when calling.
  return answers_late(hsm);
}

bool CreationPace::answers_late(const link::HsmInfo& hsm) const {
  const std::string name = pace_name(hsm);
  std::lock_guard lock(mutex_);
  const Answers* judged = find(name);
  return judged != nullptr && judged->late_answers() >= kPaceLateToFollow;
}

void CreationPace::confirm(const link::HsmInfo& hsm) {
  const std::string name = pace_name(hsm);
  std::lock_guard lock(mutex_);
  // An HSM with no noted answers has no record and is left alone. The ring stays as it is, so if
  // it holds no late answer, a prompt keep-alive reading takes the HSM back at the next
  // `late_for_creation`.
  if (Answers* judged = find(name)) {
    judged->late = true;
    judged->confirmed = true;
  }
}

void CreationPace::forget(const link::HsmInfo& hsm) {
  const std::string name = pace_name(hsm);
  std::lock_guard lock(mutex_);
  // The fresh record also drops `confirmed`, and the HSM is no witness for the others until it has
  // given three new answers.
  if (Answers* judged = find(name)) *judged = Answers{name};
}

}  // namespace quillon::provider
