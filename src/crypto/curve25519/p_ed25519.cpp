// The Ed25519 key type's operations: key generation, and pure Ed25519 over
// whole messages (no digest, no controls).
#include "crypto/curve25519/curve25519.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"

namespace {

// Fills one method table on first use and hands out its address. Key generation stores an
// ED25519_KEY in the EVP_PKEY, and signing and verifying later reach it through the context. The
// key is one array with the public half starting at ED25519_SEED_LEN, so verifying works on a
// public-only key while signing also demands has_private.
EVP_PKEY_METHOD g_ed25519_pkey_meth;
CRYPTO_once_t g_ed25519_pkey_meth_once = CRYPTO_ONCE_INIT;

const ED25519_KEY* ed25519_ctx_key(const EVP_PKEY_CTX* ctx) {
  return ctx->pkey != nullptr ? static_cast<const ED25519_KEY*>(ctx->pkey->key) : nullptr;
}

// Nothing needs copying because these operations keep no state of their own in the context.
int pkey_ed25519_copy(EVP_PKEY_CTX*, EVP_PKEY_CTX*) {
  return 1;
}

int pkey_ed25519_keygen(EVP_PKEY_CTX*, EVP_PKEY* pkey) {
  // Allocating first means that running out of memory leaves pkey unchanged.
  ED25519_KEY* key = static_cast<ED25519_KEY*>(OPENSSL_malloc(sizeof(ED25519_KEY)));
  if (key == nullptr) return 0;
  evp_pkey_set_method(pkey, &ed25519_asn1_meth);
  uint8_t pub[ED25519_PUBLIC_KEY_LEN];
  // The copy in pub is dropped; the public half used later is the one inside key->key.
  ED25519_keypair_internal(pub, key->key);
  key->has_private = 1;
  OPENSSL_free(pkey->key);
  pkey->key = key;
  return 1;
}

int pkey_ed25519_sign_message(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len) {
  const ED25519_KEY* key = ed25519_ctx_key(ctx);
  if (key == nullptr || !key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  // The length query comes after the key check, so it fails without a private key.
  if (sig == nullptr) {
    *sig_len = ED25519_SIGNATURE_LEN;
    return 1;
  }
  if (*sig_len < ED25519_SIGNATURE_LEN) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  ED25519_sign(sig, msg, msg_len, key->key);
  *sig_len = ED25519_SIGNATURE_LEN;
  return 1;
}

int pkey_ed25519_verify_message(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* msg,
                                size_t msg_len) {
  const ED25519_KEY* key = ed25519_ctx_key(ctx);
  if (key == nullptr || sig_len != ED25519_SIGNATURE_LEN ||
      !ED25519_verify(msg, msg_len, sig, key->key + ED25519_SEED_LEN)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

void ed25519_pkey_meth_init() {
  g_ed25519_pkey_meth.pkey_id = EVP_PKEY_ED25519;
  g_ed25519_pkey_meth.copy = pkey_ed25519_copy;
  g_ed25519_pkey_meth.keygen = pkey_ed25519_keygen;
  g_ed25519_pkey_meth.sign_message = pkey_ed25519_sign_message;
  g_ed25519_pkey_meth.verify_message = pkey_ed25519_verify_message;
}

}  // namespace

const EVP_PKEY_METHOD* EVP_PKEY_ed25519_pkey_meth(void) {
  // CRYPTO_once makes concurrent first callers wait until the table is filled.
  CRYPTO_once(&g_ed25519_pkey_meth_once, ed25519_pkey_meth_init);
  return &g_ed25519_pkey_meth;
}
