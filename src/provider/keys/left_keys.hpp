#pragma once
// A key this process made that it could not remove again, because the HSM
// that holds it could not be reached (its link dropped as the creation
// failed): no call has it, and its handle is taken on that HSM alone, where a
// later key another HSM numbers alike meets it. It is removed once that HSM
// can be reached again while the process runs: at each connect of the pool
// that leaves the HSM usable, the HSM is asked what it holds under the
// handle, and the key is deleted only when that is still the key left: its
// hash, when the creation read it; when it did not, a key no other HSM holds
// under the handle (the key left was never copied anywhere; another key
// under the handle would be another creator's copy, which its maker holds
// too). Nothing there, or another key, ends the watch; so do eight connects
// at which the HSM did not answer, named at ERROR for an operator, and the
// pool letting go of the HSM's connection.

#include "provider/key_attributes.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace quillon::provider {

class HsmConnection;
class KeyHost;

inline constexpr std::string_view kLeftKeysTarget = "quillon_provider::qv1::session::key_management::create_key";

// The connects at which a left key's HSM is asked, at the most.
inline constexpr int kLeftKeyTries = 8;

struct LeftKey {
  std::uint64_t handle = 0;
  std::weak_ptr<HsmConnection> connection;
  // The key's hash as its HSM gave it at creation, when it was read.
  std::optional<KeyHash> hash;
};

// Watches for `left`'s HSM to be reached again and removes the key then, on a
// task of its own; returns at once.
boost::asio::awaitable<void> remove_when_reached(std::weak_ptr<KeyHost> host, LeftKey left);

}  // namespace quillon::provider
