/* GHASH and the Galois/Counter Mode (SP 800-38D) over AES. A GCM128_KEY holds
 * the GHASH table and functions chosen for the processor; a GCM128_CONTEXT
 * carries one message: IV, then AAD, then text, then the tag. */
#ifndef QUILLON_CRYPTO_MODES_GCM_H
#define QUILLON_CRYPTO_MODES_GCM_H

#include "crypto/aes/aes.h"
#include "crypto/base.h"

YWK_BEGIN_DECLS

typedef struct {
  uint64_t hi;
  uint64_t lo;
} u128;

typedef void (*gmult_func)(uint8_t Xi[16], const u128 Htable[16]);
typedef void (*ghash_func)(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len);

struct ywk_gcm128_key {
  u128 htable[16];
  gmult_func gmult;
  ghash_func ghash;
  aes_block_f block;
  /* Set when the GHASH back end is AVX (or AVX-512) and block is the AES-NI
   * function: the bulk kernels then read the schedule and table directly. */
  unsigned use_hw_gcm : 1;
};

typedef struct __attribute__((aligned(16))) {
  uint8_t Yi[16];
  uint8_t EKi[16];
  uint8_t EK0[16];
  uint64_t len_aad;
  uint64_t len_msg;
  uint8_t Xi[16];
  GCM128_KEY gcm_key;
  unsigned partial_text_len;
  unsigned partial_aad_len;
} GCM128_CONTEXT;

/* Writes the table for the hash key E_K(0) and picks the GHASH back end;
 * *out_is_avx is 1 for the AVX (or AVX-512) layout. */
void CRYPTO_ghash_init(gmult_func* out_mult, ghash_func* out_hash, u128 out_table[16], int* out_is_avx,
                       const uint8_t h_block[16]) YWK_SYM(CRYPTO_ghash_init);
int crypto_gcm_clmul_enabled(void) YWK_SYM(crypto_gcm_clmul_enabled);
int crypto_gcm_avx512_enabled(void) YWK_SYM(crypto_gcm_avx512_enabled);

void CRYPTO_gcm128_init_key(GCM128_KEY* gcm_key, const AES_KEY* aes_key, aes_block_f block, int block_is_hwaes)
    YWK_SYM(CRYPTO_gcm128_init_key);
/* The caller copies the key into ctx->gcm_key first. */
void CRYPTO_gcm128_setiv(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* iv, size_t iv_len)
    YWK_SYM(CRYPTO_gcm128_setiv);
int CRYPTO_gcm128_aad(GCM128_CONTEXT* ctx, const uint8_t* aad, size_t len) YWK_SYM(CRYPTO_gcm128_aad);
int CRYPTO_gcm128_encrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len)
    YWK_SYM(CRYPTO_gcm128_encrypt);
int CRYPTO_gcm128_decrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len)
    YWK_SYM(CRYPTO_gcm128_decrypt);
int CRYPTO_gcm128_encrypt_ctr32(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len,
                                aes_ctr32_f stream) YWK_SYM(CRYPTO_gcm128_encrypt_ctr32);
int CRYPTO_gcm128_decrypt_ctr32(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len,
                                aes_ctr32_f stream) YWK_SYM(CRYPTO_gcm128_decrypt_ctr32);
int CRYPTO_gcm128_finish(GCM128_CONTEXT* ctx, const uint8_t* tag, size_t len) YWK_SYM(CRYPTO_gcm128_finish);
void CRYPTO_gcm128_tag(GCM128_CONTEXT* ctx, uint8_t* tag, size_t len) YWK_SYM(CRYPTO_gcm128_tag);

/* The GHASH back ends. Each ghash needs len a positive multiple of 16. */
void gcm_init_nohw(u128 Htable[16], const uint64_t H[2]) YWK_SYM(gcm_init_nohw);
void gcm_gmult_nohw(uint8_t Xi[16], const u128 Htable[16]) YWK_SYM(gcm_gmult_nohw);
void gcm_ghash_nohw(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) YWK_SYM(gcm_ghash_nohw);
void gcm_init_ssse3(u128 Htable[16], const uint64_t H[2]) YWK_SYM(gcm_init_ssse3);
void gcm_gmult_ssse3(uint8_t Xi[16], const u128 Htable[16]) YWK_SYM(gcm_gmult_ssse3);
void gcm_ghash_ssse3(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) YWK_SYM(gcm_ghash_ssse3);
void gcm_init_clmul(u128 Htable[16], const uint64_t H[2]) YWK_SYM(gcm_init_clmul);
void gcm_gmult_clmul(uint8_t Xi[16], const u128 Htable[16]) YWK_SYM(gcm_gmult_clmul);
void gcm_ghash_clmul(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) YWK_SYM(gcm_ghash_clmul);
void gcm_init_avx(u128 Htable[16], const uint64_t H[2]) YWK_SYM(gcm_init_avx);
void gcm_gmult_avx(uint8_t Xi[16], const u128 Htable[16]) YWK_SYM(gcm_gmult_avx);
void gcm_ghash_avx(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) YWK_SYM(gcm_ghash_avx);

/* Stitched AES-NI GCM kernels over an AES-NI schedule and the AVX table:
 * they process 96-byte units (encryption from 288 bytes, decryption from 96)
 * and return the number of bytes done, advancing the counter in ivec. */
size_t aesni_gcm_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t ivec[16],
                         const u128 Htable[16], uint8_t Xi[16]) YWK_SYM(aesni_gcm_encrypt);
size_t aesni_gcm_decrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t ivec[16],
                         const u128 Htable[16], uint8_t Xi[16]) YWK_SYM(aesni_gcm_decrypt);

YWK_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(GCM128_KEY) == 288 && alignof(GCM128_KEY) == 8, "GCM128_KEY layout");
static_assert(__builtin_offsetof(GCM128_CONTEXT, Xi) == 64 && __builtin_offsetof(GCM128_CONTEXT, gcm_key) == 80 &&
                  alignof(GCM128_CONTEXT) == 16,
              "GCM128_CONTEXT layout");
#endif

#endif
