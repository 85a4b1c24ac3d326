// HMAC keys (type 855): key objects with raw import and export, key generation
// from a pending key set by control command, and the per-context HMAC state
// that digest contexts in HMAC mode run on.
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Implements HMAC keys and the context state that computes with them. A key enters an EVP_PKEY
// either by raw import or by key generation, which copies the pending key that a control command
// stored in the context. hmac_digest_init then starts the MAC from the EVP_PKEY's key and the
// context's digest, and hmac_update feeds it data. Key objects and contexts hold separate copies
// of the bytes, so freeing one leaves the other intact.
constexpr size_t kMaxKeyLen = 32767;

HMAC_PKEY_STATE* state_of(EVP_PKEY_CTX* ctx) {
  return static_cast<HMAC_PKEY_STATE*>(ctx->data);
}

int hmac_init(EVP_PKEY_CTX* ctx) {
  HMAC_PKEY_STATE* state = static_cast<HMAC_PKEY_STATE*>(OPENSSL_zalloc(sizeof(HMAC_PKEY_STATE)));
  if (state == nullptr) return 0;
  HMAC_CTX_init(&state->ctx);
  ctx->data = state;
  return 1;
}

// Duplicates the digest choice, the pending key and the running MAC, so a copied context can
// continue from the same point in the message.
int hmac_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  HMAC_PKEY_STATE* state = static_cast<HMAC_PKEY_STATE*>(OPENSSL_zalloc(sizeof(HMAC_PKEY_STATE)));
  if (state == nullptr) return 0;
  HMAC_CTX_init(&state->ctx);
  dst->data = state;
  const HMAC_PKEY_STATE* from = state_of(src);
  state->md = from->md;
  // A source without a pending key is skipped, as the zeroed state already says so. If the copy
  // fails, the new state is freed and detached so that dst does not keep a dangling pointer.
  if (from->key.key != nullptr && !HMAC_KEY_copy(&state->key, &from->key)) {
    OPENSSL_free(state);
    dst->data = nullptr;
    return 0;
  }
  HMAC_CTX_copy_ex(&state->ctx, &from->ctx);
  return 1;
}

void hmac_cleanup(EVP_PKEY_CTX* ctx) {
  HMAC_PKEY_STATE* state = state_of(ctx);
  if (state == nullptr) return;
  OPENSSL_free(state->key.key);
  OPENSSL_free(state);
  ctx->data = nullptr;
}

int hmac_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  if (pkey == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  HMAC_PKEY_STATE* state = state_of(ctx);
  if (state == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return 0;
  }
  // A generated key is the pending key: without key material there is nothing
  // to generate from, and an empty MAC key is never what the caller meant.
  if (state->key.key == nullptr || state->key.key_len == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  HMAC_KEY* key = HMAC_KEY_new();
  if (key == nullptr) return 0;
  // On success pkey owns the new object. If either step fails it still belongs to this function,
  // so both the bytes and the struct are freed here; the bytes may be null at that point.
  if (!HMAC_KEY_copy(key, &state->key) || !EVP_PKEY_assign(pkey, EVP_PKEY_HMAC, key)) {
    OPENSSL_free(key->key);
    OPENSSL_free(key);
    return 0;
  }
  return 1;
}

int hmac_ctrl(EVP_PKEY_CTX* ctx, int cmd, int p1, void* p2) {
  HMAC_PKEY_STATE* state = state_of(ctx);
  switch (cmd) {
    case EVP_PKEY_CTRL_MD: state->md = static_cast<const EVP_MD*>(p2); return 1;
    case EVP_PKEY_CTRL_SET_MAC_KEY:
      // The unsigned cast turns a negative length into a huge one, so this single test covers both
      // ends: 32767 passes, while 32768 and -1 return -2.
      if (static_cast<unsigned>(p1) > kMaxKeyLen) return -2;
      return HMAC_KEY_set(&state->key, static_cast<const uint8_t*>(p2), static_cast<size_t>(p1));
    default: OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED); return -2;
  }
}

// Returns -2 for a name it does not know and 0 for a null value or bad hex; otherwise the result
// is that of the control command.
int hmac_ctrl_str(EVP_PKEY_CTX* ctx, const char* name, const char* value) {
  if (value == nullptr) return 0;
  if (strcmp(name, "key") == 0) {
    // Counting stops at kMaxKeyLen, which keeps the length within what hmac_ctrl accepts.
    return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_SET_MAC_KEY,
                             static_cast<int>(OPENSSL_strnlen(value, kMaxKeyLen)), const_cast<char*>(value));
  }
  if (strcmp(name, "hexkey") == 0) {
    size_t len = 0;
    uint8_t* bytes = OPENSSL_hexstr2buf(value, &len);
    if (bytes == nullptr) return 0;
    const int ret = EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_SET_MAC_KEY,
                                      static_cast<int>(len), bytes);
    // HMAC_KEY_set has copied the bytes by now, so the decoded buffer can go.
    OPENSSL_free(bytes);
    return ret;
  }
  return -2;
}

int hmac_size(const EVP_PKEY*) {
  // The key object does not know its digest, which is kept in the context, so this is the upper
  // bound over all digests.
  return EVP_MAX_MD_SIZE;
}

// Frees the key object but not the EVP_PKEY around it, and leaves pkey->key unchanged.
void hmac_key_free(EVP_PKEY* pkey) {
  HMAC_KEY* key = static_cast<HMAC_KEY*>(pkey->key);
  if (key == nullptr) return;
  OPENSSL_free(key->key);
  OPENSSL_free(key);
}

// Called with a null out, it reports the length. Otherwise *out_len carries the buffer size in and
// the key length out: for a 20-byte key, a 16-byte buffer returns 0 with *out_len still 16.
int hmac_get_key(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  const HMAC_KEY* key = static_cast<const HMAC_KEY*>(pkey->key);
  if (key == nullptr || out_len == nullptr) return 0;
  if (out == nullptr) {
    *out_len = key->key_len;
    return 1;
  }
  if (*out_len < key->key_len) return 0;
  *out_len = key->key_len;
  // An empty key has a null pointer, which must not reach memcpy even with length 0.
  if (key->key_len != 0) memcpy(out, key->key, key->key_len);
  return 1;
}

int hmac_set_key(EVP_PKEY* pkey, const uint8_t* priv, size_t priv_len, const uint8_t*, size_t) {
  // A handle that already has a key is refused, since overwriting the pointer would leak the old
  // object.
  if (pkey->key != nullptr) return 0;
  HMAC_KEY* key = HMAC_KEY_new();
  if (key == nullptr) return 0;
  // An empty import succeeds and leaves the bytes null; hmac_digest_init later refuses such a key.
  if (priv_len != 0) {
    key->key = static_cast<uint8_t*>(OPENSSL_memdup(priv, priv_len));
    if (key->key == nullptr) {
      OPENSSL_free(key);
      return 0;
    }
  }
  key->key_len = priv_len;
  pkey->key = key;
  return 1;
}

constexpr EVP_PKEY_ASN1_METHOD make_asn1_method() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_HMAC;
  m.oid[0] = 0xff;
  // Length 0 says this type has no OID, and the DER encode and decode entries stay null as well.
  // Keys go in and out through the raw entries.
  m.oid_len = 0;
  m.name = "HMAC";
  m.info = "OpenSSL HMAC method";
  m.set_priv_raw = hmac_set_key;
  m.get_priv_raw = hmac_get_key;
  m.size = hmac_size;
  m.free = hmac_key_free;
  return m;
}

EVP_PKEY_METHOD g_hmac_method;
CRYPTO_once_t g_hmac_once = CRYPTO_ONCE_INIT;

void EVP_PKEY_hmac_pkey_meth_init() {
  memset(&g_hmac_method, 0, sizeof(g_hmac_method));
  g_hmac_method.pkey_id = EVP_PKEY_HMAC;
  g_hmac_method.init = hmac_init;
  g_hmac_method.copy = hmac_copy;
  g_hmac_method.cleanup = hmac_cleanup;
  g_hmac_method.keygen = hmac_keygen;
  g_hmac_method.ctrl = hmac_ctrl;
  g_hmac_method.ctrl_str = hmac_ctrl_str;
}

}  // namespace

// The extern declaration in methods.h gives this const object external linkage, which the registry
// in key_types.cpp relies on.
const EVP_PKEY_ASN1_METHOD hmac_asn1_meth = make_asn1_method();

const EVP_PKEY_METHOD* EVP_PKEY_hmac_pkey_meth(void) {
  CRYPTO_once(&g_hmac_once, EVP_PKEY_hmac_pkey_meth_init);
  return &g_hmac_method;
}

HMAC_KEY* HMAC_KEY_new(void) {
  return static_cast<HMAC_KEY*>(OPENSSL_zalloc(sizeof(HMAC_KEY)));
}

// The new copy is made before the old key is freed, so a failed allocation leaves the old key in
// place and bytes may even point into it. Null bytes or a zero length clear the key and count as
// success.
int HMAC_KEY_set(HMAC_KEY* key, const uint8_t* bytes, size_t len) {
  if (key == nullptr) return 0;
  if (bytes == nullptr || len == 0) {
    OPENSSL_free(key->key);
    key->key = nullptr;
    key->key_len = 0;
    return 1;
  }
  uint8_t* copy = static_cast<uint8_t*>(OPENSSL_memdup(bytes, len));
  if (copy == nullptr) return 0;
  OPENSSL_free(key->key);
  key->key = copy;
  key->key_len = len;
  return 1;
}

int HMAC_KEY_copy(HMAC_KEY* dest, const HMAC_KEY* src) {
  if (dest == nullptr || src == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  // An empty source therefore clears dest and returns 1.
  return HMAC_KEY_set(dest, src->key, src->key_len);
}

// Reads ctx->pctx and its state without checks, so hmac_digest_init must have succeeded on this
// context first.
int hmac_update(EVP_MD_CTX* ctx, const void* data, size_t len) {
  HMAC_PKEY_STATE* state = state_of(ctx->pctx);
  return HMAC_Update(&state->ctx, static_cast<const uint8_t*>(data), len);
}

int hmac_digest_init(EVP_MD_CTX* ctx) {
  EVP_PKEY_CTX* pctx = ctx->pctx;
  if (pctx == nullptr || pctx->data == nullptr || pctx->pkey == nullptr || pctx->pkey->key == nullptr) return 0;
  HMAC_PKEY_STATE* state = state_of(pctx);
  // The MAC key comes from the EVP_PKEY; the pending key in the state plays no part here.
  const HMAC_KEY* key = static_cast<const HMAC_KEY*>(pctx->pkey->key);
  if (key->key == nullptr) return 0;
  return HMAC_Init_ex(&state->ctx, key->key, key->key_len, state->md, pctx->engine);
}
