/* DSA: parameters and keys, parameter generation, signing with a retry bound,
 * verification, DER forms, and the key framework's DSA methods. */
#ifndef QUILLON_CRYPTO_DSA_DSA_H
#define QUILLON_CRYPTO_DSA_DSA_H

#include "crypto/bn/bn.h"
#include "crypto/digest/digest.h"

/* Declares the key and signature objects, which own the numbers they point to, and the functions
   that create, fill, use and encode them. A key starts empty, receives p, q and g, and then
   optionally a key pair. Functions that return a pointer give null on failure, while most of the
   others return 1 or 0. */
YWK_BEGIN_DECLS

typedef struct ywk_dsa {
  /* The order of the first five fields is partly pinned by a static_assert in dsa.cpp. */
  BIGNUM* p;
  BIGNUM* q;
  BIGNUM* g;
  /* Equals g^priv_key mod p when generated here; null when the object holds only parameters. */
  BIGNUM* pub_key;
  BIGNUM* priv_key;
  /* Guards the creation of the two contexts below, which are built on first use, even through a
     const key. */
  CRYPTO_MUTEX method_mont_lock;
  BN_MONT_CTX* method_mont_p;
  BN_MONT_CTX* method_mont_q;
  /* Starts at 1; DSA_free releases the object when it reaches zero. */
  CRYPTO_refcount_t references;
  CRYPTO_EX_DATA ex_data;
} DSA;

/* Both values must lie in [1, q) for a signature to verify. */
typedef struct ywk_dsa_sig {
  BIGNUM* r;
  BIGNUM* s;
} DSA_SIG;

#define DSA_MAX_MODULUS_BITS 10000

/* Reasons of library 10. */
#define DSA_R_BAD_Q_VALUE 100
#define DSA_R_MISSING_PARAMETERS 101
#define DSA_R_MODULUS_TOO_LARGE 102
#define DSA_R_DECODE_ERROR 105
#define DSA_R_ENCODE_ERROR 106
#define DSA_R_INVALID_PARAMETERS 107
#define DSA_R_TOO_MANY_ITERATIONS 108

DSA* DSA_new(void) YWK_SYM(DSA_new);
void DSA_free(DSA* dsa) YWK_SYM(DSA_free);
int dsa_check_key(const DSA* dsa) YWK_SYM(dsa_check_key);
int dsa_internal_paramgen(DSA* dsa, size_t bits, const EVP_MD* evpmd, const uint8_t* seed_in, size_t seed_len,
                          int* out_counter, unsigned long* out_h, BN_GENCB* cb) YWK_SYM(dsa_internal_paramgen);
int DSA_generate_key(DSA* dsa) YWK_SYM(DSA_generate_key);
DSA_SIG* DSA_SIG_new(void) YWK_SYM(DSA_SIG_new);
void DSA_SIG_free(DSA_SIG* sig) YWK_SYM(DSA_SIG_free);
DSA_SIG* DSA_do_sign(const uint8_t* digest, size_t digest_len, const DSA* dsa) YWK_SYM(DSA_do_sign);
/* Returns 1, 0 or -1, unlike DSA_do_check_signature, which keeps the verdict in out_valid apart
   from its success result. */
int DSA_do_verify(const uint8_t* digest, size_t digest_len, const DSA_SIG* sig, const DSA* dsa) YWK_SYM(DSA_do_verify);
int DSA_do_check_signature(int* out_valid, const uint8_t* digest, size_t digest_len, const DSA_SIG* sig, const DSA* dsa)
    YWK_SYM(DSA_do_check_signature);
/* Upper bound on the encoded signature in bytes, or 0 if q is not set. */
int DSA_size(const DSA* dsa) YWK_SYM(DSA_size);
DSA_SIG* DSA_SIG_parse(CBS* cbs) YWK_SYM(DSA_SIG_parse);
int DSA_SIG_marshal(CBB* cbb, const DSA_SIG* sig) YWK_SYM(DSA_SIG_marshal);
DSA* DSA_parse_parameters(CBS* cbs) YWK_SYM(DSA_parse_parameters);
int DSA_marshal_parameters(CBB* cbb, const DSA* dsa) YWK_SYM(DSA_marshal_parameters);

/* Key framework. */
#define EVP_CTRL_DSA_PARAMGEN_BITS 4119
#define EVP_CTRL_DSA_PARAMGEN_Q_BITS 4120
#define EVP_CTRL_DSA_PARAMGEN_MD 4121
#define EVP_R_INVALID_SIGNATURE_DIGEST_LENGTH 133
int EVP_PKEY_CTX_set_dsa_paramgen_bits(EVP_PKEY_CTX* ctx, int nbits) YWK_SYM(EVP_PKEY_CTX_set_dsa_paramgen_bits);
int EVP_PKEY_CTX_set_dsa_paramgen_q_bits(EVP_PKEY_CTX* ctx, int qbits) YWK_SYM(EVP_PKEY_CTX_set_dsa_paramgen_q_bits);
int EVP_PKEY_CTX_set_dsa_paramgen_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) YWK_SYM(EVP_PKEY_CTX_set_dsa_paramgen_md);

YWK_END_DECLS

#endif
