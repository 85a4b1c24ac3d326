/* The AES block cipher (FIPS 197): key schedules, single blocks, and the
 * function types through which counter-mode users receive a back end's block
 * and CTR32 functions. Three back ends (AES-NI, vector permutation, bitsliced)
 * are chosen from the capability words on every call. */
#ifndef QUILLON_CRYPTO_AES_AES_H
#define QUILLON_CRYPTO_AES_AES_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

#define AES_ENCRYPT 1
#define AES_DECRYPT 0
#define AES_BLOCK_SIZE 16
#define AES_MAXNR 14

/* round_keys must be followed directly by rounds: the kernels read the count
 * from the word after the 240 schedule bytes. What the bytes mean, and what
 * rounds counts, depends on the back end that built the schedule, so a
 * schedule is only valid in the process that built it. */
typedef struct ywk_aes_key {
  uint32_t round_keys[4 * (AES_MAXNR + 1)];
  unsigned rounds;
} AES_KEY;

typedef struct ywk_gcm128_key GCM128_KEY;

typedef void (*aes_block_f)(const uint8_t in[16], uint8_t out[16], const AES_KEY* key);
/* Encrypts whole blocks in counter mode from ivec, counting in its last four
 * bytes (big-endian, modulo 2^32, never into byte 11); ivec is only read. */
typedef void (*aes_ctr32_f)(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key, const uint8_t ivec[16]);

/* 0 on success, -2 for a size other than 128, 192 or 256 bits (schedule left
 * untouched), -1 from the AES-NI back end for a NULL pointer. */
int AES_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) YWK_SYM(AES_set_encrypt_key);
int AES_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) YWK_SYM(AES_set_decrypt_key);
void AES_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) YWK_SYM(AES_encrypt);
void AES_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) YWK_SYM(AES_decrypt);
/* One block; enc is AES_ENCRYPT or AES_DECRYPT; in may equal out. */
void AES_ecb_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key, int enc) YWK_SYM(AES_ecb_encrypt);

/* Expands a 16-, 24- or 32-byte key on the back end the processor selects,
 * sets up gcm_key (when not NULL) for that back end, stores its block function
 * in out_block (when not NULL) and returns its CTR32 function. */
aes_ctr32_f aes_ctr_set_key(AES_KEY* aes_key, GCM128_KEY* gcm_key, aes_block_f* out_block, const uint8_t* key,
                            size_t key_bytes) YWK_SYM(aes_ctr_set_key);

YWK_END_DECLS

#endif
