// RIPEMD-160: two parallel lines of 80 steps, combined crosswise.
#include "crypto/digest/internal.h"
#include "crypto/digest/md.h"

namespace {

// Computes the 160-bit RIPEMD-160 digest through an Init, Update and Final sequence. For each
// block, two lines start from the same five chaining words, run 80 steps with their own word
// orders, shifts and constants, and are then added back into the chaining words at shifted
// positions. Buffering, padding and the length field are left to the shared 64-byte-block code,
// which calls the block function it is given.
constexpr int kRL[80] = {0,  1, 2,  3, 4,  5,  6, 7,  8, 9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                         10, 6, 15, 3, 12, 0,  9, 5,  2, 14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                         2,  7, 0,  6, 13, 11, 5, 12, 1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                         14, 5, 6,  2, 4,  0,  5, 9,  7, 12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
constexpr int kRR[80] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6, 15, 8, 1,  10, 3,  12, 6, 11, 3, 7,
                         0,  13, 5,  10, 14, 15, 8,  12, 4,  9, 1,  2, 15, 5,  1,  3,  7, 14, 6, 9,
                         11, 8,  12, 2,  10, 0,  4,  13, 8,  6, 4,  1, 3,  11, 15, 0,  5, 12, 2, 13,
                         9,  7,  10, 14, 12, 15, 10, 4,  1,  5, 8,  7, 6,  2,  13, 14, 0, 3,  9, 11};
constexpr int kSL[80] = {11, 14, 15, 12, 5, 8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                         11, 9,  7,  15, 7, 12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                         14, 8,  13, 6,  5, 12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                         8,  6,  5,  12, 9, 15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr int kSR[80] = {8,  9,  9,  11, 13, 15, 15, 5, 7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                         12, 8,  9,  11, 7,  7,  12, 7, 6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                         12, 13, 5,  14, 13, 13, 7,  5, 15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                         12, 5,  15, 8,  8,  5,  12, 9, 12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
constexpr uint32_t kKL[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xa953fd4eu};
constexpr uint32_t kKR[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u, 0x00000000u};

// j must be 0 to 79; j / 16 chooses the function, and 64 to 79 reach the default case.
inline uint32_t f(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j / 16) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
  }
}

}  // namespace

namespace {
inline void ripemd160_block_data_order_body(uint32_t* h, const uint8_t* in, size_t num) {
  while (num--) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = ywk_load_le32(in + 4 * i);
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    uint32_t ar = h[0], br = h[1], cr = h[2], dr = h[3], er = h[4];
    for (int j = 0; j < 80; j++) {
      // el is added after the rotation, and cl is rotated by 10 as it moves to dl, two points that
      // set this step apart from the MD4 one.
      uint32_t t = ywk_rotl32(al + f(j, bl, cl, dl) + x[kRL[j]] + kKL[j / 16], kSL[j]) + el;
      al = el;
      el = dl;
      dl = ywk_rotl32(cl, 10);
      cl = bl;
      bl = t;
      // The right line takes the functions in reverse order: at j = 0 it passes 79 and gets the
      // default case, while the left line gets case 0.
      t = ywk_rotl32(ar + f(79 - j, br, cr, dr) + x[kRR[j]] + kKR[j / 16], kSR[j]) + er;
      ar = er;
      er = dr;
      dr = ywk_rotl32(cr, 10);
      cr = br;
      br = t;
    }
    // Each new word is an old one plus one word from each line. The new h[0] is built first, while
    // h[1] still has its old value, and waits in t because the old h[0] is needed for h[4].
    const uint32_t t = h[1] + cl + dr;
    h[1] = h[2] + dl + er;
    h[2] = h[3] + el + ar;
    h[3] = h[4] + al + br;
    h[4] = h[0] + bl + cr;
    h[0] = t;
    in += 64;
  }
}
}  // namespace

// Five state words, against four for the MD4 and MD5 kernels.
YWK_ALIGNED_STATE_KERNEL(ripemd160_block_data_order, uint32_t, 5)

int RIPEMD160_Init(RIPEMD160_CTX* ctx) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->h[0] = 0x67452301u;
  ctx->h[1] = 0xefcdab89u;
  ctx->h[2] = 0x98badcfeu;
  ctx->h[3] = 0x10325476u;
  ctx->h[4] = 0xc3d2e1f0u;
  return 1;
}

int RIPEMD160_Update(RIPEMD160_CTX* ctx, const void* data, size_t len) {
  crypto_md32_update(ripemd160_block_data_order, ctx->h, ctx->data, &ctx->num, &ctx->Nh, &ctx->Nl,
                     static_cast<const uint8_t*>(data), len);
  return 1;
}

int RIPEMD160_Final(uint8_t out[RIPEMD160_DIGEST_LENGTH], RIPEMD160_CTX* ctx) {
  crypto_md32_final(ripemd160_block_data_order, ctx->h, ctx->data, &ctx->num, ctx->Nh, ctx->Nl, 0);
  for (int i = 0; i < 5; i++) ywk_store_le32(out + 4 * i, ctx->h[i]);
  return 1;
}
