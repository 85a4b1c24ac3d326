/* The AES services the random generator needs: a key schedule, a single-block
 * encryption function and, where the back end has one, a CTR32 function.
 * The full set of AES back ends builds on this interface. */
#ifndef QUILLON_CRYPTO_AES_AES_H
#define QUILLON_CRYPTO_AES_AES_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

#define AES_BLOCK_SIZE 16
#define AES_MAXNR 14

typedef struct ywk_aes_key {
  uint32_t rd_key[4 * (AES_MAXNR + 1)];
  unsigned rounds;
} AES_KEY;

typedef struct ywk_gcm128_key GCM128_KEY;

typedef void (*aes_block_f)(const uint8_t in[16], uint8_t out[16], const AES_KEY* key);
/* Encrypts blocks in counter mode from ivec, counting in its last four bytes
 * (big-endian, modulo 2^32); ivec itself is left unchanged. */
typedef void (*aes_ctr32_f)(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key, const uint8_t ivec[16]);

/* Sets an encryption key (16, 24 or 32 bytes) on the best back end and returns
 * its CTR32 function, or NULL when the back end has none. gcm_key may be NULL. */
aes_ctr32_f aes_ctr_set_key(AES_KEY* aes_key, GCM128_KEY* gcm_key, aes_block_f* out_block, const uint8_t* key,
                            size_t key_bytes) YWK_SYM(aes_ctr_set_key);

void aes_encrypt_portable(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) YWK_SYM(aes_encrypt_portable);
void aes_encrypt_hw(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) YWK_SYM(aes_encrypt_hw);
void aes_ctr32_encrypt_hw(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key, const uint8_t ivec[16])
    YWK_SYM(aes_ctr32_encrypt_hw);

YWK_END_DECLS

#endif
