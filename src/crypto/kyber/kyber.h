/* The round-3 Kyber KEMs (Kyber-512, Kyber-768, Kyber-1024) and the Keccak
 * sponge they carry of their own. Kept beside ML-KEM for peers that still speak
 * the round-3 scheme; ML-KEM is the standard one.
 *
 * The KEM routines return 0 and cannot fail: any byte string of the right length
 * is processed (public keys are not range-checked, and a ciphertext that does
 * not re-encrypt to itself yields the implicit-rejection key). Working memory
 * lives on the caller's stack and is wiped before return. */
#ifndef QUILLON_CRYPTO_KYBER_KYBER_H
#define QUILLON_CRYPTO_KYBER_KYBER_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

/* Keccak state with the read position in the current output block; after an
 * absorb, pos equals the rate, so the next squeeze permutes first. */
typedef struct ywk_keccak_sponge_state {
  uint64_t lanes[25];
  uint32_t pos;
} keccak_sponge_state;

void KeccakF1600_StatePermute(uint64_t lanes[25]) YWK_SYM(KeccakF1600_StatePermute);
void pqcrystals_kyber_fips202_ref_shake128_absorb_once(keccak_sponge_state* state, const uint8_t* in, size_t in_len)
    YWK_SYM(pqcrystals_kyber_fips202_ref_shake128_absorb_once);
void pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(uint8_t* out, size_t nblocks, keccak_sponge_state* state)
    YWK_SYM(pqcrystals_kyber_fips202_ref_shake128_squeezeblocks);
void pqcrystals_kyber_fips202_ref_shake256_absorb_once(keccak_sponge_state* state, const uint8_t* in, size_t in_len)
    YWK_SYM(pqcrystals_kyber_fips202_ref_shake256_absorb_once);
void pqcrystals_kyber_fips202_ref_shake256_squeezeblocks(uint8_t* out, size_t nblocks, keccak_sponge_state* state)
    YWK_SYM(pqcrystals_kyber_fips202_ref_shake256_squeezeblocks);
void pqcrystals_kyber_fips202_ref_shake256_squeeze(uint8_t* out, size_t out_len, keccak_sponge_state* state)
    YWK_SYM(pqcrystals_kyber_fips202_ref_shake256_squeeze);
void pqcrystals_kyber_fips202_ref_shake256(uint8_t* out, size_t out_len, const uint8_t* in, size_t in_len)
    YWK_SYM(pqcrystals_kyber_fips202_ref_shake256);
void pqcrystals_kyber_fips202_ref_sha3_256(uint8_t out[32], const uint8_t* in, size_t in_len)
    YWK_SYM(pqcrystals_kyber_fips202_ref_sha3_256);
void pqcrystals_kyber_fips202_ref_sha3_512(uint8_t out[64], const uint8_t* in, size_t in_len)
    YWK_SYM(pqcrystals_kyber_fips202_ref_sha3_512);

/* Per set: keys, ciphertexts and secrets have the lengths of the ML-KEM set
 * with the same k (800/1632/768, 1184/2400/1088, 1568/3168/1568, secret 32). */
#define YWK_KYBER_DECLARE(n)                                                                                  \
  int pqcrystals_kyber##n##_ref_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* seed)                 \
      YWK_SYM(pqcrystals_kyber##n##_ref_keypair_derand);                                                      \
  int pqcrystals_kyber##n##_ref_keypair(uint8_t* pk, uint8_t* sk) YWK_SYM(pqcrystals_kyber##n##_ref_keypair); \
  int pqcrystals_kyber##n##_ref_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t* coins) \
      YWK_SYM(pqcrystals_kyber##n##_ref_enc_derand);                                                          \
  int pqcrystals_kyber##n##_ref_enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk)                              \
      YWK_SYM(pqcrystals_kyber##n##_ref_enc);                                                                 \
  int pqcrystals_kyber##n##_ref_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk)                        \
      YWK_SYM(pqcrystals_kyber##n##_ref_dec);

YWK_KYBER_DECLARE(512)
YWK_KYBER_DECLARE(768)
YWK_KYBER_DECLARE(1024)
#undef YWK_KYBER_DECLARE

YWK_END_DECLS

#ifdef __cplusplus
/* The method tables of the three sets (kem/kem_kyber.cpp). */
struct ywk_kem_method_table;
extern const struct ywk_kem_method_table kem_kyber512r3_method YWK_SYM(kem_kyber512r3_method);
extern const struct ywk_kem_method_table kem_kyber768r3_method YWK_SYM(kem_kyber768r3_method);
extern const struct ywk_kem_method_table kem_kyber1024r3_method YWK_SYM(kem_kyber1024r3_method);
#endif

#endif
