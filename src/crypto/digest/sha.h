/* SHA-1 and the SHA-2 family (FIPS 180-4) as caller-owned contexts. */
#ifndef QUILLON_CRYPTO_DIGEST_SHA_H
#define QUILLON_CRYPTO_DIGEST_SHA_H

#include "crypto/base.h"

/* Declares streaming SHA-1 and SHA-2 over three context types: one for SHA-1, one for the SHA-2
   digests with 32-bit words and one for those with 64-bit words. A hash goes through Init, any
   number of Update calls, then Final on the same context. To stop at a block boundary and go on
   later, get_state exports the chaining words and count, and Init_from_state takes the place of
   Init. Contexts and output buffers belong to the caller, and the array sizes in the parameters
   are not enforced by the language. */
YWK_BEGIN_DECLS

#define SHA_CBLOCK 64
#define SHA_DIGEST_LENGTH 20
#define SHA224_DIGEST_LENGTH 28
#define SHA256_CBLOCK 64
#define SHA256_DIGEST_LENGTH 32
#define SHA384_DIGEST_LENGTH 48
#define SHA512_CBLOCK 128
#define SHA512_DIGEST_LENGTH 64
#define SHA512_224_DIGEST_LENGTH 28
#define SHA512_256_DIGEST_LENGTH 32

typedef struct ywk_sha1_ctx {
  uint32_t h[5];
  /* Bits hashed so far as a 64-bit count, low word first. */
  uint32_t Nl, Nh;
  uint8_t data[SHA_CBLOCK];
  /* Bytes waiting in data, below 64 between calls. */
  uint32_t num;
} SHA1_CTX;

typedef struct ywk_sha256_ctx {
  /* Eight words even for SHA-224, whose digest leaves out the last one: 7 * 4 = 28 bytes. */
  uint32_t h[8];
  uint32_t Nl, Nh;
  uint8_t data[SHA256_CBLOCK];
  uint32_t num, md_len;
} SHA256_CTX;

typedef struct ywk_sha512_ctx {
  uint64_t h[8];
  /* SHA-384 and SHA-512 define a 128-bit message length, hence two 64-bit halves. */
  uint64_t Nl, Nh;
  uint8_t data[SHA512_CBLOCK];
  uint32_t num, md_len;
} SHA512_CTX;

int SHA1_Init(SHA1_CTX* ctx) YWK_SYM(SHA1_Init);
int SHA1_Update(SHA1_CTX* ctx, const void* data, size_t len) YWK_SYM(SHA1_Update);
int SHA1_Final(uint8_t out[SHA_DIGEST_LENGTH], SHA1_CTX* ctx) YWK_SYM(SHA1_Final);
/* n is a bit count and must be a multiple of 512, else the call returns 0; h is read as big-endian
   words. */
int SHA1_Init_from_state(SHA1_CTX* ctx, const uint8_t h[SHA_DIGEST_LENGTH], uint64_t n) YWK_SYM(SHA1_Init_from_state);
int SHA1_get_state(SHA1_CTX* ctx, uint8_t out_h[SHA_DIGEST_LENGTH], uint64_t* out_n) YWK_SYM(SHA1_get_state);

int SHA224_Init(SHA256_CTX* ctx) YWK_SYM(SHA224_Init);
int SHA224_Update(SHA256_CTX* ctx, const void* data, size_t len) YWK_SYM(SHA224_Update);
int SHA224_Final(uint8_t out[SHA224_DIGEST_LENGTH], SHA256_CTX* ctx) YWK_SYM(SHA224_Final);
/* The state passed is the full 32 bytes, not the 28-byte digest, since the dropped word is needed
   to go on hashing. */
int SHA224_Init_from_state(SHA256_CTX* ctx, const uint8_t h[SHA256_DIGEST_LENGTH], uint64_t n)
    YWK_SYM(SHA224_Init_from_state);
int SHA224_get_state(SHA256_CTX* ctx, uint8_t out_h[SHA256_DIGEST_LENGTH], uint64_t* out_n) YWK_SYM(SHA224_get_state);

int SHA256_Init(SHA256_CTX* ctx) YWK_SYM(SHA256_Init);
int SHA256_Update(SHA256_CTX* ctx, const void* data, size_t len) YWK_SYM(SHA256_Update);
int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_CTX* ctx) YWK_SYM(SHA256_Final);
int SHA256_Init_from_state(SHA256_CTX* ctx, const uint8_t h[SHA256_DIGEST_LENGTH], uint64_t n)
    YWK_SYM(SHA256_Init_from_state);
int SHA256_get_state(SHA256_CTX* ctx, uint8_t out_h[SHA256_DIGEST_LENGTH], uint64_t* out_n) YWK_SYM(SHA256_get_state);
uint8_t* SHA256(const uint8_t* data, size_t len, uint8_t out[SHA256_DIGEST_LENGTH]) YWK_SYM(SHA256);

int SHA384_Init(SHA512_CTX* ctx) YWK_SYM(SHA384_Init);
int SHA384_Update(SHA512_CTX* ctx, const void* data, size_t len) YWK_SYM(SHA384_Update);
int SHA384_Final(uint8_t out[SHA384_DIGEST_LENGTH], SHA512_CTX* ctx) YWK_SYM(SHA384_Final);
/* Takes all 64 bytes of state; the 48-byte digest holds just six of the eight words. */
int SHA384_Init_from_state(SHA512_CTX* ctx, const uint8_t h[SHA512_DIGEST_LENGTH], uint64_t n)
    YWK_SYM(SHA384_Init_from_state);
int SHA384_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_DIGEST_LENGTH], uint64_t* out_n) YWK_SYM(SHA384_get_state);
uint8_t* SHA384(const uint8_t* data, size_t len, uint8_t out[SHA384_DIGEST_LENGTH]) YWK_SYM(SHA384);

int SHA512_Init(SHA512_CTX* ctx) YWK_SYM(SHA512_Init);
int SHA512_Update(SHA512_CTX* ctx, const void* data, size_t len) YWK_SYM(SHA512_Update);
int SHA512_Final(uint8_t out[SHA512_DIGEST_LENGTH], SHA512_CTX* ctx) YWK_SYM(SHA512_Final);
int SHA512_Init_from_state(SHA512_CTX* ctx, const uint8_t h[SHA512_DIGEST_LENGTH], uint64_t n)
    YWK_SYM(SHA512_Init_from_state);
int SHA512_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_DIGEST_LENGTH], uint64_t* out_n) YWK_SYM(SHA512_get_state);
uint8_t* SHA512(const uint8_t* data, size_t len, uint8_t out[SHA512_DIGEST_LENGTH]) YWK_SYM(SHA512);

/* SHA-512/224 starts from its own initial words, so its digest is not a prefix of the SHA-512 one;
   its 28 bytes end in the middle of the fourth word. */
int SHA512_224_Init(SHA512_CTX* ctx) YWK_SYM(SHA512_224_Init);
int SHA512_224_Update(SHA512_CTX* ctx, const void* data, size_t len) YWK_SYM(SHA512_224_Update);
int SHA512_224_Final(uint8_t out[SHA512_224_DIGEST_LENGTH], SHA512_CTX* ctx) YWK_SYM(SHA512_224_Final);
int SHA512_224_Init_from_state(SHA512_CTX* ctx, const uint8_t h[SHA512_DIGEST_LENGTH], uint64_t n)
    YWK_SYM(SHA512_224_Init_from_state);
int SHA512_224_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_DIGEST_LENGTH], uint64_t* out_n)
    YWK_SYM(SHA512_224_get_state);

int SHA512_256_Init(SHA512_CTX* ctx) YWK_SYM(SHA512_256_Init);
int SHA512_256_Update(SHA512_CTX* ctx, const void* data, size_t len) YWK_SYM(SHA512_256_Update);
int SHA512_256_Final(uint8_t out[SHA512_256_DIGEST_LENGTH], SHA512_CTX* ctx) YWK_SYM(SHA512_256_Final);
int SHA512_256_Init_from_state(SHA512_CTX* ctx, const uint8_t h[SHA512_DIGEST_LENGTH], uint64_t n)
    YWK_SYM(SHA512_256_Init_from_state);
int SHA512_256_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_DIGEST_LENGTH], uint64_t* out_n)
    YWK_SYM(SHA512_256_get_state);

YWK_END_DECLS

#endif
