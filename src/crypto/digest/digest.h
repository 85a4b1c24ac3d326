/* The digest interface: constant method records and streaming contexts. */
#ifndef QUILLON_CRYPTO_DIGEST_DIGEST_H
#define QUILLON_CRYPTO_DIGEST_DIGEST_H

#include "crypto/base.h"
#include "crypto/thread/thread.h"

/* Declares the record that describes a digest and the context that runs one. A caller gets a
   constant EVP_MD from a getter or by name, zeroes a context, then calls init, update and a final
   function; the context reaches the algorithm only through the record's callbacks. The key context
   is known here by pointer alone, so attached ones are handled through a small table of
   operations. */
YWK_BEGIN_DECLS

#define EVP_MAX_MD_SIZE 64
#define EVP_MAX_MD_BLOCK_SIZE 128
#define EVP_MD_FLAG_XOF 4
#define EVP_MD_CTX_FLAG_HMAC 0x800

/* Reasons of the digest library (29). */
#define DIGEST_R_INPUT_NOT_INITIALIZED 100

typedef struct ywk_evp_md_ctx EVP_MD_CTX;
typedef struct ywk_evp_pkey_ctx EVP_PKEY_CTX;

/* Describes one digest. The callbacks find their state in ctx->md_data, which must hold ctx_size
   bytes by then. */
typedef struct ywk_evp_md {
  int type;
  /* Output length in bytes; zero for extendable-output digests, whose length the caller chooses. */
  uint32_t md_size;
  uint32_t flags;
  void (*init)(EVP_MD_CTX* ctx);
  int (*update)(EVP_MD_CTX* ctx, const void* data, size_t count);
  /* Writes md_size bytes to out. Null for extendable-output digests. */
  void (*final)(EVP_MD_CTX* ctx, uint8_t* out);
  /* Input block in bytes; for the SHA-3 and SHAKE records this is the sponge rate. */
  uint32_t block_size;
  uint32_t ctx_size;
  /* Set together with EVP_MD_FLAG_XOF and null in the fixed-length records, as is squeeze_xof. */
  int (*final_xof)(EVP_MD_CTX* ctx, uint8_t* out, size_t len);
  void (*squeeze_xof)(EVP_MD_CTX* ctx, uint8_t* out, size_t len);
} EVP_MD;

/* How a digest context frees and duplicates an attached key context. */
typedef struct ywk_evp_md_pctx_ops {
  /* Required whenever a context has pctx set; the cleanup and copy functions assert that the table
     is there. */
  void (*free)(EVP_PKEY_CTX* pctx);
  EVP_PKEY_CTX* (*dup)(EVP_PKEY_CTX* pctx);
} evp_md_pctx_ops;

struct ywk_evp_md_ctx {
  const EVP_MD* digest;
  /* Owned block of digest->ctx_size bytes, freed by EVP_MD_CTX_cleanup. */
  void* md_data;
  /* Copied from the digest at init, and null until then, which makes EVP_DigestUpdate return 0. */
  int (*update)(EVP_MD_CTX* ctx, const void* data, size_t count);
  EVP_PKEY_CTX* pctx;
  const evp_md_pctx_ops* pctx_ops;
  /* Compared as a whole with EVP_MD_CTX_FLAG_HMAC, so another bit set beside it turns HMAC mode
     off. */
  uint64_t flags;
};

const EVP_MD* EVP_md4(void) YWK_SYM(EVP_md4);
const EVP_MD* EVP_md5(void) YWK_SYM(EVP_md5);
const EVP_MD* EVP_ripemd160(void) YWK_SYM(EVP_ripemd160);
const EVP_MD* EVP_sha1(void) YWK_SYM(EVP_sha1);
const EVP_MD* EVP_sha224(void) YWK_SYM(EVP_sha224);
const EVP_MD* EVP_sha256(void) YWK_SYM(EVP_sha256);
const EVP_MD* EVP_sha384(void) YWK_SYM(EVP_sha384);
const EVP_MD* EVP_sha512(void) YWK_SYM(EVP_sha512);
const EVP_MD* EVP_sha512_224(void) YWK_SYM(EVP_sha512_224);
const EVP_MD* EVP_sha512_256(void) YWK_SYM(EVP_sha512_256);
const EVP_MD* EVP_sha3_224(void) YWK_SYM(EVP_sha3_224);
const EVP_MD* EVP_sha3_256(void) YWK_SYM(EVP_sha3_256);
const EVP_MD* EVP_sha3_384(void) YWK_SYM(EVP_sha3_384);
const EVP_MD* EVP_sha3_512(void) YWK_SYM(EVP_sha3_512);
const EVP_MD* EVP_shake128(void) YWK_SYM(EVP_shake128);
const EVP_MD* EVP_shake256(void) YWK_SYM(EVP_shake256);
const EVP_MD* EVP_md5_sha1(void) YWK_SYM(EVP_md5_sha1);

int EVP_MD_type(const EVP_MD* md) YWK_SYM(EVP_MD_type);
uint32_t EVP_MD_flags(const EVP_MD* md) YWK_SYM(EVP_MD_flags);
size_t EVP_MD_size(const EVP_MD* md) YWK_SYM(EVP_MD_size);
size_t EVP_MD_block_size(const EVP_MD* md) YWK_SYM(EVP_MD_block_size);

void EVP_MD_CTX_init(EVP_MD_CTX* ctx) YWK_SYM(EVP_MD_CTX_init);
int EVP_MD_CTX_cleanup(EVP_MD_CTX* ctx) YWK_SYM(EVP_MD_CTX_cleanup);
void EVP_MD_CTX_cleanse(EVP_MD_CTX* ctx) YWK_SYM(EVP_MD_CTX_cleanse);
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, void* engine) YWK_SYM(EVP_DigestInit_ex);
int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) YWK_SYM(EVP_DigestUpdate);
/* out needs room for the digest's md_size; EVP_MAX_MD_SIZE bytes are enough for every fixed-length
   digest. */
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, uint8_t* out, unsigned int* out_size) YWK_SYM(EVP_DigestFinal_ex);
int EVP_DigestFinal(EVP_MD_CTX* ctx, uint8_t* out, unsigned int* out_size) YWK_SYM(EVP_DigestFinal);
int EVP_DigestFinalXOF(EVP_MD_CTX* ctx, uint8_t* out, size_t len) YWK_SYM(EVP_DigestFinalXOF);
int EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in) YWK_SYM(EVP_MD_CTX_copy_ex);
int EVP_MD_CTX_copy(EVP_MD_CTX* out, const EVP_MD_CTX* in) YWK_SYM(EVP_MD_CTX_copy);
const EVP_MD* EVP_MD_CTX_md(const EVP_MD_CTX* ctx) YWK_SYM(EVP_MD_CTX_md);
size_t EVP_MD_CTX_size(const EVP_MD_CTX* ctx) YWK_SYM(EVP_MD_CTX_size);
int EVP_Digest(const void* data, size_t count, uint8_t* out, unsigned int* out_size, const EVP_MD* type, void* engine)
    YWK_SYM(EVP_Digest);
/* Returns null for an unknown name. */
const EVP_MD* EVP_get_digestbyname(const char* name) YWK_SYM(EVP_get_digestbyname);

/* Re-keys the HMAC state of a digest context in HMAC mode (the HMAC key method). */
int hmac_digest_init(EVP_MD_CTX* ctx) YWK_SYM(hmac_digest_init);

YWK_END_DECLS

#endif
