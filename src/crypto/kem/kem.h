/* The KEM key type (NID 970): one descriptor per parameter set (ML-KEM and the
 * round-3 Kyber KEMs), the key object that binds a descriptor to key bytes, and
 * the calls that choose a set for a key-less context or build a public-only key
 * from raw bytes. The key-framework methods live in p_kem.cpp. */
#ifndef QUILLON_CRYPTO_KEM_KEM_H
#define QUILLON_CRYPTO_KEM_KEM_H

#include "crypto/evp/pkey.h"
#include "crypto/evp/pq_reasons.h"

YWK_BEGIN_DECLS

#define NID_KEM 970
#define NID_KYBER512_R3 972
#define NID_KYBER768_R3 973
#define NID_KYBER1024_R3 974
#define NID_MLKEM512 988
#define NID_MLKEM768 989
#define NID_MLKEM1024 990

/* The five operations of one parameter set; each returns 1 or 0 and reads and
 * writes exactly the lengths of its descriptor. */
typedef struct ywk_kem_method_table {
  int (*keygen_deterministic)(uint8_t* public_key, uint8_t* secret_key, const uint8_t* seed);
  int (*keygen)(uint8_t* public_key, uint8_t* secret_key);
  int (*encaps_deterministic)(uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key,
                              const uint8_t* seed);
  int (*encaps)(uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key);
  int (*decaps)(uint8_t* shared_secret, const uint8_t* ciphertext, const uint8_t* secret_key);
} KEM_METHOD_TABLE;

typedef struct ywk_kem_descriptor {
  int nid;
  const uint8_t* oid;
  uint8_t oid_len;
  const char* comment;
  size_t public_key_len;
  size_t secret_key_len;
  size_t ciphertext_len;
  size_t shared_secret_len;
  size_t keygen_seed_len;
  size_t encaps_seed_len;
  const KEM_METHOD_TABLE* method;
} KEM_DESCRIPTOR;

typedef struct ywk_kem_key {
  const KEM_DESCRIPTOR* kem;
  uint8_t* public_key;
  uint8_t* secret_key;
} KEM_KEY;

/* The private block of a KEM operation context. */
typedef struct ywk_kem_pkey_ctx {
  const KEM_DESCRIPTOR* kem;
} KEM_PKEY_CTX;

const KEM_DESCRIPTOR* KEM_find_kem_by_nid(int nid) YWK_SYM(KEM_find_kem_by_nid);
int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX* ctx, int nid) YWK_SYM(EVP_PKEY_CTX_kem_set_params);
KEM_KEY* KEM_KEY_new(void) YWK_SYM(KEM_KEY_new);
int KEM_KEY_init(KEM_KEY* key, const KEM_DESCRIPTOR* kem) YWK_SYM(KEM_KEY_init);
void KEM_KEY_free(KEM_KEY* key) YWK_SYM(KEM_KEY_free);
const KEM_DESCRIPTOR* KEM_KEY_get0_kem(const KEM_KEY* key) YWK_SYM(KEM_KEY_get0_kem);
/* Copies the descriptor's public_key_len bytes; the key must have a descriptor
 * and no public key yet (0 otherwise, or when allocation fails). */
int KEM_KEY_set_raw_public_key(KEM_KEY* key, const uint8_t* in) YWK_SYM(KEM_KEY_set_raw_public_key);
EVP_PKEY* EVP_PKEY_kem_new_raw_public_key(int nid, const uint8_t* in, size_t len)
    YWK_SYM(EVP_PKEY_kem_new_raw_public_key);
const KEM_DESCRIPTOR* get_legacy_kem_kyber512_r3(void) YWK_SYM(get_legacy_kem_kyber512_r3);
const KEM_DESCRIPTOR* get_legacy_kem_kyber768_r3(void) YWK_SYM(get_legacy_kem_kyber768_r3);
const KEM_DESCRIPTOR* get_legacy_kem_kyber1024_r3(void) YWK_SYM(get_legacy_kem_kyber1024_r3);

YWK_END_DECLS

#endif
