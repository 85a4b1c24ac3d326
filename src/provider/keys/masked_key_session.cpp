/*
 * Moves masked objects out of and into the HSMs a session is connected to, turning lower-layer
 * failures into the extract or insert error of the call. Extraction passes its gates in order
 * (login, a connection with its session handle, the kind of key), then a coverage check chosen by
 * the caller's role, and only then reads the object from one HSM. Insertion validates its input
 * before it looks up connections, then sends the same bytes to all of them together and folds the
 * replies into one result. The calls keep no state here between them: what they share is the
 * session passed in.
 */
#include "provider/keys/masked_key_session.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/keys/key_cluster_operations.hpp"
#include "provider/keys/masked_object.hpp"
#include "provider/session.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/key_mgmt/masked_object.hpp"

namespace quillon::provider {

using core::ExtractMaskedKeyError;
using core::InsertMaskedKeyError;

namespace {

// Serves both directions, so `E` must be constructible from the common key-usage error and the
// common device error.
template <class E>
E masked_from_connection_lookup(const GetHsmConnectionError& error) {
  // A lookup that matched no HSM is reported as a bad key handle; other lookup failures come out
  // as a disconnected device.
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) {
    return E(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyHandleInvalid{}));
  }
  return E(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

ExtractMaskedKeyError not_synchronized() {
  return ExtractMaskedKeyError(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyNotSynchronized{}));
}

ExtractMaskedKeyError boxed(core::BoxedError error) {
  return ExtractMaskedKeyError(ExtractMaskedKeyError::Internal{std::move(error)});
}

// Hashes are read one HSM after the other; the first difference ends the
// check before the next HSM is asked.
asio::awaitable<std::expected<void, ExtractMaskedKeyError>> check_key_coverage_as_admin(
    std::shared_ptr<TavrinSession> session, std::uint64_t handle) {
  using E = ExtractMaskedKeyError;
  auto connections = co_await session->get_hsm_connections();
  if (!connections) co_return std::unexpected(masked_from_connection_lookup<E>(connections.error()));
  // Without this test an empty list would skip the loop below and reach the success at its end,
  // with no hash compared at all.
  if (connections->empty())
    co_return std::unexpected(E(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  // The first HSM's hash is the reference for the rest. With hashes A, A, B the third differs and
  // the key is reported as not synchronized; with a single HSM there is nothing to compare and the
  // check passes.
  std::optional<KeyHash> first;
  for (const auto& connection : *connections) {
    auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
    // An HSM that gives no session handle or no hash fails the whole check rather than being
    // skipped, so success means that each listed HSM answered with the same hash.
    if (!session_handle) co_return std::unexpected(map_common_errors<E>(std::move(session_handle.error())));
    auto hash = co_await get_single_key_hash_for_handle(handle, connection, *session_handle);
    if (!hash) {
      log::error(kMaskedKeyTarget, "Failed to get key hash: {}", hash.error().to_string());
      co_return std::unexpected(boxed(core::box_error(std::move(hash.error()))));
    }
    if (!first) {
      first = std::move(*hash);
    } else if (*hash != *first) {
      co_return std::unexpected(not_synchronized());
    }
  }
  co_return std::expected<void, E>{};
}

asio::awaitable<std::expected<void, ExtractMaskedKeyError>> check_key_coverage_by_information(
    std::shared_ptr<TavrinSession> session, core::Role role, HsmKey key) {
  std::vector<std::optional<HsmKey>> keys{key};
  auto info = co_await get_keys_info(session->key_session(), role, std::move(keys));
  if (!info || info->empty()) {
    // This error stands when the lookup succeeded but returned an empty list; a failed lookup
    // replaces it with its own. Leaving here in both cases is what makes `info->front()` valid
    // further down.
    core::GetKeyInfoError error(core::GetKeyInfoError::NoKeyFound{});
    if (!info) error = std::move(info.error());
    log::error(kMaskedKeyTarget, "Failed to get key info: {}", error.to_string());
    co_return std::unexpected(boxed(core::box_error(std::move(error))));
  }
  auto attributes = co_await get_all_key_attributes(session->key_session(), key);
  if (!attributes) {
    log::error(kMaskedKeyTarget, "Failed to get key attributes: {}", attributes.error().to_string());
    co_return std::unexpected(boxed(core::box_error(std::move(attributes.error()))));
  }
  co_return check_key_coverage_as_crypto_user(info->front(), *attributes);
}

// One HSM's insertion up to its reply.
asio::awaitable<wire::insert_masked_object::InsertOutcome> send_insert(
    std::shared_ptr<HsmConnection> connection, std::uint64_t handle,
    std::shared_ptr<const std::vector<std::uint8_t>> masked) {
  // Errors of different types can come from the steps here, so each is boxed to fit the one
  // outcome type that the replies are folded from. A failure stays in this HSM's outcome and does
  // not stop the sends to the others.
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) {
    co_return std::unexpected(
        core::box_error(map_common_errors<InsertMaskedKeyError>(std::move(session_handle.error()))));
  }
  auto request = wire::insert_masked_object::create_insert_masked_object_request_without_force_insert(*session_handle,
                                                                                                      handle, *masked);
  if (!request) co_return std::unexpected(core::box_error(std::move(request.error())));
  log::debug(kMaskedKeyTarget, "Dispatching insert masked object request to {}", connection->hsm_info().debug_string());
  auto reply = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!reply) co_return std::unexpected(core::box_error(std::move(reply.error())));
  co_return std::move(*reply);
}

}  // namespace

std::expected<void, ExtractMaskedKeyError> check_key_coverage_as_crypto_user(
    const core::ClusterKeyInfo& info, const std::vector<core::ClusterAttribute>& attributes) {
  // A missing quorum value counts as disagreement, just like one that is present but not agreed.
  auto agreed = [](const std::optional<core::KeyQuorumValue>& value) { return value && value->agreed; };
  // Works on lists of two shapes: elements with a `partial` member, and pairs whose second half is
  // the flag. The choice is made at compile time, so an element with neither does not compile.
  auto partial_entry = [](const auto& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
      if constexpr (requires { entry.partial; }) {
        return entry.partial;
      } else {
        return entry.second;
      }
    });
  };
  if (!agreed(info.manage_key_quorum_value) || !agreed(info.use_key_quorum_value) || info.on_every_hsm != true ||
      partial_entry(info.entries) || partial_entry(info.owners) || partial_entry(info.shared_users)) {
    return std::unexpected(not_synchronized());
  }
  for (const auto& attribute : attributes) {
    if (!attribute.is_inconsistent) continue;
    log::info(kMaskedKeyTarget, "The following attribute is inconsistent: {}", attribute.attribute.to_string());
    return std::unexpected(not_synchronized());
  }
  return {};
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, ExtractMaskedKeyError>> extract_masked_key(
    std::shared_ptr<TavrinSession> session, std::optional<HsmKey> key, bool skip_coverage_check) {
  using E = ExtractMaskedKeyError;
  auto role = co_await session->last_logged_in_role();
  if (!role) co_return std::unexpected(E(E::NotLoggedIn{}));
  auto connection = co_await session->get_hsm_connection();
  if (!connection) co_return std::unexpected(masked_from_connection_lookup<E>(connection.error()));
  auto session_handle = co_await (*connection)->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<E>(std::move(session_handle.error())));
  // Tested after the login and connection steps, so a caller who is not logged in gets that error
  // even when the key is also unusable. The dereferences of `key` below rely on this line.
  if (!key) co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  if (key->is_ephemeral()) co_return std::unexpected(E(E::EphemeralKey{}));
  const std::uint64_t handle = key->handle();

  if (!skip_coverage_check) {
    // Starts out as success, so a role kind must have a case below that sets it; one without would
    // pass as covered.
    std::expected<void, E> covered;
    switch (role->kind()) {
      case core::Role::Kind::Admin:
      case core::Role::Kind::UnactivatedAdmin: covered = co_await check_key_coverage_as_admin(session, handle); break;
      case core::Role::Kind::CryptoUser:
        covered = co_await check_key_coverage_by_information(session, *role, *key);
        break;
      // This role has no check of its own: unless the caller skips the coverage check, extraction
      // ends here with a boxed not-logged-in error.
      case core::Role::Kind::Internal:
        covered = std::unexpected(boxed(
            core::box_error(core::CommonAuthenticationError(core::CommonAuthenticationErrorCases::UserNotLoggedIn{}))));
        break;
    }
    if (!covered) co_return std::unexpected(std::move(covered.error()));
  }

  // Read over the connection and session handle obtained at the start, from that one HSM.
  auto masked = co_await MaskedObjectExtractor::extract_masked_key_object(*connection, *session_handle, handle);
  if (!masked) {
    using X = ExtractMaskedObjectError;
    auto& error = masked.error();
    if (const auto* device = error.get_if<X::Device>()) co_return std::unexpected(E(device->error));
    if (const auto* provider = error.get_if<X::Provider>()) co_return std::unexpected(E(provider->error));
    if (error.is<X::InvalidObjectLen>()) co_return std::unexpected(E(E::InvalidMaskedObjectLength{}));
    // Dereferenced without a test, relying on `Other` being the only case left: a further error
    // case has to be handled above this line.
    co_return std::unexpected(boxed(error.get_if<X::Other>()->error));
  }
  const auto bytes = masked->inner_secret();
  co_return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

asio::awaitable<std::expected<void, InsertMaskedKeyError>> insert_masked_key(std::shared_ptr<TavrinSession> session,
                                                                             std::vector<std::uint8_t> key_reference,
                                                                             std::vector<std::uint8_t> masked_object) {
  using E = InsertMaskedKeyError;
  log::trace(kMaskedKeyTarget, "Preparing insert masked object request");
  if (session->session_type() == core::SessionType::ReadOnly) {
    co_return std::unexpected(E(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
  }
  auto user_type = co_await session->last_logged_in_user_type();
  if (!user_type) co_return std::unexpected(E(E::NotLoggedIn{}));
  // The handle is 64 bits wide, hence exactly 8 bytes. The test must precede the copy below, whose
  // length is set by `key_reference` alone.
  if (key_reference.size() != 8) {
    co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyHandleInvalid{})));
  }
  HandleBytes handle_bytes{};
  std::copy(key_reference.begin(), key_reference.end(), handle_bytes.begin());
  const std::uint64_t handle = handle_from_bytes(handle_bytes);

  auto connections = co_await session->get_hsm_connections();
  if (!connections) {
    log::info(kMaskedKeyTarget, "InsertMaskedKeyError: {}", connections.error().to_string());
    co_return std::unexpected(masked_from_connection_lookup<E>(connections.error()));
  }
  // Inserted nowhere is not a success.
  if (connections->empty())
    co_return std::unexpected(E(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));

  // One immutable buffer is shared by the sends; each coroutine holds its own pointer to it, which
  // keeps the bytes alive while that send needs them.
  auto masked = std::make_shared<const std::vector<std::uint8_t>>(std::move(masked_object));
  std::vector<asio::awaitable<wire::insert_masked_object::InsertOutcome>> sends;
  // An Asio awaitable does not run until it is awaited, so this loop only collects the sends; they
  // start in `join_all`.
  for (const auto& connection : *connections) sends.push_back(send_insert(connection, handle, masked));
  auto errors = wire::insert_masked_object::fold_insert_masked_object_responses(co_await join_all(std::move(sends)));
  for (const auto& error : errors) log::info(kMaskedKeyTarget, "Insert Masked Object failure: {}", error->to_string());
  if (errors.empty()) co_return std::expected<void, E>{};
  // With three connections and one failure the error carries 1 and 3. Nothing here undoes the
  // insertions that succeeded on the other two.
  co_return std::unexpected(E(E::FailedOnConnections{errors.size(), connections->size()}));
}

}  // namespace quillon::provider
