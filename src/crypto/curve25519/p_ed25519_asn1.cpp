// The Ed25519 key type's encodings and key handling (type 949, RFC 8410), and
// the raw-key handling it shares with Ed25519ph (type 997), which has no
// encodings.
#include "crypto/curve25519/curve25519.h"
#include "crypto/curve25519/key_codec.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Ties the ED25519_KEY object to the generic key interface through two method tables. Decoders go
// through the shared codec to the raw setters, which build a complete new key before it replaces
// the old one. Encoders and raw getters read the installed key, so one of the setters or key
// generation must have run first. In the key array the seed comes first and the public half starts
// at ED25519_SEED_LEN; has_private tells whether the seed part may be read.
const ED25519_KEY* ed25519_key_of(const EVP_PKEY* pkey) {
  return static_cast<const ED25519_KEY*>(pkey->key);
}

// Takes ownership of key and releases the one it replaces. The key must come from OPENSSL_malloc,
// since it is later released with OPENSSL_free. Callers do this last, so a failed import keeps the
// old key.
void ed25519_install(EVP_PKEY* pkey, ED25519_KEY* key) {
  OPENSSL_free(pkey->key);
  pkey->key = key;
}

int ed25519_set_pub_raw(EVP_PKEY* pkey, const uint8_t* in, size_t len) {
  if (len != ED25519_PUBLIC_KEY_LEN) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  ED25519_KEY* key = static_cast<ED25519_KEY*>(OPENSSL_malloc(sizeof(ED25519_KEY)));
  if (key == nullptr) return 0;
  memcpy(key->key + ED25519_SEED_LEN, in, ED25519_PUBLIC_KEY_LEN);
  // The seed half of the fresh allocation is never written here, so this flag must be 0 to keep
  // the private getters and encoders away from it.
  key->has_private = 0;
  ed25519_install(pkey, key);
  return 1;
}

// The public half always comes from the seed; a given public key must match it.
int ed25519_set_priv_raw(EVP_PKEY* pkey, const uint8_t* seed, size_t seed_len, const uint8_t* pub, size_t pub_len) {
  // pub_len counts only when pub is given; curve25519_parse_private passes a null pointer with
  // length 0 when the document has no public key.
  if (seed_len != ED25519_SEED_LEN || (pub != nullptr && pub_len != ED25519_PUBLIC_KEY_LEN)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  ED25519_KEY* key = static_cast<ED25519_KEY*>(OPENSSL_malloc(sizeof(ED25519_KEY)));
  if (key == nullptr) return 0;
  uint8_t derived[ED25519_PUBLIC_KEY_LEN];
  ED25519_keypair_from_seed(derived, key->key, seed);
  key->has_private = 1;
  // The comparison runs before the install, so on a mismatch only the new key is freed and pkey
  // keeps what it had. Both values are public, so a plain memcmp is enough.
  if (pub != nullptr && memcmp(pub, derived, ED25519_PUBLIC_KEY_LEN) != 0) {
    OPENSSL_free(key);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  ed25519_install(pkey, key);
  return 1;
}

int ed25519_pub_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key) {
  // The length check runs first, so the setter sees exactly 32 bytes.
  return curve25519_check_public(params, key) && ed25519_set_pub_raw(out, CBS_data(key), CBS_len(key));
}

int ed25519_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  return curve25519_marshal_public(out, &ed25519_asn1_meth, ed25519_key_of(pkey)->key + ED25519_SEED_LEN);
}

// Returns 1 for equal and 0 for different, unlike memcmp. Only public halves count, so a private
// key matches its public-only counterpart.
int ed25519_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  return memcmp(ed25519_key_of(a)->key + ED25519_SEED_LEN, ed25519_key_of(b)->key + ED25519_SEED_LEN,
                ED25519_PUBLIC_KEY_LEN) == 0;
}

int ed25519_priv_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key, CBS* public_key) {
  // A seed of the wrong length, say 31 bytes, gets through the unwrapping and is refused by
  // ed25519_set_priv_raw.
  return curve25519_parse_private(out, params, key, public_key, ed25519_set_priv_raw);
}

// Both private encoders end here; with_public alone decides whether the codec gets a public key
// and thus which version it writes.
int ed25519_encode_private(CBB* out, const EVP_PKEY* pkey, bool with_public) {
  const ED25519_KEY* key = ed25519_key_of(pkey);
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return curve25519_marshal_private(out, &ed25519_asn1_meth, key->key,
                                    with_public ? key->key + ED25519_SEED_LEN : nullptr);
}

int ed25519_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  return ed25519_encode_private(out, pkey, false);
}

int ed25519_priv_encode_v2(CBB* out, const EVP_PKEY* pkey) {
  return ed25519_encode_private(out, pkey, true);
}

int ed25519_get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  const ED25519_KEY* key = ed25519_key_of(pkey);
  // Tested before the export, so even a length query fails on a public-only key.
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return curve25519_get_raw(key->key, out, out_len);
}

int ed25519_get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  return curve25519_get_raw(ed25519_key_of(pkey)->key + ED25519_SEED_LEN, out, out_len);
}

int ed25519_size(const EVP_PKEY*) {
  return ED25519_SIGNATURE_LEN;
}

int ed25519_bits(const EVP_PKEY*) {
  return 253;
}

void ed25519_free(EVP_PKEY* pkey) {
  OPENSSL_free(pkey->key);
  // Clearing the pointer lets a later install or free run without releasing the same key twice.
  pkey->key = nullptr;
}

}  // namespace

// The encoders above pass this table to the codec, which takes the OID from it, so oid_len must
// match the number of bytes in oid.
const EVP_PKEY_ASN1_METHOD ed25519_asn1_meth = {
    .pkey_id = EVP_PKEY_ED25519,
    .oid = {0x2b, 0x65, 0x70},
    .oid_len = 3,
    .name = "ED25519",
    .info = "OpenSSL ED25519 algorithm",
    .pub_decode = ed25519_pub_decode,
    .pub_encode = ed25519_pub_encode,
    .pub_cmp = ed25519_pub_cmp,
    .priv_decode = ed25519_priv_decode,
    .priv_encode = ed25519_priv_encode,
    .priv_encode_v2 = ed25519_priv_encode_v2,
    .set_priv_raw = ed25519_set_priv_raw,
    .set_pub_raw = ed25519_set_pub_raw,
    .get_priv_raw = ed25519_get_priv_raw,
    .get_pub_raw = ed25519_get_pub_raw,
    .opaque = nullptr,
    .size = ed25519_size,
    .bits = ed25519_bits,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = nullptr,
    .free = ed25519_free,
};

// Found by type only (no OID): raw keys, sizes and release as for Ed25519.
const EVP_PKEY_ASN1_METHOD ed25519ph_asn1_meth = {
    .pkey_id = EVP_PKEY_ED25519PH,
    .oid = {},
    .oid_len = 0,
    .name = "ED25519ph",
    .info = "OpenSSL ED25519ph algorithm",
    .pub_decode = nullptr,
    .pub_encode = nullptr,
    .pub_cmp = nullptr,
    .priv_decode = nullptr,
    .priv_encode = nullptr,
    .priv_encode_v2 = nullptr,
    .set_priv_raw = ed25519_set_priv_raw,
    .set_pub_raw = ed25519_set_pub_raw,
    .get_priv_raw = ed25519_get_priv_raw,
    .get_pub_raw = ed25519_get_pub_raw,
    .opaque = nullptr,
    .size = ed25519_size,
    .bits = ed25519_bits,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = nullptr,
    .free = ed25519_free,
};
