/* The envelopes of the DER key documents that key types write: a
 * SubjectPublicKeyInfo (RFC 5280) and a PKCS #8 PrivateKeyInfo or
 * OneAsymmetricKey (RFC 5958), each opened with the algorithm identifier of
 * the type's encoding record. The type adds its parameters and key bytes into
 * the children these open, then flushes the outer builder. */
#ifndef QUILLON_CRYPTO_EVP_KEY_ENCODING_H
#define QUILLON_CRYPTO_EVP_KEY_ENCODING_H

#include "crypto/evp/pkey.h"

YWK_BEGIN_DECLS

/* Opens SEQUENCE { SEQUENCE { OID, ... } ...}: `algorithm` is left open for
 * the parameters (add nothing for none). */
int evp_spki_begin(CBB* out, CBB* spki, CBB* algorithm, const EVP_PKEY_ASN1_METHOD* method) YWK_SYM(evp_spki_begin);
/* Opens the subjectPublicKey BIT STRING after the algorithm, with its
 * unused-bits byte 0 written. */
int evp_spki_key(CBB* spki, CBB* key) YWK_SYM(evp_spki_key);

/* Opens SEQUENCE { INTEGER version, SEQUENCE { OID, ... } ...}. */
int evp_pkcs8_begin(CBB* out, CBB* info, CBB* algorithm, uint64_t version, const EVP_PKEY_ASN1_METHOD* method)
    YWK_SYM(evp_pkcs8_begin);
/* Opens the privateKey OCTET STRING after the algorithm. */
int evp_pkcs8_private_key(CBB* info, CBB* key) YWK_SYM(evp_pkcs8_private_key);
/* Opens the [1] publicKey of a version-1 OneAsymmetricKey, its unused-bits
 * byte 0 written. */
int evp_pkcs8_public_key(CBB* info, CBB* key) YWK_SYM(evp_pkcs8_public_key);

YWK_END_DECLS

#endif
