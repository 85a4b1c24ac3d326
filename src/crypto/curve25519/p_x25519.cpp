// The X25519 key type's operations: key generation and key agreement.
#include "crypto/curve25519/curve25519.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"

namespace {

// Generates X25519 keys and derives shared secrets from a context holding two keys: its own in
// pkey and the other side's in peer_key. Derivation reads the private half of the first and the
// public half of the second, so both must be set beforehand. No other state is kept in the
// context, which is why copying does nothing.
int pkey_x25519_copy(EVP_PKEY_CTX*, EVP_PKEY_CTX*) {
  return 1;
}

int pkey_x25519_keygen(EVP_PKEY_CTX*, EVP_PKEY* pkey) {
  X25519_KEY* key = static_cast<X25519_KEY*>(OPENSSL_malloc(sizeof(X25519_KEY)));
  if (key == nullptr) return 0;
  evp_pkey_set_method(pkey, &x25519_asn1_meth);
  X25519_keypair(key->pub, key->priv);
  key->has_private = 1;
  OPENSSL_free(pkey->key);
  pkey->key = key;
  return 1;
}

int pkey_x25519_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  if (ctx->pkey == nullptr || ctx->peer_key == nullptr || ctx->pkey->key == nullptr || ctx->peer_key->key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  const X25519_KEY* own = static_cast<const X25519_KEY*>(ctx->pkey->key);
  const X25519_KEY* peer = static_cast<const X25519_KEY*>(ctx->peer_key->key);
  if (!own->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  // The length query is answered only after the key checks, so it too needs a peer and a private
  // key.
  if (out == nullptr) {
    *out_len = X25519_SHARED_KEY_LEN;
    return 1;
  }
  if (*out_len < X25519_SHARED_KEY_LEN) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // X25519 returns 0 when the shared secret is all zeros, as a small-order peer point produces.
  if (!X25519(out, own->priv, peer->pub)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PEER_KEY);
    return 0;
  }
  *out_len = X25519_SHARED_KEY_LEN;
  return 1;
}

// Only the peer-key command, which carries nothing to check here: an unusable
// peer shows at derive.
int pkey_x25519_ctrl(EVP_PKEY_CTX*, int cmd, int, void*) {
  if (cmd == EVP_PKEY_CTRL_PEER_KEY) return 1;
  OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

// Being constexpr, this lets the table be built at compile time, with no run-once step.
constexpr EVP_PKEY_METHOD make_pkey_meth() {
  EVP_PKEY_METHOD m{};
  m.pkey_id = EVP_PKEY_X25519;
  m.copy = pkey_x25519_copy;
  m.keygen = pkey_x25519_keygen;
  m.derive = pkey_x25519_derive;
  m.ctrl = pkey_x25519_ctrl;
  return m;
}

}  // namespace

const EVP_PKEY_METHOD x25519_pkey_meth = make_pkey_meth();
