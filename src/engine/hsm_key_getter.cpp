#include "engine/hsm_key_getter.hpp"

#include "core/key_search_errors.hpp"
#include "core/key_type.hpp"
#include "core/session_object_errors.hpp"
#include "log/log.hpp"

#include <climits>

namespace quillon::engine {
namespace {

constexpr std::string_view kHsmKeyGetterTarget = "quillon_openssl_engine::util::hsm_key_getter";
constexpr std::string_view kEngineUtilTarget = "quillon_openssl_engine::util";

using KeyResult = std::expected<core::SharedKey, GetHsmPrivateKeyError>;

GetHsmPrivateKeyError key_error(GetHsmPrivateKeyError::Kind kind, std::string detail = {}) {
  return GetHsmPrivateKeyError{kind, std::move(detail)};
}

core::AsyncResult<core::SharedKey, GetHsmPrivateKeyError> get_hsm_private_key_inner(
    std::shared_ptr<core::FindKeys> session, std::vector<std::uint8_t> bytes, core::KeyType key_type) {
  log::info(kHsmKeyGetterTarget, "Fetching private key from HSM");
  auto found = co_await session->find_key_by_private_number(std::move(bytes), static_cast<std::uint8_t>(key_type));
  if (found) {
    if (!*found) co_return std::unexpected(key_error(GetHsmPrivateKeyError::Kind::PrivateKeyNotFound));
    co_return core::SharedKey(std::move(*found));
  }
  if (const auto* parsing = found.error().get_if<core::FindKeysError::KeyReferenceParsing>()) {
    // The host key holds real key material: the engine does not import keys.
    log::warn(kHsmKeyGetterTarget, "Unable to parse key reference: {}", parsing->reason);
    co_return std::unexpected(key_error(GetHsmPrivateKeyError::Kind::ImportNotSupported));
  }
  co_return std::unexpected(key_error(GetHsmPrivateKeyError::Kind::FindKeyFailed, found.error().to_string()));
}

core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> get_hsm_private_key(HsmKeyGetter getter,
                                                                            const BIGNUM* component,
                                                                            core::KeyType key_type) {
  auto bytes = big_number_bytes(*getter.table, component);
  if (!bytes) {
    co_return std::unexpected(key_error(GetHsmPrivateKeyError::Kind::InvalidPrivateKey,
                                        "Failed to convert private BIGNUM into big-endian bytes"));
  }
  log::debug(kHsmKeyGetterTarget, "Converted private key into big-endian bytes");
  KeyResult key;
  if (!getter.cache) {
    key = co_await get_hsm_private_key_inner(getter.session, *bytes, key_type);
  } else {
    log::trace(kHsmKeyGetterTarget, "Trying to fetch key from key cache");
    // A key already cached, as on every signature after the first, needs no
    // search set up.
    if (auto cached = getter.cache->find(*bytes)) {
      key = std::move(cached);
    } else {
      auto search = get_hsm_private_key_inner(getter.session, *bytes, key_type);
      key = co_await get_or_try_insert_with(getter.cache, *bytes, std::move(search));
    }
  }
  if (!key) {
    // No key reference: the bytes may be the private key material of a
    // host's own software key.
    support::secure_wipe(bytes->data(), bytes->size());
    co_return std::unexpected(std::move(key.error()));
  }
  co_return HsmPrivateKey{std::move(*key), std::move(*bytes), std::move(getter.cache)};
}

}  // namespace

std::string GetHsmPrivateKeyError::to_string() const {
  switch (kind) {
    case Kind::FindKeyFailed: return "Failed to find the private key. Internal Error: " + detail;
    case Kind::MissingKeyComponent: return detail + " data is NULL";
    case Kind::InvalidPrivateKey: return "Private key is invalid. " + core::debug_quote(detail);
    case Kind::ImportNotSupported:
      return "Import key is currently not supported: the key is not an HSM key (its private value is no HSM key "
             "reference)";
    case Kind::PrivateKeyNotFound:
      return "No private key was found with the provided attributes. Maybe the key was deleted.";
  }
  return {};
}

std::optional<std::vector<std::uint8_t>> big_number_bytes(const FunctionTable& table, const BIGNUM* number) {
  const int bits = table.BN_num_bits(number);
  if (bits < 0 || bits > INT_MAX - 7) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>((bits + 7) / 8));
  if (!bytes.empty()) table.BN_bn2bin(number, bytes.data());
  return bytes;
}

core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> get_hsm_rsa_private_key(HsmKeyGetter getter, const RSA* rsa) {
  const BIGNUM* d = getter.table->RSA_get0_d(rsa);
  if (d == nullptr) {
    co_return std::unexpected(key_error(GetHsmPrivateKeyError::Kind::MissingKeyComponent, "RSA Private Exponent"));
  }
  co_return co_await get_hsm_private_key(std::move(getter), d, core::KeyType::Rsa);
}

core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> get_hsm_ec_private_key(HsmKeyGetter getter,
                                                                               const EC_KEY* ec_key) {
  const BIGNUM* private_key = getter.table->EC_KEY_get0_private_key(ec_key);
  if (private_key == nullptr) {
    co_return std::unexpected(key_error(GetHsmPrivateKeyError::Kind::MissingKeyComponent, "EC Private Key"));
  }
  co_return co_await get_hsm_private_key(std::move(getter), private_key, core::KeyType::Ec);
}

core::Async<void> close_provider_session_unchecked(core::SharedSession session) {
  auto closed = co_await session->close_session();
  if (!closed) log::warn(kEngineUtilTarget, "Unable to close provider session: {}", closed.error().to_string());
}

}  // namespace quillon::engine
