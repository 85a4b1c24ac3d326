// The record ciphers: AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305 through
// the crypto interface's AEAD keys. AES-GCM seals with the TLS record keys,
// so the library refuses a record sequence that does not increase.

#include "crypto/api/aead.hpp"
#include "crypto/api/wipe.hpp"
#include "tls/provider_internal.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <variant>

namespace quillon::tls::provider {

namespace {

namespace aead = crypto::aead;
using crypto::SecretBytes;

constexpr std::size_t kTlsAadLen = 13;
constexpr std::size_t kGcmFixedIvLen = 4;
constexpr std::size_t kGcmExplicitIvLen = 8;

struct CipherSpec {
  const aead::Algorithm* algorithm;
  std::size_t key_len;
  unsigned mode;  // EVP_CIPH_GCM_MODE, or 0 for the stream cipher
};

const CipherSpec kAes128Gcm{&aead::AES_128_GCM, 16, EVP_CIPH_GCM_MODE};
const CipherSpec kAes256Gcm{&aead::AES_256_GCM, 32, EVP_CIPH_GCM_MODE};
const CipherSpec kChacha{&aead::CHACHA20_POLY1305, 32, 0};

using RecordKey = std::variant<std::monostate, aead::TlsRecordSealingKey, aead::TlsRecordOpeningKey, aead::UnboundKey>;

struct CipherCtx {
  explicit CipherCtx(const CipherSpec* s) : spec(s) {}
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  const CipherSpec* spec;
  bool encrypt = true;
  std::optional<SecretBytes> key_bytes;
  RecordKey key;
  std::array<std::uint8_t, aead::kNonceLen> iv{};
  bool iv_set = false;
  // TLS 1.2: the implicit part of the nonce, and the record's additional data.
  bool tls12 = false;
  std::array<std::uint8_t, kTlsAadLen> tls_aad{};
  bool tls_aad_set = false;
  // Streaming use (TLS 1.3): additional data, and the expected tag when opening.
  std::vector<std::uint8_t> aad;
  std::array<std::uint8_t, aead::kTagLen> tag{};
  const std::uint8_t* tag_location = nullptr;
  bool tag_set = false;
  bool failed = false;

  ~CipherCtx() { crypto::wipe(iv.data(), iv.size()); }
};

template <const CipherSpec* S>
void* cipher_new(void* /*provctx*/) {
  count(Family::Cipher);
  return new CipherCtx(S);
}
void cipher_free(void* ctx) {
  delete static_cast<CipherCtx*>(ctx);
}

// The key objects hold sequence state: a copy starts without a key of its own
// and builds it again from the key bytes.
void* cipher_dup(void* ctx) {
  auto* c = static_cast<CipherCtx*>(ctx);
  auto* copy = new CipherCtx(c->spec);
  copy->encrypt = c->encrypt;
  copy->key_bytes = c->key_bytes;
  copy->iv = c->iv;
  copy->iv_set = c->iv_set;
  copy->tls12 = c->tls12;
  return copy;
}

int cipher_init(CipherCtx* c, bool encrypt, const unsigned char* key, size_t keylen, const unsigned char* iv,
                size_t ivlen) {
  count(Family::Cipher);
  c->encrypt = encrypt;
  if (key != nullptr) {
    if (keylen != c->spec->key_len) return 0;
    c->key_bytes.emplace(key, key + keylen);
    c->key = std::monostate{};
  }
  if (iv != nullptr) {
    if (ivlen != aead::kNonceLen) return 0;
    std::copy(iv, iv + ivlen, c->iv.begin());
    c->iv_set = true;
  }
  c->aad.clear();
  c->tag_set = false;
  c->failed = false;
  return 1;
}
int cipher_einit(void* ctx, const unsigned char* key, size_t keylen, const unsigned char* iv, size_t ivlen,
                 const OSSL_PARAM* /*params*/) {
  return cipher_init(static_cast<CipherCtx*>(ctx), true, key, keylen, iv, ivlen);
}
int cipher_dinit(void* ctx, const unsigned char* key, size_t keylen, const unsigned char* iv, size_t ivlen,
                 const OSSL_PARAM* /*params*/) {
  return cipher_init(static_cast<CipherCtx*>(ctx), false, key, keylen, iv, ivlen);
}

// Builds the key object at its first use, once the protocol is known.
bool ensure_key(CipherCtx* c) {
  if (!std::holds_alternative<std::monostate>(c->key)) return true;
  if (!c->key_bytes) return false;
  if (c->spec == &kChacha) {
    auto key = aead::UnboundKey::create(*c->spec->algorithm, *c->key_bytes);
    if (!key) return false;
    c->key.emplace<aead::UnboundKey>(std::move(*key));
    return true;
  }
  auto protocol = c->tls12 ? aead::TlsProtocolId::Tls12 : aead::TlsProtocolId::Tls13;
  if (c->encrypt) {
    auto key = aead::TlsRecordSealingKey::create(*c->spec->algorithm, protocol, *c->key_bytes);
    if (!key) return false;
    c->key.emplace<aead::TlsRecordSealingKey>(std::move(*key));
  } else {
    auto key = aead::TlsRecordOpeningKey::create(*c->spec->algorithm, protocol, *c->key_bytes);
    if (!key) return false;
    c->key.emplace<aead::TlsRecordOpeningKey>(std::move(*key));
  }
  return true;
}

std::optional<aead::Tag> seal(CipherCtx* c, const std::array<std::uint8_t, aead::kNonceLen>& nonce,
                              std::span<const std::uint8_t> aad, std::span<std::uint8_t> text) {
  std::expected<aead::Tag, crypto::error::Unspecified> tag = std::unexpected(crypto::error::Unspecified{});
  if (auto* k = std::get_if<aead::TlsRecordSealingKey>(&c->key)) {
    tag = k->seal_in_place_separate_tag(aead::Nonce(nonce), aad, text);
  } else if (auto* u = std::get_if<aead::UnboundKey>(&c->key)) {
    tag = u->seal_in_place_separate_tag(aead::Nonce(nonce), aad, text);
  }
  if (!tag) return std::nullopt;
  return *tag;
}

bool open(CipherCtx* c, const std::array<std::uint8_t, aead::kNonceLen>& nonce, std::span<const std::uint8_t> aad,
          std::span<std::uint8_t> text_and_tag) {
  if (auto* k = std::get_if<aead::TlsRecordOpeningKey>(&c->key)) {
    return k->open_within(aead::Nonce(nonce), aad, text_and_tag).has_value();
  }
  if (auto* u = std::get_if<aead::UnboundKey>(&c->key)) {
    return u->open_within(aead::Nonce(nonce), aad, text_and_tag).has_value();
  }
  return false;
}

// One whole TLS 1.2 record, as the record layer hands it over after setting
// its additional data: GCM records carry an explicit nonce (the sequence
// number) before the text, ChaCha20-Poly1305 mixes the sequence into the IV.
int tls12_record(CipherCtx* c, unsigned char* out, size_t* outl, const unsigned char* in, size_t inl) {
  c->tls_aad_set = false;
  bool gcm = c->spec->mode == EVP_CIPH_GCM_MODE;
  std::size_t explicit_len = gcm ? kGcmExplicitIvLen : 0;
  if (inl < explicit_len + aead::kTagLen || !ensure_key(c)) return 0;
  if (out != in) std::memmove(out, in, inl);
  std::array<std::uint8_t, aead::kNonceLen> nonce = c->iv;
  if (gcm) {
    if (c->encrypt) std::copy(c->tls_aad.begin(), c->tls_aad.begin() + 8, out);
    std::copy(out, out + kGcmExplicitIvLen, nonce.begin() + kGcmFixedIvLen);
  } else {
    for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] ^= c->tls_aad[i];
  }
  std::span<std::uint8_t> body(out + explicit_len, inl - explicit_len);
  bool ok = false;
  if (c->encrypt) {
    auto tag = seal(c, nonce, c->tls_aad, body.first(body.size() - aead::kTagLen));
    if (tag) {
      std::copy(tag->as_bytes().begin(), tag->as_bytes().end(), body.end() - aead::kTagLen);
      *outl = inl;
      ok = true;
    }
  } else {
    ok = open(c, nonce, c->tls_aad, body);
    *outl = body.size() - aead::kTagLen;
  }
  crypto::wipe(nonce.data(), nonce.size());
  return ok ? 1 : 0;
}

int cipher_update(void* ctx, unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in, size_t inl) {
  count(Family::Cipher);
  auto* c = static_cast<CipherCtx*>(ctx);
  if (c->tls_aad_set) {
    if (outsize < inl) return 0;
    return tls12_record(c, out, outl, in, inl);
  }
  if (out == nullptr) {  // additional data
    c->aad.insert(c->aad.end(), in, in + inl);
    *outl = inl;
    return 1;
  }
  if (!c->iv_set || !ensure_key(c) || outsize < inl) return 0;
  bool ok = false;
  if (c->encrypt) {
    if (out != in) std::memmove(out, in, inl);
    auto tag = seal(c, c->iv, c->aad, {out, inl});
    if (tag) {
      std::copy(tag->as_bytes().begin(), tag->as_bytes().end(), c->tag.begin());
      ok = true;
    }
  } else if (c->tag_set) {
    if (out == in && c->tag_location == in + inl) {
      // The tag follows the text in the caller's buffer: open in place.
      ok = open(c, c->iv, c->aad, {out, inl + aead::kTagLen});
    } else {
      SecretBytes joined(in, in + inl);
      joined.insert(joined.end(), c->tag.begin(), c->tag.end());
      ok = open(c, c->iv, c->aad, joined);
      std::copy(joined.begin(), joined.begin() + inl, out);
    }
  }
  c->aad.clear();
  c->failed = !ok;
  *outl = ok ? inl : 0;
  return ok ? 1 : 0;
}

int cipher_final(void* ctx, unsigned char* /*out*/, size_t* outl, size_t /*outsize*/) {
  auto* c = static_cast<CipherCtx*>(ctx);
  *outl = 0;
  return c->failed ? 0 : 1;
}

int cipher_oneshot(void* ctx, unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in, size_t inl) {
  if (in == nullptr) return cipher_final(ctx, out, outl, outsize);
  return cipher_update(ctx, out, outl, outsize, in, inl);
}

int cipher_set_ctx_params(void* ctx, const OSSL_PARAM params[]) {
  auto* c = static_cast<CipherCtx*>(ctx);
  if (params == nullptr) return 1;
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_IVLEN)) {
    std::size_t len = 0;
    if (OSSL_PARAM_get_size_t(p, &len) == 0 || len != aead::kNonceLen) return 0;
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_TAG)) {
    if (p->data_type != OSSL_PARAM_OCTET_STRING || p->data_size != aead::kTagLen) return 0;
    if (p->data != nullptr) {
      const auto* tag = static_cast<const std::uint8_t*>(p->data);
      std::copy(tag, tag + aead::kTagLen, c->tag.begin());
      c->tag_location = tag;
      c->tag_set = true;
    }
  }
  if (auto fixed = octets(params, OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED)) {
    // GCM takes the 4-byte implicit part; ChaCha20-Poly1305 takes its IV at init.
    if (c->spec->mode != EVP_CIPH_GCM_MODE || fixed->size() != kGcmFixedIvLen) return 0;
    std::copy(fixed->begin(), fixed->end(), c->iv.begin());
    c->tls12 = true;
    c->key = std::monostate{};
  }
  if (auto aad = octets(params, OSSL_CIPHER_PARAM_AEAD_TLS1_AAD)) {
    if (aad->size() != kTlsAadLen) return 0;
    std::copy(aad->begin(), aad->end(), c->tls_aad.begin());
    std::size_t len = std::size_t{c->tls_aad[11]} << 8 | c->tls_aad[12];
    if (c->spec->mode == EVP_CIPH_GCM_MODE) {
      if (len < kGcmExplicitIvLen) return 0;
      len -= kGcmExplicitIvLen;
    }
    if (!c->encrypt) {
      if (len < aead::kTagLen) return 0;
      len -= aead::kTagLen;
    }
    c->tls_aad[11] = static_cast<std::uint8_t>(len >> 8);
    c->tls_aad[12] = static_cast<std::uint8_t>(len);
    c->tls_aad_set = true;
    if (c->spec == &kChacha) c->tls12 = true;
  }
  return 1;
}

int cipher_get_ctx_params(void* ctx, OSSL_PARAM params[]) {
  auto* c = static_cast<CipherCtx*>(ctx);
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN)) {
    if (OSSL_PARAM_set_size_t(p, aead::kNonceLen) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN)) {
    if (OSSL_PARAM_set_size_t(p, c->spec->key_len) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD_TAGLEN)) {
    if (OSSL_PARAM_set_size_t(p, aead::kTagLen) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD_TLS1_AAD_PAD)) {
    if (OSSL_PARAM_set_size_t(p, aead::kTagLen) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD_TAG)) {
    if (!c->encrypt || p->data_type != OSSL_PARAM_OCTET_STRING || p->data_size < aead::kTagLen) return 0;
    std::copy(c->tag.begin(), c->tag.end(), static_cast<std::uint8_t*>(p->data));
    p->return_size = aead::kTagLen;
  }
  return 1;
}

template <const CipherSpec* S>
int cipher_get_params(OSSL_PARAM params[]) {
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_MODE)) {
    if (OSSL_PARAM_set_uint(p, S->mode) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN)) {
    if (OSSL_PARAM_set_size_t(p, S->key_len) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN)) {
    if (OSSL_PARAM_set_size_t(p, aead::kNonceLen) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_BLOCK_SIZE)) {
    if (OSSL_PARAM_set_size_t(p, 1) == 0) return 0;
  }
  for (const char* flag : {OSSL_CIPHER_PARAM_AEAD, OSSL_CIPHER_PARAM_CUSTOM_IV}) {
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, flag)) {
      if (OSSL_PARAM_set_int(p, 1) == 0) return 0;
    }
  }
  for (const char* flag : {OSSL_CIPHER_PARAM_CTS, OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, OSSL_CIPHER_PARAM_HAS_RAND_KEY}) {
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, flag)) {
      if (OSSL_PARAM_set_int(p, 0) == 0) return 0;
    }
  }
  return 1;
}

const OSSL_PARAM* cipher_gettable(void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_uint(OSSL_CIPHER_PARAM_MODE, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_BLOCK_SIZE, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_AEAD, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_CUSTOM_IV, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_CTS, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_HAS_RAND_KEY, nullptr),
      OSSL_PARAM_END,
  };
  return params;
}
const OSSL_PARAM* cipher_gettable_ctx(void* /*ctx*/, void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_TAGLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD_PAD, nullptr),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
      OSSL_PARAM_END,
  };
  return params;
}
const OSSL_PARAM* cipher_settable_ctx(void* /*ctx*/, void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, nullptr),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, nullptr, 0),
      OSSL_PARAM_END,
  };
  return params;
}

template <const CipherSpec* S>
struct CipherTable {
  static inline const OSSL_DISPATCH functions[] = {
      entry(OSSL_FUNC_CIPHER_NEWCTX, cipher_new<S>),
      entry(OSSL_FUNC_CIPHER_ENCRYPT_INIT, cipher_einit),
      entry(OSSL_FUNC_CIPHER_DECRYPT_INIT, cipher_dinit),
      entry(OSSL_FUNC_CIPHER_UPDATE, cipher_update),
      entry(OSSL_FUNC_CIPHER_FINAL, cipher_final),
      entry(OSSL_FUNC_CIPHER_CIPHER, cipher_oneshot),
      entry(OSSL_FUNC_CIPHER_FREECTX, cipher_free),
      entry(OSSL_FUNC_CIPHER_DUPCTX, cipher_dup),
      entry(OSSL_FUNC_CIPHER_GET_PARAMS, cipher_get_params<S>),
      entry(OSSL_FUNC_CIPHER_GET_CTX_PARAMS, cipher_get_ctx_params),
      entry(OSSL_FUNC_CIPHER_SET_CTX_PARAMS, cipher_set_ctx_params),
      entry(OSSL_FUNC_CIPHER_GETTABLE_PARAMS, cipher_gettable),
      entry(OSSL_FUNC_CIPHER_GETTABLE_CTX_PARAMS, cipher_gettable_ctx),
      entry(OSSL_FUNC_CIPHER_SETTABLE_CTX_PARAMS, cipher_settable_ctx),
      {0, nullptr},
  };
};

}  // namespace

const OSSL_ALGORITHM* ciphers() {
  static const OSSL_ALGORITHM table[] = {
      {"AES-128-GCM:id-aes128-GCM:2.16.840.1.101.3.4.1.6", kProperties, CipherTable<&kAes128Gcm>::functions, nullptr},
      {"AES-256-GCM:id-aes256-GCM:2.16.840.1.101.3.4.1.46", kProperties, CipherTable<&kAes256Gcm>::functions, nullptr},
      {"ChaCha20-Poly1305", kProperties, CipherTable<&kChacha>::functions, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return table;
}

}  // namespace quillon::tls::provider
