// The key operations of `TavrinSession`: finding keys, reading and writing
// their attributes, key information and deletion, on the session's key state
// (`KeySession`).

#include "core/key_type.hpp"
#include "provider/key_builder_base.hpp"
#include "provider/keys/ephemeral_cleanup.hpp"
#include "provider/keys/key_binding.hpp"
#include "provider/keys/key_cluster_operations.hpp"
#include "provider/keys/key_deletion.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_lookup.hpp"
#include "provider/operations/session_key_wrap.hpp"
#include "provider/session.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::provider {

namespace {

// An empty optional becomes a null `BoxedKey`. The finders return it as a success, so "no such
// key" reaches the caller as null and not as an error.
core::BoxedKey boxed_key(std::optional<HsmKey> key) {
  return key ? key->clone_box() : nullptr;
}

// Takes the session by `shared_ptr` and the reference by value, so both live in the coroutine
// frame until the search ends. The user type is awaited first because the lookup takes it as an
// argument.
asio::awaitable<std::expected<core::BoxedKey, core::FindKeysError>> find_by_reference(
    std::shared_ptr<TavrinSession> session, std::vector<std::uint8_t> reference) {
  auto user_type = co_await session->last_logged_in_user_type();
  auto found = co_await find_key_by_reference(session->key_session(), std::move(reference), user_type);
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return boxed_key(std::move(*found));
}

// Works on the `KeySession` alone: unlike the search by reference, this one needs no user type and
// so no `TavrinSession`.
asio::awaitable<std::expected<core::BoxedKey, core::FindKeysError>> find_by_private_number(
    std::shared_ptr<KeySession> keys, std::vector<std::uint8_t> private_number, std::uint8_t key_kind) {
  // The raw byte is checked against the numeric value of `Rsa` before the cast below, so a number
  // above it never becomes a `KeyType`. The refusal is reported as a parsing error that quotes the
  // number.
  if (key_kind > static_cast<std::uint8_t>(core::KeyType::Rsa)) {
    co_return std::unexpected(core::FindKeysError(
        core::FindKeysError::KeyReferenceParsing{"KeyType " + std::to_string(key_kind) + " is not a key type"}));
  }
  auto found = co_await find_key_by_private_number(std::move(keys), std::move(private_number),
                                                   static_cast<core::KeyType>(key_kind));
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return boxed_key(std::move(*found));
}

// Shared by both deletions; `unclaimed` selects which one runs. The key is empty when the caller's
// object was not an `HsmKey`.
asio::awaitable<std::expected<void, core::DeleteObjectError>> delete_owned(std::shared_ptr<KeySession> keys,
                                                                           std::optional<HsmKey> key,
                                                                           bool unclaimed = false) {
  using E = core::DeleteObjectError;
  // The session is checked before the key, so a read-only session answers `SessionReadOnly` even
  // for a key of another type. Neither refusal starts a deletion.
  if (keys->is_read_only())
    co_return std::unexpected(E(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
  if (!key) {
    co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  }
  if (unclaimed) co_return co_await remove_unclaimed_key(std::move(keys), std::move(*key));
  co_return co_await delete_key(std::move(keys), std::move(*key));
}

// Returns a copy of the `HsmKey` behind the interface, or an empty optional for another
// implementation of `core::Key`. It does not report the mismatch itself: the coroutines that take
// the optional choose the error, or the empty answer, that fits their operation.
std::optional<HsmKey> owned(const core::Key& key) {
  const HsmKey* ours = as_hsm_key(key);
  return ours ? std::optional<HsmKey>(*ours) : std::nullopt;
}

// --- finding keys by attributes -----------------------------------------------

asio::awaitable<std::expected<core::KeyIterator, core::FindKeysError>> find_keys_stream(ProviderKeyBuilder builder) {
  // The weak pointer is locked when the search runs, and the strong one is then held across both
  // awaits. A session destroyed between creating the builder and this point gives `SessionClosed`.
  auto session = builder.provider_session().lock();
  if (!session) {
    co_return std::unexpected(core::FindKeysError(core::CommonSessionError(core::CommonSessionError::SessionClosed)));
  }
  auto user_type = co_await session->last_logged_in_user_type();
  auto found = co_await find_keys_by_attributes(session->key_session(), user_type, std::move(builder));
  if (!found) co_return std::unexpected(std::move(found.error()));
  // The whole result is already here when the iterator is filled: with 3 keys found it holds 3
  // clones before the caller sees the first. No match gives an empty iterator, not an error.
  core::KeyIterator keys;
  for (const auto& key : *found) keys.push(key.clone_box());
  co_return keys;
}

// The search template of one search; the session is held weakly until the
// search runs.
class SessionFindKeysBuilder final : public KeyBuilderBase<core::FindKeysBuilder> {
 public:
  // Starts the template in `QueryObject` mode, which `KeyBuilderBase` then holds for the search.
  explicit SessionFindKeysBuilder(std::weak_ptr<TavrinSession> session)
      : KeyBuilderBase(ProviderKeyBuilder(std::move(session), OperationMode::QueryObject)) {}

  core::AsyncResult<core::KeyIterator, core::FindKeysError> build_find_keys_stream() && override {
    // Moves the template out, which is why the method is rvalue-qualified: the builder is spent
    // after one search.
    return find_keys_stream(std::move(key_builder()));
  }
};

// --- key information and attributes ---------------------------------------------

asio::awaitable<std::expected<std::vector<core::ClusterKeyInfo>, core::GetKeyInfoError>> keys_info(
    std::shared_ptr<TavrinSession> session, std::vector<std::optional<HsmKey>> keys) {
  // The role is fetched once for the whole list and handed on with it. Empty entries stay in the
  // list, so `get_keys_info` of the key layer receives as many entries as the caller gave.
  auto role = co_await session->last_logged_in_role();
  co_return co_await get_keys_info(session->key_session(), std::move(role), std::move(keys));
}

core::GetObjectAttributesError invalid_object() {
  return core::GetObjectAttributesError(core::GetObjectAttributesError::InvalidObject{});
}

asio::awaitable<std::expected<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError>> all_attributes(
    std::shared_ptr<KeySession> keys, std::optional<HsmKey> key) {
  if (!key) co_return std::unexpected(invalid_object());
  co_return co_await get_all_key_attributes(std::move(keys), std::move(*key));
}

// Differs from `all_attributes` in its source, a read on the routed HSM, and in the result: the
// plain attributes are wrapped here, with the second field of `ClusterAttribute` set to false
// throughout.
asio::awaitable<std::expected<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError>> all_attributes_weak(
    std::shared_ptr<KeySession> keys, std::optional<HsmKey> key) {
  if (!key) co_return std::unexpected(invalid_object());
  auto read = co_await read_key_attributes_on_routed_hsm(std::move(keys), std::move(*key));
  if (!read) co_return std::unexpected(std::move(read).error());
  std::vector<core::ClusterAttribute> attributes;
  attributes.reserve(read->size());
  for (auto& attribute : *read) attributes.push_back(core::ClusterAttribute{std::move(attribute), false});
  co_return attributes;
}

// There is no error channel in the return type, so a key that is not ours yields a default
// `UnverifiedSigner`.
asio::awaitable<core::UnverifiedSigner> drop_owned_signer(std::shared_ptr<KeySession> keys, std::optional<HsmKey> key) {
  if (!key) co_return core::UnverifiedSigner{};
  co_return co_await drop_unverified_signer(std::move(keys), std::move(*key));
}

// The public half is moved into the frame along with the key copy; a key that is not ours is
// refused before the binding starts.
asio::awaitable<std::expected<core::BoundKey, core::GetObjectAttributesError>> bind_owned(
    std::shared_ptr<KeySession> keys, std::optional<HsmKey> key, core::PublicHalf half) {
  if (!key) co_return std::unexpected(invalid_object());
  co_return co_await bind_public_half(std::move(keys), std::move(*key), std::move(half));
}

// --- writing an attribute ---------------------------------------------------------

constexpr std::size_t kKeyReferenceSize = std::tuple_size_v<HandleBytes>;

using SetResult = std::expected<void, core::SetKeyAttributesError>;

// Handles the attribute writes that `set_key_attribute` does not turn into a persist. The key is
// checked before the role is awaited, so a foreign key costs no wait.
asio::awaitable<SetResult> set_owned_attribute(std::shared_ptr<TavrinSession> session, std::optional<HsmKey> key,
                                               core::Attribute attribute) {
  using E = core::SetKeyAttributesError;
  if (!key) co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  auto role = co_await session->last_logged_in_role();
  co_return co_await set_attribute(session->key_session(), std::move(role), std::move(*key), std::move(attribute));
}

// `persist_key` takes a reference and passes a pointer on, so the object must outlive the await.
// The boxed clone sits in this coroutine's frame for that purpose.
asio::awaitable<SetResult> make_persistent(std::shared_ptr<TavrinSession> session, core::BoxedKey key) {
  auto persisted = co_await session->persist_key(*key);
  if (!persisted) co_return std::unexpected(core::SetKeyAttributesError(std::move(persisted.error())));
  co_return SetResult{};
}

// Runs in a fixed order: check the length, approve the quorum token if one came, write, then clear
// and delete the token. An error at one step ends the call, so nothing is written when the
// approval is refused.
asio::awaitable<SetResult> set_by_reference(std::shared_ptr<TavrinSession> session, std::vector<std::uint8_t> reference,
                                            core::Attribute attribute, core::OptionalApproval approval) {
  using E = core::SetKeyAttributesError;
  // The length must equal that of `HandleBytes` exactly. Checking it first means a malformed
  // reference is refused before the quorum token is put to use.
  if (reference.size() != kKeyReferenceSize) {
    co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyHandleInvalid{})));
  }
  if (approval) {
    auto approved = co_await session->approve_quorum_token(*approval);
    if (!approved) co_return std::unexpected(E(std::move(approved.error())));
  }
  auto written =
      co_await set_attribute_by_reference(session->key_session(), std::move(reference), std::move(attribute));
  // A failed write returns here, ahead of the clearing and deletion of tokens, which belong to a
  // successful write.
  if (!written) co_return written;
  session->clear_last_approved_token(kServiceManageKey);
  // Only the token passed with this call is deleted. The attribute is already written by now, so
  // an error from the deletion does not mean that the attribute kept its old value.
  if (approval) {
    std::vector<core::Bytes> tokens{approval->token_data};
    auto deleted = co_await session->delete_tokens(kServiceManageKey, std::move(tokens));
    if (!deleted) co_return std::unexpected(E(std::move(deleted.error())));
  }
  co_return SetResult{};
}

}  // namespace

core::AsyncResult<core::BoxedKey, core::FindKeysError> TavrinSession::find_key_by_reference(core::Bytes key_reference) {
  return find_by_reference(shared_from_this(), std::move(key_reference));
}

core::AsyncResult<core::BoxedKey, core::FindKeysError> TavrinSession::find_key_by_private_number(
    core::Bytes private_number, std::uint8_t key_kind) {
  // Passes `keys_` and not the session, so the running search keeps the key state alive but not
  // the `TavrinSession` itself.
  return find_by_private_number(keys_, std::move(private_number), key_kind);
}

// Each operation copies the key before it starts: the caller's object may
// be gone by the time it runs.

core::AsyncResult<void, core::DeleteObjectError> TavrinSession::delete_key(const core::Key& key) {
  return delete_owned(keys_, owned(key));
}

core::AsyncResult<void, core::DeleteObjectError> TavrinSession::delete_unclaimed_key(const core::Key& key) {
  return delete_owned(keys_, owned(key), true);
}

std::expected<std::unique_ptr<core::FindKeysBuilder>, core::FindKeysBuilderError>
TavrinSession::create_find_keys_builder() {
  // The shared pointer converts to the weak one the constructor takes, so an unused builder does
  // not keep the session open.
  return std::make_unique<SessionFindKeysBuilder>(shared_from_this());
}

core::AsyncResult<std::vector<core::ClusterKeyInfo>, core::GetKeyInfoError> TavrinSession::get_keys_info(
    std::vector<std::reference_wrapper<const core::Key>> keys) {
  // One entry is pushed per input key, in input order. For two keys of which the second is not an
  // `HsmKey`, the list is a copy followed by an empty optional.
  std::vector<std::optional<HsmKey>> copies;
  copies.reserve(keys.size());
  for (const core::Key& key : keys) copies.push_back(owned(key));
  return keys_info(shared_from_this(), std::move(copies));
}

core::AsyncResult<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError>
TavrinSession::get_all_attributes(const core::Key& key) {
  return all_attributes(keys_, owned(key));
}

core::AsyncResult<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError>
TavrinSession::get_all_attributes_weak(const core::Key& key) {
  return all_attributes_weak(keys_, owned(key));
}

core::AsyncResult<core::BoundKey, core::GetObjectAttributesError> TavrinSession::bind_public_half(
    const core::Key& key, core::PublicHalf half) {
  return bind_owned(keys_, owned(key), std::move(half));
}

core::Async<core::UnverifiedSigner> TavrinSession::drop_unverified_signer(const core::Key& key) {
  return drop_owned_signer(keys_, owned(key));
}

core::AsyncResult<void, core::SetKeyAttributesError> TavrinSession::set_key_attribute(const core::Key& key,
                                                                                      core::Attribute attribute) {
  // Setting `Token` to true is a change of the key's lifetime, not a plain write, so it goes
  // through `persist_key`. `Token` set to false, and other attributes, take the ordinary path
  // below.
  if (const bool* token = attribute.get<core::AttributeKind::Token>(); token != nullptr && *token) {
    return make_persistent(shared_from_this(), key.clone_box());
  }
  return set_owned_attribute(shared_from_this(), owned(key), std::move(attribute));
}

core::AsyncResult<void, core::SetKeyAttributesError> TavrinSession::set_key_attribute_by_reference(
    core::ByteView key_reference, core::Attribute attribute, core::OptionalApproval approval) {
  // The view does not own its bytes, so they are copied into a vector before the coroutine is
  // created.
  return set_by_reference(shared_from_this(), std::vector<std::uint8_t>(key_reference.begin(), key_reference.end()),
                          std::move(attribute), std::move(approval));
}

}  // namespace quillon::provider
