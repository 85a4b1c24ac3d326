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
  Connections prompt;
  for (const auto& candidate : candidates) {
    if (this->prompt(*candidate)) prompt.push_back(candidate);
  }
  const Connections& eligible = prompt.empty() ? candidates : prompt;
  std::optional<link::HsmInfo> left;
  {
    std::lock_guard lock(mutex_);
    if (moved_to_) {
      const auto same = [&](const auto& connection) { return connection->hsm_info() == *moved_to_; };
      if (auto found = std::find_if(eligible.begin(), eligible.end(), same); found != eligible.end()) return *found;
      if (std::none_of(candidates.begin(), candidates.end(), same)) {
        left = std::move(moved_to_);
        moved_to_.reset();
      }
    }
  }
  if (left) {
    log::info(kCreatingHsmTarget,
              "HSM {}:{} that this process made its keys on is not usable: keys are made on the first usable HSM by "
              "address again",
              left->address(), left->port());
  }
  return first_in_creation_order(eligible);
}

std::optional<link::HsmInfo> CreatingHsm::clash(const HsmConnection& origin, const Connections& others) {
  const link::HsmInfo& from = origin.hsm_info();
  Connections after;
  Connections before;
  for (const auto& other : others) {
    if (!prompt(*other)) continue;
    (before_in_creation_order(from, other->hsm_info()) ? after : before).push_back(other);
  }
  std::shared_ptr<HsmConnection> target;
  {
    std::lock_guard lock(mutex_);
    if (!after.empty()) {
      target = first_in_creation_order(after);
      behind_earlier_.reset();
    } else if (!before.empty()) {
      if (behind_earlier_ && *behind_earlier_ == from) {
        target = first_in_creation_order(before);
        behind_earlier_.reset();
      } else {
        behind_earlier_ = from;
      }
    }
    if (!target || (moved_to_ && *moved_to_ == target->hsm_info())) return std::nullopt;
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
}

std::optional<link::HsmInfo> CreatingHsm::moved_to() const {
  std::lock_guard lock(mutex_);
  return moved_to_;
}

}  // namespace quillon::provider
