/* The stitched ChaCha20-Poly1305 kernels: a whole seal or open in one pass,
 * the keystream and the Poly1305 hashing of the ciphertext interleaved. The
 * parameter blocks are fixed byte layouts (integers little-endian). */
#ifndef QUILLON_CRYPTO_AEAD_CHACHA20_POLY1305_H
#define QUILLON_CRYPTO_AEAD_CHACHA20_POLY1305_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

/* In: key (0-31), block counter (32-35), nonce (36-47). Out: the tag in
 * bytes 0-15. */
typedef union {
  struct {
    uint8_t key[32];
    uint32_t counter;
    uint8_t nonce[12];
  } in;
  struct {
    uint8_t tag[16];
  } out;
} chacha20_poly1305_open_block;

/* The same, plus the extra ciphertext (already encrypted by the caller) that
 * the tag covers after the message's ciphertext. */
typedef union {
  struct {
    uint8_t key[32];
    uint32_t counter;
    uint8_t nonce[12];
    const uint8_t* extra_ciphertext;
    size_t extra_ciphertext_len;
  } in;
  struct {
    uint8_t tag[16];
  } out;
} chacha20_poly1305_seal_block;

/* Preconditions: SSE4.1; plaintext_len < 2^38 - 64; out equals in or does
 * not overlap it. The AVX2 body runs when AVX2 and BMI2 are both present. */
void chacha20_poly1305_open(uint8_t* out_plaintext, const uint8_t* ciphertext, size_t plaintext_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_open_block* block) YWK_SYM(chacha20_poly1305_open);
void chacha20_poly1305_seal(uint8_t* out_ciphertext, const uint8_t* plaintext, size_t plaintext_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_seal_block* block) YWK_SYM(chacha20_poly1305_seal);

YWK_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(chacha20_poly1305_open_block) == 48 && sizeof(chacha20_poly1305_seal_block) == 64,
              "ChaCha20-Poly1305 parameter blocks");
#endif

#endif
