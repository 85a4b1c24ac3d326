// The EC key's operations in the key framework: ECDSA sign and verify over a
// digest, ECDH derivation, key and parameter generation, and controls.
#include "crypto/digest/digest.h"
#include "crypto/ec_key/ec_key.h"
#include "crypto/ec_key/internal.h"
#include "crypto/ecdh/ecdh.h"
#include "crypto/ecdsa/ecdsa.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"
#include "crypto/obj/obj.h"

#include <string.h>

namespace {

// Carries out EC operations for a generic key context, whose data pointer holds this small record
// of chosen digest and curve. Init allocates it zeroed, the controls fill it, generation reads the
// curve from it, and cleanup releases it. Signing, verifying and deriving take their keys from the
// context instead and pass them to the ECDSA and ECDH functions. The text controls translate names
// into numbers and re-enter through the numeric control. The method table is filled once, on first
// request.
struct EC_PKEY_OPERATION_DATA {
  const EVP_MD* signature_md;
  const EC_GROUP* paramgen_group;
};

EC_KEY* ctx_key(EVP_PKEY_CTX* ctx) {
  return static_cast<EC_KEY*>(ctx->pkey->key);
}

int pkey_ec_init(EVP_PKEY_CTX* ctx) {
  ctx->data = OPENSSL_zalloc(sizeof(EC_PKEY_OPERATION_DATA));
  return ctx->data != nullptr;
}

// The destination gets its own record, but the copy is shallow: both contexts then point to the
// same digest and group. That works because cleanup frees the record alone, not what it points to.
int pkey_ec_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_ec_init(dst)) return 0;
  *static_cast<EC_PKEY_OPERATION_DATA*>(dst->data) = *static_cast<const EC_PKEY_OPERATION_DATA*>(src->data);
  return 1;
}

void pkey_ec_cleanup(EVP_PKEY_CTX* ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

// A null sig asks for the largest possible length, and nothing is signed. Otherwise sig_len is the
// capacity on entry and the actual length on success.
int pkey_ec_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* digest, size_t digest_len) {
  const EC_KEY* key = ctx_key(ctx);
  const size_t max = ECDSA_size(key);
  if (sig == nullptr) {
    *sig_len = max;
    return 1;
  }
  // ECDSA_sign is not told the capacity and assumes ECDSA_size bytes, so the buffer must hold the
  // maximum even if this signature turns out shorter. With a 256-bit order the maximum is 72
  // bytes, so 71 is refused.
  if (*sig_len < max) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  unsigned len;
  if (!ECDSA_sign(0, digest, digest_len, sig, &len, key)) return 0;
  *sig_len = len;
  return 1;
}

int pkey_ec_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* digest, size_t digest_len) {
  return ECDSA_verify(0, digest, digest_len, sig, sig_len, ctx_key(ctx));
}

// Needs both the context's own key and a peer key, even for a length query.
int pkey_ec_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  if (ctx->pkey == nullptr || ctx->peer_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  const EC_KEY* key = ctx_key(ctx);
  const EC_KEY* peer = static_cast<const EC_KEY*>(ctx->peer_key->key);
  // The length query rounds the field's bit size up to bytes: 256 bits give 32, and 521 bits give
  // (521 + 7) / 8 = 66.
  if (out == nullptr) {
    *out_len = (EC_GROUP_get_degree(EC_KEY_get0_group(key)) + 7) / 8;
    return 1;
  }
  // The secret goes first into a local buffer sized for the largest field, so the caller's buffer
  // is untouched until its capacity has been checked. Each exit after a successful computation
  // wipes the local copy.
  uint8_t secret[EC_MAX_BYTES];
  size_t secret_len = sizeof(secret);
  if (!ECDH_compute_shared_secret(secret, &secret_len, EC_KEY_get0_public_key(peer), key)) return 0;
  // A buffer smaller than the secret is refused rather than filled with a
  // truncated secret reported as the whole one.
  if (*out_len < secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    OPENSSL_cleanse(secret, sizeof(secret));
    return 0;
  }
  memcpy(out, secret, secret_len);
  *out_len = secret_len;
  OPENSSL_cleanse(secret, sizeof(secret));
  return 1;
}

// A curve chosen through the controls wins over the curve of the context's key, which serves only
// as a fallback template.
int pkey_ec_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const EC_PKEY_OPERATION_DATA* data = static_cast<const EC_PKEY_OPERATION_DATA*>(ctx->data);
  const EC_GROUP* group = data->paramgen_group;
  if (group == nullptr) {
    if (ctx->pkey == nullptr || ctx->pkey->key == nullptr) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
      return 0;
    }
    group = EC_KEY_get0_group(ctx_key(ctx));
  }
  // The new key needs its group before a scalar can be drawn. On failure the partly built key is
  // freed here, and null is accepted if creation itself failed; on success ownership passes to
  // pkey.
  EC_KEY* key = EC_KEY_new();
  if (key == nullptr || !EC_KEY_set_group(key, group) ||
      !(is_fips_build() ? EC_KEY_generate_key_fips(key) : EC_KEY_generate_key(key))) {
    EC_KEY_free(key);
    return 0;
  }
  return EVP_PKEY_assign_EC_KEY(pkey, key);
}

// Unlike key generation, this does not fall back to the context's key: a curve must have been set
// by control. The result holds a group but neither a public point nor a private scalar.
int pkey_ec_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const EC_PKEY_OPERATION_DATA* data = static_cast<const EC_PKEY_OPERATION_DATA*>(ctx->data);
  if (data->paramgen_group == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  EC_KEY* key = EC_KEY_new();
  if (key == nullptr || !EC_KEY_set_group(key, data->paramgen_group)) {
    EC_KEY_free(key);
    return 0;
  }
  return EVP_PKEY_assign_EC_KEY(pkey, key);
}

int pkey_ec_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  EC_PKEY_OPERATION_DATA* data = static_cast<EC_PKEY_OPERATION_DATA*>(ctx->data);
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const EVP_MD* md = static_cast<const EVP_MD*>(p2);
      static const int kAllowed[] = {64, 672, 673, 674, 675, 962, 978, 965, 966, 967, 968};
      // A null digest becomes 0, which is not in the list, so it is refused like an unlisted one.
      // A refusal keeps the digest chosen earlier.
      const int nid = md != nullptr ? EVP_MD_type(md) : 0;
      for (int allowed : kAllowed) {
        if (nid == allowed) {
          data->signature_md = md;
          return 1;
        }
      }
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_NAME);
      return 0;
    }
    // Reads the digest back into p2; it is null until one has been set.
    case 2: *static_cast<const EVP_MD**>(p2) = data->signature_md; return 1;
    case EVP_PKEY_CTRL_PEER_KEY: return 1;  // the framework's own peer checks decide
    case EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID: {
      const EC_GROUP* group = EC_GROUP_new_by_curve_name(p1);
      // The lookup runs before the assignment, so an unknown curve number leaves the earlier
      // choice in place.
      if (group == nullptr) return 0;
      data->paramgen_group = group;
      return 1;
    }
    default: OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED); return 0;
  }
}

// Handles two text settings and answers -2 for other names, which sets an unknown setting apart
// from a bad curve name, answered with 0 and an error.
int pkey_ec_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (strcmp(type, "ec_paramgen_curve") == 0) {
    // NIST names are tried first, then short object names, then long ones. "P-256" is found at the
    // first step, "prime256v1" at the second.
    int nid = EC_curve_nist2nid(value);
    if (nid == 0) nid = OBJ_sn2nid(value);
    if (nid == 0) nid = OBJ_ln2nid(value);
    if (nid == 0) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_CURVE);
      return 0;
    }
    return EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
  }
  if (strcmp(type, "ec_param_enc") == 0) {
    if (strcmp(value, "named_curve") != 0) return -2;
    return EVP_PKEY_CTX_set_ec_param_enc(ctx, 1);
  }
  return -2;
}

// Static storage starts zeroed, so operations that init_ec_pkey_meth does not assign stay null.
EVP_PKEY_METHOD g_ec_pkey_meth;
CRYPTO_once_t g_ec_pkey_meth_once = CRYPTO_ONCE_INIT;

void init_ec_pkey_meth() {
  EVP_PKEY_METHOD* m = &g_ec_pkey_meth;
  m->pkey_id = EVP_PKEY_EC;
  m->init = pkey_ec_init;
  m->copy = pkey_ec_copy;
  m->cleanup = pkey_ec_cleanup;
  m->keygen = pkey_ec_keygen;
  m->sign = pkey_ec_sign;
  m->verify = pkey_ec_verify;
  m->derive = pkey_ec_derive;
  m->paramgen = pkey_ec_paramgen;
  m->ctrl = pkey_ec_ctrl;
  m->ctrl_str = pkey_ec_ctrl_str;
}

}  // namespace

const EVP_PKEY_METHOD* EVP_PKEY_ec_pkey_meth(void) {
  // The once guard lets threads race to the first call: the table is filled a single time, and
  // callers return only after it is complete.
  CRYPTO_once(&g_ec_pkey_meth_once, init_ec_pkey_meth);
  return &g_ec_pkey_meth;
}

// The operation mask admits contexts set up for parameter or key generation, the two operations
// that read the chosen curve.
int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX* ctx, int nid) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_PARAMGEN | EVP_PKEY_OP_KEYGEN,
                           EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID, nid, nullptr);
}

// Accepts the value 1, the one the "named_curve" text setting passes, and stores nothing in the
// context.
int EVP_PKEY_CTX_set_ec_param_enc(EVP_PKEY_CTX*, int encoding) {
  if (encoding != 1) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

// The reference is added only after the assignment succeeds, so a failure leaves the caller's
// count unchanged. Afterwards caller and pkey each hold a reference and each must release it.
int EVP_PKEY_set1_EC_KEY(EVP_PKEY* pkey, EC_KEY* key) {
  if (!EVP_PKEY_assign_EC_KEY(pkey, key)) return 0;
  EC_KEY_up_ref(key);
  return 1;
}

// Returns a borrowed pointer without raising the count. The type test must precede the cast, since
// the key pointer is untyped and could belong to another algorithm.
EC_KEY* EVP_PKEY_get0_EC_KEY(const EVP_PKEY* pkey) {
  if (pkey->type != EVP_PKEY_EC) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_AN_EC_KEY_KEY);
    return nullptr;
  }
  return static_cast<EC_KEY*>(pkey->key);
}
