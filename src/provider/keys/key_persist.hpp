#pragma once
// Making a session key a persistent key of the cluster. Its own HSM is told
// to keep the object as a token object, which moves it to the handle without
// the session bit; the client builds the persistent key for that handle with
// the key's masked copy and replicates it as a new key. Once the HSM took the
// change nothing is undone: a key that then misses the two-HSM rule stays
// persistent, and the caller still gets the new key object with the error.
// A handle that other HSMs hold for another key (key_replication.hpp) leaves
// the key persistent on its HSM alone, unannounced: the call fails naming
// them, and the caller keeps its session key object, since a persistent one
// for the handle would be taken to be the other HSMs' key.

#include "core/key_lifecycle_errors.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_replication.hpp"
#include "wire/firmware_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

namespace quillon::provider {

inline constexpr std::string_view kPersistTarget = "quillon_provider::qv1::session::key_management::persist_key";

// The server key-cache operation that names a persisted key.
inline constexpr std::uint8_t kPersistMgmtOpcode = 3;

// Never success: every refusal of the attribute change fails the call.
core::PersistKeyError from_firmware_error_to_persist_key_error(const wire::FirmwareError& error);

struct PersistKeyOutcome {
  // Set once the HSM keeps the key as a token object, also when the call
  // fails afterwards, unless its handle names another key elsewhere.
  std::optional<HsmKey> persistent_key;
  std::expected<void, core::PersistKeyError> result;
};

// The body, with the replication to use. Read-only sessions and foreign key
// objects are refused by the caller.
boost::asio::awaitable<PersistKeyOutcome> persist_key_inner(std::shared_ptr<KeySession> session, HsmKey key,
                                                            std::shared_ptr<SynchronizeKey> synchronizer);

// The session operation: `target` is the caller's key object (none when it
// is not one of ours); it is replaced by the persistent key when there is
// one. The caller awaits the operation while its key object lives.
boost::asio::awaitable<std::expected<void, core::PersistKeyError>> persist_key_object(
    std::shared_ptr<KeySession> session, HsmKey* target);

}  // namespace quillon::provider
