/* Random bytes from a per-thread CTR-DRBG, seeded from the kernel and reseeded
 * after forks, virtual-machine snapshots and every 4096 generator calls. */
#ifndef QUILLON_CRYPTO_RAND_RAND_H
#define QUILLON_CRYPTO_RAND_RAND_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

int RAND_bytes(uint8_t* out, size_t len) YWK_SYM(RAND_bytes);
void RAND_bytes_with_additional_data(uint8_t* out, size_t len, const uint8_t user_additional_data[32])
    YWK_SYM(RAND_bytes_with_additional_data);

void CRYPTO_sysrand(uint8_t* out, size_t len) YWK_SYM(CRYPTO_sysrand);
void CRYPTO_sysrand_for_seed(uint8_t* out, size_t len) YWK_SYM(CRYPTO_sysrand_for_seed);
int CRYPTO_sysrand_if_available(uint8_t* out, size_t len) YWK_SYM(CRYPTO_sysrand_if_available);
void CRYPTO_init_sysrand(void) YWK_SYM(CRYPTO_init_sysrand);

uint64_t CRYPTO_get_fork_generation(void) YWK_SYM(CRYPTO_get_fork_generation);
int CRYPTO_get_snapsafe_generation(uint32_t* out_generation) YWK_SYM(CRYPTO_get_snapsafe_generation);
const char* CRYPTO_get_sysgenid_path(void) YWK_SYM(CRYPTO_get_sysgenid_path);
int rand_fork_unsafe_buffering_enabled(void) YWK_SYM(rand_fork_unsafe_buffering_enabled);

int CRYPTO_rdrand(uint8_t out[8]) YWK_SYM(CRYPTO_rdrand);
int CRYPTO_rdrand_multiple8_buf(uint8_t* out, size_t len) YWK_SYM(CRYPTO_rdrand_multiple8_buf);

/* Generator calls of this thread since its last seeding (0 without a state). */
uint32_t rand_thread_calls(void) YWK_SYM(rand_thread_calls);

YWK_END_DECLS

#endif
