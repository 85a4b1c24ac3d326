/*
 * Finds one key on the HSMs from the reference a caller gives, asking the usable HSMs side by side
 * and merging their answers. A crypto user's reference, or a private number, is turned into a
 * handle that each HSM is asked for; an officer's reference is compared with the keys in a listing
 * of each HSM. On both roads some HSMs may fail as long as one answers, and an empty optional
 * means that no HSM that answered showed the key. A key the crypto user's road finds on some HSMs
 * but not on others is also handed to the cluster repair.
 */
#include "provider/keys/key_lookup.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/key_host.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/key_mgmt/find.hpp"

#include <fmt/format.h>

namespace quillon::provider {

using core::FindKeysError;
using KeyResult = std::expected<std::optional<HsmKey>, FindKeysError>;

// --- Conversions -------------------------------------------------------------------

FindKeysError to_find_keys_error(const GetHsmConnectionError& error) {
  // The reason is kept in the log alone: the caller gets `Disconnected` whatever kept the session
  // from having a connection.
  log::error(kKeyLookupTarget, "{}", error.to_string());
  return FindKeysError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

FindKeysError to_find_keys_error(const KeyReferenceError& error) {
  return FindKeysError(FindKeysError::KeyReferenceParsing{error.to_string()});
}

// Only a connection lost while the key was being built becomes a device error, with its text
// logged because `DeviceError` does not carry it. Every other builder error travels boxed inside
// `InternalError`.
FindKeysError to_find_keys_error(const HsmKeyBuilderError& error) {
  if (error.is<HsmKeyBuilderError::HsmConnectionDisconnected>()) {
    log::error(kKeyLookupTarget, "{}", error.to_string());
    return FindKeysError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
  }
  return FindKeysError(FindKeysError::InternalError{core::box_error(error)});
}

// Device and provider errors pass through unchanged. The three attribute cases are logged first,
// since the error returned names just the attribute or the kind and drops the underlying cause.
FindKeysError to_find_keys_error(const FindSingleKeyError& error) {
  using E = FindSingleKeyError;
  if (const auto* c = error.get_if<E::Device>()) return FindKeysError(c->error);
  if (const auto* c = error.get_if<E::Provider>()) return FindKeysError(c->error);
  if (const auto* c = error.get_if<E::TooManyKeysFound>())
    return FindKeysError(FindKeysError::TooManyKeysFound{c->count});
  if (const auto* c = error.get_if<E::UnsupportedAttribute>()) {
    log::error(kKeyLookupTarget, "{}", error.to_string());
    return FindKeysError(core::CommonAttributeError(core::CommonAttributeError::Unsupported{c->attribute}));
  }
  if (const auto* c = error.get_if<E::InvalidAttribute>()) {
    log::error(kKeyLookupTarget, "{}", error.to_string());
    return FindKeysError(core::CommonAttributeError(core::CommonAttributeError::InvalidAttribute{c->attribute}));
  }
  if (const auto* c = error.get_if<E::InvalidSubTemplate>()) {
    log::error(kKeyLookupTarget, "{}", error.to_string());
    return FindKeysError(core::CommonAttributeError(core::CommonAttributeError::InvalidSubTemplate{c->kind}));
  }
  // What is left ends here, `KeyNotFound` included: an HSM that rejects the handle outright is
  // reported as an internal error of that HSM, not as an empty result.
  return FindKeysError(FindKeysError::InternalError{core::box_error(error)});
}

// --- One HSM, one handle -------------------------------------------------------------

asio::awaitable<std::expected<std::optional<HsmKey>, FindSingleKeyError>> find_key_by_hsm_handle(
    std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle, std::uint64_t handle) {
  using E = FindSingleKeyError;
  using FindRequestError = wire::find_objects::CreateFindObjectsRequestError;
  // A request that cannot be built is turned down before anything is sent. Each case keeps both
  // the cause and the attribute or kind, so that `to_find_keys_error` can log the one and return
  // the other.
  auto request = wire::find_objects::create_find_key_by_handle_request(session_handle, handle);
  if (!request) {
    const auto& error = request.error();
    if (const auto* c = error.get_if<FindRequestError::UnsupportedAttribute>()) {
      co_return std::unexpected(E(E::UnsupportedAttribute{c->attribute}));
    }
    if (const auto* c = error.get_if<FindRequestError::InvalidAttribute>()) {
      co_return std::unexpected(E(E::InvalidAttribute{{c->error}, c->attribute}));
    }
    if (const auto* c = error.get_if<FindRequestError::InvalidSubTemplate>()) {
      co_return std::unexpected(E(E::InvalidSubTemplate{{c->error}, c->kind}));
    }
    co_return std::unexpected(E(E::Internal{core::box_error(error)}));
  }
  log::trace(kKeyLookupTarget, "Request generated to find key: {} on {}", handle, connection->to_string());
  auto response = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  log::trace(kKeyLookupTarget, "Response received to find key by handle");
  auto handles = wire::find_objects::process_find_objects_response(std::move(*response), 1);
  if (!handles) {
    using ReplyKind = wire::FirmwareError::Kind;
    const auto kind = handles.error().kind();
    // These three replies are errors, unlike the empty optional given further down. For the crypto
    // user's road the difference matters: an error counts as a failed HSM, while an empty optional
    // counts as an HSM that lacks the key and may be sent a copy.
    if (kind == ReplyKind::InvalidObject || kind == ReplyKind::InvalidKey || kind == ReplyKind::KeyNotFound) {
      co_return std::unexpected(E(E::KeyNotFound{}));
    }
    co_return std::unexpected(E(E::Internal{core::box_error(handles.error())}));
  }
  if (handles->size() > 1) co_return std::unexpected(E(E::TooManyKeysFound{handles->size()}));
  // A handle other than the one asked for is treated like no answer, so a key returned from here
  // is built from exactly the handle requested.
  if (handles->empty() || handles->front() != handle) co_return std::optional<HsmKey>();
  HsmKeyBuilder builder;
  builder.key_handle = handle;
  // The key is built through the same connection that found it, and building may wait on it. A
  // failure here, a lost connection included, comes out as `Internal`, whereas the officer's
  // listing converts builder errors directly.
  builder.hsm_connection(connection);
  auto key = co_await HsmKeyBuilder::build(std::move(builder));
  if (!key) co_return std::unexpected(E(E::Internal{core::box_error(key.error())}));
  co_return std::optional<HsmKey>(std::move(*key));
}

// --- The crypto user's road ------------------------------------------------------------

namespace {

asio::awaitable<KeyResult> get_key_by_key_reference_for_hsm_connection(std::shared_ptr<HsmConnection> connection,
                                                                       KeyLookupReference reference,
                                                                       std::optional<core::KeyType> key_type) {
  // The session handle comes before the reference is read, so on an HSM without a session the
  // caller sees the session's error even when the reference is malformed too.
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<FindKeysError>(std::move(session_handle.error())));
  std::uint64_t handle = 0;
  if (reference.kind == KeyLookupReference::Kind::Handle) {
    // A handle reference must be exactly 8 bytes: a longer one would push its leading bytes out of
    // the 64-bit value, and a shorter one is refused rather than padded.
    if (reference.bytes.size() > 8) {
      co_return std::unexpected(FindKeysError(FindKeysError::KeyReferenceParsing{"Key handle is of invalid length"}));
    }
    if (reference.bytes.size() < 8) {
      co_return std::unexpected(FindKeysError(FindKeysError::KeyReferenceParsing{"Invalid key handle"}));
    }
    // Big-endian, first byte highest: the bytes 0 0 0 0 0 0 1 2 give 1 * 256 + 2 = 258.
    for (auto byte : reference.bytes) handle = handle << 8 | byte;
  } else {
    // The handle is worked out of a private number together with the key type, so this road cannot
    // go on without one. A `Handle` reference never reads `key_type`.
    if (!key_type) {
      co_return std::unexpected(FindKeysError(FindKeysError::UnexpectedError{
          "UX000: KeyType is a required Attribute for finding with KeyReference, but one was not provided"}));
    }
    auto extracted = extract_key_handle_from_key_reference(reference.bytes, *key_type);
    if (!extracted) co_return std::unexpected(to_find_keys_error(extracted.error()));
    handle = *extracted;
  }
  log::debug(kKeyLookupTarget, "Key handle is {}", handle);
  auto found = co_await find_key_by_hsm_handle(connection, *session_handle, handle);
  if (!found) co_return std::unexpected(to_find_keys_error(found.error()));
  if (!*found) {
    // Another HSM may hold it: the caller has it copied there.
    log::debug(kKeyLookupTarget, "Key with handle {} not found on {}", handle, connection->to_string());
    co_return std::optional<HsmKey>();
  }
  // A session key found under the handle fails the lookup on this HSM, so only persistent keys
  // leave this function.
  if ((*found)->is_ephemeral()) {
    co_return std::unexpected(FindKeysError(FindKeysError::UnexpectedError{
        "UX000: Ephemeral key is not expected because we cannot build it without HSM Connection"}));
  }
  log::debug(kKeyLookupTarget, "Key with handle {} found on {}", handle, connection->to_string());
  co_return std::move(*found);
}

asio::awaitable<KeyResult> get_keys_inner_for_hsm_connection_and_key_reference(
    std::shared_ptr<HsmConnection> connection, KeyLookupReference reference, std::optional<core::KeyType> key_type) {
  // The connection is copied, not moved, because the warning below still names it. That warning
  // ties a failure to its HSM; the later summary of failures merely numbers them.
  auto result = co_await get_key_by_key_reference_for_hsm_connection(connection, std::move(reference), key_type);
  if (!result) {
    log::warn(kKeyLookupTarget, "Failed to fetch objects from HSM {}. Internal Error: {}", connection->to_string(),
              result.error().to_string());
  }
  co_return result;
}

// Splits per-HSM results; with no success at all, logs every failure at
// ERROR and gives the first; otherwise logs them at WARN and gives nothing.
template <class T>
std::optional<FindKeysError> first_error_unless_partial(const std::vector<std::expected<T, FindKeysError>>& results) {
  std::vector<const FindKeysError*> failures;
  for (const auto& result : results) {
    if (!result) failures.push_back(&result.error());
  }
  // An HSM that answered without the key counts as a success here. With 2 failures in 3 results, 2
  // < 3 holds, both are warned about and the lookup goes on; with 3 in 3 the first is returned.
  // `results` must not be empty, or `failures.front()` would have nothing to give; the callers
  // pass one result per connection of a list that is never empty.
  const bool any_success = failures.size() < results.size();
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (any_success) {
      log::warn(kKeyLookupTarget, "Find keys partial failure {} of {}: {}", i + 1, failures.size(),
                failures[i]->to_string());
    } else {
      log::error(kKeyLookupTarget, "Find keys error {} of {}: {}", i + 1, failures.size(), failures[i]->to_string());
    }
  }
  if (any_success) return std::nullopt;
  return *failures.front();
}

asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, FindKeysError>> connections_of(
    std::shared_ptr<KeySession> session) {
  auto connections = co_await KeySession::get_hsm_connections(session);
  if (!connections) co_return std::unexpected(to_find_keys_error(connections.error()));
  co_return std::move(*connections);
}

}  // namespace

asio::awaitable<KeyResult> get_key_by_reference_as_crypto_user(std::shared_ptr<KeySession> session,
                                                               KeyLookupReference reference,
                                                               std::optional<core::KeyType> key_type) {
  auto connections = co_await connections_of(session);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  std::vector<asio::awaitable<KeyResult>> lookups;
  for (const auto& connection : *connections) {
    // Each lookup gets its own copy of the reference, and `connections` stays whole because the
    // names of the HSMs lacking the key are read from it afterwards.
    lookups.push_back(get_keys_inner_for_hsm_connection_and_key_reference(connection, reference, key_type));
  }
  auto results = co_await join_all(std::move(lookups));
  if (auto error = first_error_unless_partial(results)) co_return std::unexpected(std::move(*error));
  std::optional<HsmKey> kept;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto& result = results[i];
    // Result i belongs to connection i. Only an HSM that answered without the key is noted; one
    // that failed may well hold it, so it is left out of the repair.
    if (result && !*result) missing.push_back(repair_name(*(*connections)[i]));
    if (!result || !*result) continue;
    if (!kept) {
      // The first key in pool order is kept, and the later ones serve only to check that the
      // handles agree. Two different handles end the lookup with an error, before any repair is
      // asked for.
      kept = std::move(**result);
    } else if ((*result)->handle() != kept->handle()) {
      co_return std::unexpected(FindKeysError(FindKeysError::UnexpectedError{
          fmt::format("Finding keys by single reference returned two different key references {} and {}",
                      kept->handle(), (*result)->handle())}));
    }
  }
  // Found on some usable HSMs and not on others: those lack it.
  if (kept && !missing.empty() && !kept->is_ephemeral()) {
    // Without a host the repair is skipped and the key is still returned. With one, the lookup
    // waits for `mend_where_missing` before it answers.
    if (auto host = session->provider_connection_arc()) {
      co_await mend_where_missing(*host, kept->handle(), std::move(missing));
    }
  }
  co_return kept;
}

// --- The officer's road ------------------------------------------------------------------

asio::awaitable<std::expected<std::vector<HsmKey>, FindKeysError>> get_keys_for_hsm_connection_as_admin(
    std::shared_ptr<HsmConnection> connection) {
  // Collects the listing page by page. The number of keys gathered so far is the next search
  // index, so each handle received must add exactly one key; skipping one would shift every later
  // page. That is why a key that cannot be built ends the whole listing with an error.
  std::vector<HsmKey> keys;
  for (;;) {
    // Asked for anew on each round, so no session handle is carried over from the previous page.
    auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
    if (!session_handle) {
      co_return std::unexpected(map_common_errors<FindKeysError>(std::move(session_handle.error())));
    }
    const auto search_index = static_cast<std::uint32_t>(keys.size());
    log::debug(kKeyLookupTarget, "Creating request to find all keys. Session Handle: {}, Search Index: {}",
               *session_handle, search_index);
    auto request = wire::find_all_keys::create_find_all_keys_request(*session_handle, search_index);
    if (!request)
      co_return std::unexpected(FindKeysError(FindKeysError::InternalError{core::box_error(request.error())}));
    log::debug(kKeyLookupTarget, "Querying HSM {} for all keys", connection->to_string());
    auto response = co_await connection->send_to_cryptographic_e2e(std::move(*request));
    if (!response) co_return std::unexpected(map_common_errors<FindKeysError>(std::move(response.error())));
    log::debug(kKeyLookupTarget, "Processing find all keys response from HSM {}", connection->to_string());
    auto handles = wire::find_all_keys::process_find_all_keys_response(std::move(*response));
    if (!handles) {
      co_return std::unexpected(FindKeysError(FindKeysError::InternalError{core::box_error(handles.error())}));
    }
    log::debug(kKeyLookupTarget, "Key Handles [{}] fetched from HSM {}", fmt::join(*handles, ", "),
               connection->to_string());
    for (auto handle : *handles) {
      HsmKeyBuilder builder;
      builder.key_handle = handle;
      builder.hsm_connection(connection);
      auto key = co_await HsmKeyBuilder::build(std::move(builder));
      if (!key) co_return std::unexpected(to_find_keys_error(key.error()));
      keys.push_back(std::move(*key));
    }
    // A page that is not full is the last. When the number of keys is an exact multiple of
    // `kEntryCount`, one more request is made, and its empty page ends the loop.
    if (handles->size() < wire::find_all_keys::kEntryCount) co_return keys;
  }
}

asio::awaitable<std::vector<std::expected<std::vector<HsmKey>, FindKeysError>>> get_keys_for_all_connections_as_admin(
    std::vector<std::shared_ptr<HsmConnection>> connections) {
  std::vector<asio::awaitable<std::expected<std::vector<HsmKey>, FindKeysError>>> listings;
  // The connections are moved out of the vector, which this coroutine owns; the results are told
  // apart by position alone.
  for (auto& connection : connections) listings.push_back(get_keys_for_hsm_connection_as_admin(std::move(connection)));
  co_return co_await join_all(std::move(listings));
}

asio::awaitable<KeyResult> get_key_by_reference_as_admin(std::shared_ptr<KeySession> session,
                                                         std::vector<std::uint8_t> bytes) {
  auto connections = co_await connections_of(session);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  auto results = co_await get_keys_for_all_connections_as_admin(std::move(*connections));
  if (auto error = first_error_unless_partial(results)) co_return std::unexpected(std::move(*error));
  for (auto& result : results) {
    if (!result) continue;
    for (auto& key : *result) {
      auto reference = key.key_reference();
      // The whole reference must match, length included, so one of the wrong length simply finds
      // nothing here, where the crypto user's road reports a parsing error. The first match in
      // pool order is returned, and no repair is started.
      if (std::equal(reference.begin(), reference.end(), bytes.begin(), bytes.end())) co_return std::move(key);
    }
  }
  co_return std::optional<HsmKey>();
}

// --- Session operations -------------------------------------------------------------------

asio::awaitable<KeyResult> find_key_by_reference(std::shared_ptr<KeySession> session,
                                                 std::vector<std::uint8_t> reference,
                                                 std::optional<wire::UserType> user_type) {
  const core::CommonAuthenticationError not_logged_in(core::CommonAuthenticationError::UserNotLoggedIn{});
  // With no user type the login error is returned as it is; a user type outside the cases below
  // gets the same error boxed in `InternalError`.
  if (!user_type) co_return std::unexpected(FindKeysError(not_logged_in));
  switch (*user_type) {
    case wire::UserType::KV_CRYPTO_USER: {
      KeyLookupReference lookup{KeyLookupReference::Kind::Handle, std::move(reference)};
      // A handle reference needs no key type, so none is passed.
      std::optional<core::KeyType> no_key_type;
      co_return co_await get_key_by_reference_as_crypto_user(session, std::move(lookup), no_key_type);
    }
    case wire::UserType::KV_CRYPTO_OFFICER:
    case wire::UserType::KV_CRYPTO_PCO:
    case wire::UserType::KV_CRYPTO_PRE_OFFICER:
      co_return co_await get_key_by_reference_as_admin(session, std::move(reference));
    default: co_return std::unexpected(FindKeysError(FindKeysError::InternalError{core::box_error(not_logged_in)}));
  }
}

asio::awaitable<KeyResult> find_key_by_private_number(std::shared_ptr<KeySession> session,
                                                      std::vector<std::uint8_t> private_number,
                                                      core::KeyType key_type) {
  KeyLookupReference lookup{KeyLookupReference::Kind::PrivateNumber, std::move(private_number)};
  // Always given, as the private number cannot be turned into a handle without it. No user type is
  // checked on this road.
  std::optional<core::KeyType> wanted = key_type;
  co_return co_await get_key_by_reference_as_crypto_user(session, std::move(lookup), wanted);
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/keys/key_lookup.gen.inc"
