/* The Keccak-f[1600] sponge (FIPS 202): SHA-3 and SHAKE. */
#ifndef QUILLON_CRYPTO_DIGEST_KECCAK_H
#define QUILLON_CRYPTO_DIGEST_KECCAK_H

#include "crypto/base.h"

/* Declares a byte-oriented hashing interface over a 1600-bit permutation. Three low-level
   functions work on a bare 5x5 array of lanes, while the SHA3 and SHAKE calls work on a context
   that joins such an array with a partial-block buffer. Fixed-length hashing goes Init, Update,
   Final; SHAKE goes Init, Absorb, then Final or Squeeze. The caller owns the context and the
   output memory. */
YWK_BEGIN_DECLS

#define KECCAK1600_WIDTH 1600
#define SHA3_MAX_BLOCKSIZE 168
#define SHA3_224_DIGEST_LENGTH 28
#define SHA3_256_DIGEST_LENGTH 32
#define SHA3_384_DIGEST_LENGTH 48
#define SHA3_512_DIGEST_LENGTH 64
#define SHAKE128_BLOCKSIZE 168
#define SHAKE256_BLOCKSIZE 136

enum { SPONGE_ABSORBING = 0, SPONGE_SQUEEZING = 1, SPONGE_FINISHED = 2 };

typedef struct ywk_keccak1600_ctx {
  uint64_t A[5][5];
  size_t block_size;
  size_t md_size;
  size_t buf_fill;
  /* Sized for the largest rate, the 168 bytes of SHAKE128; SHA3-256 has a rate of 200 - 2 * 32 =
     136 bytes. */
  uint8_t buf[SHA3_MAX_BLOCKSIZE];
  uint8_t pad;
  uint8_t state;
} KECCAK1600_CTX;

void KeccakF1600(uint64_t A[5][5]) YWK_SYM(KeccakF1600);
/* Returns the count of trailing bytes that were not absorbed, which is less than r. */
size_t Keccak1600_Absorb(uint64_t A[5][5], const uint8_t* data, size_t len, size_t r) YWK_SYM(Keccak1600_Absorb);
void Keccak1600_Squeeze(uint64_t A[5][5], uint8_t* out, size_t len, size_t r, int padded) YWK_SYM(Keccak1600_Squeeze);

int SHA3_Init(KECCAK1600_CTX* ctx, size_t bits) YWK_SYM(SHA3_Init);
int SHA3_Update(KECCAK1600_CTX* ctx, const void* data, size_t len) YWK_SYM(SHA3_Update);
int SHA3_Final(uint8_t* md, KECCAK1600_CTX* ctx) YWK_SYM(SHA3_Final);
int SHAKE_Init(KECCAK1600_CTX* ctx, size_t block_size) YWK_SYM(SHAKE_Init);
int SHAKE_Absorb(KECCAK1600_CTX* ctx, const void* data, size_t len) YWK_SYM(SHAKE_Absorb);
int SHAKE_Final(uint8_t* md, KECCAK1600_CTX* ctx, size_t len) YWK_SYM(SHAKE_Final);
int SHAKE_Squeeze(uint8_t* md, KECCAK1600_CTX* ctx, size_t len) YWK_SYM(SHAKE_Squeeze);

uint8_t* SHA3_256(const uint8_t* data, size_t len, uint8_t out[SHA3_256_DIGEST_LENGTH]) YWK_SYM(SHA3_256);
uint8_t* SHA3_512(const uint8_t* data, size_t len, uint8_t out[SHA3_512_DIGEST_LENGTH]) YWK_SYM(SHA3_512);
uint8_t* SHAKE256(const uint8_t* data, size_t in_len, uint8_t* out, size_t out_len) YWK_SYM(SHAKE256);

YWK_END_DECLS

#endif
