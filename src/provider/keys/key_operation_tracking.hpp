#pragma once
// Session keys under operation tracking. Each session key has a tracker in
// its cluster's registry from the moment it is created until it is deleted
// or its session cleans it up. Triple-DES operations hold their key's
// tracker shared; the recreation of a key that reached its usage limit holds
// it alone, so no operation runs on a key while it is being replaced on its
// HSM.

#include "core/error_cases.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_host.hpp"
#include "support/async/async_rw_lock.hpp"
#include "support/async/shared_future.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace quillon::provider {

inline constexpr std::string_view kTrackingTarget = "quillon_provider::qv1::object::key::operation_tracker";

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/keys/key_operation_tracking.gen.hpp"

namespace quillon::provider {

// Cases written by hand (their text or answers are computed).
namespace mitigate_ephemeral_key_error_cases {
template <core::CaseName Name, core::CaseName Text, bool Retry = false>
struct Reason {
  core::ErrorString reason;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), true, Retry};
  auto fields() const { return std::tie(reason); }
};
struct OperationTrackerUnavailable {
  OperationTrackerError error;
  static constexpr core::ErrorCase row{"OperationTrackerUnavailable", "Operation tracker is unavailable. Reason: {}",
                                       true, false};
  auto fields() const { return std::tie(error); }
  std::string text() const { return core::format_error_text(row.text, error.to_string()); }
};
}  // namespace mitigate_ephemeral_key_error_cases

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/keys/mitigate_ephemeral_key_error.gen.hpp"

namespace quillon::provider {

using MitigationResult = std::expected<void, MitigateEphemeralKeyError>;

class KeyOperationTracker {
 public:
  // Granted in arrival order: a waiting recreation is not starved.
  support::AsyncRwLock lock;
  // The recreation in flight, or the last one that failed; under `lock`.
  std::optional<support::SharedFuture<MitigationResult>> mitigation;
};

// Records a new session key with its session and gives it a tracker.
boost::asio::awaitable<void> track_ephemeral_key(std::shared_ptr<KeySession> session, HsmKey key);

// Runs `operation` on `key`: at once for a persistent key; for a session key
// under its tracker, held shared, and not at all when it has no tracker.
template <class T>
boost::asio::awaitable<std::expected<T, OperationTrackerError>> do_des3_operation_under_crypto_operation_tracking(
    HsmKey key, std::shared_ptr<KeySession> session, std::function<boost::asio::awaitable<T>()> operation);

// The tracker of a session key, taken out of the registry's map.
boost::asio::awaitable<std::expected<std::shared_ptr<KeyOperationTracker>, OperationTrackerError>> tracker_of(
    std::shared_ptr<KeySession> session, std::uint64_t handle);

template <class T>
boost::asio::awaitable<std::expected<T, OperationTrackerError>> do_des3_operation_under_crypto_operation_tracking(
    HsmKey key, std::shared_ptr<KeySession> session, std::function<boost::asio::awaitable<T>()> operation) {
  if (key.is_persistent()) co_return co_await operation();
  auto tracker = co_await tracker_of(session, key.handle());
  if (!tracker) co_return std::unexpected(std::move(tracker.error()));
  auto shared = co_await (*tracker)->lock.read();
  co_return co_await operation();
}

}  // namespace quillon::provider
