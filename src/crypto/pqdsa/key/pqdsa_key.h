/* The ML-DSA key type's descriptors and key object, apart from the routines
 * (pqdsa.h) so that the key framework, which those routines build on, can
 * read a key's descriptor without including the layer above it. */
#ifndef QUILLON_CRYPTO_PQDSA_KEY_PQDSA_KEY_H
#define QUILLON_CRYPTO_PQDSA_KEY_PQDSA_KEY_H

#include "crypto/base.h"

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

YWK_END_DECLS

#endif
