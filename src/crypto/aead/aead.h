/* Authenticated encryption with associated data: constant method records
 * (EVP_AEAD) and keyed contexts (EVP_AEAD_CTX) that hold the algorithm's key
 * state inline. The front end checks buffers and overlaps and wipes the
 * caller's output whenever an operation fails. */
#ifndef QUILLON_CRYPTO_AEAD_AEAD_H
#define QUILLON_CRYPTO_AEAD_AEAD_H

#include "crypto/base.h"
#include "crypto/bytestring/bytestring.h"
#include "crypto/err/cipher_reasons.h"

YWK_BEGIN_DECLS

#define EVP_AEAD_DEFAULT_TAG_LENGTH 0
#define EVP_AEAD_STATE_SIZE 568

enum evp_aead_direction_t {
  evp_aead_open = 0,
  evp_aead_seal = 1,
};

typedef struct ywk_evp_aead_ctx EVP_AEAD_CTX;

typedef struct ywk_evp_aead {
  uint8_t key_len;
  uint8_t nonce_len;
  uint8_t overhead;
  uint8_t max_tag_len;
  uint16_t aead_id;
  int supports_extra_in;
  int (*init)(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len);
  int (*init_with_direction)(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len,
                             enum evp_aead_direction_t direction);
  void (*cleanup)(EVP_AEAD_CTX* ctx);
  int (*open)(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len, const uint8_t* nonce,
              size_t nonce_len, const uint8_t* in, size_t in_len, const uint8_t* ad, size_t ad_len);
  int (*seal_scatter)(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                      size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad, size_t ad_len);
  int (*open_gather)(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                     size_t in_len, const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad, size_t ad_len);
  void* reserved[2];
  int (*serialize_state)(const EVP_AEAD_CTX* ctx, CBB* cbb);
  int (*deserialize_state)(const EVP_AEAD_CTX* ctx, CBS* cbs);
} EVP_AEAD;

struct ywk_evp_aead_ctx {
  const EVP_AEAD* aead;
  union {
    double alignment;
    uint8_t opaque[EVP_AEAD_STATE_SIZE];
  } state;
  uint8_t tag_len;
};

const EVP_AEAD* EVP_aead_aes_128_gcm(void) YWK_SYM(EVP_aead_aes_128_gcm);
const EVP_AEAD* EVP_aead_aes_256_gcm(void) YWK_SYM(EVP_aead_aes_256_gcm);
/* Seal refuses a nonce whose last 8 bytes are not above every earlier one. */
const EVP_AEAD* EVP_aead_aes_128_gcm_tls12(void) YWK_SYM(EVP_aead_aes_128_gcm_tls12);
const EVP_AEAD* EVP_aead_aes_256_gcm_tls12(void) YWK_SYM(EVP_aead_aes_256_gcm_tls12);
/* The same after XOR with the first sealed nonce's last 8 bytes. */
const EVP_AEAD* EVP_aead_aes_128_gcm_tls13(void) YWK_SYM(EVP_aead_aes_128_gcm_tls13);
const EVP_AEAD* EVP_aead_aes_256_gcm_tls13(void) YWK_SYM(EVP_aead_aes_256_gcm_tls13);
const EVP_AEAD* EVP_aead_chacha20_poly1305(void) YWK_SYM(EVP_aead_chacha20_poly1305);

void EVP_AEAD_CTX_zero(EVP_AEAD_CTX* ctx) YWK_SYM(EVP_AEAD_CTX_zero);
/* For algorithms that need no direction; a sixth pointer argument (an
 * engine, elsewhere) is accepted and ignored. tag_len 0 asks for the default. */
int EVP_AEAD_CTX_init(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key, size_t key_len, size_t tag_len,
                      void* unused) YWK_SYM(EVP_AEAD_CTX_init);
int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key, size_t key_len,
                                     size_t tag_len, enum evp_aead_direction_t direction)
    YWK_SYM(EVP_AEAD_CTX_init_with_direction);
/* Releases the key state and wipes the state area. */
void EVP_AEAD_CTX_cleanup(EVP_AEAD_CTX* ctx) YWK_SYM(EVP_AEAD_CTX_cleanup);
/* Cleans up a heap context and releases it with OPENSSL_free. */
void EVP_AEAD_CTX_free(EVP_AEAD_CTX* ctx) YWK_SYM(EVP_AEAD_CTX_free);

int EVP_AEAD_CTX_seal(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len, const uint8_t* nonce,
                      size_t nonce_len, const uint8_t* in, size_t in_len, const uint8_t* ad, size_t ad_len)
    YWK_SYM(EVP_AEAD_CTX_seal);
int EVP_AEAD_CTX_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                              size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                              size_t in_len, const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len) YWK_SYM(EVP_AEAD_CTX_seal_scatter);
int EVP_AEAD_CTX_open(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len, const uint8_t* nonce,
                      size_t nonce_len, const uint8_t* in, size_t in_len, const uint8_t* ad, size_t ad_len)
    YWK_SYM(EVP_AEAD_CTX_open);
int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce, size_t nonce_len,
                             const uint8_t* in, size_t in_len, const uint8_t* in_tag, size_t in_tag_len,
                             const uint8_t* ad, size_t ad_len) YWK_SYM(EVP_AEAD_CTX_open_gather);

YWK_END_DECLS

#endif
