// Operation contexts: creation from the registries, the generic checks and the
// dispatch to the key type's operation record.
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Creates the contexts in which key operations run and guards each call on them. A context is
// bound to a method record by key type, then an init call sets its operation, and the matching
// call checks that operation before entering the record's function. Controls also need an
// operation, so options are set between the two. Encapsulation and decapsulation skip the
// operation check. The table here is filled once and shared by all threads.
const EVP_PKEY_METHOD* g_fips_methods[FIPS_EVP_PKEY_METHODS];
CRYPTO_once_t g_fips_methods_once = CRYPTO_ONCE_INIT;

// Each slot has to be filled, because find_method reads through every entry without a null test.
void fips_methods_init() {
  g_fips_methods[0] = EVP_PKEY_rsa_pkey_meth();
  g_fips_methods[1] = EVP_PKEY_rsa_pss_pkey_meth();
  g_fips_methods[2] = EVP_PKEY_ec_pkey_meth();
  g_fips_methods[3] = EVP_PKEY_hkdf_pkey_meth();
  g_fips_methods[4] = EVP_PKEY_hmac_pkey_meth();
  g_fips_methods[5] = EVP_PKEY_ed25519_pkey_meth();
  g_fips_methods[6] = EVP_PKEY_kem_pkey_meth();
  g_fips_methods[7] = EVP_PKEY_pqdsa_pkey_meth();
  g_fips_methods[8] = EVP_PKEY_ed25519ph_pkey_meth();
}

// This table is searched before the second one, so it wins if a type is in both.
const EVP_PKEY_METHOD* find_method(int type) {
  CRYPTO_once(&g_fips_methods_once, fips_methods_init);
  for (const EVP_PKEY_METHOD* method : g_fips_methods) {
    if (method->pkey_id == type) return method;
  }
  const EVP_PKEY_METHOD* const* others = ROZUZ_non_fips_pkey_evp_methods();
  for (size_t i = 0; i < NON_FIPS_EVP_PKEY_METHODS; i++) {
    if (others[i]->pkey_id == type) return others[i];
  }
  return nullptr;
}

EVP_PKEY_CTX* ctx_new(EVP_PKEY* pkey, void* engine, int type) {
  const EVP_PKEY_METHOD* method = find_method(type);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    ERR_add_error_dataf("algorithm %d", type);
    return nullptr;
  }
  EVP_PKEY_CTX* ctx = static_cast<EVP_PKEY_CTX*>(OPENSSL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->method = method;
  ctx->engine = engine;
  ctx->operation = EVP_PKEY_OP_UNDEFINED;
  if (pkey != nullptr) {
    // The context holds its own reference, so the caller may release its handle while the context
    // lives.
    EVP_PKEY_up_ref(pkey);
    ctx->pkey = pkey;
  }
  // The key is attached before this hook runs, so the hook can look at it. If the hook fails, the
  // context is taken down by hand and the method's cleanup is not called.
  if (method->init != nullptr && method->init(ctx) <= 0) {
    EVP_PKEY_free(ctx->pkey);
    OPENSSL_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Sets up an operation when the record has the function it needs.
int operation_init(EVP_PKEY_CTX* ctx, bool supported, int operation, int (*extra)(EVP_PKEY_CTX*)) {
  if (ctx == nullptr || ctx->method == nullptr || !supported) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  // Set before the extra step, so that step already sees the operation it prepares.
  ctx->operation = operation;
  if (extra == nullptr) return 1;
  const int ret = extra(ctx);
  // After a failed init the context has no operation, so the matching call is refused even if an
  // earlier init had succeeded.
  if (!ret) ctx->operation = EVP_PKEY_OP_UNDEFINED;
  return ret;
}

// Separates two failures: a key type that lacks the function, and a context whose init call is
// missing or was for another operation.
int operation_check(const EVP_PKEY_CTX* ctx, bool supported, int operation) {
  if (ctx == nullptr || ctx->method == nullptr || !supported) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  if (ctx->operation != operation) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return 0;
  }
  return 1;
}

// Bridges big-number progress reports to the context's own callback: the event and its count go
// into keygen_info, where the callback can read them. gen_cb must be set, and its result goes back
// to the generator, where 0 stops the work.
int translate_progress(int event, int n, BN_GENCB* cb) {
  EVP_PKEY_CTX* ctx = static_cast<EVP_PKEY_CTX*>(BN_GENCB_get_arg(cb));
  ctx->keygen_info[0] = event;
  ctx->keygen_info[1] = n;
  return ctx->gen_cb(ctx);
}

}  // namespace

// Null is returned without a queued error when the key or its method record is absent.
EVP_PKEY_CTX* EVP_PKEY_CTX_new(EVP_PKEY* pkey, void* engine) {
  if (pkey == nullptr || pkey->asn1_method == nullptr) return nullptr;
  return ctx_new(pkey, engine, pkey->asn1_method->pkey_id);
}

// Starts without a key, as needed when the operation is to generate one.
EVP_PKEY_CTX* EVP_PKEY_CTX_new_id(int id, void* engine) {
  return ctx_new(nullptr, engine, id);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_dup(EVP_PKEY_CTX* ctx) {
  // A method without a copy hook cannot be duplicated, because its private data would be lost.
  if (ctx->method == nullptr || ctx->method->copy == nullptr) return nullptr;
  EVP_PKEY_CTX* copy = static_cast<EVP_PKEY_CTX*>(OPENSSL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (copy == nullptr) return nullptr;
  copy->method = ctx->method;
  copy->engine = ctx->engine;
  copy->operation = ctx->operation;
  if (ctx->pkey != nullptr) {
    // Both contexts free their keys, so the copy needs a reference of its own for each.
    EVP_PKEY_up_ref(ctx->pkey);
    copy->pkey = ctx->pkey;
  }
  if (ctx->peer_key != nullptr) {
    EVP_PKEY_up_ref(ctx->peer_key);
    copy->peer_key = ctx->peer_key;
  }
  if (ctx->method->copy(copy, ctx) <= 0) {
    // With the method cleared, EVP_PKEY_CTX_free skips the cleanup hook, which would otherwise run
    // on half-copied data, and still releases the key references.
    copy->method = nullptr;
    EVP_PKEY_CTX_free(copy);
    OPENSSL_PUT_ERROR(EVP, ERR_R_EVP_LIB);
    return nullptr;
  }
  return copy;
}

void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) {
  if (ctx == nullptr) return;
  // Cleanup runs while the keys are still held, since the method may need them.
  if (ctx->method != nullptr && ctx->method->cleanup != nullptr) ctx->method->cleanup(ctx);
  EVP_PKEY_free(ctx->pkey);
  EVP_PKEY_free(ctx->peer_key);
  OPENSSL_free(ctx);
}

int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1, void* p2) {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->ctrl == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
    return 0;
  }
  // A keytype of -1 fits any key, and an optype of -1 any operation.
  if (keytype != -1 && ctx->method->pkey_id != keytype) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  if (ctx->operation == EVP_PKEY_OP_UNDEFINED) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_OPERATION_SET);
    return 0;
  }
  // optype is a set of operation bits and one shared bit is enough, so a mask joining sign and
  // verify accepts a context set up for either.
  if (optype != -1 && (ctx->operation & optype) == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_MISMATCH);
    return 0;
  }
  // The hook's result is passed on unchanged and may be other than 0 or 1.
  return ctx->method->ctrl(ctx, cmd, p1, p2);
}

// Works after a signing or verification init; before that, EVP_PKEY_CTX_ctrl finds no operation
// and fails.
int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_MD, 0, const_cast<EVP_MD*>(md));
}

int EVP_PKEY_CTX_md(EVP_PKEY_CTX* ctx, int optype, int cmd, const char* md_name) {
  // A null name is handled like an unknown one.
  const EVP_MD* md = md_name == nullptr ? nullptr : EVP_get_digestbyname(md_name);
  if (md == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_NAME);
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, 0, const_cast<EVP_MD*>(md));
}

void evp_pkey_set_cb_translate(BN_GENCB* cb, EVP_PKEY_CTX* ctx) {
  BN_GENCB_set(cb, translate_progress, ctx);
}

int EVP_PKEY_sign_init(EVP_PKEY_CTX* ctx) {
  // Either way of signing is enough here. A type that has just sign_message passes this init but
  // is refused by EVP_PKEY_sign, and is used through EVP_DigestSign instead.
  const bool ok = ctx != nullptr && ctx->method != nullptr &&
                  (ctx->method->sign != nullptr || ctx->method->sign_message != nullptr);
  // The hook is read only when ok holds, because ctx or its method may be null otherwise.
  return operation_init(ctx, ok, EVP_PKEY_OP_SIGN, ok ? ctx->method->sign_init : nullptr);
}

int EVP_PKEY_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* digest, size_t digest_len) {
  // The arguments are evaluated before operation_check can reject a null ctx, so the null tests
  // have to stand in the expression itself.
  if (!operation_check(ctx, ctx != nullptr && ctx->method != nullptr && ctx->method->sign != nullptr,
                       EVP_PKEY_OP_SIGN)) {
    return 0;
  }
  return ctx->method->sign(ctx, sig, sig_len, digest, digest_len);
}

int EVP_PKEY_verify_init(EVP_PKEY_CTX* ctx) {
  // Mirrors signing: whole-message verification also qualifies, though EVP_PKEY_verify itself
  // needs the digest form.
  const bool ok = ctx != nullptr && ctx->method != nullptr &&
                  (ctx->method->verify != nullptr || ctx->method->verify_message != nullptr);
  return operation_init(ctx, ok, EVP_PKEY_OP_VERIFY, ok ? ctx->method->verify_init : nullptr);
}

int EVP_PKEY_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* digest, size_t digest_len) {
  if (!operation_check(ctx, ctx != nullptr && ctx->method != nullptr && ctx->method->verify != nullptr,
                       EVP_PKEY_OP_VERIFY)) {
    return 0;
  }
  return ctx->method->verify(ctx, sig, sig_len, digest, digest_len);
}

int EVP_PKEY_derive_init(EVP_PKEY_CTX* ctx) {
  return operation_init(ctx, ctx != nullptr && ctx->method != nullptr && ctx->method->derive != nullptr,
                        EVP_PKEY_OP_DERIVE, nullptr);
}

int EVP_PKEY_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  if (!operation_check(ctx, ctx != nullptr && ctx->method != nullptr && ctx->method->derive != nullptr,
                       EVP_PKEY_OP_DERIVE)) {
    return 0;
  }
  return ctx->method->derive(ctx, out, out_len);
}

int EVP_PKEY_keygen_init(EVP_PKEY_CTX* ctx) {
  return operation_init(ctx, ctx != nullptr && ctx->method != nullptr && ctx->method->keygen != nullptr,
                        EVP_PKEY_OP_KEYGEN, nullptr);
}

// *out_pkey may hold an existing handle to fill or null to have one made; out_pkey itself must not
// be null.
int EVP_PKEY_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY** out_pkey) {
  if (!operation_check(ctx, ctx != nullptr && ctx->method != nullptr && ctx->method->keygen != nullptr,
                       EVP_PKEY_OP_KEYGEN)) {
    return 0;
  }
  if (out_pkey == nullptr) return 0;
  if (*out_pkey == nullptr) {
    *out_pkey = EVP_PKEY_new();
    if (*out_pkey == nullptr) {
      OPENSSL_PUT_ERROR(EVP, ERR_R_EVP_LIB);
      return 0;
    }
  }
  if (!ctx->method->keygen(ctx, *out_pkey)) {
    // Failure releases the handle and nulls the pointer, also when the caller supplied it, so the
    // caller must not use that reference again.
    EVP_PKEY_free(*out_pkey);
    *out_pkey = nullptr;
    return 0;
  }
  return 1;
}

// Needs no init call: the key type's support is the only test. Any nonzero result from the method
// becomes 1.
int EVP_PKEY_encapsulate(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len, uint8_t* shared_secret,
                         size_t* shared_secret_len) {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->encapsulate == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  return ctx->method->encapsulate(ctx, ciphertext, ciphertext_len, shared_secret, shared_secret_len) != 0;
}

int EVP_PKEY_decapsulate(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len,
                         const uint8_t* ciphertext, size_t ciphertext_len) {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->decapsulate == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  return ctx->method->decapsulate(ctx, shared_secret, shared_secret_len, ciphertext, ciphertext_len) != 0;
}

int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX* ctx, EVP_PKEY* peer) {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->ctrl == nullptr ||
      (ctx->method->derive == nullptr && ctx->method->encrypt == nullptr && ctx->method->decrypt == nullptr)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  // The peer belongs to a derive, encrypt or decrypt operation, so one of these must have been set
  // first.
  if (ctx->operation != EVP_PKEY_OP_DERIVE && ctx->operation != EVP_PKEY_OP_ENCRYPT &&
      ctx->operation != EVP_PKEY_OP_DECRYPT) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return 0;
  }
  // The first of two calls to the hook, with 0, asks whether the peer is acceptable. An answer of
  // 2 means the method has dealt with it completely, and the peer is then not stored here.
  const int ret = ctx->method->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 0, peer);
  if (ret <= 0) return 0;
  if (ret == 2) return 1;
  if (ctx->pkey == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (ctx->pkey->type != peer->type) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  // Only a definite mismatch, 0, is refused. A type with no parameter comparison gives -2 and
  // passes, and a peer lacking parameters is not compared.
  if (!EVP_PKEY_missing_parameters(peer) && EVP_PKEY_cmp_parameters(ctx->pkey, peer) == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_PARAMETERS);
    return 0;
  }
  EVP_PKEY_free(ctx->peer_key);
  ctx->peer_key = peer;
  // The second call, with 1, tells the method that the peer is now in place.
  if (ctx->method->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 1, peer) <= 0) {
    // No reference has been taken yet, so the pointer is dropped; otherwise EVP_PKEY_CTX_free
    // would release one that belongs to the caller.
    ctx->peer_key = nullptr;
    return 0;
  }
  // The context now shares ownership, and the caller keeps its own reference.
  EVP_PKEY_up_ref(peer);
  return 1;
}
