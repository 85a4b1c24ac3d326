#include "engine/hsm_key_getter.hpp"

#include "core/attribute.hpp"
#include "core/key_search_errors.hpp"
#include "core/key_type.hpp"
#include "core/session/provider_records.hpp"
#include "core/session_object_errors.hpp"
#include "engine/host_key_record.hpp"
#include "log/log.hpp"
#include "support/secure_wipe.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <span>
#include <variant>

namespace quillon::engine {
namespace {

constexpr std::string_view kHsmKeyGetterTarget = "quillon_openssl_engine::util::hsm_key_getter";
constexpr std::string_view kEngineUtilTarget = "quillon_openssl_engine::util";

using KeyBytes = std::vector<std::uint8_t>;
using KeyByteView = std::span<const std::uint8_t>;

GetHsmPrivateKeyError key_error(GetHsmPrivateKeyError::Kind kind, std::string detail = {}) {
  return GetHsmPrivateKeyError{kind, std::move(detail)};
}

core::AsyncResult<core::SharedKey, GetHsmPrivateKeyError> search_hsm_key(std::shared_ptr<core::FindKeys> session,
                                                                         KeyBytes bytes, core::KeyType key_type) {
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

GetHsmPrivateKeyError public_half_unavailable(std::string why) {
  return key_error(GetHsmPrivateKeyError::Kind::PublicKeyUnavailable, std::move(why));
}

// Whether the host number is `expected`, unsigned big-endian without leading
// zeros. Written into the stack for every key size in use: a cache hit
// allocates nothing here.
bool host_number_is(const FunctionTable& table, const BIGNUM* number, KeyByteView expected) {
  if (number == nullptr) return false;
  const int bits = table.BN_num_bits(number);
  if (bits < 0 || (static_cast<std::size_t>(bits) + 7) / 8 != expected.size()) return false;
  if (expected.empty()) return true;
  std::array<std::uint8_t, 1024> small;
  KeyBytes large;
  std::uint8_t* out = small.data();
  if (expected.size() > small.size()) {
    large.resize(expected.size());
    out = large.data();
  }
  table.BN_bn2bin(number, out);
  return std::memcmp(out, expected.data(), expected.size()) == 0;
}

std::optional<std::string> rsa_mismatch(const FunctionTable& table, const RSA* rsa, const PublicHalf& hsm) {
  const auto* half = std::get_if<RsaPublicHalf>(&hsm);
  if (half == nullptr) return "the HSM key is no RSA key";
  if (!host_number_is(table, table.RSA_get0_n(rsa), half->modulus)) return "the RSA modulus differs";
  if (!host_number_is(table, table.RSA_get0_e(rsa), half->exponent)) return "the RSA public exponent differs";
  return std::nullopt;
}

std::optional<std::string> ec_mismatch(const FunctionTable& table, const EC_KEY* ec_key, const PublicHalf& hsm) {
  const auto* half = std::get_if<EcPublicHalf>(&hsm);
  if (half == nullptr) return "the HSM key is no EC key";
  const EC_GROUP* group = table.EC_KEY_get0_group(ec_key);
  if (group == nullptr || table.EC_GROUP_get_curve_name(group) != half->curve_nid) return "the EC curve differs";
  if (table.EC_KEY_get0_public_key(ec_key) == nullptr) return "the EC point differs: the host key has none";
  // Uncompressed P-521 octets, the longest of the HSMs' curves, are 133 bytes.
  std::array<std::uint8_t, 256> octets;
  const int length = table.i2o_ECPublicKey(ec_key, nullptr);
  if (length <= 0 || static_cast<std::size_t>(length) > octets.size()) return "the EC point differs";
  unsigned char* out = octets.data();
  if (table.i2o_ECPublicKey(ec_key, &out) != length) return "the EC point differs";
  if (!core::is_same_ec_point(KeyByteView(octets.data(), static_cast<std::size_t>(length)), half->point)) {
    return "the EC point differs";
  }
  return std::nullopt;
}

// The host key as its kind, for the comparison of its public half.
struct HostKey {
  const RSA* rsa = nullptr;
  const EC_KEY* ec_key = nullptr;
};

std::optional<std::string> host_key_mismatch(const FunctionTable& table, HostKey host, const PublicHalf& hsm) {
  count_host_key_comparison();
  return host.rsa != nullptr ? rsa_mismatch(table, host.rsa, hsm) : ec_mismatch(table, host.ec_key, hsm);
}

HostKeyRecord* host_key_record_of(const FunctionTable& table, HostKey host) {
  return host.rsa != nullptr ? host_key_record(table, host.rsa) : host_key_record(table, host.ec_key);
}

HostKeyParts parts_of(const FunctionTable& table, HostKey host) {
  return host.rsa != nullptr ? host_key_parts(table, host.rsa) : host_key_parts(table, host.ec_key);
}

// The host key's own public half, as the HSMs are asked for it: made only
// when a key enters the cache. A part the host key lacks stays empty, and
// no HSM key matches it.
PublicHalf host_public_half(const FunctionTable& table, HostKey host) {
  auto number = [&](const BIGNUM* value) {
    auto bytes = value != nullptr ? big_number_bytes(table, value) : std::nullopt;
    return bytes.value_or(KeyBytes{});
  };
  if (host.rsa != nullptr) return RsaPublicHalf{number(table.RSA_get0_n(host.rsa)), number(table.RSA_get0_e(host.rsa))};
  EcPublicHalf half;
  if (const EC_GROUP* group = table.EC_KEY_get0_group(host.ec_key))
    half.curve_nid = table.EC_GROUP_get_curve_name(group);
  if (table.EC_KEY_get0_public_key(host.ec_key) != nullptr) {
    const int length = table.i2o_ECPublicKey(host.ec_key, nullptr);
    if (length > 0) {
      half.point.resize(static_cast<std::size_t>(length));
      unsigned char* out = half.point.data();
      if (table.i2o_ECPublicKey(host.ec_key, &out) != length) half.point.clear();
    }
  }
  return half;
}

// Why no HSM gave a key to use: one holds another key under the reference,
// or none gave a public half at all.
GetHsmPrivateKeyError unbound_key_error(const core::BoundKey& bound) {
  for (const auto& check : bound.checks) {
    if (check.outcome == core::PublicHalfOutcome::Differs) {
      return key_error(GetHsmPrivateKeyError::Kind::PublicKeyMismatch, check.detail);
    }
  }
  for (const auto& check : bound.checks) {
    if (check.outcome == core::PublicHalfOutcome::Unreadable) return public_half_unavailable(check.detail);
  }
  return public_half_unavailable("no HSM holds the key any more");
}

core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> get_hsm_private_key(HsmKeyGetter getter,
                                                                            const BIGNUM* component,
                                                                            core::KeyType key_type, HostKey host) {
  // A host key object seen to match its cached key takes it again at once:
  // its numbers are neither read nor compared, and nothing is looked up.
  HostKeyRecord* record = getter.cache ? host_key_record_of(*getter.table, host) : nullptr;
  HostKeyParts parts{};
  if (record != nullptr) {
    parts = parts_of(*getter.table, host);
    if (SharedCachedKey entry = record->bound_entry(*getter.cache, parts)) {
      co_return HsmPrivateKey{entry->key, std::move(entry), std::move(getter.cache)};
    }
  }
  auto bytes = big_number_bytes(*getter.table, component);
  if (!bytes) {
    co_return std::unexpected(key_error(GetHsmPrivateKeyError::Kind::InvalidPrivateKey,
                                        "Failed to convert private BIGNUM into big-endian bytes"));
  }
  log::debug(kHsmKeyGetterTarget, "Converted private key into big-endian bytes");
  if (getter.cache) {
    log::trace(kHsmKeyGetterTarget, "Trying to fetch key from key cache");
    // A key already cached, as on every signature after the first, needs no
    // search and no request.
    if (SharedCachedKey entry = getter.cache->find(*bytes)) {
      auto mismatch = host_key_mismatch(*getter.table, host, entry->public_half);
      if (!mismatch) {
        if (record != nullptr) record->bind(entry, *getter.cache, parts);
        co_return HsmPrivateKey{entry->key, std::move(entry), std::move(getter.cache)};
      }
      // Another key file of the reference: the key under it may have been
      // replaced since the entry was made, or the file is not the key's. The
      // entry goes, and the HSMs tell which.
      log::debug(kHsmKeyGetterTarget, "The cached key's public half is not the host key's ({}): looking it up again",
                 *mismatch);
      getter.cache->invalidate(*bytes, entry->key);
    }
  }
  auto found = co_await search_hsm_key(getter.search, *bytes, key_type);
  if (!found) {
    // No key reference: the bytes may be the private key material of a
    // host's own software key.
    support::secure_wipe(bytes->data(), bytes->size());
    co_return std::unexpected(std::move(found.error()));
  }
  auto bound = co_await getter.binding->bind_public_half(**found, host_public_half(*getter.table, host));
  if (!bound) co_return std::unexpected(public_half_unavailable(bound.error().to_string()));
  if (!bound->key || !bound->public_half) {
    // Nothing is cached: the next use asks again.
    co_return std::unexpected(unbound_key_error(*bound));
  }
  auto entry = std::make_shared<const CachedKey>(std::move(*bytes), core::SharedKey(std::move(bound->key)),
                                                 std::move(*bound->public_half));
  // Another caller may have entered the same reference meanwhile; this call
  // signs with the key it has just seen match, and the host key object is
  // bound only to an entry it was seen to match.
  if (getter.cache && getter.cache->insert(entry) == entry && record != nullptr) {
    record->bind(entry, *getter.cache, parts);
  }
  core::SharedKey signing = entry->key;
  co_return HsmPrivateKey{std::move(signing), std::move(entry), std::move(getter.cache)};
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
    case Kind::PublicKeyUnavailable:
      return "Failed to read the public key of the HSM key, which is compared with the host key's: " + detail;
    case Kind::PublicKeyMismatch:
      return "The public key of the host key does not match the public key of the HSM key its private key refers "
             "to, so nothing is signed with it: " +
             detail;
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
  co_return co_await get_hsm_private_key(std::move(getter), d, core::KeyType::Rsa, HostKey{rsa, nullptr});
}

core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> get_hsm_ec_private_key(HsmKeyGetter getter,
                                                                               const EC_KEY* ec_key) {
  const BIGNUM* private_key = getter.table->EC_KEY_get0_private_key(ec_key);
  if (private_key == nullptr) {
    co_return std::unexpected(key_error(GetHsmPrivateKeyError::Kind::MissingKeyComponent, "EC Private Key"));
  }
  co_return co_await get_hsm_private_key(std::move(getter), private_key, core::KeyType::Ec, HostKey{nullptr, ec_key});
}

core::Async<void> close_provider_session_unchecked(core::SharedSession session) {
  auto closed = co_await session->close_session();
  if (!closed) log::warn(kEngineUtilTarget, "Unable to close provider session: {}", closed.error().to_string());
}

}  // namespace quillon::engine
