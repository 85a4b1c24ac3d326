#pragma once
// Removing a key from the cluster. A session key lives on one HSM and is
// deleted there, then detached from it; a persistent key is tombstoned on
// every usable HSM (erased, when a creation gives up a key no call got), each
// HSM that did so is told in its key cache, and the key's pending
// mitigations are forgotten.
//
// A persistent deletion succeeds only when no HSM that holds the key failed
// to tombstone it: a caller told "deleted" must be able to rely on the key
// being gone. An HSM that answers it has no such key had nothing to do.

#include "core/error_vocabulary.hpp"
#include "core/key_lifecycle_errors.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/server_key_cache.hpp"
#include "wire/firmware_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

namespace quillon::provider {

inline constexpr std::string_view kDeleteTarget = "quillon_provider::qv1::session::delete_key";

core::DeleteObjectError map_firmware_error_to_delete_object_error(const wire::FirmwareError& error);
// Logs the routing error, then: lost provider or HSM -> device
// `Disconnected`, no matching HSM -> key usage `KeyHandleInvalid`.
core::DeleteObjectError to_delete_object_error(const GetHsmConnectionError& error);

// Deletes a session key on its HSM; detaches it once the HSM confirmed.
boost::asio::awaitable<std::expected<void, core::DeleteObjectError>> delete_ephemeral_object_internal(
    std::shared_ptr<KeySession> session, std::shared_ptr<EphemeralHsmKey> key);
// Tombstones a persistent key on one HSM; the connection again on success.
boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, core::DeleteObjectError>>
tombstone_persistent_object(std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle);
boost::asio::awaitable<std::expected<void, core::DeleteObjectError>> delete_object_internal(
    std::shared_ptr<KeySession> session, HsmKey key, std::shared_ptr<UpdateServerKeyCache> cache);
// Erases a persistent key on one HSM (the delete command); the connection
// again on success.
boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, core::DeleteObjectError>> erase_persistent_object(
    std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle);
// The session operation: refuses a read-only session first.
boost::asio::awaitable<std::expected<void, core::DeleteObjectError>> delete_key(std::shared_ptr<KeySession> session,
                                                                                HsmKey key);
// A key a creation made and gives up (it missed the two-HSM rule), which no
// call got: erased where it is rather than tombstoned, as `delete_key` does.
// A tombstone keeps the number taken on its HSM, and the keys the other HSMs
// later give that number (an HSM that was away numbers behind it) could
// never be copied there. The key caches are told as for a deletion. A
// session key whose link to its HSM is gone (its connection down, or let go
// of the key at its repair, or lost under the deletion) went with its
// session: there is nothing to delete, and that is no failure.
boost::asio::awaitable<std::expected<void, core::DeleteObjectError>> remove_unclaimed_key(
    std::shared_ptr<KeySession> session, HsmKey key);

}  // namespace quillon::provider
