#include "provider/keys/creating_hsm.hpp"

#include "log/log.hpp"
#include "provider/answer_watch.hpp"
#include "provider/hsm_connection.hpp"

#include <algorithm>

namespace quillon::provider {

namespace {

constexpr std::string_view kCreatingHsmTarget = "quillon_provider::qv1::session::key_management::create_key";

using Connections = std::vector<std::shared_ptr<HsmConnection>>;

}  // namespace

bool before_in_creation_order(const link::HsmInfo& a, const link::HsmInfo& b) {
  return a.address() < b.address() || (a.address() == b.address() && a.port() < b.port());
}

std::shared_ptr<HsmConnection> first_in_creation_order(const Connections& candidates) {
  std::shared_ptr<HsmConnection> first;
  for (const auto& candidate : candidates) {
    if (!first || before_in_creation_order(candidate->hsm_info(), first->hsm_info())) first = candidate;
  }
  return first;
}

bool answers_promptly(const HsmConnection& connection) {
  const auto& watch = connection.answer_watch();
  return !watch->set_aside_as_slow() && !watch->suspected();
}

std::shared_ptr<HsmConnection> CreatingHsm::choose(const Connections& candidates) {
  std::optional<link::HsmInfo> left;
  std::shared_ptr<HsmConnection> chosen;
  {
    std::lock_guard lock(mutex_);
    const auto is_moved_to = [&](const auto& connection) { return moved_to_ && connection->hsm_info() == *moved_to_; };
    if (moved_to_ && !candidates.empty() && std::none_of(candidates.begin(), candidates.end(), is_moved_to)) {
      left = std::move(moved_to_);
      moved_to_.reset();
    }
    Connections ahead;
    Connections prompt_ahead;
    Connections prompt;
    for (const auto& candidate : candidates) {
      const bool is_prompt = this->prompt(*candidate);
      if (is_prompt) prompt.push_back(candidate);
      if (is_behind(candidate->hsm_info())) continue;
      ahead.push_back(candidate);
      if (is_prompt) prompt_ahead.push_back(candidate);
    }
    // Pace gives way to numbering: an HSM known to number behind fails its
    // creations, a late one only delays them.
    for (const Connections* eligible : {&prompt_ahead, &ahead}) {
      if (eligible->empty()) continue;
      auto found = std::find_if(eligible->begin(), eligible->end(), is_moved_to);
      chosen = found != eligible->end() ? *found : first_in_creation_order(*eligible);
      break;
    }
    if (!chosen) chosen = first_in_creation_order(prompt.empty() ? candidates : prompt);
  }
  if (left) {
    log::info(kCreatingHsmTarget,
              "HSM {}:{} that this process made its keys on is not usable: keys are made on HSM {} from now on",
              left->address(), left->port(), chosen->to_string());
  }
  return chosen;
}

std::optional<link::HsmInfo> CreatingHsm::clash(const HsmConnection& origin, const Connections& others) {
  const link::HsmInfo& from = origin.hsm_info();
  Connections after;
  Connections prompt_after;
  Connections prompt_before;
  for (const auto& other : others) {
    const bool is_prompt = prompt(*other);
    if (before_in_creation_order(from, other->hsm_info())) {
      after.push_back(other);
      if (is_prompt) prompt_after.push_back(other);
    } else if (is_prompt) {
      prompt_before.push_back(other);
    }
  }
  std::shared_ptr<HsmConnection> target;
  {
    std::lock_guard lock(mutex_);
    if (!after.empty()) {
      // Keys made on the origin again would meet more of those ahead, so an
      // HSM ahead takes them even when late.
      target = first_in_creation_order(prompt_after.empty() ? after : prompt_after);
      behind_earlier_.reset();
    } else if (!prompt_before.empty()) {
      if (behind_earlier_ && *behind_earlier_ == from) {
        target = first_in_creation_order(prompt_before);
        behind_earlier_.reset();
      } else {
        behind_earlier_ = from;
      }
    }
    if (!target) return std::nullopt;
    if (!is_behind(from)) behind_.push_back(from);
    std::erase(behind_, target->hsm_info());
    if (moved_to_ && *moved_to_ == target->hsm_info()) return std::nullopt;
    moved_to_ = target->hsm_info();
  }
  log::info(kCreatingHsmTarget,
            "Keys are made on HSM {} from now on: a key made on HSM {} met another key under its handle there, so HSM "
            "{} numbers behind it",
            target->to_string(), origin.to_string(), origin.to_string());
  return target->hsm_info();
}

void CreatingHsm::made(const HsmConnection& origin) {
  std::lock_guard lock(mutex_);
  if (behind_earlier_ && *behind_earlier_ == origin.hsm_info()) behind_earlier_.reset();
  std::erase(behind_, origin.hsm_info());
}

bool CreatingHsm::is_behind(const link::HsmInfo& hsm) const {
  return std::find(behind_.begin(), behind_.end(), hsm) != behind_.end();
}

std::optional<link::HsmInfo> CreatingHsm::moved_to() const {
  std::lock_guard lock(mutex_);
  return moved_to_;
}

}  // namespace quillon::provider
