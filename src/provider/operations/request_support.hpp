#pragma once
// What every HSM-bound step of a stream operation shares: where its request
// goes, and how a connection failure reads as the operation's error.

#include "provider/hsm_connection_error.hpp"

#include <cstdint>
#include <memory>

namespace quillon::provider {
class HsmConnection;
}

namespace quillon::provider::operations {

// The HSM that holds the operation's key, the key's handle there and the
// cryptographic session handle on that HSM.
struct KeyOnHsm {
  std::shared_ptr<HsmConnection> connection;
  std::uint64_t key_handle = 0;
  std::uint32_t session_handle = 0;
};

// A lost or unusable connection reads as the device being lost.
inline bool is_disconnection(const HsmConnectionError& error) {
  using E = HsmConnectionError;
  return error.is<E::ConnectingInProgress>() || error.is<E::Disconnected>() || error.is<E::Login>();
}

}  // namespace quillon::provider::operations
