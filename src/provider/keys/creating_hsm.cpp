#include "provider/keys/creating_hsm.hpp"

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

std::optional<std::size_t> CreatingHsm::choose(Candidates candidates) {
  if (candidates.empty()) return std::nullopt;
  std::optional<std::size_t> chosen;
  std::optional<link::HsmInfo> left;
  std::string why;
  {
    std::lock_guard lock(mutex_);
    forget_on_change(candidates);
    std::optional<std::size_t> now;
    for (std::size_t i = 0; i < candidates.size() && current_; ++i) {
      if (candidates[i].hsm == *current_) now = i;
    }
    const auto eligible = [&](const CreationCandidate& c) { return !c.owed && !is_behind(c.hsm); };
    const auto eligible_prompt = [&](const CreationCandidate& c) { return eligible(c) && c.prompt; };
    if (now && eligible_prompt(candidates[*now])) {
      chosen = now;
    } else if (auto first = first_of(candidates, eligible_prompt)) {
      chosen = first;
    } else if (now && eligible(candidates[*now])) {
      chosen = now;
    } else if (auto late = first_of(candidates, eligible)) {
      chosen = late;
    } else {
      // Every usable HSM is owed copies of this process's keys: the first of
      // them that answers promptly.
      chosen = first_of(candidates, [](const CreationCandidate& c) { return c.prompt; });
      if (!chosen) chosen = first_of(candidates, [](const CreationCandidate&) { return true; });
    }
    const CreationCandidate& to = candidates[*chosen];
    if (current_ && *current_ == to.hsm) return chosen;
    if (current_) {
      left = current_;
      if (!now) {
        why = "it is not usable";
      } else if (candidates[*now].owed) {
        why = "it lacks keys made while it was away, which are copied to it first";
      } else if (is_behind(candidates[*now].hsm)) {
        why = "it lacks keys the others hold";
      } else {
        why = "it answers late";
      }
    }
    current_ = to.hsm;
  }
  const CreationCandidate& to = candidates[*chosen];
  const char* pace = to.prompt ? "" : " (it answers late, but no HSM that answers promptly can make them)";
  if (left) {
    log::info(kCreatingHsmTarget, "Keys are made on HSM {} from now on{}: HSM {}, which made them, {}", name_of(to.hsm),
              pace, name_of(*left), why);
  } else {
    log::info(kCreatingHsmTarget, "Keys are made on HSM {}{}", name_of(to.hsm), pace);
  }
  return chosen;
}

std::optional<link::HsmInfo> CreatingHsm::clash(const link::HsmInfo& origin, bool origin_prompt, std::uint64_t handle,
                                                Candidates others) {
  if (others.empty()) return std::nullopt;
  std::optional<link::HsmInfo> target;
  bool lacks = false;
  {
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
      lacks = settled_kept_ > handle;
    } else {
      lacks = clashed_last_ && *clashed_last_ == origin;
      clashed_last_ = origin;
    }
    if (lacks) {
      // Numbering comes before pace: the late HSMs that hold the keys over
      // one that lacks them, until the cluster shows a change.
      if (!is_behind(origin)) behind_.push_back(origin);
      clashed_last_.reset();
      for (int pass = 0; pass < 4 && !target; ++pass) {
        const auto take = [&](const CreationCandidate& c) {
          const bool known = !c.owed && !is_behind(c.hsm);
          return pass == 0 ? known && c.prompt : pass == 1 ? known : pass == 2 ? !c.owed : true;
        };
        if (auto first = first_of(others, take)) target = others[*first].hsm;
      }
    } else {
      // Two processes numbered at once on two HSMs, their views of the
      // cluster different a moment: each goes to the best of the HSMs the
      // clash shows, the first in the order of those that answer promptly,
      // which both find alike however the copies raced; the one there stays.
      // The numbers are the head of the numbering there: an HSM once found
      // to lack keys is not passed over for it.
      std::vector<CreationCandidate> shown{CreationCandidate{origin, origin_prompt, false}};
      for (const auto& other : others) {
        if (!other.owed) shown.push_back(other);
      }
      auto best = first_of(shown, [](const CreationCandidate& c) { return c.prompt; });
      if (!best) best = first_of(shown, [](const CreationCandidate&) { return true; });
      if (*best != 0) {
        target = shown[*best].hsm;
        std::erase(behind_, *target);
      }
    }
    if (!target) return std::nullopt;
    if (current_ && *current_ == *target) return std::nullopt;
    current_ = target;
  }
  if (lacks) {
    log::info(kCreatingHsmTarget,
              "Keys are made on HSM {} from now on: HSM {} lacks keys the others hold (key {} made there met another "
              "under its handle)",
              name_of(*target), name_of(origin), handle);
  } else {
    log::info(kCreatingHsmTarget,
              "Keys are made on HSM {} from now on: key {} made on HSM {} met another under its handle there, made "
              "at the same time",
              name_of(*target), handle, name_of(origin));
  }
  return target;
}

void CreatingHsm::made(const link::HsmInfo& origin, std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  if (recent_kept_.size() == kRecentKept) {
    settled_kept_ = std::max(settled_kept_, recent_kept_.front());
    recent_kept_.erase(recent_kept_.begin());
  }
  recent_kept_.push_back(handle);
  clashed_last_.reset();
  std::erase(behind_, origin);
}

bool CreatingHsm::is_behind(const link::HsmInfo& hsm) const {
  return std::find(behind_.begin(), behind_.end(), hsm) != behind_.end();
}

void CreatingHsm::forget_on_change(Candidates candidates) {
  // Each usable HSM and its pace, in any order.
  std::uint64_t view = candidates.size();
  for (const auto& candidate : candidates) {
    const std::uint64_t one = std::hash<std::string>{}(candidate.hsm.address()) ^
                              (std::uint64_t{candidate.hsm.port()} << 1) ^ (candidate.prompt ? 0x9e3779b97f4a7c15 : 0);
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
