// Randomness, digests, HMAC and the TLS key derivations, each through the
// crypto interface.

#include "crypto/api/digest.hpp"
#include "crypto/api/hkdf.hpp"
#include "crypto/api/hmac.hpp"
#include "crypto/api/rand.hpp"
#include "crypto/api/tls_prf.hpp"
#include "crypto/api/wipe.hpp"
#include "tls/provider_internal.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace quillon::tls::provider {

namespace {

namespace digest = crypto::digest;
using crypto::SecretBytes;
using ByteSpan = std::span<const std::uint8_t>;

// ---- randomness -----------------------------------------------------------

struct RandCtx {
  std::mutex lock;
  bool locking = false;
  int state = EVP_RAND_STATE_UNINITIALISED;
};

void* rand_new(void* /*provctx*/, void* /*parent*/, const OSSL_DISPATCH* /*parent_calls*/) {
  count(Family::Rand);
  return new RandCtx;
}
void rand_free(void* ctx) {
  delete static_cast<RandCtx*>(ctx);
}
int rand_instantiate(void* ctx, unsigned /*strength*/, int /*prediction_resistance*/, const unsigned char* /*pstr*/,
                     size_t /*pstr_len*/, const OSSL_PARAM* /*params*/) {
  static_cast<RandCtx*>(ctx)->state = EVP_RAND_STATE_READY;
  return 1;
}
int rand_uninstantiate(void* ctx) {
  static_cast<RandCtx*>(ctx)->state = EVP_RAND_STATE_UNINITIALISED;
  return 1;
}
// The library's generator seeds itself from the kernel and reseeds on fork;
// strength and additional input change nothing in it.
int rand_generate(void* /*ctx*/, unsigned char* out, size_t outlen, unsigned /*strength*/,
                  int /*prediction_resistance*/, const unsigned char* /*adin*/, size_t /*adin_len*/) {
  count(Family::Rand);
  return crypto::rand::fill({out, outlen}) ? 1 : 0;
}
int rand_reseed(void* /*ctx*/, int /*prediction_resistance*/, const unsigned char* /*ent*/, size_t /*ent_len*/,
                const unsigned char* /*adin*/, size_t /*adin_len*/) {
  return 1;
}
int rand_enable_locking(void* ctx) {
  static_cast<RandCtx*>(ctx)->locking = true;
  return 1;
}
int rand_lock(void* ctx) {
  auto* c = static_cast<RandCtx*>(ctx);
  if (c->locking) c->lock.lock();
  return 1;
}
void rand_unlock(void* ctx) {
  auto* c = static_cast<RandCtx*>(ctx);
  if (c->locking) c->lock.unlock();
}
const OSSL_PARAM* rand_gettable(void* /*ctx*/, void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
      OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
      OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
      OSSL_PARAM_END,
  };
  return params;
}
int rand_get_ctx_params(void* ctx, OSSL_PARAM params[]) {
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE)) {
    if (OSSL_PARAM_set_int(p, static_cast<RandCtx*>(ctx)->state) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH)) {
    if (OSSL_PARAM_set_uint(p, 256) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST)) {
    if (OSSL_PARAM_set_size_t(p, 1 << 16) == 0) return 0;
  }
  return 1;
}
int rand_verify_zeroization(void* /*ctx*/) {
  return 1;
}

const OSSL_DISPATCH rand_functions[] = {
    entry(OSSL_FUNC_RAND_NEWCTX, rand_new),
    entry(OSSL_FUNC_RAND_FREECTX, rand_free),
    entry(OSSL_FUNC_RAND_INSTANTIATE, rand_instantiate),
    entry(OSSL_FUNC_RAND_UNINSTANTIATE, rand_uninstantiate),
    entry(OSSL_FUNC_RAND_GENERATE, rand_generate),
    entry(OSSL_FUNC_RAND_RESEED, rand_reseed),
    entry(OSSL_FUNC_RAND_ENABLE_LOCKING, rand_enable_locking),
    entry(OSSL_FUNC_RAND_LOCK, rand_lock),
    entry(OSSL_FUNC_RAND_UNLOCK, rand_unlock),
    entry(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, rand_gettable),
    entry(OSSL_FUNC_RAND_GET_CTX_PARAMS, rand_get_ctx_params),
    entry(OSSL_FUNC_RAND_VERIFY_ZEROIZATION, rand_verify_zeroization),
    {0, nullptr},
};

// ---- digests --------------------------------------------------------------

struct DigestCtx {
  const digest::Algorithm* algorithm;
  std::optional<digest::Context> context;
};

template <const digest::Algorithm* A>
void* digest_new(void* /*provctx*/) {
  count(Family::Digest);
  return new DigestCtx{A, std::nullopt};
}
void digest_free(void* ctx) {
  delete static_cast<DigestCtx*>(ctx);
}
void* digest_dup(void* ctx) {
  return new DigestCtx(*static_cast<DigestCtx*>(ctx));
}
int digest_init(void* ctx, const OSSL_PARAM* /*params*/) {
  auto* c = static_cast<DigestCtx*>(ctx);
  c->context.emplace(*c->algorithm);
  return 1;
}
int digest_update(void* ctx, const unsigned char* in, size_t inl) {
  count(Family::Digest);
  auto* c = static_cast<DigestCtx*>(ctx);
  if (!c->context) return 0;
  c->context->update({in, inl});
  return 1;
}
int digest_final(void* ctx, unsigned char* out, size_t* outl, size_t outsz) {
  count(Family::Digest);
  auto* c = static_cast<DigestCtx*>(ctx);
  if (!c->context || outsz < c->algorithm->output_len) return 0;
  auto value = std::move(*c->context).finish();
  c->context.reset();
  std::copy(value.as_bytes().begin(), value.as_bytes().end(), out);
  *outl = value.as_bytes().size();
  return 1;
}
template <const digest::Algorithm* A>
int digest_oneshot(void* /*provctx*/, const unsigned char* in, size_t inl, unsigned char* out, size_t* outl,
                   size_t outsz) {
  count(Family::Digest);
  if (outsz < A->output_len) return 0;
  auto value = digest::digest(*A, {in, inl});
  std::copy(value.as_bytes().begin(), value.as_bytes().end(), out);
  *outl = value.as_bytes().size();
  return 1;
}
template <const digest::Algorithm* A>
int digest_get_params(OSSL_PARAM params[]) {
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_BLOCK_SIZE)) {
    if (OSSL_PARAM_set_size_t(p, A->block_len) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_SIZE)) {
    if (OSSL_PARAM_set_size_t(p, A->output_len) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_XOF)) {
    if (OSSL_PARAM_set_int(p, 0) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_ALGID_ABSENT)) {
    if (OSSL_PARAM_set_int(p, 0) == 0) return 0;
  }
  return 1;
}
const OSSL_PARAM* digest_gettable(void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_BLOCK_SIZE, nullptr),
      OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_SIZE, nullptr),
      OSSL_PARAM_int(OSSL_DIGEST_PARAM_XOF, nullptr),
      OSSL_PARAM_int(OSSL_DIGEST_PARAM_ALGID_ABSENT, nullptr),
      OSSL_PARAM_END,
  };
  return params;
}

template <const digest::Algorithm* A>
struct DigestTable {
  static inline const OSSL_DISPATCH functions[] = {
      entry(OSSL_FUNC_DIGEST_NEWCTX, digest_new<A>),
      entry(OSSL_FUNC_DIGEST_INIT, digest_init),
      entry(OSSL_FUNC_DIGEST_UPDATE, digest_update),
      entry(OSSL_FUNC_DIGEST_FINAL, digest_final),
      entry(OSSL_FUNC_DIGEST_DIGEST, digest_oneshot<A>),
      entry(OSSL_FUNC_DIGEST_FREECTX, digest_free),
      entry(OSSL_FUNC_DIGEST_DUPCTX, digest_dup),
      entry(OSSL_FUNC_DIGEST_GET_PARAMS, digest_get_params<A>),
      entry(OSSL_FUNC_DIGEST_GETTABLE_PARAMS, digest_gettable),
      {0, nullptr},
  };
};

// ---- HMAC -----------------------------------------------------------------

struct MacCtx {
  const crypto::hmac::Algorithm* algorithm = nullptr;
  std::optional<crypto::hmac::Key> key;
  std::vector<std::uint8_t> message;
};

const crypto::hmac::Algorithm* hmac_for(const digest::Algorithm* d) {
  if (d == &digest::sha::SHA256) return &crypto::hmac::HMAC_SHA256;
  if (d == &digest::sha::SHA384) return &crypto::hmac::HMAC_SHA384;
  if (d == &digest::sha::SHA512) return &crypto::hmac::HMAC_SHA512;
  return nullptr;
}

void* mac_new(void* /*provctx*/) {
  count(Family::Mac);
  return new MacCtx;
}
void mac_free(void* ctx) {
  delete static_cast<MacCtx*>(ctx);
}
void* mac_dup(void* ctx) {
  return new MacCtx(*static_cast<MacCtx*>(ctx));
}
int mac_set_key(MacCtx* c, ByteSpan key) {
  if (c->algorithm == nullptr) return 0;
  auto made = crypto::hmac::Key::try_new(*c->algorithm, key);
  if (!made) return 0;
  c->key.emplace(std::move(*made));
  c->message.clear();
  return 1;
}
int mac_set_ctx_params(void* ctx, const OSSL_PARAM params[]) {
  auto* c = static_cast<MacCtx*>(ctx);
  if (params == nullptr) return 1;
  if (auto name = utf8(params, OSSL_MAC_PARAM_DIGEST)) {
    c->algorithm = hmac_for(digest_by_name(*name));
    if (c->algorithm == nullptr) return 0;
  }
  if (auto key = octets(params, OSSL_MAC_PARAM_KEY)) return mac_set_key(c, *key);
  return 1;
}
int mac_init(void* ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  count(Family::Mac);
  auto* c = static_cast<MacCtx*>(ctx);
  if (mac_set_ctx_params(ctx, params) == 0) return 0;
  if (key != nullptr) return mac_set_key(c, {key, keylen});
  c->message.clear();
  return c->key ? 1 : 0;
}
int mac_update(void* ctx, const unsigned char* in, size_t inl) {
  auto* c = static_cast<MacCtx*>(ctx);
  c->message.insert(c->message.end(), in, in + inl);
  return 1;
}
int mac_final(void* ctx, unsigned char* out, size_t* outl, size_t outsize) {
  count(Family::Mac);
  auto* c = static_cast<MacCtx*>(ctx);
  if (!c->key) return 0;
  auto tag = crypto::hmac::sign(*c->key, c->message);
  if (outsize < tag.as_bytes().size()) return 0;
  std::copy(tag.as_bytes().begin(), tag.as_bytes().end(), out);
  *outl = tag.as_bytes().size();
  c->message.clear();
  return 1;
}
int mac_get_ctx_params(void* ctx, OSSL_PARAM params[]) {
  auto* c = static_cast<MacCtx*>(ctx);
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_MAC_PARAM_SIZE)) {
    if (c->algorithm == nullptr || OSSL_PARAM_set_size_t(p, c->algorithm->digest->output_len) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_MAC_PARAM_BLOCK_SIZE)) {
    if (c->algorithm == nullptr || OSSL_PARAM_set_size_t(p, c->algorithm->digest->block_len) == 0) return 0;
  }
  return 1;
}
const OSSL_PARAM* mac_gettable_ctx(void* /*ctx*/, void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_size_t(OSSL_MAC_PARAM_SIZE, nullptr),
      OSSL_PARAM_size_t(OSSL_MAC_PARAM_BLOCK_SIZE, nullptr),
      OSSL_PARAM_END,
  };
  return params;
}
const OSSL_PARAM* mac_settable_ctx(void* /*ctx*/, void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_utf8_string(OSSL_MAC_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_MAC_PARAM_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return params;
}

const OSSL_DISPATCH mac_functions[] = {
    entry(OSSL_FUNC_MAC_NEWCTX, mac_new),
    entry(OSSL_FUNC_MAC_DUPCTX, mac_dup),
    entry(OSSL_FUNC_MAC_FREECTX, mac_free),
    entry(OSSL_FUNC_MAC_INIT, mac_init),
    entry(OSSL_FUNC_MAC_UPDATE, mac_update),
    entry(OSSL_FUNC_MAC_FINAL, mac_final),
    entry(OSSL_FUNC_MAC_GET_CTX_PARAMS, mac_get_ctx_params),
    entry(OSSL_FUNC_MAC_GETTABLE_CTX_PARAMS, mac_gettable_ctx),
    entry(OSSL_FUNC_MAC_SET_CTX_PARAMS, mac_set_ctx_params),
    entry(OSSL_FUNC_MAC_SETTABLE_CTX_PARAMS, mac_settable_ctx),
    {0, nullptr},
};

// ---- key derivation -------------------------------------------------------

enum class KdfKind { Tls1Prf, Tls13, Hkdf };

struct KdfCtx {
  explicit KdfCtx(KdfKind k) : kind(k) {}
  KdfKind kind;
  const digest::Algorithm* digest = nullptr;
  int mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  std::optional<SecretBytes> key;   // PRF secret, HKDF key
  std::optional<SecretBytes> salt;  // HKDF salt, the TLS 1.3 previous secret
  std::vector<std::uint8_t> seed;   // PRF label and seeds, HKDF info
  std::vector<std::uint8_t> prefix;
  std::vector<std::uint8_t> label;
  std::vector<std::uint8_t> data;
};

template <KdfKind K>
void* kdf_new(void* /*provctx*/) {
  count(Family::Kdf);
  return new KdfCtx(K);
}
void kdf_free(void* ctx) {
  delete static_cast<KdfCtx*>(ctx);
}
void* kdf_dup(void* ctx) {
  return new KdfCtx(*static_cast<KdfCtx*>(ctx));
}
void kdf_reset(void* ctx) {
  auto* c = static_cast<KdfCtx*>(ctx);
  *c = KdfCtx(c->kind);
}

int kdf_set_ctx_params(void* ctx, const OSSL_PARAM params[]) {
  auto* c = static_cast<KdfCtx*>(ctx);
  if (params == nullptr) return 1;
  if (auto name = utf8(params, OSSL_KDF_PARAM_DIGEST)) {
    // A refused digest must not stay behind: the derivations have no HMAC for it.
    const digest::Algorithm* named = digest_by_name(*name);
    if (named == nullptr || named == &digest::sha::SHA1_FOR_LEGACY_USE_ONLY) return 0;
    c->digest = named;
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_MODE)) {
    if (p->data_type == OSSL_PARAM_UTF8_STRING) {
      // Read within the stated size: the text need not end in a NUL byte.
      auto text = utf8(params, OSSL_KDF_PARAM_MODE);
      if (!text) return 0;
      std::string_view mode = *text;
      if (mode == "EXTRACT_AND_EXPAND")
        c->mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
      else if (mode == "EXTRACT_ONLY")
        c->mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
      else if (mode == "EXPAND_ONLY")
        c->mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
      else
        return 0;
    } else if (OSSL_PARAM_get_int(p, &c->mode) == 0) {
      return 0;
    }
  }
  const char* secret_name = c->kind == KdfKind::Tls1Prf ? OSSL_KDF_PARAM_SECRET : OSSL_KDF_PARAM_KEY;
  if (auto key = octets(params, secret_name)) c->key.emplace(key->begin(), key->end());
  if (auto salt = octets(params, OSSL_KDF_PARAM_SALT)) c->salt.emplace(salt->begin(), salt->end());
  if (auto prefix = octets(params, OSSL_KDF_PARAM_PREFIX)) c->prefix.assign(prefix->begin(), prefix->end());
  if (auto label = octets(params, OSSL_KDF_PARAM_LABEL)) c->label.assign(label->begin(), label->end());
  if (auto data = octets(params, OSSL_KDF_PARAM_DATA)) c->data.assign(data->begin(), data->end());
  // Seeds (PRF) and info pieces (HKDF) accumulate, in order.
  const char* piece = c->kind == KdfKind::Tls1Prf ? OSSL_KDF_PARAM_SEED : OSSL_KDF_PARAM_INFO;
  for (const OSSL_PARAM* p = params; p->key != nullptr; ++p) {
    if (std::strcmp(p->key, piece) == 0 && p->data_type == OSSL_PARAM_OCTET_STRING && p->data != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(p->data);
      c->seed.insert(c->seed.end(), bytes, bytes + p->data_size);
    }
  }
  return 1;
}

// HKDF-Expand-Label of TLS 1.3 (RFC 8446 section 7.1) through the expand-only key.
bool expand_label(const digest::Algorithm& d, ByteSpan secret, ByteSpan prefix, ByteSpan label, ByteSpan context,
                  std::span<std::uint8_t> out) {
  if (prefix.size() + label.size() > 255 || context.size() > 255 || out.size() > 0xffff ||
      secret.size() > crypto::hkdf::kMaxPrkLen) {
    return false;
  }
  std::vector<std::uint8_t> info{static_cast<std::uint8_t>(out.size() >> 8), static_cast<std::uint8_t>(out.size()),
                                 static_cast<std::uint8_t>(prefix.size() + label.size())};
  info.insert(info.end(), prefix.begin(), prefix.end());
  info.insert(info.end(), label.begin(), label.end());
  info.push_back(static_cast<std::uint8_t>(context.size()));
  info.insert(info.end(), context.begin(), context.end());
  auto prk = crypto::hkdf::Prk::new_less_safe(*hmac_for(&d), secret);
  auto okm = prk.expand({info}, out.size());
  return okm && okm->fill(out).has_value();
}

// HKDF-Extract: the pseudo-random key is HMAC(salt, secret).
bool extract(const digest::Algorithm& d, ByteSpan salt, ByteSpan secret, std::span<std::uint8_t> out) {
  if (out.size() != d.output_len) return false;
  auto key = crypto::hmac::Key::try_new(*hmac_for(&d), salt);
  if (!key) return false;
  auto tag = crypto::hmac::sign(*key, secret);
  std::copy(tag.as_bytes().begin(), tag.as_bytes().end(), out.begin());
  return true;
}

int tls13_derive(KdfCtx& c, std::span<std::uint8_t> out) {
  const digest::Algorithm& d = *c.digest;
  if (c.mode == EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
    if (!c.key) return 0;
    return expand_label(d, *c.key, c.prefix, c.label, c.data, out) ? 1 : 0;
  }
  if (c.mode != EVP_KDF_HKDF_MODE_EXTRACT_ONLY) return 0;
  SecretBytes zeros(d.output_len, 0);
  ByteSpan secret = c.key ? ByteSpan(*c.key) : ByteSpan(zeros);
  if (!c.salt) return extract(d, {}, secret, out) ? 1 : 0;
  // The previous secret first goes through "derived" over the empty transcript.
  auto empty_hash = digest::digest(d, {});
  SecretBytes derived(d.output_len);
  if (!expand_label(d, *c.salt, c.prefix, c.label, empty_hash.as_bytes(), derived)) return 0;
  return extract(d, derived, secret, out) ? 1 : 0;
}

int hkdf_derive(KdfCtx& c, std::span<std::uint8_t> out) {
  const auto& alg = *hmac_for(c.digest);
  if (!c.key) return 0;
  ByteSpan salt = c.salt ? ByteSpan(*c.salt) : ByteSpan();
  switch (c.mode) {
    case EVP_KDF_HKDF_MODE_EXTRACT_ONLY: return extract(*c.digest, salt, *c.key, out) ? 1 : 0;
    case EVP_KDF_HKDF_MODE_EXPAND_ONLY: {
      if (c.key->size() > crypto::hkdf::kMaxPrkLen) return 0;
      auto okm = crypto::hkdf::Prk::new_less_safe(alg, *c.key).expand({c.seed}, out.size());
      return okm && okm->fill(out) ? 1 : 0;
    }
    default: {
      if (salt.size() > crypto::hkdf::kMaxSaltLen) return 0;
      auto prk = crypto::hkdf::Salt(alg, salt).extract(*c.key);
      auto okm = prk.expand({c.seed}, out.size());
      return okm && okm->fill(out) ? 1 : 0;
    }
  }
}

int kdf_derive(void* ctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  count(Family::Kdf);
  auto* c = static_cast<KdfCtx*>(ctx);
  if (kdf_set_ctx_params(ctx, params) == 0 || c->digest == nullptr || keylen == 0) return 0;
  std::span<std::uint8_t> out(key, keylen);
  switch (c->kind) {
    case KdfKind::Tls1Prf: {
      if (!c->key) return 0;
      auto secret = crypto::tls_prf::Secret::create(*c->digest, *c->key);
      if (!secret) return 0;
      // The library joins label and seed; the caller's label is the first seed piece.
      auto derived = std::move(*secret).derive(c->seed, {}, keylen);
      if (!derived) return 0;
      std::copy(derived->as_bytes().begin(), derived->as_bytes().end(), out.begin());
      return 1;
    }
    case KdfKind::Tls13: return tls13_derive(*c, out);
    case KdfKind::Hkdf: return hkdf_derive(*c, out);
  }
  return 0;
}

int kdf_get_ctx_params(void* ctx, OSSL_PARAM params[]) {
  auto* c = static_cast<KdfCtx*>(ctx);
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_KDF_PARAM_SIZE)) {
    std::size_t size = SIZE_MAX;
    if (c->kind != KdfKind::Tls1Prf && c->mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY && c->digest != nullptr) {
      size = c->digest->output_len;
    }
    return OSSL_PARAM_set_size_t(p, size);
  }
  return 1;
}
const OSSL_PARAM* kdf_gettable_ctx(void* /*ctx*/, void* /*provctx*/) {
  static const OSSL_PARAM params[] = {OSSL_PARAM_size_t(OSSL_KDF_PARAM_SIZE, nullptr), OSSL_PARAM_END};
  return params;
}
const OSSL_PARAM* kdf_settable_ctx(void* /*ctx*/, void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_int(OSSL_KDF_PARAM_MODE, nullptr),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SECRET, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SEED, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_KEY, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SALT, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_INFO, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_PREFIX, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_LABEL, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_DATA, nullptr, 0),
      OSSL_PARAM_END,
  };
  return params;
}

template <KdfKind K>
struct KdfTable {
  static inline const OSSL_DISPATCH functions[] = {
      entry(OSSL_FUNC_KDF_NEWCTX, kdf_new<K>),
      entry(OSSL_FUNC_KDF_DUPCTX, kdf_dup),
      entry(OSSL_FUNC_KDF_FREECTX, kdf_free),
      entry(OSSL_FUNC_KDF_RESET, kdf_reset),
      entry(OSSL_FUNC_KDF_DERIVE, kdf_derive),
      entry(OSSL_FUNC_KDF_GET_CTX_PARAMS, kdf_get_ctx_params),
      entry(OSSL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_gettable_ctx),
      entry(OSSL_FUNC_KDF_SET_CTX_PARAMS, kdf_set_ctx_params),
      entry(OSSL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_settable_ctx),
      {0, nullptr},
  };
};

}  // namespace

const OSSL_ALGORITHM* rands() {
  static const OSSL_ALGORITHM table[] = {
      {"QUILLON-DRBG", kProperties, rand_functions, "the crypto library's generator"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return table;
}

const OSSL_ALGORITHM* digests() {
  static const OSSL_ALGORITHM table[] = {
      {"SHA2-256:SHA-256:SHA256:2.16.840.1.101.3.4.2.1", kProperties, DigestTable<&digest::sha::SHA256>::functions,
       nullptr},
      {"SHA2-384:SHA-384:SHA384:2.16.840.1.101.3.4.2.2", kProperties, DigestTable<&digest::sha::SHA384>::functions,
       nullptr},
      {"SHA2-512:SHA-512:SHA512:2.16.840.1.101.3.4.2.3", kProperties, DigestTable<&digest::sha::SHA512>::functions,
       nullptr},
      {"SHA1:SHA-1:SSL3-SHA1:1.3.14.3.2.26", kProperties,
       DigestTable<&digest::sha::SHA1_FOR_LEGACY_USE_ONLY>::functions, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return table;
}

const OSSL_ALGORITHM* macs() {
  static const OSSL_ALGORITHM table[] = {
      {"HMAC", kProperties, mac_functions, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return table;
}

const OSSL_ALGORITHM* kdfs() {
  static const OSSL_ALGORITHM table[] = {
      {"TLS1-PRF", kProperties, KdfTable<KdfKind::Tls1Prf>::functions, nullptr},
      {"TLS13-KDF", kProperties, KdfTable<KdfKind::Tls13>::functions, nullptr},
      {"HKDF", kProperties, KdfTable<KdfKind::Hkdf>::functions, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return table;
}

}  // namespace quillon::tls::provider
