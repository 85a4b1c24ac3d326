// The key operations of `TavrinSession`: finding and deleting keys, on the
// session's key state (`KeySession`).

#include "core/key_type.hpp"
#include "provider/keys/ephemeral_cleanup.hpp"
#include "provider/keys/key_deletion.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_lookup.hpp"
#include "provider/session.hpp"

namespace quillon::provider {

namespace asio = boost::asio;

namespace {

// An empty optional becomes a null box, so a search that matched nothing is a success holding
// null, kept apart from the error side of the result.
core::BoxedKey boxed(std::optional<HsmKey> key) {
  return key ? key->clone_box() : nullptr;
}

// Holding the session by shared_ptr in the coroutine keeps it alive across both awaits, even if
// the caller lets go of it meanwhile.
asio::awaitable<std::expected<core::BoxedKey, core::FindKeysError>> find_by_reference(
    std::shared_ptr<TavrinSession> session, std::vector<std::uint8_t> reference) {
  auto user_type = co_await session->last_logged_in_user_type();
  auto found = co_await find_key_by_reference(session->key_session(), std::move(reference), user_type);
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return boxed(std::move(*found));
}

asio::awaitable<std::expected<core::BoxedKey, core::FindKeysError>> find_by_private_number(
    std::shared_ptr<KeySession> keys, std::vector<std::uint8_t> private_number, std::uint8_t key_kind) {
  // The number must be checked before the cast below, since it comes straight from the caller. Rsa
  // is the highest value accepted, so a KeyType with a larger value would be refused until this
  // bound moves.
  if (key_kind > static_cast<std::uint8_t>(core::KeyType::Rsa)) {
    co_return std::unexpected(core::FindKeysError(
        core::FindKeysError::KeyReferenceParsing{"KeyType " + std::to_string(key_kind) + " is not a key type"}));
  }
  auto found = co_await find_key_by_private_number(std::move(keys), std::move(private_number),
                                                   static_cast<core::KeyType>(key_kind));
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return boxed(std::move(*found));
}

asio::awaitable<std::expected<void, core::DeleteObjectError>> delete_owned(std::shared_ptr<KeySession> keys,
                                                                           std::optional<HsmKey> key) {
  using E = core::DeleteObjectError;
  // The read-only check comes first, so a read-only session answers SessionReadOnly even for a key
  // that is not an HsmKey.
  if (keys->is_read_only())
    co_return std::unexpected(E(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
  // Empty means as_hsm_key gave no HsmKey for the caller's key, which is reported as an
  // unsupported type.
  if (!key) {
    co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  }
  co_return co_await delete_key(std::move(keys), std::move(*key));
}

}  // namespace

// shared_from_this needs the session to be owned by a shared_ptr already, else it throws
// bad_weak_ptr.
core::AsyncResult<core::BoxedKey, core::FindKeysError> TavrinSession::find_key_by_reference(core::Bytes key_reference) {
  return find_by_reference(shared_from_this(), std::move(key_reference));
}

core::AsyncResult<core::BoxedKey, core::FindKeysError> TavrinSession::find_key_by_private_number(
    core::Bytes private_number, std::uint8_t key_kind) {
  return find_by_private_number(keys_, std::move(private_number), key_kind);
}

core::AsyncResult<void, core::DeleteObjectError> TavrinSession::delete_key(const core::Key& key) {
  // The key is copied before the operation starts: the caller's object may
  // be gone by the time it runs.
  const HsmKey* ours = as_hsm_key(key);
  return delete_owned(keys_, ours ? std::optional<HsmKey>(*ours) : std::nullopt);
}

}  // namespace quillon::provider
