#pragma once
// What every HSM-bound step of a stream operation shares: where its request
// goes, and how a connection failure reads as the operation's error.

#include "provider/hsm_connection_error.hpp"

#include <cstdint>
#include <memory>

namespace quillon::provider {
class HsmConnection;
class KeySession;
class PersistentHsmKey;
}  // namespace quillon::provider

namespace quillon::provider::operations {

// The HSM that holds the operation's key, the key's handle there and the
// cryptographic session handle on that HSM.
struct KeyOnHsm {
  std::shared_ptr<HsmConnection> connection;
  std::uint64_t key_handle = 0;
  std::uint32_t session_handle = 0;
  // Where else the key may be used, under the same handle: the other usable
  // HSMs that hold a persistent key (none for a session key, which lives on
  // its HSM alone).
  std::shared_ptr<KeySession> key_session;
  std::shared_ptr<PersistentHsmKey> persistent;
};

// A lost or unusable connection reads as the device being lost.
inline bool is_disconnection(const HsmConnectionError& error) {
  using E = HsmConnectionError;
  return error.is<E::ConnectingInProgress>() || error.is<E::Disconnected>() || error.is<E::Login>();
}

}  // namespace quillon::provider::operations
