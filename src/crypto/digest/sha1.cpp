// SHA-1 contexts around the selected block kernel.
#include "crypto/digest/internal.h"
#include "crypto/digest/sha.h"

// Keeps the SHA-1 state for streamed input and leaves the compression to sha1_block_data_order,
// which the shared 64-byte buffering code calls. Final writes big-endian words, and a hash can be
// exported and resumed between blocks.
int SHA1_Init(SHA1_CTX* ctx) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->h[0] = 0x67452301u;
  ctx->h[1] = 0xefcdab89u;
  ctx->h[2] = 0x98badcfeu;
  ctx->h[3] = 0x10325476u;
  ctx->h[4] = 0xc3d2e1f0u;
  return 1;
}

int SHA1_Update(SHA1_CTX* ctx, const void* data, size_t len) {
  crypto_md32_update(sha1_block_data_order, ctx->h, ctx->data, &ctx->num, &ctx->Nh, &ctx->Nl,
                     static_cast<const uint8_t*>(data), len);
  return 1;
}

int SHA1_Final(uint8_t out[SHA_DIGEST_LENGTH], SHA1_CTX* ctx) {
  // The last argument, 1, selects the big-endian length field, high word first.
  crypto_md32_final(sha1_block_data_order, ctx->h, ctx->data, &ctx->num, ctx->Nh, ctx->Nl, 1);
  for (int i = 0; i < 5; i++) ywk_store_be32(out + 4 * i, ctx->h[i]);
  return 1;
}

int SHA1_Init_from_state(SHA1_CTX* ctx, const uint8_t h[SHA_DIGEST_LENGTH], uint64_t n) {
  // A count of 1024 bits, two blocks, passes; 1000 would mean a partial block that h can't carry.
  if (n % (SHA_CBLOCK * 8) != 0) return 0;
  memset(ctx, 0, sizeof(*ctx));
  for (int i = 0; i < 5; i++) ctx->h[i] = ywk_load_be32(h + 4 * i);
  ctx->Nl = static_cast<uint32_t>(n);
  ctx->Nh = static_cast<uint32_t>(n >> 32);
  return 1;
}

int SHA1_get_state(SHA1_CTX* ctx, uint8_t out_h[SHA_DIGEST_LENGTH], uint64_t* out_n) {
  if (ctx->Nl % (SHA_CBLOCK * 8) != 0) return 0;
  for (int i = 0; i < 5; i++) ywk_store_be32(out_h + 4 * i, ctx->h[i]);
  *out_n = (static_cast<uint64_t>(ctx->Nh) << 32) | ctx->Nl;
  return 1;
}
