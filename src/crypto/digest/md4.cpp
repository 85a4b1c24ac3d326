// MD4 (RFC 1320) with a portable block function.
#include "crypto/digest/internal.h"
#include "crypto/digest/md.h"

namespace {

// Computes the 128-bit MD4 digest: Init sets the chaining words, Update and Final hand the block
// function to the shared 64-byte buffering code, and Final writes the four words little-endian.
// The block function runs three passes of 16 steps over each block, with F, G and H as the mixing
// functions of the passes, then adds the result to the chaining words.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (~x & z);
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (x & z) | (y & z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}

}  // namespace

namespace {
inline void md4_block_data_order_body(uint32_t* h, const uint8_t* in, size_t num) {
  // Message word order of the second and third passes; the first reads the words in sequence.
  static const int kR2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static const int kR3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static const int kS1[4] = {3, 7, 11, 19};
  static const int kS2[4] = {3, 5, 9, 13};
  static const int kS3[4] = {3, 9, 11, 15};
  while (num--) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = ywk_load_le32(in + 4 * i);
    uint32_t v[4] = {h[0], h[1], h[2], h[3]};
    // v rotates so that v[(4 - i % 4) % 4] is the word being updated.
    for (int i = 0; i < 16; i++) {
      // At i = 1 this is v[3], mixed with v[0], v[1] and v[2].
      uint32_t& a = v[(4 - i % 4) % 4];
      a = ywk_rotl32(a + F(v[(5 - i % 4) % 4], v[(6 - i % 4) % 4], v[(7 - i % 4) % 4]) + x[i], kS1[i % 4]);
    }
    for (int i = 0; i < 16; i++) {
      uint32_t& a = v[(4 - i % 4) % 4];
      a = ywk_rotl32(a + G(v[(5 - i % 4) % 4], v[(6 - i % 4) % 4], v[(7 - i % 4) % 4]) + x[kR2[i]] + 0x5a827999u,
                     kS2[i % 4]);
    }
    for (int i = 0; i < 16; i++) {
      uint32_t& a = v[(4 - i % 4) % 4];
      a = ywk_rotl32(a + H(v[(5 - i % 4) % 4], v[(6 - i % 4) % 4], v[(7 - i % 4) % 4]) + x[kR3[i]] + 0x6ed9eba1u,
                     kS3[i % 4]);
    }
    for (int i = 0; i < 4; i++) h[i] += v[i];
    in += 64;
  }
}
}  // namespace

// The 4 matches the four words of h that the body reads and writes.
YWK_ALIGNED_STATE_KERNEL(md4_block_data_order, uint32_t, 4)

int MD4_Init(MD4_CTX* ctx) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->h[0] = 0x67452301u;
  ctx->h[1] = 0xefcdab89u;
  ctx->h[2] = 0x98badcfeu;
  ctx->h[3] = 0x10325476u;
  return 1;
}

int MD4_Update(MD4_CTX* ctx, const void* data, size_t len) {
  crypto_md32_update(md4_block_data_order, ctx->h, ctx->data, &ctx->num, &ctx->Nh, &ctx->Nl,
                     static_cast<const uint8_t*>(data), len);
  return 1;
}

int MD4_Final(uint8_t out[MD4_DIGEST_LENGTH], MD4_CTX* ctx) {
  // The last argument, 0, selects the little-endian length field, low word first.
  crypto_md32_final(md4_block_data_order, ctx->h, ctx->data, &ctx->num, ctx->Nh, ctx->Nl, 0);
  for (int i = 0; i < 4; i++) ywk_store_le32(out + 4 * i, ctx->h[i]);
  return 1;
}
