/* The AES back ends. Each builds and reads only its own schedules; the
 * dispatching entry points of aes.h pick one from the capability words. */
#ifndef QUILLON_CRYPTO_AES_INTERNAL_H
#define QUILLON_CRYPTO_AES_INTERNAL_H

#include "crypto/aes/aes.h"
#include "crypto/cpu/cpu.h"

YWK_BEGIN_DECLS

/* AES-NI: rounds = Nr - 1; the FIPS 197 schedule, or the equivalent inverse
 * cipher's for decryption. */
int aes_hw_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) YWK_SYM(aes_hw_set_encrypt_key);
int aes_hw_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) YWK_SYM(aes_hw_set_decrypt_key);
void aes_hw_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) YWK_SYM(aes_hw_encrypt);
void aes_hw_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) YWK_SYM(aes_hw_decrypt);
void aes_hw_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, int enc)
    YWK_SYM(aes_hw_ecb_encrypt);
void aes_hw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key,
                                 const uint8_t ivec[16]) YWK_SYM(aes_hw_ctr32_encrypt_blocks);
/* A trailing partial block is encrypted zero-filled; only the bytes within
 * len are written and the whole ciphertext block is left in ivec. */
void aes_hw_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t ivec[16], int enc)
    YWK_SYM(aes_hw_cbc_encrypt);
void aes_hw_xts_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key1, const AES_KEY* key2,
                        const uint8_t iv[16]) YWK_SYM(aes_hw_xts_encrypt);
void aes_hw_xts_decrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key1, const AES_KEY* key2,
                        const uint8_t iv[16]) YWK_SYM(aes_hw_xts_decrypt);

/* Vector permutation (SSSE3): rounds = Nr - 1, schedules in a changed basis. */
int vpaes_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) YWK_SYM(vpaes_set_encrypt_key);
int vpaes_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) YWK_SYM(vpaes_set_decrypt_key);
void vpaes_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) YWK_SYM(vpaes_encrypt);
void vpaes_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) YWK_SYM(vpaes_decrypt);
void vpaes_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t ivec[16], int enc)
    YWK_SYM(vpaes_cbc_encrypt);
void vpaes_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key,
                                const uint8_t ivec[16]) YWK_SYM(vpaes_ctr32_encrypt_blocks);

/* Bitsliced, constant time without special instructions: rounds = Nr and the
 * plain FIPS 197 schedule for both directions. */
int aes_nohw_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) YWK_SYM(aes_nohw_set_encrypt_key);
int aes_nohw_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) YWK_SYM(aes_nohw_set_decrypt_key);
void aes_nohw_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) YWK_SYM(aes_nohw_encrypt);
void aes_nohw_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) YWK_SYM(aes_nohw_decrypt);
void aes_nohw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key,
                                   const uint8_t ivec[16]) YWK_SYM(aes_nohw_ctr32_encrypt_blocks);

YWK_END_DECLS

static inline int hwaes_capable(void) {
  return YWK_CAP_AESNI();
}
static inline int vpaes_capable(void) {
  return YWK_CAP_SSSE3();
}

#ifdef __cplusplus
static_assert(sizeof(AES_KEY) == 244 && __builtin_offsetof(AES_KEY, rounds) == 240, "AES_KEY layout");
#endif

#endif
