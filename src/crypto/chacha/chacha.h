/* The ChaCha20 stream cipher (RFC 8439): 256-bit key, 96-bit nonce, 32-bit
 * block counter. */
#ifndef QUILLON_CRYPTO_CHACHA_CHACHA_H
#define QUILLON_CRYPTO_CHACHA_CHACHA_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

/* XORs in_len bytes of keystream, starting at block `counter`, into out. out
 * equals in or does not overlap it. Returns 0 with an error queued, writing
 * nothing, when the 32-bit block counter would pass 2^32 - 1: the keystream
 * would then repeat. */
int CRYPTO_chacha_20(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t key[32], const uint8_t nonce[12],
                     uint32_t counter) YWK_SYM(CRYPTO_chacha_20);

/* The kernels: in_len ≥ 1 and no counter wrap inside a call (the entry point
 * guarantees both). counter is the block counter and the three nonce words. */
void ChaCha20_ctr32_nohw(uint8_t* out, const uint8_t* in, size_t in_len, const uint32_t key[8],
                         const uint32_t counter[4]) YWK_SYM(ChaCha20_ctr32_nohw);
void ChaCha20_ctr32_ssse3(uint8_t* out, const uint8_t* in, size_t in_len, const uint32_t key[8],
                          const uint32_t counter[4]) YWK_SYM(ChaCha20_ctr32_ssse3);
void ChaCha20_ctr32_ssse3_4x(uint8_t* out, const uint8_t* in, size_t in_len, const uint32_t key[8],
                             const uint32_t counter[4]) YWK_SYM(ChaCha20_ctr32_ssse3_4x);
void ChaCha20_ctr32_avx2(uint8_t* out, const uint8_t* in, size_t in_len, const uint32_t key[8],
                         const uint32_t counter[4]) YWK_SYM(ChaCha20_ctr32_avx2);

YWK_END_DECLS

#endif
