// Signing and verification through a digest context: digest-then-sign for key
// types with digest operations, whole messages for the others, and HMAC mode
// for HMAC keys.
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/hmac/hmac.h"
#include "crypto/pqdsa/key/pqdsa_key.h"

#include <string.h>

namespace {

// Drives a signature from an EVP_MD_CTX that owns an EVP_PKEY_CTX in its pctx field. The init
// calls create pctx, choose the operation and start the digest; updates feed the message; the
// final calls finish a copy of the context and pass the digest to the key operation. uses_prehash
// and used_for_hmac pick the route in each step, so all steps must see the same pctx and flags.
// Key types that take neither route are served by the one-shot calls, which hand the whole message
// to the key's method record.
evp_md_pctx_ops g_pctx_ops;
CRYPTO_once_t g_pctx_ops_once = CRYPTO_ONCE_INIT;

void EVP_MD_pctx_ops_init() {
  g_pctx_ops.free = EVP_PKEY_CTX_free;
  g_pctx_ops.dup = EVP_PKEY_CTX_dup;
}

// This table gives an EVP_MD_CTX its means of duplicating and freeing the attached pctx. It is
// filled once, whichever thread comes first.
const evp_md_pctx_ops* EVP_MD_pctx_ops() {
  CRYPTO_once(&g_pctx_ops_once, EVP_MD_pctx_ops_init);
  return &g_pctx_ops;
}

// Missing keys or parameter records count as no match, so a handle with no key yet can be asked
// about.
bool is_mldsa(const EVP_PKEY* pkey) {
  if (pkey == nullptr || pkey->type != EVP_PKEY_PQDSA || pkey->key == nullptr) return false;
  const PQDSA_KEY* key = static_cast<const PQDSA_KEY*>(pkey->key);
  if (key->pqdsa == nullptr) return false;
  const int nid = key->pqdsa->nid;
  return nid == 994 || nid == 995 || nid == 996;
}

// ML-DSA keys are excluded even if their method record has a sign function, which sends them to
// the whole-message route. For other types, the presence of the digest operation decides.
bool uses_prehash(const EVP_MD_CTX* ctx, bool signing) {
  const EVP_PKEY_CTX* pctx = ctx->pctx;
  if (pctx == nullptr || is_mldsa(pctx->pkey)) return false;
  return signing ? pctx->method->sign != nullptr : pctx->method->verify != nullptr;
}

int do_init(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine, EVP_PKEY* pkey, bool signing) {
  // An existing pctx is kept, so options set on it earlier survive, and pkey is then not used to
  // create one.
  if (ctx->pctx == nullptr) {
    ctx->pctx = EVP_PKEY_CTX_new(pkey, engine);
    if (ctx->pctx == nullptr) return 0;
  }
  ctx->pctx_ops = EVP_MD_pctx_ops();
  // HMAC keys bypass EVP_PKEY_sign_init, so the operation is set by hand. It must be set before
  // the digest is chosen below, since EVP_PKEY_CTX_ctrl refuses a context without an operation.
  if (signing && pkey->type == EVP_PKEY_HMAC) {
    ctx->pctx->operation = EVP_PKEY_OP_SIGN;
    ctx->flags |= EVP_MD_CTX_FLAG_HMAC;
    ctx->update = hmac_update;
  } else if (!(signing ? EVP_PKEY_sign_init(ctx->pctx) : EVP_PKEY_verify_init(ctx->pctx))) {
    return 0;
  }
  if (md != nullptr && !EVP_PKEY_CTX_set_signature_md(ctx->pctx, md)) return 0;
  // Whole-message keys may come without a digest; the other two routes cannot start without one.
  if (uses_prehash(ctx, signing) || used_for_hmac(ctx)) {
    if (md == nullptr) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_NO_DIGEST_SET);
      return 0;
    }
    if (!EVP_DigestInit_ex(ctx, md, engine)) return 0;
  }
  if (out_pctx != nullptr) *out_pctx = ctx->pctx;
  return 1;
}

}  // namespace

int used_for_hmac(const EVP_MD_CTX* ctx) {
  // The flags must equal the HMAC flag exactly; a context with further flags set does not count as
  // HMAC.
  return ctx->flags == EVP_MD_CTX_FLAG_HMAC && ctx->pctx != nullptr;
}

int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine, EVP_PKEY* pkey) {
  return do_init(ctx, out_pctx, md, engine, pkey, true);
}

int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine, EVP_PKEY* pkey) {
  return do_init(ctx, out_pctx, md, engine, pkey, false);
}

int EVP_DigestSignUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) {
  if (!uses_prehash(ctx, true) && !used_for_hmac(ctx)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  return EVP_DigestUpdate(ctx, data, len);
}

int EVP_DigestVerifyUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) {
  // HMAC contexts are turned away here and in EVP_DigestVerifyFinal: verification has no HMAC
  // route.
  if (!uses_prehash(ctx, false) || used_for_hmac(ctx)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  return EVP_DigestUpdate(ctx, data, len);
}

int EVP_DigestSignFinal(EVP_MD_CTX* ctx, uint8_t* sig, size_t* sig_len) {
  const bool hmac = used_for_hmac(ctx);
  if (!uses_prehash(ctx, true) && !hmac) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  // A null sig asks for the size alone. The digest is not finished, and for key signatures the
  // key's method is given just the digest length.
  if (sig == nullptr) {
    if (hmac) {
      *sig_len = EVP_MD_CTX_size(ctx);
      return 1;
    }
    return EVP_PKEY_sign(ctx->pctx, nullptr, sig_len, nullptr, EVP_MD_size(ctx->digest));
  }
  // Finishing a copy leaves ctx's running digest open, so the caller can add more data and ask for
  // another signature.
  EVP_MD_CTX tmp;
  EVP_MD_CTX_init(&tmp);
  int ok = EVP_MD_CTX_copy_ex(&tmp, ctx);
  if (ok && hmac) {
    const size_t mac_len = EVP_MD_CTX_size(ctx);
    // On entry *sig_len is the room in sig, on success the bytes written. A 32-byte MAC with
    // *sig_len at 20 fails before anything is written.
    if (*sig_len < mac_len) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
      ok = 0;
    } else {
      HMAC_PKEY_STATE* state = static_cast<HMAC_PKEY_STATE*>(tmp.pctx->data);
      unsigned int len = 0;
      ok = HMAC_Final(&state->ctx, sig, &len);
      if (ok) *sig_len = len;
    }
  } else if (ok) {
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    // The digest comes from the copy, but the key operation runs on the original pctx.
    ok = EVP_DigestFinal_ex(&tmp, md, &md_len) && EVP_PKEY_sign(ctx->pctx, sig, sig_len, md, md_len) != 0;
  }
  EVP_MD_CTX_cleanup(&tmp);
  return ok;
}

int EVP_DigestVerifyFinal(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len) {
  if (!uses_prehash(ctx, false) || used_for_hmac(ctx)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  EVP_MD_CTX tmp;
  EVP_MD_CTX_init(&tmp);
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  const int ok = EVP_MD_CTX_copy_ex(&tmp, ctx) && EVP_DigestFinal_ex(&tmp, md, &md_len) &&
                 EVP_PKEY_verify(ctx->pctx, sig, sig_len, md, md_len) != 0;
  EVP_MD_CTX_cleanup(&tmp);
  return ok ? 1 : 0;
}

int EVP_DigestSign(EVP_MD_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len) {
  if (ctx->pctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  if (uses_prehash(ctx, true) || used_for_hmac(ctx)) {
    // A size query skips the update; otherwise the usual query followed by the real call would
    // hash the message twice. The message is added to ctx itself, so data fed earlier is covered
    // by the signature too.
    if (sig != nullptr && !EVP_DigestSignUpdate(ctx, msg, msg_len)) return 0;
    return EVP_DigestSignFinal(ctx, sig, sig_len);
  }
  if (ctx->pctx->method->sign_message == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  return ctx->pctx->method->sign_message(ctx->pctx, sig, sig_len, msg, msg_len);
}

int EVP_DigestVerify(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* msg, size_t msg_len) {
  if (ctx->pctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  // An HMAC context falls through to the verify_message test and fails there if its method has
  // none.
  if (uses_prehash(ctx, false) && !used_for_hmac(ctx)) {
    if (!EVP_DigestVerifyUpdate(ctx, msg, msg_len)) return 0;
    return EVP_DigestVerifyFinal(ctx, sig, sig_len) ? 1 : 0;
  }
  if (ctx->pctx->method->verify_message == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  return ctx->pctx->method->verify_message(ctx->pctx, sig, sig_len, msg, msg_len);
}
