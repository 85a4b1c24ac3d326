#include "provider/placement/creating_hsm.hpp"

#include "log/log.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <tuple>

namespace quillon::provider {

namespace {

constexpr std::string_view kCreatingHsmTarget = "quillon_provider::qv1::session::key_management::create_key";

// An address as the creation order reads it: its kind (IPv4, IPv6, a name)
// and its bytes in network order, so that 127.0.0.9 comes before 127.0.0.10.
struct OrderedAddress {
  int kind = 2;
  std::array<std::uint8_t, 16> bytes{};
};

OrderedAddress ordered(const std::string& address) {
  OrderedAddress out;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    out.kind = 0;
    std::memcpy(out.bytes.data(), &v4, sizeof v4);
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    out.kind = 1;
    std::memcpy(out.bytes.data(), &v6, sizeof v6);
  }
  return out;
}

std::string name_of(const link::HsmInfo& hsm) {
  return hsm.address() + ":" + std::to_string(hsm.port());
}

using Candidates = std::span<const CreationCandidate>;

// The index of the first in the creation order of those `pick` takes.
template <class Pick>
std::optional<std::size_t> first_of(Candidates candidates, Pick pick) {
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!pick(candidates[i])) continue;
    if (!first || before_in_creation_order(candidates[i].hsm, candidates[*first].hsm)) first = i;
  }
  return first;
}

}  // namespace

bool before_in_creation_order(const link::HsmInfo& a, const link::HsmInfo& b) {
  const OrderedAddress left = ordered(a.address());
  const OrderedAddress right = ordered(b.address());
  // Names are ordered by their text; addresses by their numbers.
  const auto& left_text = left.kind == 2 ? a.address() : std::string();
  const auto& right_text = right.kind == 2 ? b.address() : std::string();
  return std::forward_as_tuple(left.kind, left.bytes, left_text, a.port()) <
         std::forward_as_tuple(right.kind, right.bytes, right_text, b.port());
}

std::optional<std::size_t> CreatingHsm::choose(Candidates candidates, ChoiceFor scope) {
  if (candidates.empty()) return std::nullopt;
  std::optional<std::size_t> chosen;
  std::optional<link::HsmInfo> left;
  std::string why;
  {
    std::lock_guard lock(mutex_);
    // One call's view lacks an HSM the others still use: it tells nothing
    // of the cluster's change.
    if (scope == ChoiceFor::EveryCall) forget_on_change(candidates);
    const auto able = [&](const CreationCandidate& c) { return !c.owed && !c.lacking && !is_behind(c.hsm); };
    const auto able_prompt = [&](const CreationCandidate& c) { return able(c) && c.prompt; };
    if (auto first = first_of(candidates, able_prompt)) {
      chosen = first;
    } else if (auto late = first_of(candidates, able)) {
      chosen = late;
    } else {
      // Every usable HSM lacks keys or is owed copies of this process's: the
      // first of them that answers promptly, of those not owed first.
      chosen = first_of(candidates, [](const CreationCandidate& c) { return c.prompt && !c.owed; });
      if (!chosen) chosen = first_of(candidates, [](const CreationCandidate& c) { return c.prompt; });
      if (!chosen) chosen = first_of(candidates, [](const CreationCandidate&) { return true; });
    }
    const CreationCandidate& to = candidates[*chosen];
    if (current_ && *current_ == to.hsm) return chosen;
    if (scope != ChoiceFor::EveryCall && current_) {
      left = current_;
    } else {
      if (current_) {
        left = current_;
        why = why_left(candidates, *current_, to);
      }
      current_ = to.hsm;
      rejoined_.reset();
      follow_shown_.reset();
    }
  }
  const CreationCandidate& to = candidates[*chosen];
  if (scope != ChoiceFor::EveryCall && left) {
    if (scope == ChoiceFor::ThisCallAlone) {
      log::info(kCreatingHsmTarget,
                "The key of a call whose creating request was cut off on HSM {} is made on HSM {}; keys are still "
                "made on HSM {}",
                name_of(*left), name_of(to.hsm), name_of(*left));
    } else {
      log::info(kCreatingHsmTarget,
                "The next attempt of a call whose pairs made on HSM {} met other keys under their handles at three "
                "attempts in a row is made on HSM {}, which holds them; keys are still made on HSM {}",
                name_of(*left), name_of(to.hsm), name_of(*left));
    }
    return chosen;
  }
  const char* pace = to.prompt ? "" : " (it answers late, but no HSM that answers promptly can make them)";
  if (left) {
    log::info(kCreatingHsmTarget, "Keys are made on HSM {} from now on{}: HSM {}, which made them, {}", name_of(to.hsm),
              pace, name_of(*left), why);
  } else {
    log::info(kCreatingHsmTarget, "Keys are made on HSM {}{}", name_of(to.hsm), pace);
  }
  return chosen;
}

std::string CreatingHsm::why_left(Candidates candidates, const link::HsmInfo& left, const CreationCandidate& to) const {
  const CreationCandidate* was = nullptr;
  for (const auto& candidate : candidates) {
    if (candidate.hsm == left) was = &candidate;
  }
  if (was == nullptr) return "it is not usable";
  if (was->owed) return "it lacks keys made while it was away, which are copied to it first";
  if (was->lacking) return "it lacks keys the other HSMs hold, which are copied to it first";
  for (const auto& behind : behind_) {
    if (behind.hsm == left) {
      return "it lacks keys the others hold (key " + std::to_string(behind.handle) +
             " made there met another under its handle)";
    }
  }
  if (!was->prompt && rejoined_ && rejoined_->first == left) {
    return "it answers late, as other processes found (key " + std::to_string(rejoined_->second) +
           " made on it met another under its handle)";
  }
  if (!was->prompt) return "it answers late";
  if (rejoined_ && rejoined_->first == left) {
    return "met the keys other processes make on HSM " + name_of(to.hsm) + " (key " +
           std::to_string(rejoined_->second) + " made on it met another under its handle)";
  }
  return "comes after HSM " + name_of(to.hsm) + " in the creation order, which can make keys again";
}

ClashJudgement CreatingHsm::clash(const link::HsmInfo& origin, std::uint64_t handle, Candidates others,
                                  bool origin_shows_lateness, bool origin_answers_late) {
  ClashJudgement judged;
  if (others.empty()) return judged;
  std::lock_guard lock(mutex_);
  // A key this process kept under a higher number was made after the one
  // the origin lacks: the origin gave a number the cluster had given
  // before, so it lacks keys the others hold. (Two HSMs that number at
  // once both give the next number of all.) The last keys kept are left
  // out: a key another process made just before them may still be on its
  // way to the HSMs, its number a hole there for a moment. A process that
  // kept none yet has no such measure: a second clash in a row on the
  // origin, no key kept between, tells it instead.
  if (settled_kept_ > 0) {
    judged.lacks = settled_kept_ > handle;
  } else {
    judged.lacks = clashed_last_ && *clashed_last_ == origin;
    clashed_last_ = origin;
  }
  if (judged.lacks) {
    if (!is_behind(origin)) behind_.push_back(Behind{origin, handle});
    clashed_last_.reset();
    return judged;
  }
  // Two processes numbered at once on two HSMs: the other keys are made on
  // the first in the order of the HSMs the clash shows, which both find
  // alike however the copies raced. The numbers are the head of the
  // numbering there: an HSM once found to lack keys is not passed over for
  // it; one this process finds late, the other process does not.
  std::vector<CreationCandidate> shown{CreationCandidate{origin, true, false, false}};
  for (const auto& other : others) {
    if (!other.owed && !other.lacking) shown.push_back(other);
  }
  const auto first = first_of(shown, [](const CreationCandidate&) { return true; });
  if (*first == 0) {
    // The others make their keys after the origin in the order: they left
    // it for its pace when this process's own answers from it agree, and it
    // follows them. (Whether the origin lacks keys was judged above.) An
    // HSM late on some answers only may have answered every keep-alive of
    // this process's promptly: a second clash showing the others on the
    // same HSM, its short answers late, is sign enough.
    if (shown.size() == 1) return judged;
    const auto next = first_of(Candidates(shown).subspan(1), [](const CreationCandidate&) { return true; });
    const link::HsmInfo& where = shown[1 + *next].hsm;
    // Back here at a clash that showed the others here, this process makes a
    // key here before any lateness of the HSM's moves it off again.
    if (rejoined_to_ && *rejoined_to_ == origin) return judged;
    const bool again =
        follow_shown_ && *follow_shown_ == where && kept_since_shown_ <= kKeptBetweenClashes && origin_answers_late;
    if (origin_shows_lateness || again) {
      judged.follow = true;
      rejoined_.emplace(origin, handle);
      follow_shown_.reset();
    } else {
      follow_shown_ = where;
      kept_since_shown_ = 0;
    }
    return judged;
  }
  follow_shown_.reset();
  const CreationCandidate& there = shown[*first];
  std::erase_if(behind_, [&](const Behind& behind) { return behind.hsm == there.hsm; });
  if (there.prompt) {
    rejoin_shown_.reset();
    return judged;
  }
  // The other process may be about to follow: the next key is made here,
  // and a second clash in a row brings this one back.
  if (!rejoin_shown_ || !(*rejoin_shown_ == there.hsm)) {
    rejoin_shown_ = there.hsm;
    return judged;
  }
  rejoin_shown_.reset();
  judged.rejoin = there.hsm;
  rejoined_to_ = there.hsm;
  rejoined_.emplace(origin, handle);
  return judged;
}

void CreatingHsm::made(const link::HsmInfo& origin, std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  if (recent_kept_.size() == kRecentKept) {
    settled_kept_ = std::max(settled_kept_, recent_kept_.front());
    recent_kept_.erase(recent_kept_.begin());
  }
  recent_kept_.push_back(handle);
  ++kept_since_shown_;
  rejoined_to_.reset();
  clashed_last_.reset();
  rejoin_shown_.reset();
  std::erase_if(behind_, [&](const Behind& behind) { return behind.hsm == origin; });
}

void CreatingHsm::whole(const link::HsmInfo& hsm) {
  std::lock_guard lock(mutex_);
  std::erase_if(behind_, [&](const Behind& behind) { return behind.hsm == hsm; });
}

bool CreatingHsm::is_behind(const link::HsmInfo& hsm) const {
  return std::any_of(behind_.begin(), behind_.end(), [&](const Behind& behind) { return behind.hsm == hsm; });
}

void CreatingHsm::forget_on_change(Candidates candidates) {
  // Each usable HSM and how it stands, in any order.
  std::uint64_t view = candidates.size();
  for (const auto& candidate : candidates) {
    std::uint64_t one = std::hash<std::string>{}(candidate.hsm.address()) ^ (std::uint64_t{candidate.hsm.port()} << 1);
    if (candidate.prompt) one ^= 0x9e3779b97f4a7c15;
    if (candidate.owed) one ^= 0xc2b2ae3d27d4eb4f;
    if (candidate.lacking) one ^= 0x165667b19e3779f9;
    view += one * 0xff51afd7ed558ccd;
  }
  if (view == view_) return;
  view_ = view;
  behind_.clear();
}

std::optional<link::HsmInfo> CreatingHsm::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace quillon::provider
