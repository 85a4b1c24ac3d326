/* MD4 (RFC 1320), MD5 (RFC 1321), RIPEMD-160 and the combined MD5+SHA-1. */
#ifndef QUILLON_CRYPTO_DIGEST_MD_H
#define QUILLON_CRYPTO_DIGEST_MD_H

#include "crypto/base.h"
#include "crypto/digest/sha.h"

/* Declares three streaming digests with the same life cycle: Init, any number of Update calls,
   then Final, which writes the digest to caller memory. Each context holds the chaining words, a
   bit count and one partial block of 64 bytes, so that input can arrive in pieces of any size. */
YWK_BEGIN_DECLS

#define MD4_DIGEST_LENGTH 16
#define MD5_DIGEST_LENGTH 16
#define MD5_CBLOCK 64
#define RIPEMD160_DIGEST_LENGTH 20

typedef struct ywk_md4_ctx {
  uint32_t h[4];
  /* The message length in bits, modulo 2^64, split into low and high halves. */
  uint32_t Nl, Nh;
  uint8_t data[64];
  uint32_t num;
} MD4_CTX;

typedef struct ywk_md5_ctx {
  uint32_t h[4];
  uint32_t Nl, Nh;
  uint8_t data[MD5_CBLOCK];
  uint32_t num;
} MD5_CTX;

typedef struct ywk_ripemd160_ctx {
  uint32_t h[5];
  uint32_t Nl, Nh;
  uint8_t data[64];
  uint32_t num;
} RIPEMD160_CTX;

typedef struct ywk_md5_sha1_ctx {
  /* Each hash keeps its own full state; the two digests together take 16 + 20 = 36 bytes. */
  MD5_CTX md5;
  SHA1_CTX sha1;
} MD5_SHA1_CTX;

int MD4_Init(MD4_CTX* ctx) YWK_SYM(MD4_Init);
int MD4_Update(MD4_CTX* ctx, const void* data, size_t len) YWK_SYM(MD4_Update);
int MD4_Final(uint8_t out[MD4_DIGEST_LENGTH], MD4_CTX* ctx) YWK_SYM(MD4_Final);

int MD5_Init(MD5_CTX* ctx) YWK_SYM(MD5_Init);
int MD5_Update(MD5_CTX* ctx, const void* data, size_t len) YWK_SYM(MD5_Update);
int MD5_Final(uint8_t out[MD5_DIGEST_LENGTH], MD5_CTX* ctx) YWK_SYM(MD5_Final);
int MD5_Init_from_state(MD5_CTX* ctx, const uint8_t h[MD5_DIGEST_LENGTH], uint64_t n) YWK_SYM(MD5_Init_from_state);
int MD5_get_state(MD5_CTX* ctx, uint8_t out_h[MD5_DIGEST_LENGTH], uint64_t* out_n) YWK_SYM(MD5_get_state);

int RIPEMD160_Init(RIPEMD160_CTX* ctx) YWK_SYM(RIPEMD160_Init);
int RIPEMD160_Update(RIPEMD160_CTX* ctx, const void* data, size_t len) YWK_SYM(RIPEMD160_Update);
int RIPEMD160_Final(uint8_t out[RIPEMD160_DIGEST_LENGTH], RIPEMD160_CTX* ctx) YWK_SYM(RIPEMD160_Final);

YWK_END_DECLS

#endif
