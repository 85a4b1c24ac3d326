/* HMAC (RFC 2104) over SHA-1, SHA-2 and MD5, keyed once for many messages. */
#ifndef QUILLON_CRYPTO_HMAC_HMAC_H
#define QUILLON_CRYPTO_HMAC_HMAC_H

#include "crypto/base.h"
#include "crypto/digest/digest.h"
#include "crypto/digest/sha.h"

/* Declares a context that carries three digest states of its own, so one keyed HMAC_CTX can serve
   many messages. HMAC_Init_ex fills the inner and outer states, HMAC_Update feeds the working one,
   and HMAC_Final combines them and rewinds. The next message needs HMAC_Init_ex with a null key
   first, because HMAC_Update refuses a finished context. */
YWK_BEGIN_DECLS

/* Room for the largest state record among the accepted digests. */
typedef union ywk_md_ctx_union {
  SHA512_CTX sha512;
  SHA256_CTX sha256;
  SHA1_CTX sha1;
  uint8_t md5[92];
} md_ctx_union;

/* NONE must stay 0, since HMAC_CTX_init only zeroes the context. */
enum { HMAC_STATE_NONE = 0, HMAC_STATE_KEYED = 1, HMAC_STATE_UPDATING = 2, HMAC_STATE_FINISHED = 3 };

typedef struct ywk_hmac_in_place_method {
  const EVP_MD* evp_md;
  /* Length of the internal chaining state, not of the digest: 64 for SHA-384, 32 for SHA-224. */
  size_t chain_len;
  int (*init)(void* ctx);
  int (*update)(void* ctx, const void* data, size_t len);
  int (*final)(uint8_t* out, void* ctx);
  int (*init_from_state)(void* ctx, const uint8_t* h, uint64_t n);
  int (*get_state)(void* ctx, uint8_t* out_h, uint64_t* out_n);
} HmacMethods;

typedef struct ywk_hmac_ctx {
  /* Both pointers are borrowed, so HMAC_CTX_copy_ex can copy the struct byte for byte. */
  const EVP_MD* md;
  const HmacMethods* methods;
  md_ctx_union md_ctx;
  md_ctx_union inner_ctx;
  md_ctx_union outer_ctx;
  int8_t state;
} HMAC_CTX;

void HMAC_CTX_init(HMAC_CTX* ctx) YWK_SYM(HMAC_CTX_init);
void HMAC_CTX_cleanup(HMAC_CTX* ctx) YWK_SYM(HMAC_CTX_cleanup);
int HMAC_Init_ex(HMAC_CTX* ctx, const void* key, size_t key_len, const EVP_MD* md, void* engine) YWK_SYM(HMAC_Init_ex);
int HMAC_Update(HMAC_CTX* ctx, const uint8_t* data, size_t len) YWK_SYM(HMAC_Update);
int HMAC_Final(HMAC_CTX* ctx, uint8_t* out, unsigned int* out_len) YWK_SYM(HMAC_Final);
int HMAC_CTX_copy_ex(HMAC_CTX* dest, const HMAC_CTX* src) YWK_SYM(HMAC_CTX_copy_ex);
uint8_t* HMAC(const EVP_MD* md, const void* key, size_t key_len, const uint8_t* data, size_t len, uint8_t* out,
              unsigned int* out_len) YWK_SYM(HMAC);

/* The method table (8 rows), filled once. */
const HmacMethods* ROZUZ_hmac_in_place_methods(void) YWK_SYM(ROZUZ_hmac_in_place_methods);

YWK_END_DECLS

#endif
