/*
 * Runs one key operation over a session's HSMs and folds their answers into one. The key's handle
 * is settled first where a key object is given, then one request per connection is collected and
 * join_all awaits them together. The folds differ: attribute reads and searches stand on the HSMs
 * that answered, key information and writes to a persistent key fail when one HSM fails, and a
 * session object's write by reference tolerates HSMs that do not know the handle. Nothing is kept
 * here between calls; what is learnt of a key's holders goes into the key objects.
 */
#include "provider/keys/key_cluster_operations.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/key_search.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_lookup.hpp"
#include "support/async/asio_alias.hpp"

#include <unordered_map>
#include <utility>

namespace quillon::provider {

using core::CommonKeyUsageError;
using core::CommonKeyUsageErrorCases;
using core::FindKeysError;
using core::GetKeyInfoError;
using core::GetObjectAttributesError;
using core::SetKeyAttributesError;

namespace {

// The key's name in an availability refusal: its reference in decimal.
CommonKeyUsageError availability_failed(std::uint64_t handle) {
  return CommonKeyUsageError(
      CommonKeyUsageErrorCases::KeyAvailabilityCheckFailed{std::to_string(handle), kMinimumKeyAvailability});
}

// Every kind but NoMatchingHsmFound counts as a disconnection, so a kind added to
// GetHsmConnectionError later reads as a lost device until it is told apart here.
bool is_disconnection(const GetHsmConnectionError& error) {
  return error.kind() != GetHsmConnectionError::NoMatchingHsmFound;
}

// A lost provider or HSM reads as the device lost; no matching HSM as no
// such key.
template <class E>
E rule_m(const GetHsmConnectionError& error) {
  // E has to be constructible from both CommonDeviceError and CommonKeyUsageError, which is what
  // lets the operations with different error types share this mapping.
  if (is_disconnection(error)) return E(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
  return E(CommonKeyUsageError(CommonKeyUsageErrorCases::KeyNotFound{}));
}

template <class E>
using HandleResult = std::expected<std::uint64_t, E>;

// The handle to put in a request on `key`, or the operation's refusal.
template <class E>
asio::awaitable<HandleResult<E>> checked_handle(std::shared_ptr<KeySession> session, HsmKey key) {
  // The result has two layers. The outer error means no connection could be had; an empty inner
  // optional means the connections are there but the key does not meet the availability rule. The
  // caller gets one plain handle or one refusal in its own error type.
  auto handle = co_await get_hsm_handle(session, key);
  if (!handle) co_return std::unexpected(rule_m<E>(handle.error()));
  if (!*handle) co_return std::unexpected(E(availability_failed(key.handle())));
  co_return **handle;
}

}  // namespace

// --- every attribute --------------------------------------------------------

asio::awaitable<std::expected<std::vector<core::ClusterAttribute>, GetObjectAttributesError>> get_all_key_attributes(
    std::shared_ptr<KeySession> session, HsmKey key) {
  // Connections are taken before the handle is settled, so a lost cluster is reported as such and
  // not as a key short of HSMs.
  auto connections = co_await KeySession::get_hsm_connections(session);
  if (!connections) co_return std::unexpected(rule_m<GetObjectAttributesError>(connections.error()));
  auto handle = co_await checked_handle<GetObjectAttributesError>(session, key);
  if (!handle) co_return std::unexpected(std::move(handle).error());
  log::trace(kKeyAttributesTarget, "Getting all attributes for key handle {}", *handle);

  std::vector<asio::awaitable<std::expected<std::vector<core::ReadAttribute>, GetObjectAttributesError>>> reads;
  // An awaitable does not start until it is awaited: this loop only collects the reads, and the
  // await of join_all below runs them.
  for (const auto& connection : *connections)
    reads.push_back(get_all_key_attributes_for_connection(connection, *handle));
  auto results = co_await join_all(std::move(reads));

  std::vector<std::vector<core::ReadAttribute>> answers;
  // Holds the earliest failure in case no HSM answers. With three HSMs of which two fail, the one
  // answer is merged and both failures are left out of the result.
  std::optional<GetObjectAttributesError> first_failure;
  for (auto& result : results) {
    if (result) {
      answers.push_back(std::move(*result));
    } else if (!first_failure) {
      first_failure = std::move(result).error();
    }
  }
  // With no connections there is neither an answer nor a failure, and the merge is given an empty
  // list.
  if (answers.empty() && first_failure) co_return std::unexpected(std::move(*first_failure));
  co_return merge_key_attributes(std::move(answers));
}

asio::awaitable<std::expected<std::vector<core::ReadAttribute>, GetObjectAttributesError>>
read_key_attributes_on_routed_hsm(std::shared_ptr<KeySession> session, HsmKey key) {
  auto handle = co_await checked_handle<GetObjectAttributesError>(session, key);
  if (!handle) co_return std::unexpected(std::move(handle).error());
  // Routing comes after the handle is settled, so a key that fails the availability rule is
  // refused before an HSM is picked for it.
  auto connection = co_await KeySession::get_hsm_connection_for_key(session, key);
  if (!connection) co_return std::unexpected(rule_m<GetObjectAttributesError>(connection.error()));
  log::trace(kKeyAttributesTarget, "Getting all attributes for key handle {}", *handle);
  co_return co_await get_all_key_attributes_for_connection(*connection, *handle);
}

asio::awaitable<std::expected<std::vector<core::AttributeValue>, GetObjectAttributesError>> get_all_key_attributes_weak(
    std::shared_ptr<KeySession> session, HsmKey key) {
  auto read = co_await read_key_attributes_on_routed_hsm(std::move(session), std::move(key));
  if (!read) co_return std::unexpected(std::move(read).error());
  std::vector<core::AttributeValue> values;
  values.reserve(read->size());
  for (auto& attribute : *read) {
    // The conversion is all or nothing: one attribute that cannot be converted fails the whole
    // read, and the values converted before it are dropped.
    auto value = core::AttributeValue::try_from(std::move(attribute));
    if (!value) co_return std::unexpected(GetObjectAttributesError(std::move(value).error()));
    values.push_back(std::move(*value));
  }
  co_return values;
}

// --- key information --------------------------------------------------------

asio::awaitable<std::expected<std::vector<core::ClusterKeyInfo>, GetKeyInfoError>> get_keys_info(
    std::shared_ptr<KeySession> session, std::optional<core::Role> role, std::vector<std::optional<HsmKey>> given) {
  using C = core::GetKeyInfoErrorCases;
  // The role is settled from the argument alone, before the cluster is touched. Nobody logged in
  // and somebody logged in with another role give two different errors.
  if (!role) co_return std::unexpected(GetKeyInfoError(C::NotLoggedIn{}));
  if (role->kind() != core::Role::Kind::CryptoUser)
    co_return std::unexpected(GetKeyInfoError(C::CryptoUserNotLoggedIn{}));

  auto connections = co_await KeySession::get_hsm_connections(session);
  if (!connections) {
    if (is_disconnection(connections.error())) {
      co_return std::unexpected(GetKeyInfoError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
    }
    // Unlike rule_m, a missing HSM is not reported as KeyNotFound here: this call covers a list of
    // keys, and the connections were asked for without naming one. It becomes an internal provider
    // error with the cause boxed inside.
    co_return std::unexpected(GetKeyInfoError(
        core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(connections.error())})));
  }

  std::vector<HsmKey> keys;
  keys.reserve(given.size());
  for (auto& key : given) {
    // One absent key refuses the whole call, before a handle is looked up for the others.
    if (!key) {
      co_return std::unexpected(GetKeyInfoError(CommonKeyUsageError(CommonKeyUsageErrorCases::UnsupportedKeyType{})));
    }
    keys.push_back(std::move(*key));
  }
  using Lookup = std::expected<std::optional<std::uint64_t>, GetHsmConnectionError>;
  std::vector<asio::awaitable<Lookup>> lookups;
  // Lookups are made in the order of `keys`, and the loops below rely on handles[i] belonging to
  // keys[i].
  for (const auto& key : keys) lookups.push_back(get_hsm_handle(session, key));
  auto handles = co_await join_all(std::move(lookups));
  // A lost connection outranks a key missing its second HSM.
  for (const auto& handle : handles) {
    if (!handle) {
      if (is_disconnection(handle.error())) {
        co_return std::unexpected(GetKeyInfoError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
      }
      co_return std::unexpected(GetKeyInfoError(
          core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(handle.error())})));
    }
  }
  std::vector<KeyInfoRequest> requests;
  // Every lookup has succeeded by now, so only the inner optional can be empty. If key 0 is short
  // of HSMs and key 1 met a lost connection, the loop above has already answered Disconnected;
  // merging the two loops would report key 0 instead.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!*handles[i]) co_return std::unexpected(GetKeyInfoError(availability_failed(keys[i].handle())));
    requests.push_back(KeyInfoRequest{**handles[i], keys[i].is_persistent()});
  }

  using PerHsm = std::expected<std::vector<std::optional<KeyOnCluster>>, GetKeyInfoError>;
  std::vector<asio::awaitable<PerHsm>> asks;
  for (const auto& connection : *connections) asks.push_back(get_keys_info_for_connection(connection, requests));
  auto answers = co_await join_all(std::move(asks));
  std::vector<std::vector<std::optional<KeyOnCluster>>> per_hsm;
  for (auto& answer : answers) {
    // One failed HSM fails the whole call, where get_all_key_attributes would go on with the other
    // answers.
    if (!answer) co_return std::unexpected(std::move(answer).error());
    per_hsm.push_back(std::move(*answer));
  }
  // The number of keys is passed beside the answers because it cannot be read from them when there
  // are no connections and `per_hsm` has no rows.
  co_return fold_keys_info(std::move(per_hsm), requests.size());
}

// --- writing an attribute ---------------------------------------------------

namespace {

using WriteResult = std::expected<void, SetKeyAttributesError>;

// The connections are taken by value so that they live in the coroutine frame while the writes
// run. Each write gets its own copy of the attribute. All writes are awaited before a result is
// looked at, so a refusal by one HSM does not hold back the others.
asio::awaitable<std::vector<WriteResult>> write_everywhere(std::vector<std::shared_ptr<HsmConnection>> connections,
                                                           std::uint64_t handle, core::Attribute attribute) {
  std::vector<asio::awaitable<WriteResult>> writes;
  for (const auto& connection : connections)
    writes.push_back(set_attribute_for_connection(connection, handle, attribute));
  co_return co_await join_all(std::move(writes));
}

// Later failures are dropped without a log line. An empty list holds no failure and gives success.
WriteResult first_failure(std::vector<WriteResult> results) {
  for (auto& result : results) {
    if (!result) return result;
  }
  return {};
}

// Tells "this HSM does not know the handle" from every other failure. The case is nested, a
// KeyUsage error holding KeyHandleInvalid, so both levels are checked.
bool is_handle_invalid(const SetKeyAttributesError& error) {
  const auto* usage = error.get_if<core::SetKeyAttributesErrorCases::KeyUsage>();
  return usage != nullptr && usage->error.is<CommonKeyUsageErrorCases::KeyHandleInvalid>();
}

SetKeyAttributesError read_only_session() {
  return SetKeyAttributesError(core::CommonSessionError(core::CommonSessionError::SessionReadOnly));
}

}  // namespace

asio::awaitable<std::expected<void, SetKeyAttributesError>> set_attribute(std::shared_ptr<KeySession> session,
                                                                          std::optional<core::Role> role, HsmKey key,
                                                                          core::Attribute attribute) {
  // A role other than Admin or CryptoUser gets the same answer as nobody logged in.
  if (!role || (role->kind() != core::Role::Kind::Admin && role->kind() != core::Role::Kind::CryptoUser)) {
    co_return std::unexpected(SetKeyAttributesError(
        core::CommonAuthenticationError(core::CommonAuthenticationErrorCases::UserNotLoggedIn{})));
  }
  if (session->is_read_only()) co_return std::unexpected(read_only_session());
  auto handle = co_await checked_handle<SetKeyAttributesError>(session, key);
  if (!handle) co_return std::unexpected(std::move(handle).error());
  log::trace(kKeyAttributesTarget, "Setting attributes for key handle {}", *handle);

  // A session key lives on one HSM, so the write goes over that key's own connection and its
  // result is the answer as it stands.
  if (const auto* ephemeral = key.ephemeral()) {
    auto connection = co_await KeySession::get_hsm_connection_for_ephemeral_key(session, *ephemeral);
    if (!connection) co_return std::unexpected(rule_m<SetKeyAttributesError>(connection.error()));
    co_return co_await set_attribute_for_connection(*connection, *handle, std::move(attribute));
  }
  // Every usable HSM, not only the recorded holders: one the record missed
  // must not keep the old value.
  auto connections = co_await KeySession::get_hsm_connections(session);
  if (!connections) co_return std::unexpected(rule_m<SetKeyAttributesError>(connections.error()));
  co_return first_failure(co_await write_everywhere(std::move(*connections), *handle, std::move(attribute)));
}

asio::awaitable<std::expected<void, SetKeyAttributesError>> set_attribute_by_reference(
    std::shared_ptr<KeySession> session, std::vector<std::uint8_t> key_reference, core::Attribute attribute) {
  // The length is checked before the copy below, which writes into a fixed-size array and would
  // run past its end with a longer reference.
  if (key_reference.size() != 8) {
    co_return std::unexpected(SetKeyAttributesError(CommonKeyUsageError(CommonKeyUsageErrorCases::KeyHandleInvalid{})));
  }
  HandleBytes bytes{};
  std::copy(key_reference.begin(), key_reference.end(), bytes.begin());
  const std::uint64_t handle = handle_from_bytes(bytes);
  if (session->is_read_only()) co_return std::unexpected(read_only_session());
  log::trace(kKeyAttributesTarget, "Setting attributes for key with reference: {}", handle);
  auto connections = co_await KeySession::get_hsm_connections(session);
  if (!connections) co_return std::unexpected(rule_m<SetKeyAttributesError>(connections.error()));
  // Counted before the vector is moved into write_everywhere; read afterwards, the size would no
  // longer tell how many HSMs were asked.
  const std::size_t asked = connections->size();
  auto results = co_await write_everywhere(std::move(*connections), handle, std::move(attribute));
  if (!is_ephemeral_handle(handle)) co_return first_failure(std::move(results));

  // A session object is on one HSM; the others not knowing the handle is
  // expected, unless no HSM knows it.
  std::size_t failures = 0;
  // With three HSMs, "unknown, written, unknown" counts 2 failures of 3 and succeeds, while
  // "unknown, written, timed out" returns the third result at once, since that HSM may be the one
  // that holds the object.
  for (auto& result : results) {
    if (result) continue;
    ++failures;
    if (!is_handle_invalid(result.error())) co_return result;
  }
  // Also true when no HSM was asked (0 of 0), so a session handle with no connections is answered
  // as invalid.
  if (failures == asked) {
    co_return std::unexpected(SetKeyAttributesError(CommonKeyUsageError(CommonKeyUsageErrorCases::KeyHandleInvalid{})));
  }
  co_return WriteResult{};
}

// --- finding keys by attributes ---------------------------------------------

namespace {

using FoundKeys = std::expected<std::vector<HsmKey>, FindKeysError>;

asio::awaitable<FoundKeys> get_keys_for_hsm_connection_as_crypto_user(std::shared_ptr<HsmConnection> connection,
                                                                      std::vector<core::Attribute> attributes,
                                                                      wire::SubTemplates sub_templates) {
  // `connection` is copied and not moved, as each key built below is tied to it.
  auto handles = co_await find_key_handles_for_connection(connection, std::move(attributes), std::move(sub_templates));
  if (!handles) co_return std::unexpected(std::move(handles).error());
  std::vector<HsmKey> keys;
  keys.reserve(handles->size());
  for (auto handle : *handles) {
    // build consumes its builder, so each handle gets a new one. One key that cannot be built
    // fails this HSM's whole answer, including the keys already built.
    HsmKeyBuilder builder;
    builder.key_handle = handle;
    builder.hsm_connection(connection);
    auto key = co_await HsmKeyBuilder::build(std::move(builder));
    if (!key) co_return std::unexpected(to_find_keys_error(key.error()));
    keys.push_back(std::move(*key));
  }
  co_return keys;
}

asio::awaitable<FoundKeys> get_keys_inner_for_hsm_connection_as_crypto_user(std::shared_ptr<HsmConnection> connection,
                                                                            std::vector<core::Attribute> attributes,
                                                                            wire::SubTemplates sub_templates) {
  auto keys =
      co_await get_keys_for_hsm_connection_as_crypto_user(connection, std::move(attributes), std::move(sub_templates));
  if (!keys) {
    // Logged here because this is the last place that knows which HSM failed; the caller sees only
    // the errors.
    log::warn(kKeySearchTarget, "Failed to fetch objects from HSM {}. Internal Error: {}", connection->debug_string(),
              keys.error().to_string());
  }
  co_return keys;
}

asio::awaitable<std::vector<FoundKeys>> get_keys_by_attributes(std::vector<std::shared_ptr<HsmConnection>> connections,
                                                               KeyTemplate search) {
  std::vector<core::Attribute> attributes;
  for (const auto& [kind, attribute] : search.attributes) attributes.push_back(attribute);
  wire::SubTemplates sub_templates;
  for (const auto& [kind, store] : search.sub_templates) {
    // The entry is created even when the store is empty, so an empty sub-template stays in the
    // search and is not lost.
    auto& entries = sub_templates[kind];
    for (const auto& [inner_kind, attribute] : store) entries.push_back(attribute);
  }
  std::vector<asio::awaitable<FoundKeys>> searches;
  for (const auto& connection : connections) {
    searches.push_back(get_keys_inner_for_hsm_connection_as_crypto_user(connection, attributes, sub_templates));
  }
  co_return co_await join_all(std::move(searches));
}

}  // namespace

// Keeps the first key object seen for a handle and folds later ones into it. If one HSM lists 7
// and 9 and the next lists 9 and 4, the result is 7, 9, 4, with the second HSM's nodes added to
// key 9.
std::vector<HsmKey> merge_found_keys(std::vector<std::vector<HsmKey>> found) {
  std::vector<HsmKey> merged;
  // Maps a handle to a position in `merged`, not to a pointer, since push_back may move the
  // elements.
  std::unordered_map<std::uint64_t, std::size_t> by_handle;
  for (auto& keys : found) {
    for (auto& key : keys) {
      // merged.size() is the position the key takes if it is new. The handle is read here, before
      // the key is moved from.
      auto [it, fresh] = by_handle.try_emplace(key.handle(), merged.size());
      if (fresh) {
        merged.push_back(std::move(key));
        continue;
      }
      const HsmKey& stored = merged[it->second];
      // Two session keys under one handle match neither branch: the first stays and the second is
      // dropped. In the mixed case below the first stays too, with a warning.
      if (stored.is_persistent() && key.is_persistent()) {
        (*stored.persistent())->update_available_nodes((*key.persistent())->available_nodes());
      } else if (stored.is_persistent() != key.is_persistent()) {
        log::warn(kKeySearchTarget, "Key handle {} was found to correspond to both ephemeral and persistent keys",
                  key.handle());
      }
    }
  }
  return merged;
}

asio::awaitable<std::expected<std::vector<HsmKey>, FindKeysError>> find_keys_by_attributes(
    std::shared_ptr<KeySession> session, std::optional<wire::UserType> user_type, ProviderKeyBuilder builder) {
  auto connections = co_await KeySession::get_hsm_connections(session);
  if (!connections) co_return std::unexpected(to_find_keys_error(connections.error()));

  if (!user_type) {
    log::warn(kKeySearchTarget, "Client does not have last_logged_in_user_type, defaulting to KV_CRYPTO_USER");
    user_type = wire::UserType::KV_CRYPTO_USER;
  }
  std::vector<FoundKeys> results;
  switch (*user_type) {
    case wire::UserType::KV_CRYPTO_USER: {
      // A template that can match no key is answered with an empty list without asking an HSM.
      // This has to come before take_template, which takes the attributes out of the builder.
      if (template_matches_no_key(builder.attribute_template_builder().attributes())) {
        co_return std::vector<HsmKey>{};
      }
      log::trace(kKeySearchTarget, "Getting keys by Attributes as a crypto user");
      results = co_await get_keys_by_attributes(*connections, builder.attribute_template_builder().take_template());
      break;
    }
    case wire::UserType::KV_CRYPTO_OFFICER:
    case wire::UserType::KV_CRYPTO_PCO:
    case wire::UserType::KV_CRYPTO_PRE_OFFICER:
      // The admin listing takes no template, so a search with attributes is refused instead of
      // returning keys that were not filtered.
      if (!builder.attribute_template_builder().attributes().empty()) {
        co_return std::unexpected(
            FindKeysError(core::CommonAuthenticationError(core::CommonAuthenticationErrorCases::IncorrectUserRole{
                core::Role::Admin(), "find key with attributes", {core::Role::CryptoUser()}})));
      }
      log::trace(kKeySearchTarget, "Getting keys as an admin");
      results = co_await get_keys_for_all_connections_as_admin(*connections);
      break;
    default:
      co_return std::unexpected(FindKeysError(core::FindKeysErrorCases::InternalError{
          core::box_error(core::CommonAuthenticationError(core::CommonAuthenticationErrorCases::UserNotLoggedIn{}))}));
  }

  std::vector<std::vector<HsmKey>> found;
  std::vector<FindKeysError> failures;
  for (auto& result : results) {
    if (result) {
      found.push_back(std::move(*result));
    } else {
      failures.push_back(std::move(result).error());
    }
  }
  // No HSM gave a list. Each failure is logged, but only the first in order is returned. With no
  // results at all the answer is an empty list, not an error.
  if (found.empty()) {
    for (std::size_t i = 0; i < failures.size(); ++i) {
      log::error(kKeySearchTarget, "Find keys error {} of {}: {}", i + 1, failures.size(), failures[i].to_string());
    }
    if (!failures.empty()) co_return std::unexpected(std::move(failures.front()));
    co_return std::vector<HsmKey>{};
  }
  // At least one HSM answered, so failures are only warned of. Keys listed by none but the failed
  // HSMs are absent from the result, and the others do not gain those HSMs as holders from this
  // search.
  for (std::size_t i = 0; i < failures.size(); ++i) {
    log::warn(kKeySearchTarget, "Find keys partial failure {} of {}: {}", i + 1, failures.size(),
              failures[i].to_string());
  }
  co_return merge_found_keys(std::move(found));
}

}  // namespace quillon::provider
