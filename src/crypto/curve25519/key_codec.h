/* The RFC 8410 key documents and raw-key plumbing that X25519 and Ed25519
 * keys share: both are 32-byte keys under an OID with no parameters. Failures
 * push library 6 records: 102 for malformed input, 105 for a builder failure,
 * 100 for a short output. */
#ifndef QUILLON_CRYPTO_CURVE25519_KEY_CODEC_H
#define QUILLON_CRYPTO_CURVE25519_KEY_CODEC_H

#include "crypto/evp/pkey.h"

YWK_BEGIN_DECLS

/* SubjectPublicKeyInfo: the method's OID, then the 32 bytes in a BIT STRING. */
int curve25519_marshal_public(CBB* out, const EVP_PKEY_ASN1_METHOD* method, const uint8_t pub[32])
    YWK_SYM(curve25519_marshal_public);
/* PKCS #8 with the 32 private bytes in an inner OCTET STRING: version 0
 * without a public key, version 1 (OneAsymmetricKey) with one. */
int curve25519_marshal_private(CBB* out, const EVP_PKEY_ASN1_METHOD* method, const uint8_t priv[32],
                               const uint8_t* pub_or_null) YWK_SYM(curve25519_marshal_private);
/* Checks the pieces of a parsed SubjectPublicKeyInfo: no parameters and
 * exactly 32 key bytes. */
int curve25519_check_public(const CBS* params, const CBS* key) YWK_SYM(curve25519_check_public);
/* Unwraps a parsed PKCS #8 for set_priv_raw: no parameters, one OCTET STRING
 * holding the private bytes, and a public key (if any) whose unused-bits byte
 * is 0. */
int curve25519_parse_private(EVP_PKEY* out, CBS* params, CBS* key, CBS* public_key,
                             int (*set_priv_raw)(EVP_PKEY*, const uint8_t*, size_t, const uint8_t*, size_t))
    YWK_SYM(curve25519_parse_private);
/* Raw export of 32 bytes: a length query without output, 100 for a short one. */
int curve25519_get_raw(const uint8_t key[32], uint8_t* out, size_t* out_len) YWK_SYM(curve25519_get_raw);

YWK_END_DECLS

#endif
