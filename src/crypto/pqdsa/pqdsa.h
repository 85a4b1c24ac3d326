/* The ML-DSA key type (NID 993): the routines that fill a key from raw bytes;
 * the descriptors (one per parameter set) and the key object are in
 * key/pqdsa_key.h. The key-framework methods live in p_pqdsa.cpp; the scheme
 * itself in crypto/mldsa. */
#ifndef QUILLON_CRYPTO_PQDSA_PQDSA_H
#define QUILLON_CRYPTO_PQDSA_PQDSA_H

#include "crypto/bytestring/bytestring.h"
#include "crypto/evp/pkey.h"
#include "crypto/evp/pq_reasons.h"
#include "crypto/pqdsa/key/pqdsa_key.h"

YWK_BEGIN_DECLS

PQDSA_KEY* PQDSA_KEY_new(void) YWK_SYM(PQDSA_KEY_new);
int PQDSA_KEY_init(PQDSA_KEY* key, const PQDSA* pqdsa) YWK_SYM(PQDSA_KEY_init);
void PQDSA_KEY_free(PQDSA_KEY* key) YWK_SYM(PQDSA_KEY_free);
const PQDSA* PQDSA_KEY_get0_dsa(const PQDSA_KEY* key) YWK_SYM(PQDSA_KEY_get0_dsa);
/* These store into a key that has a descriptor and none of the buffers yet. */
int PQDSA_KEY_set_raw_public_key(PQDSA_KEY* key, CBS* in) YWK_SYM(PQDSA_KEY_set_raw_public_key);
int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY* key, CBS* in) YWK_SYM(PQDSA_KEY_set_raw_keypair_from_seed);
int PQDSA_KEY_set_raw_private_key(PQDSA_KEY* key, CBS* in) YWK_SYM(PQDSA_KEY_set_raw_private_key);
const PQDSA* PQDSA_find_dsa_by_nid(int nid) YWK_SYM(PQDSA_find_dsa_by_nid);
int EVP_PKEY_pqdsa_set_params(EVP_PKEY* pkey, int nid) YWK_SYM(EVP_PKEY_pqdsa_set_params);

YWK_END_DECLS

#endif
