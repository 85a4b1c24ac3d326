/* ML-DSA's polynomial types and the routines its tests reach directly. */
#ifndef QUILLON_CRYPTO_MLDSA_INTERNAL_H
#define QUILLON_CRYPTO_MLDSA_INTERNAL_H

#include "crypto/mldsa/mldsa.h"

YWK_BEGIN_DECLS

#define ML_DSA_K_MAX 8
#define ML_DSA_L_MAX 7

typedef struct ml_dsa_poly {
  int32_t coeffs[ML_DSA_N];
} ml_dsa_poly;

/* Sized for the largest set; a routine touches only the first l or k. */
typedef struct ml_dsa_polyvecl {
  ml_dsa_poly vec[ML_DSA_L_MAX];
} ml_dsa_polyvecl;

typedef struct ml_dsa_polyveck {
  ml_dsa_poly vec[ML_DSA_K_MAX];
} ml_dsa_polyveck;

int32_t ml_dsa_caddq(int32_t a) YWK_SYM(ml_dsa_caddq);
int32_t ml_dsa_power2round(int32_t* a0, int32_t a) YWK_SYM(ml_dsa_power2round);
int32_t ml_dsa_decompose(const ml_dsa_param_set* params, int32_t* a0, int32_t a) YWK_SYM(ml_dsa_decompose);
int32_t ml_dsa_make_hint(const ml_dsa_param_set* params, int32_t a0, int32_t a1) YWK_SYM(ml_dsa_make_hint);
int32_t ml_dsa_use_hint(const ml_dsa_param_set* params, int32_t a, int32_t hint) YWK_SYM(ml_dsa_use_hint);
/* 1 when some coefficient has magnitude >= bound (always for bound > (q-1)/8). */
int ml_dsa_poly_chknorm(const ml_dsa_poly* a, int32_t bound) YWK_SYM(ml_dsa_poly_chknorm);
void ml_dsa_poly_ntt(ml_dsa_poly* a) YWK_SYM(ml_dsa_poly_ntt);
void ml_dsa_poly_invntt_tomont(ml_dsa_poly* a) YWK_SYM(ml_dsa_poly_invntt_tomont);
void ml_dsa_poly_pointwise_montgomery(ml_dsa_poly* c, const ml_dsa_poly* a, const ml_dsa_poly* b)
    YWK_SYM(ml_dsa_poly_pointwise_montgomery);
void ml_dsa_pack_sig(const ml_dsa_param_set* params, uint8_t* sig, const uint8_t* c, const ml_dsa_polyvecl* z,
                     const ml_dsa_polyveck* h) YWK_SYM(ml_dsa_pack_sig);
/* 0 when well formed, 1 for a malformed hint (c and z are written by then). */
int ml_dsa_unpack_sig(const ml_dsa_param_set* params, uint8_t* c, ml_dsa_polyvecl* z, ml_dsa_polyveck* h,
                      const uint8_t* sig) YWK_SYM(ml_dsa_unpack_sig);

YWK_END_DECLS

#endif
