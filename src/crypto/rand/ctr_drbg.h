/* CTR_DRBG (SP 800-90A Rev. 1, 10.2.1) with AES-256, no derivation function
 * and a 32-bit counter field. */
#ifndef QUILLON_CRYPTO_RAND_CTR_DRBG_H
#define QUILLON_CRYPTO_RAND_CTR_DRBG_H

#include "crypto/aes/aes.h"
#include "crypto/base.h"

/* Declares a generator whose whole state sits in one caller-owned struct, which init must fill
   before reseed or generate is called. */
YWK_BEGIN_DECLS

#define CTR_DRBG_ENTROPY_LEN 48
#define CTR_DRBG_MAX_GENERATE_LENGTH 65536

typedef struct ywk_ctr_drbg {
  AES_KEY ks;
  aes_block_f block;
  /* Null when there is no bulk routine; generate then encrypts block by block. */
  aes_ctr32_f ctr;
  /* Stepped before use, so the next block encrypts this value plus one. */
  uint8_t counter[16];
  /* Set to 1 by seeding and raised by each successful generate. */
  uint64_t reseed_counter;
} CTR_DRBG;

int CTR_DRBG_init(CTR_DRBG* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN], const uint8_t* personalization,
                  size_t personalization_len) YWK_SYM(CTR_DRBG_init);
int CTR_DRBG_reseed(CTR_DRBG* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN], const uint8_t* additional_data,
                    size_t additional_data_len) YWK_SYM(CTR_DRBG_reseed);
int CTR_DRBG_generate(CTR_DRBG* drbg, uint8_t* out, size_t out_len, const uint8_t* additional_data,
                      size_t additional_data_len) YWK_SYM(CTR_DRBG_generate);
void CTR_DRBG_clear(CTR_DRBG* drbg) YWK_SYM(CTR_DRBG_clear);

YWK_END_DECLS

#endif
