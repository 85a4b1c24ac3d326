/* ML-DSA-44, ML-DSA-65 and ML-DSA-87 (FIPS 204).
 *
 * Keys and signatures are byte strings in the FIPS 204 formats: public keys of
 * 1312, 1952 and 2592 bytes, expanded private keys of 2560, 4032 and 4896 bytes,
 * signatures of 2420, 3309 and 4627 bytes; seeds and signing randomness are 32
 * bytes, mu is 64 bytes. The per-set entry points return 1 on success and 0 on
 * failure.
 *
 * STACK: every call here keeps its whole working set on the caller's stack and
 * allocates nothing. Key generation needs about 97 KB, public-key recomputation
 * 89 KB, signing 122 KB and verification 92 KB (several times that in builds
 * with sanitizers). Threads that call them need stacks of that size; the
 * default 8 MB main-thread stack is plenty, small worker stacks are not.
 *
 * Signing is hedged (fresh randomness each time) and gives up with 0 after 814
 * rejected attempts, which a genuine key reaches with probability below 2^-300:
 * a crafted private key cannot make it loop forever. */
#ifndef QUILLON_CRYPTO_MLDSA_MLDSA_H
#define QUILLON_CRYPTO_MLDSA_MLDSA_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

#define ML_DSA_Q 8380417
#define ML_DSA_N 256
#define ML_DSA_SEED_BYTES 32
#define ML_DSA_MU_BYTES 64
#define ML_DSA_MAX_SIGN_ATTEMPTS 814

/* The run-time record of one parameter set. */
typedef struct ml_dsa_param_set {
  uint8_t k;
  uint8_t l;
  size_t eta;
  size_t tau;
  size_t beta;
  size_t gamma1;
  int32_t gamma2;
  size_t omega;
  size_t c_tilde_bytes;
  size_t hint_bytes;
  size_t z_packed_bytes;
  size_t w1_packed_bytes;
  size_t eta_packed_bytes;
  size_t public_key_bytes;
  size_t secret_key_bytes;
  size_t signature_bytes;
} ml_dsa_param_set;

void ml_dsa_44_params_init(ml_dsa_param_set* params) YWK_SYM(ml_dsa_44_params_init);
void ml_dsa_65_params_init(ml_dsa_param_set* params) YWK_SYM(ml_dsa_65_params_init);
void ml_dsa_87_params_init(ml_dsa_param_set* params) YWK_SYM(ml_dsa_87_params_init);

/* Set-independent routines: 0 on success, -1 on failure. */
int ml_dsa_keypair_internal(const ml_dsa_param_set* params, uint8_t* pk, uint8_t* sk, const uint8_t seed[32])
    YWK_SYM(ml_dsa_keypair_internal);
int ml_dsa_keypair(const ml_dsa_param_set* params, uint8_t* pk, uint8_t* sk, uint8_t seed[32]) YWK_SYM(ml_dsa_keypair);
/* 0 when the public key recomputed from sk (written to pk) hashes to sk's tr. */
int ml_dsa_pack_pk_from_sk(const ml_dsa_param_set* params, uint8_t* pk, const uint8_t* sk)
    YWK_SYM(ml_dsa_pack_pk_from_sk);
/* With external_mu set, msg is mu itself (64 bytes) and the prefix is unused. */
int ml_dsa_sign_internal(const ml_dsa_param_set* params, uint8_t* sig, size_t* sig_len, const uint8_t* msg,
                         size_t msg_len, const uint8_t* prefix, size_t prefix_len, const uint8_t rnd[32],
                         const uint8_t* sk, int external_mu) YWK_SYM(ml_dsa_sign_internal);
int ml_dsa_sign(const ml_dsa_param_set* params, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len,
                const uint8_t* ctx, size_t ctx_len, const uint8_t* sk) YWK_SYM(ml_dsa_sign);
int ml_dsa_extmu_sign(const ml_dsa_param_set* params, uint8_t* sig, size_t* sig_len, const uint8_t* mu, size_t mu_len,
                      const uint8_t* sk) YWK_SYM(ml_dsa_extmu_sign);
int ml_dsa_verify_internal(const ml_dsa_param_set* params, const uint8_t* sig, size_t sig_len, const uint8_t* msg,
                           size_t msg_len, const uint8_t* prefix, size_t prefix_len, const uint8_t* pk, int external_mu)
    YWK_SYM(ml_dsa_verify_internal);
int ml_dsa_verify(const ml_dsa_param_set* params, const uint8_t* sig, size_t sig_len, const uint8_t* msg,
                  size_t msg_len, const uint8_t* ctx, size_t ctx_len, const uint8_t* pk) YWK_SYM(ml_dsa_verify);

#define YWK_ML_DSA_DECLARE(n)                                                                                        \
  int ml_dsa_##n##_keypair(uint8_t* pk, uint8_t* sk, uint8_t* seed) YWK_SYM(ml_dsa_##n##_keypair);                   \
  int ml_dsa_##n##_keypair_internal(uint8_t* pk, uint8_t* sk, const uint8_t* seed)                                   \
      YWK_SYM(ml_dsa_##n##_keypair_internal);                                                                        \
  int ml_dsa_##n##_pack_pk_from_sk(uint8_t* pk, const uint8_t* sk) YWK_SYM(ml_dsa_##n##_pack_pk_from_sk);            \
  int ml_dsa_##n##_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len,        \
                        const uint8_t* ctx, size_t ctx_len) YWK_SYM(ml_dsa_##n##_sign);                              \
  int ml_dsa_extmu_##n##_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len, const uint8_t* mu, size_t mu_len)    \
      YWK_SYM(ml_dsa_extmu_##n##_sign);                                                                              \
  int ml_dsa_##n##_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len, const uint8_t* msg, size_t msg_len, \
                          const uint8_t* ctx, size_t ctx_len) YWK_SYM(ml_dsa_##n##_verify);                          \
  int ml_dsa_extmu_##n##_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len, const uint8_t* mu,            \
                                size_t mu_len) YWK_SYM(ml_dsa_extmu_##n##_verify);

YWK_ML_DSA_DECLARE(44)
YWK_ML_DSA_DECLARE(65)
YWK_ML_DSA_DECLARE(87)
#undef YWK_ML_DSA_DECLARE

int ml_dsa_44_keypair_internal_no_self_test(uint8_t* pk, uint8_t* sk, const uint8_t* seed)
    YWK_SYM(ml_dsa_44_keypair_internal_no_self_test);

YWK_END_DECLS

#endif
