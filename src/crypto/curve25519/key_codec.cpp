// RFC 8410 documents of 32-byte Curve25519 keys.
#include "crypto/curve25519/key_codec.h"

#include "crypto/err/err.h"
#include "crypto/evp/key_encoding.h"

#include <string.h>

// Builds and reads key documents for key types that supply their own method table. The marshal
// functions nest CBB children inside the caller's builder and flush it last, so its lengths are
// settled on success. The check and parse functions work on pieces already split out of a
// document, and parsing ends in the key type's setter, which creates the key object.
int curve25519_marshal_public(CBB* out, const EVP_PKEY_ASN1_METHOD* method, const uint8_t pub[32]) {
  CBB spki, algorithm, key;
  if (!evp_spki_begin(out, &spki, &algorithm, method) || !evp_spki_key(&spki, &key) || !CBB_add_bytes(&key, pub, 32) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int curve25519_marshal_private(CBB* out, const EVP_PKEY_ASN1_METHOD* method, const uint8_t priv[32],
                               const uint8_t* pub_or_null) {
  CBB info, algorithm, private_key, inner, public_key;
  // The version argument and the public-key step test the same pointer, so they cannot disagree.
  // The inner tag and length make the private field 2 + 32 = 34 bytes.
  if (!evp_pkcs8_begin(out, &info, &algorithm, pub_or_null != nullptr ? 1 : 0, method) ||
      !evp_pkcs8_private_key(&info, &private_key) || !CBB_add_asn1(&private_key, &inner, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&inner, priv, 32) ||
      (pub_or_null != nullptr &&
       (!evp_pkcs8_public_key(&info, &public_key) || !CBB_add_bytes(&public_key, pub_or_null, 32))) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int curve25519_check_public(const CBS* params, const CBS* key) {
  if (CBS_len(params) != 0 || CBS_len(key) != 32) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

int curve25519_parse_private(EVP_PKEY* out, CBS* params, CBS* key, CBS* public_key,
                             int (*set_priv_raw)(EVP_PKEY*, const uint8_t*, size_t, const uint8_t*, size_t)) {
  CBS inner;
  uint8_t unused_bits = 0;
  if (CBS_len(params) != 0 || !CBS_get_asn1(key, &inner, CBS_ASN1_OCTETSTRING) || CBS_len(key) != 0 ||
      (public_key != nullptr && (!CBS_get_u8(public_key, &unused_bits) || unused_bits != 0))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // Reading the unused-bits byte has advanced public_key, so 33 bytes of content arrive here as
  // 32. Neither length is checked before this call; that is left to the setter.
  return set_priv_raw(out, CBS_data(&inner), CBS_len(&inner), public_key != nullptr ? CBS_data(public_key) : nullptr,
                      public_key != nullptr ? CBS_len(public_key) : 0);
}

int curve25519_get_raw(const uint8_t key[32], uint8_t* out, size_t* out_len) {
  if (out == nullptr) {
    *out_len = 32;
    return 1;
  }
  // A larger buffer is accepted and its length is then lowered to 32.
  if (*out_len < 32) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  memcpy(out, key, 32);
  *out_len = 32;
  return 1;
}
