#pragma once
// How a connection tells its pool about a state change: after it became
// `Connected` (the pool replays its last login on it) and after it became
// `Disconnected` (the pool cleans up what referred to it). Connections hold
// the pool's implementation only weakly, so a released pool is simply absent.

#include "core/authentication_errors.hpp"
#include "core/error_cases.hpp"
#include "wire/commands/error_cases.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <tuple>

namespace quillon::provider {

class HsmConnection;

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/update_hsm_connection_state.gen.hpp"

namespace quillon::provider {

class CleanupHsmConnectionError final : public core::QuillonInnerError {
 public:
  std::string to_string() const override { return "Provider has disconnected."; }
  std::string debug_string() const override { return "CleanupHsmConnectionError"; }
  bool error_cause() const override { return false; }
  bool retryable() const override { return false; }
};

class UpdateHsmConnectionState {
 public:
  virtual ~UpdateHsmConnectionState() = default;
  // Brings a freshly connected HSM in line with the pool.
  virtual boost::asio::awaitable<std::expected<void, UpdateHsmConnectionStateError>> update_hsm_connection_state(
      std::shared_ptr<HsmConnection> connection) = 0;
  // Lets go of what referred to a connection that has just been disconnected.
  virtual boost::asio::awaitable<std::expected<void, CleanupHsmConnectionError>> cleanup_hsm_connection_state(
      std::shared_ptr<HsmConnection> connection) = 0;
};

// Empty, or pointing at a released pool: there is nobody to tell.
using StateUpdater = std::weak_ptr<UpdateHsmConnectionState>;

}  // namespace quillon::provider
