#pragma once
// One user of the cluster as the user listing folds the HSMs' tables: the
// role and flags are absent where the HSMs disagree.

#include "core/role.hpp"

#include <optional>
#include <string>

namespace quillon::core {

struct User {
  std::string username;
  std::optional<Role> role;
  bool missing_on_some_hsms = false;
  std::optional<bool> counter_above_four;
  std::optional<bool> mfa_disabled;
  std::optional<bool> no_key_registered;
  friend bool operator==(const User&, const User&) = default;
};

}  // namespace quillon::core
