#pragma once
// A key this process made that it could not remove again, because the HSM
// that holds it could not be reached (its link dropped as the creation
// failed): no call has it, and its handle is taken on that HSM alone, where a
// later key another HSM numbers alike meets it. It is removed once that HSM
// can be reached again while the process runs.
//
// The watch looks at the HSM whenever it is usable and either connected anew
// since the last look or, still connected, a back-off after it
// (`KeySettings::left_key_retry_back_off`, doubled with each look up to 64
// times): an HSM that stays connected after a look it did not answer, or
// refused, gets no connect that would wake the watch, and the back-off keeps
// the looks at a slow HSM few. Another HSM's connect brings no look. A look
// asks what the HSM holds under the handle and deletes the key only when
// that is still the key left: its hash, when the creation read it; when it
// did not, a key no other HSM holds under the handle (the key left was never
// copied anywhere; another key under the handle would be another creator's
// copy, which its maker holds too).
//
// A key a creating request made that was cut off as its link was lost
// carries the marker of its call's attempt in its `Id`
// (creation_attempts.hpp): the watch then looks for what holds that `Id`,
// handle known or not (an HSM that never answered the request gave no
// handle), and deletes it; nothing there means the request made nothing.
// The marker names that attempt alone, so no other key is ever taken for it.
//
// Every way the watch ends is logged with what became of the key: deleted,
// nothing there, another key there (INFO); the deletion refused, or eight
// looks without an answer or with a refusal to say what is held (ERROR, for
// an operator to remove the key; DEBUG when the stop left the last one
// unanswered, no fault of the HSM's); the pool letting go of the HSM's
// connection or the provider connection closing (INFO: nothing failed, but
// the key stays for an operator). While the HSM is away the watch wakes at
// least every longest back-off to see whether either has gone.

#include "provider/creation_attempts.hpp"
#include "provider/key_attributes.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace quillon::provider {

class HsmConnection;
class KeyHost;
class KeySession;

inline constexpr std::string_view kLeftKeysTarget = "quillon_provider::qv1::session::key_management::create_key";

// The looks at a left key's HSM that found neither the key's fate nor
// nothing there, at the most.
inline constexpr int kLeftKeyTries = 8;

struct LeftKey {
  // 0 when the HSM gave none (its answer was cut off): `marker` is known.
  std::uint64_t handle = 0;
  std::weak_ptr<HsmConnection> connection;
  // The key's hash as its HSM gave it at creation, when it was read.
  std::optional<KeyHash> hash;
  // The marker its creating request carried, if any.
  std::optional<CreationMarker> marker = std::nullopt;
  // Until when the HSM may still be making it: a request cut off by its link
  // is not cut off in the HSM, which may store the key after the link is back
  // (no marked key found before then settles nothing).
  std::optional<std::chrono::steady_clock::time_point> made_until = std::nullopt;
};

// What became of a left key when its watch ended.
enum class LeftKeyEnd {
  Deleted,
  NothingThere,
  AnotherKey,
  DeletionRefused,
  GaveUp,           // kLeftKeyTries looks without an answer or with a refusal
  ConnectionLetGo,  // the pool let go of the HSM's connection
  ProviderClosed,   // the provider connection is gone
};

// The watch itself, in the calling task: returns once it has ended, with
// what became of the key (logged). `left.connection` must be alive when it
// starts, for the HSM's name.
boost::asio::awaitable<LeftKeyEnd> watch_left_key(std::weak_ptr<KeyHost> host, LeftKey left);

// Runs the watch over `left` on a task of its own; returns at once.
boost::asio::awaitable<void> remove_when_reached(std::weak_ptr<KeyHost> host, LeftKey left);

// Watches over what each creating request of `attempts` that was cut off
// may have made (those whose maker left them already aside).
boost::asio::awaitable<void> leave_cut_off_attempts(std::weak_ptr<KeyHost> host, const CreationAttempts& attempts);
boost::asio::awaitable<void> leave_cut_off_attempts(std::shared_ptr<KeySession> session,
                                                    const CreationAttempts& attempts);

}  // namespace quillon::provider
