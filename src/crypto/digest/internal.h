/* Internal interfaces of the digests: block kernels and shared buffering. */
#ifndef QUILLON_CRYPTO_DIGEST_INTERNAL_H
#define QUILLON_CRYPTO_DIGEST_INTERNAL_H

#include "crypto/base.h"

#include <string.h>

YWK_BEGIN_DECLS

typedef void (*crypto_md32_block_func)(uint32_t* h, const uint8_t* in, size_t num);

/* The update and final steps shared by every digest with 64-byte blocks and a
 * 64-bit length. big_endian selects the order of the length in the last block. */
void crypto_md32_update(crypto_md32_block_func block, uint32_t* h, uint8_t* data, uint32_t* num, uint32_t* Nh,
                        uint32_t* Nl, const uint8_t* in, size_t len) YWK_SYM(crypto_md32_update);
void crypto_md32_final(crypto_md32_block_func block, uint32_t* h, uint8_t* data, uint32_t* num, uint32_t Nh,
                       uint32_t Nl, int big_endian) YWK_SYM(crypto_md32_final);

/* Block steps: choose a kernel from the capability words on every call. */
void sha1_block_data_order(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha1_block_data_order);
void sha256_block_data_order(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha256_block_data_order);
void sha512_block_data_order(uint64_t* h, const uint8_t* in, size_t num) YWK_SYM(sha512_block_data_order);

/* The kernels; each requires num >= 1 and the processor features it names. */
void sha1_block_data_order_hw(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha1_block_data_order_hw);
void sha1_block_data_order_avx2(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha1_block_data_order_avx2);
void sha1_block_data_order_avx(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha1_block_data_order_avx);
void sha1_block_data_order_ssse3(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha1_block_data_order_ssse3);
void sha1_block_data_order_nohw(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha1_block_data_order_nohw);
void sha256_block_data_order_hw(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha256_block_data_order_hw);
void sha256_block_data_order_avx(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha256_block_data_order_avx);
void sha256_block_data_order_ssse3(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha256_block_data_order_ssse3);
void sha256_block_data_order_nohw(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(sha256_block_data_order_nohw);
void sha512_block_data_order_avx512vl(uint64_t* h, const uint8_t* in, size_t num)
    YWK_SYM(sha512_block_data_order_avx512vl);
void sha512_block_data_order_avx2(uint64_t* h, const uint8_t* in, size_t num) YWK_SYM(sha512_block_data_order_avx2);
void sha512_block_data_order_avx(uint64_t* h, const uint8_t* in, size_t num) YWK_SYM(sha512_block_data_order_avx);
void sha512_block_data_order_nohw(uint64_t* h, const uint8_t* in, size_t num) YWK_SYM(sha512_block_data_order_nohw);
void md5_block_asm_data_order(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(md5_block_asm_data_order);
void md4_block_data_order(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(md4_block_data_order);
void ripemd160_block_data_order(uint32_t* h, const uint8_t* in, size_t num) YWK_SYM(ripemd160_block_data_order);

YWK_END_DECLS

static inline uint32_t ywk_load_be32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
static inline uint32_t ywk_load_le32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
static inline uint64_t ywk_load_be64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
static inline void ywk_store_be32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  memcpy(p, &v, 4);
}
static inline void ywk_store_le32(uint8_t* p, uint32_t v) {
  memcpy(p, &v, 4);
}
static inline void ywk_store_be64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}
static inline uint32_t ywk_rotl32(uint32_t x, int n) {
  return (x << n) | (x >> ((32 - n) & 31));
}
static inline uint32_t ywk_rotr32(uint32_t x, int n) {
  return (x >> n) | (x << ((32 - n) & 31));
}
static inline uint64_t ywk_rotr64(uint64_t x, int n) {
  return (x >> n) | (x << ((64 - n) & 63));
}

/* Defines kernel `name` over `name##_body`: the caller's state may sit at any
 * address, so the body works on an aligned copy of its `words` words. */
#define YWK_ALIGNED_STATE_KERNEL(name, Word, words)   \
  void name(Word* h, const uint8_t* in, size_t num) { \
    Word state[words];                                \
    memcpy(state, h, sizeof(state));                  \
    name##_body(state, in, num);                      \
    memcpy(h, state, sizeof(state));                  \
  }

/* The first address at or after ptr that is a multiple of alignment (a power of two). */
static inline void* align_pointer(void* ptr, size_t alignment) {
  uintptr_t p = (uintptr_t)ptr;
  p += (0 - p) & (alignment - 1);
  YWK_ASSERT_TEXT((p & (alignment - 1)) == 0, "((uintptr_t)ptr & (alignment - 1)) == 0");
  return (void*)p;
}

#endif
