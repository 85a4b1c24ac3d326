// SHA-224 and SHA-256 contexts around the selected block kernel.
#include "crypto/digest/internal.h"
#include "crypto/digest/sha.h"
#include "crypto/mem/mem.h"

namespace {

// Hashes messages with SHA-256 and its truncated sibling SHA-224, which share one context type,
// one update path and one block kernel. An init call loads the starting words and records the
// digest length in md_len; updates pass through crypto_md32_update, and the final call pads, then
// checks md_len before writing. The state export and import calls let a hash be paused at a block
// boundary and resumed in another context.
void block(uint32_t* h, const uint8_t* in, size_t num) {
  sha256_block_data_order(h, in, num);
}

int init_from_state(SHA256_CTX* ctx, uint32_t md_len, const uint8_t h[SHA256_DIGEST_LENGTH], uint64_t n) {
  // n counts bits, and the context is rebuilt with an empty buffer, so just whole 512-bit blocks
  // fit: 1024 is accepted, 1000 is refused before ctx is touched.
  if (n % (SHA256_CBLOCK * 8) != 0) return 0;
  memset(ctx, 0, sizeof(*ctx));
  ctx->md_len = md_len;
  for (int i = 0; i < 8; i++) ctx->h[i] = ywk_load_be32(h + 4 * i);
  ctx->Nl = static_cast<uint32_t>(n);
  ctx->Nh = static_cast<uint32_t>(n >> 32);
  return 1;
}

int get_state(SHA256_CTX* ctx, uint8_t out_h[SHA256_DIGEST_LENGTH], uint64_t* out_n) {
  // Testing the low word is enough because 2^32 is itself a multiple of 512.
  if (ctx->Nl % (SHA256_CBLOCK * 8) != 0) return 0;
  for (int i = 0; i < 8; i++) ywk_store_be32(out_h + 4 * i, ctx->h[i]);
  *out_n = (static_cast<uint64_t>(ctx->Nh) << 32) | ctx->Nl;
  return 1;
}

int final_with_length(uint8_t* out, uint32_t md_len, SHA256_CTX* ctx) {
  crypto_md32_final(block, ctx->h, ctx->data, &ctx->num, ctx->Nh, ctx->Nl, 1);
  // The block state is already padded and processed here, so a mismatch, such as SHA224_Final on a
  // SHA-256 context, uses up the context and writes nothing to out.
  if (ctx->md_len != md_len) return 0;
  // For SHA-224, 28 / 4 gives seven words and h[7] is dropped.
  for (uint32_t i = 0; i < md_len / 4; i++) ywk_store_be32(out + 4 * i, ctx->h[i]);
  return 1;
}

}  // namespace

int SHA224_Init(SHA256_CTX* ctx) {
  memset(ctx, 0, sizeof(*ctx));
  static const uint32_t kInit[8] = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
                                    0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};
  memcpy(ctx->h, kInit, sizeof(kInit));
  ctx->md_len = SHA224_DIGEST_LENGTH;
  return 1;
}

int SHA256_Init(SHA256_CTX* ctx) {
  memset(ctx, 0, sizeof(*ctx));
  static const uint32_t kInit[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  memcpy(ctx->h, kInit, sizeof(kInit));
  ctx->md_len = SHA256_DIGEST_LENGTH;
  return 1;
}

int SHA256_Update(SHA256_CTX* ctx, const void* data, size_t len) {
  crypto_md32_update(block, ctx->h, ctx->data, &ctx->num, &ctx->Nh, &ctx->Nl, static_cast<const uint8_t*>(data), len);
  return 1;
}

int SHA224_Update(SHA256_CTX* ctx, const void* data, size_t len) {
  return SHA256_Update(ctx, data, len);
}

int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_CTX* ctx) {
  return final_with_length(out, SHA256_DIGEST_LENGTH, ctx);
}

int SHA224_Final(uint8_t out[SHA224_DIGEST_LENGTH], SHA256_CTX* ctx) {
  return final_with_length(out, SHA224_DIGEST_LENGTH, ctx);
}

int SHA256_Init_from_state(SHA256_CTX* ctx, const uint8_t h[SHA256_DIGEST_LENGTH], uint64_t n) {
  return init_from_state(ctx, SHA256_DIGEST_LENGTH, h, n);
}
int SHA224_Init_from_state(SHA256_CTX* ctx, const uint8_t h[SHA256_DIGEST_LENGTH], uint64_t n) {
  return init_from_state(ctx, SHA224_DIGEST_LENGTH, h, n);
}
int SHA256_get_state(SHA256_CTX* ctx, uint8_t out_h[SHA256_DIGEST_LENGTH], uint64_t* out_n) {
  return get_state(ctx, out_h, out_n);
}
int SHA224_get_state(SHA256_CTX* ctx, uint8_t out_h[SHA256_DIGEST_LENGTH], uint64_t* out_n) {
  return get_state(ctx, out_h, out_n);
}

uint8_t* SHA256(const uint8_t* data, size_t len, uint8_t out[SHA256_DIGEST_LENGTH]) {
  SHA256_CTX ctx;
  if (SHA256_Init(&ctx) && SHA256_Update(&ctx, data, len)) SHA256_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return out;
}
