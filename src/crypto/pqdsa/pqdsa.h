/* The ML-DSA key type (NID 993): one descriptor per parameter set, the key
 * object, and the routines that fill a key from raw bytes. The key-framework
 * methods live in p_pqdsa.cpp; the scheme itself in crypto/mldsa. */
#ifndef QUILLON_CRYPTO_PQDSA_PQDSA_H
#define QUILLON_CRYPTO_PQDSA_PQDSA_H

#include "crypto/bytestring/bytestring.h"
#include "crypto/evp/pkey.h"
#include "crypto/kem/pq_reasons.h"

YWK_BEGIN_DECLS

#define NID_MLDSA44 994
#define NID_MLDSA65 995
#define NID_MLDSA87 996

/* The seven operations of one set; each returns 1 or 0. */
typedef struct ywk_pqdsa_method_table {
  int (*keygen)(uint8_t* public_key, uint8_t* private_key, uint8_t* seed);
  int (*keygen_internal)(uint8_t* public_key, uint8_t* private_key, const uint8_t* seed);
  int (*sign)(const uint8_t* private_key, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len,
              const uint8_t* ctx, size_t ctx_len);
  int (*extmu_sign)(const uint8_t* private_key, uint8_t* sig, size_t* sig_len, const uint8_t* mu, size_t mu_len);
  int (*verify)(const uint8_t* public_key, const uint8_t* sig, size_t sig_len, const uint8_t* msg, size_t msg_len,
                const uint8_t* ctx, size_t ctx_len);
  int (*extmu_verify)(const uint8_t* public_key, const uint8_t* sig, size_t sig_len, const uint8_t* mu, size_t mu_len);
  int (*pack_pk_from_sk)(uint8_t* public_key, const uint8_t* private_key);
} PQDSA_METHOD_TABLE;

/* The digest-and-sign interface reads nid through the key's first field. */
typedef struct ywk_pqdsa {
  int nid;
  const uint8_t* oid;
  uint8_t oid_len;
  const char* comment;
  size_t public_key_len;
  size_t private_key_len;
  size_t signature_len;
  size_t keygen_seed_len;
  size_t sign_seed_len;
  const PQDSA_METHOD_TABLE* method;
} PQDSA;
typedef PQDSA PQDSA_DESCRIPTOR;

typedef struct ywk_pqdsa_key {
  const PQDSA* pqdsa;
  uint8_t* public_key;
  uint8_t* private_key; /* expanded form */
  uint8_t* seed;
} PQDSA_KEY;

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
