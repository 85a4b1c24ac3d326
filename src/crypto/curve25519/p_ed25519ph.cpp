// The Ed25519ph key type's operations: signing and verifying a SHA-512 digest
// that the framework computes, under a per-context context string.
#include "crypto/curve25519/curve25519.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"
#include "crypto/obj/obj.h"

#include <string.h>

namespace {

// Keeps an ED25519PH_CONTEXT_DATA in each EVP_PKEY_CTX and uses it when signing or verifying a
// digest. Init allocates it, the control function sets or reads the context string, copy
// duplicates it and cleanup frees it. Signing and verifying need both this data and a key, and the
// same context string must be set on both sides for a signature to verify. The method table is
// filled once, on first request.
EVP_PKEY_METHOD g_ed25519ph_pkey_meth;
CRYPTO_once_t g_ed25519ph_pkey_meth_once = CRYPTO_ONCE_INIT;

const ED25519_KEY* ed25519ph_ctx_key(const EVP_PKEY_CTX* ctx) {
  return ctx->pkey != nullptr ? static_cast<const ED25519_KEY*>(ctx->pkey->key) : nullptr;
}

ED25519PH_CONTEXT_DATA* data_of(const EVP_PKEY_CTX* ctx) {
  return static_cast<ED25519PH_CONTEXT_DATA*>(ctx->data);
}

int pkey_ed25519ph_init(EVP_PKEY_CTX* ctx) {
  // Zeroed memory gives context_len 0, so a context that never receives the set command works with
  // an empty context string.
  ED25519PH_CONTEXT_DATA* data = static_cast<ED25519PH_CONTEXT_DATA*>(OPENSSL_zalloc(sizeof(*data)));
  if (data == nullptr) return 0;
  ctx->data = data;
  return 1;
}

// A failed copy leaves nothing behind: the framework frees the new context
// without its cleanup.
int pkey_ed25519ph_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  const ED25519PH_CONTEXT_DATA* from = data_of(src);
  if (from == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  // The destination gets its own allocation, so each context can be changed or cleaned up without
  // affecting the other. dst->data is set only once the copy is complete.
  ED25519PH_CONTEXT_DATA* data = static_cast<ED25519PH_CONTEXT_DATA*>(OPENSSL_zalloc(sizeof(*data)));
  if (data == nullptr) return 0;
  memcpy(data->context, from->context, sizeof(data->context));
  data->context_len = from->context_len;
  dst->data = data;
  return 1;
}

void pkey_ed25519ph_cleanup(EVP_PKEY_CTX* ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

int pkey_ed25519ph_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* digest, size_t digest_len) {
  const ED25519_KEY* key = ed25519ph_ctx_key(ctx);
  if (key == nullptr || !key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (sig == nullptr) {
    *sig_len = ED25519_SIGNATURE_LEN;
    return 1;
  }
  // A short signature buffer and a short digest share one error. A longer digest is accepted, but
  // its length is not passed on to the signing call.
  if (*sig_len < ED25519_SIGNATURE_LEN || digest_len < ED25519PH_DIGEST_LEN) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const ED25519PH_CONTEXT_DATA* data = data_of(ctx);
  if (data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  // No error is recorded here on failure, and *sig_len keeps the caller's value.
  if (!ED25519ph_sign_digest(sig, digest, key->key, data->context, data->context_len)) return 0;
  *sig_len = ED25519_SIGNATURE_LEN;
  return 1;
}

int pkey_ed25519ph_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* digest,
                          size_t digest_len) {
  const ED25519PH_CONTEXT_DATA* data = data_of(ctx);
  if (data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const ED25519_KEY* key = ed25519ph_ctx_key(ctx);
  // The order matters: the null test must precede the use of key->key. A missing key, a wrong
  // length and a bad signature all report the same error.
  if (key == nullptr || sig_len != ED25519_SIGNATURE_LEN || digest_len < ED25519PH_DIGEST_LEN ||
      !ED25519ph_verify_digest(digest, sig, key->key + ED25519_SEED_LEN, data->context, data->context_len)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

int pkey_ed25519ph_ctrl(EVP_PKEY_CTX* ctx, int cmd, int, void* p2) {
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  ED25519PH_CONTEXT_DATA* data = data_of(ctx);
  // What p2 points to depends on cmd: an EVP_MD for the digest command, a CBS for the two context
  // commands. The cast is made early, but pair is read only in the latter cases.
  CBS* pair = static_cast<CBS*>(p2);
  switch (cmd) {
    case EVP_PKEY_CTRL_MD:
      if (EVP_MD_type(static_cast<const EVP_MD*>(p2)) == NID_sha512) return 1;
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
    case EVP_PKEY_CTRL_SET_ED25519PH_CONTEXT:
      // These refusals return 0 without recording an error. A string of exactly
      // ED25519PH_MAX_CONTEXT_LEN bytes still fits.
      if (pair == nullptr || data == nullptr || pair->len > ED25519PH_MAX_CONTEXT_LEN) return 0;
      // An empty string may come with a null data pointer, so memcpy is skipped; setting the
      // length to 0 then clears any earlier context.
      if (pair->len > 0) memcpy(data->context, pair->data, pair->len);
      data->context_len = pair->len;
      return 1;
    case EVP_PKEY_CTRL_GET_ED25519PH_CONTEXT:
      if (pair == nullptr || data == nullptr) return 0;
      // The caller gets a view into this context's own storage, not a copy. It must not outlive
      // the context, and a later set command changes the bytes under it.
      pair->data = data->context_len > 0 ? data->context : nullptr;
      pair->len = data->context_len;
      return 1;
    default: OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED); return 0;
  }
}

void ed25519ph_pkey_meth_init() {
  g_ed25519ph_pkey_meth.pkey_id = EVP_PKEY_ED25519PH;
  g_ed25519ph_pkey_meth.init = pkey_ed25519ph_init;
  g_ed25519ph_pkey_meth.copy = pkey_ed25519ph_copy;
  g_ed25519ph_pkey_meth.cleanup = pkey_ed25519ph_cleanup;
  g_ed25519ph_pkey_meth.sign = pkey_ed25519ph_sign;
  g_ed25519ph_pkey_meth.verify = pkey_ed25519ph_verify;
  g_ed25519ph_pkey_meth.ctrl = pkey_ed25519ph_ctrl;
}

}  // namespace

const EVP_PKEY_METHOD* EVP_PKEY_ed25519ph_pkey_meth(void) {
  CRYPTO_once(&g_ed25519ph_pkey_meth_once, ed25519ph_pkey_meth_init);
  return &g_ed25519ph_pkey_meth;
}
