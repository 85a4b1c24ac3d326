// The X25519 key type's encodings and key handling (type 948, RFC 8410).
#include "crypto/curve25519/curve25519.h"
#include "crypto/curve25519/key_codec.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

const X25519_KEY* x25519_key_of(const EVP_PKEY* pkey) {
  return static_cast<const X25519_KEY*>(pkey->key);
}

// Imports build a new record and replace the old one only on success.
void x25519_install(EVP_PKEY* pkey, X25519_KEY* key) {
  // Pointers taken earlier through x25519_key_of dangle after this, so callers build the new
  // record completely before they install it.
  OPENSSL_free(pkey->key);
  pkey->key = key;
}

// Takes exactly 32 bytes, does no check on the point itself, and drops a private key that pkey
// held before.
int x25519_set_pub_raw(EVP_PKEY* pkey, const uint8_t* in, size_t len) {
  if (len != 32) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  X25519_KEY* key = static_cast<X25519_KEY*>(OPENSSL_malloc(sizeof(X25519_KEY)));
  if (key == nullptr) return 0;
  memcpy(key->pub, in, 32);
  // priv stays unfilled in this record; the zero flag is what keeps the encoders and
  // x25519_get_priv_raw from reading it.
  key->has_private = 0;
  x25519_install(pkey, key);
  return 1;
}

// The public half is derived from priv in every case. A non-null pub is only compared with the
// result, never stored.
int x25519_set_priv_raw(EVP_PKEY* pkey, const uint8_t* priv, size_t priv_len, const uint8_t* pub, size_t pub_len) {
  if (priv_len != 32 || (pub != nullptr && pub_len != 32)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  X25519_KEY* key = static_cast<X25519_KEY*>(OPENSSL_malloc(sizeof(X25519_KEY)));
  if (key == nullptr) return 0;
  // The bytes are kept as given. Clamping happens on a copy inside X25519_public_from_private, so
  // exports return the imported bytes unchanged.
  memcpy(key->priv, priv, 32);
  X25519_public_from_private(key->pub, key->priv);
  key->has_private = 1;
  // A mismatch frees only the new record. Since x25519_install has not run yet, pkey still holds
  // its former key.
  if (pub != nullptr && memcmp(pub, key->pub, 32) != 0) {
    OPENSSL_free(key);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  x25519_install(pkey, key);
  return 1;
}

// The && matters: the bytes reach x25519_set_pub_raw only after curve25519_check_public has
// accepted the parameters and key.
int x25519_pub_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key) {
  return curve25519_check_public(params, key) && x25519_set_pub_raw(out, CBS_data(key), CBS_len(key));
}

int x25519_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  return curve25519_marshal_public(out, &x25519_asn1_meth, x25519_key_of(pkey)->pub);
}

// Returns 1 for equal keys and 0 otherwise, the reverse of memcmp's convention. Private halves
// play no part.
int x25519_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  return memcmp(x25519_key_of(a)->pub, x25519_key_of(b)->pub, 32) == 0;
}

// The shared parser receives x25519_set_priv_raw as its installer, so a decoded key is held to the
// same length and public-key match rules as a raw import.
int x25519_priv_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key, CBS* public_key) {
  return curve25519_parse_private(out, params, key, public_key, x25519_set_priv_raw);
}

// Both private encoders end here; a null public pointer tells the marshaller to leave the public
// key out.
int x25519_encode_private(CBB* out, const EVP_PKEY* pkey, bool with_public) {
  const X25519_KEY* key = x25519_key_of(pkey);
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return curve25519_marshal_private(out, &x25519_asn1_meth, key->priv, with_public ? key->pub : nullptr);
}

int x25519_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  return x25519_encode_private(out, pkey, false);
}

int x25519_priv_encode_v2(CBB* out, const EVP_PKEY* pkey) {
  return x25519_encode_private(out, pkey, true);
}

int x25519_get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  const X25519_KEY* key = x25519_key_of(pkey);
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return curve25519_get_raw(key->priv, out, out_len);
}

int x25519_get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  return curve25519_get_raw(x25519_key_of(pkey)->pub, out, out_len);
}

int x25519_size(const EVP_PKEY*) {
  return 32;
}

int x25519_bits(const EVP_PKEY*) {
  return 253;
}

// Clearing the pointer leaves pkey in the empty state that x25519_install also accepts.
void x25519_free(EVP_PKEY* pkey) {
  OPENSSL_free(pkey->key);
  pkey->key = nullptr;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD x25519_asn1_meth = {
    .pkey_id = EVP_PKEY_X25519,
    .oid = {0x2b, 0x65, 0x6e},
    .oid_len = 3,
    .name = "X25519",
    .info = "OpenSSL X25519 algorithm",
    .pub_decode = x25519_pub_decode,
    .pub_encode = x25519_pub_encode,
    .pub_cmp = x25519_pub_cmp,
    .priv_decode = x25519_priv_decode,
    .priv_encode = x25519_priv_encode,
    .priv_encode_v2 = x25519_priv_encode_v2,
    .set_priv_raw = x25519_set_priv_raw,
    .set_pub_raw = x25519_set_pub_raw,
    .get_priv_raw = x25519_get_priv_raw,
    .get_pub_raw = x25519_get_pub_raw,
    .opaque = nullptr,
    .size = x25519_size,
    .bits = x25519_bits,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = nullptr,
    .free = x25519_free,
};
