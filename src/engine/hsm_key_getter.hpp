#pragma once
// From a host key object to the HSM key it stands for. An engine key is an
// ordinary host RSA or EC_KEY whose private component holds the reference of
// a key that lives on the HSMs; the reference's bytes are searched on the
// cluster, and the key found is bound to the host key's public half: every
// usable HSM is asked for the half of the key it holds under the reference,
// and the key is used only on those that hold the host key's. The bound key
// enters the engine's key cache with that half. A host key whose own public
// half is not the cached one drops the entry and is looked up afresh (the
// key under the reference may have been replaced); one that no HSM holds is
// refused: what the HSM key signs would not verify against the host's
// certificate. A host key object that uses the engine's method is compared
// once: its record (host_key_record.hpp) keeps the entry it matched, and its
// later uses take that entry without reading its numbers again.
// Everything here runs inside one callback's operation.

#include "core/session/async.hpp"
#include "core/session/session.hpp"
#include "engine/host/function_table.hpp"
#include "engine/key_cache.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::engine {

struct GetHsmPrivateKeyError {
  enum class Kind {
    FindKeyFailed,
    MissingKeyComponent,
    InvalidPrivateKey,
    ImportNotSupported,
    PrivateKeyNotFound,
    // No HSM gave the found key's public half.
    PublicKeyUnavailable,
    // No HSM holds a key with the host key's public half under its reference.
    PublicKeyMismatch,
  };
  Kind kind;
  // The search's error text, the missing component's name, what could not be
  // read or which public part differs; never key material.
  std::string detail;
  std::string to_string() const;
};

// The key found for one host key, with the cache entry that holds it. A
// failed operation with it calls `invalidate`, so that a key deleted or
// changed on the HSMs is searched again next time instead of being served
// from the cache.
struct HsmPrivateKey {
  core::SharedKey key;
  SharedCachedKey entry;
  std::shared_ptr<KeyCache> cache;
  void invalidate() const {
    if (cache && entry) cache->invalidate(entry);
  }
};

// What one callback's lookups use; the cache is absent when the context was
// not initialised when the callback read it.
struct HsmKeyGetter {
  SharedFunctionTable table;
  // The callback's session, seen as the key search and the binding to the
  // host key's public half it is used for.
  std::shared_ptr<core::FindKeys> search;
  std::shared_ptr<core::BindPublicHalf> binding;
  std::shared_ptr<KeyCache> cache;
};

core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> get_hsm_rsa_private_key(HsmKeyGetter getter, const RSA* rsa);
core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> get_hsm_ec_private_key(HsmKeyGetter getter,
                                                                               const EC_KEY* ec_key);

// The host number as minimal big-endian bytes (a zero value gives none);
// nothing when its bit count gives no byte length.
std::optional<std::vector<std::uint8_t>> big_number_bytes(const FunctionTable& table, const BIGNUM* number);

// Ends a callback's session; a failure to close is only logged.
core::Async<void> close_provider_session_unchecked(core::SharedSession session);

}  // namespace quillon::engine
