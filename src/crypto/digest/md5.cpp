// MD5 (RFC 1321). Its single kernel needs no processor extension.
#include "crypto/digest/internal.h"
#include "crypto/digest/md.h"

namespace {

// Computes MD5 over streamed input and can save or resume a hash at a block boundary. Init or
// Init_from_state fills the context, Update and Final pass the 64-step block function to the
// shared buffering code, and Final writes the words little-endian. The saved form differs from the
// digest: it is big-endian and comes with the number of bits hashed so far.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Four shifts for each 16-step round; step 21 is in round 1 and takes kS[1 * 4 + 1] = 9.
constexpr int kS[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

}  // namespace

namespace {
inline void md5_block_asm_data_order_body(uint32_t* h, const uint8_t* in, size_t num) {
  while (num--) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = ywk_load_le32(in + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; i++) {
      uint32_t f = 0;
      int g = 0;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        // Masking with 15 is a modulo 16; step 16 picks word (80 + 1) & 15 = 1.
        g = (5 * i + 1) & 15;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) & 15;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) & 15;
      }
      const uint32_t next = b + ywk_rotl32(a + f + kT[i] + x[g], kS[(i / 16) * 4 + i % 4]);
      // The words change roles after each step, and this order copies each value before it is
      // overwritten.
      a = d;
      d = c;
      c = b;
      b = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    in += 64;
  }
}
}  // namespace

YWK_ALIGNED_STATE_KERNEL(md5_block_asm_data_order, uint32_t, 4)

int MD5_Init(MD5_CTX* ctx) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->h[0] = 0x67452301u;
  ctx->h[1] = 0xefcdab89u;
  ctx->h[2] = 0x98badcfeu;
  ctx->h[3] = 0x10325476u;
  return 1;
}

int MD5_Update(MD5_CTX* ctx, const void* data, size_t len) {
  crypto_md32_update(md5_block_asm_data_order, ctx->h, ctx->data, &ctx->num, &ctx->Nh, &ctx->Nl,
                     static_cast<const uint8_t*>(data), len);
  return 1;
}

int MD5_Final(uint8_t out[MD5_DIGEST_LENGTH], MD5_CTX* ctx) {
  crypto_md32_final(md5_block_asm_data_order, ctx->h, ctx->data, &ctx->num, ctx->Nh, ctx->Nl, 0);
  for (int i = 0; i < 4; i++) ywk_store_le32(out + 4 * i, ctx->h[i]);
  return 1;
}

int MD5_Init_from_state(MD5_CTX* ctx, const uint8_t h[MD5_DIGEST_LENGTH], uint64_t n) {
  // n counts bits, so only multiples of 512 are accepted: the saved words can't carry a partial
  // block.
  if (n % (MD5_CBLOCK * 8) != 0) return 0;
  memset(ctx, 0, sizeof(*ctx));
  for (int i = 0; i < 4; i++) ctx->h[i] = ywk_load_be32(h + 4 * i);
  ctx->Nl = static_cast<uint32_t>(n);
  ctx->Nh = static_cast<uint32_t>(n >> 32);
  return 1;
}

int MD5_get_state(MD5_CTX* ctx, uint8_t out_h[MD5_DIGEST_LENGTH], uint64_t* out_n) {
  // The low word suffices, since 2^32 is a multiple of 512; a failing call leaves both outputs
  // untouched.
  if (ctx->Nl % (MD5_CBLOCK * 8) != 0) return 0;
  for (int i = 0; i < 4; i++) ywk_store_be32(out_h + 4 * i, ctx->h[i]);
  *out_n = (static_cast<uint64_t>(ctx->Nh) << 32) | ctx->Nl;
  return 1;
}
