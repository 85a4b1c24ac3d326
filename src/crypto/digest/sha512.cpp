// The SHA-512 family: SHA-384, SHA-512, SHA-512/224 and SHA-512/256.
#include "crypto/digest/internal.h"
#include "crypto/digest/sha.h"
#include "crypto/mem/mem.h"

namespace {

// Hashes with the four SHA-512 variants, which differ in their starting words and digest length
// but share the context type, the update code and the block function. An init call sets h and
// md_len; SHA512_Update counts bits in Nh:Nl and keeps num bytes of a partial block in data; the
// final call pads that block and writes the digest. Import and export of the state work just at
// block boundaries. A context must be initialised, or loaded from a state, before its first
// update.
void init_with(SHA512_CTX* ctx, const uint64_t iv[8], uint32_t md_len) {
  memcpy(ctx->h, iv, 8 * sizeof(uint64_t));
  ctx->Nl = 0;
  ctx->Nh = 0;
  // data is left uncleared; with num at 0 its old bytes are overwritten before any block reads
  // them.
  ctx->num = 0;
  ctx->md_len = md_len;
}

int sha512_final_impl(uint8_t* out, size_t md_len, SHA512_CTX* ctx) {
  uint8_t* p = ctx->data;
  size_t n = ctx->num;
  // A fill count of a whole block cannot come from any update; refusing it
  // keeps the padding byte inside the buffer.
  YWK_ASSERT_TEXT(n < SHA512_CBLOCK, "sha->num < SHA512_CBLOCK");
  p[n++] = 0x80;
  // The last 16 bytes hold the bit count. With num = 111, n is 112 and it fits; with num = 112, n
  // is 113, so this block is zero-filled and hashed and the count goes into a second one.
  if (n > SHA512_CBLOCK - 16) {
    memset(p + n, 0, SHA512_CBLOCK - n);
    sha512_block_data_order(ctx->h, p, 1);
    n = 0;
  }
  memset(p + n, 0, SHA512_CBLOCK - 16 - n);
  ywk_store_be64(p + SHA512_CBLOCK - 16, ctx->Nh);
  ywk_store_be64(p + SHA512_CBLOCK - 8, ctx->Nl);
  sha512_block_data_order(ctx->h, p, 1);

  // Padding has already changed the context by now, so a null out uses it up all the same.
  if (out == nullptr) return 0;
  YWK_ASSERT_TEXT(md_len % 8 == 0 || md_len == SHA512_224_DIGEST_LENGTH,
                  "md_len % 8 == 0 || md_len == SHA512_224_DIGEST_LENGTH");
  const size_t words = md_len / 8;
  for (size_t i = 0; i < words; i++) ywk_store_be64(out + 8 * i, ctx->h[i]);
  // 28 bytes are three and a half words: the loop writes bytes 0 to 23 and the upper half of h[3]
  // supplies 24 to 27.
  if (md_len == SHA512_224_DIGEST_LENGTH) ywk_store_be32(out + 24, static_cast<uint32_t>(ctx->h[3] >> 32));
  return 1;
}

int sha512_init_from_state(SHA512_CTX* ctx, uint32_t md_len, const uint8_t h[SHA512_DIGEST_LENGTH], uint64_t n) {
  // n is in bits and the buffer starts empty, so it must be a multiple of 1024.
  if (n % (SHA512_CBLOCK * 8) != 0) return 0;
  memset(ctx, 0, sizeof(*ctx));
  ctx->md_len = md_len;
  for (int i = 0; i < 8; i++) ctx->h[i] = ywk_load_be64(h + 8 * i);
  ctx->Nl = n;
  ctx->Nh = 0;
  return 1;
}

int sha512_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_DIGEST_LENGTH], uint64_t* out_n) {
  // out_n has 64 bits, so a count that has spilled into Nh cannot be reported and is refused.
  if (ctx->Nl % (SHA512_CBLOCK * 8) != 0 || ctx->Nh != 0) return 0;
  for (int i = 0; i < 8; i++) ywk_store_be64(out_h + 8 * i, ctx->h[i]);
  *out_n = ctx->Nl;
  return 1;
}

const uint64_t kSha384Init[8] = {0xcbbb9d5dc1059ed8u, 0x629a292a367cd507u, 0x9159015a3070dd17u, 0x152fecd8f70e5939u,
                                 0x67332667ffc00b31u, 0x8eb44a8768581511u, 0xdb0c2e0d64f98fa7u, 0x47b5481dbefa4fa4u};
const uint64_t kSha512Init[8] = {0x6a09e667f3bcc908u, 0xbb67ae8584caa73bu, 0x3c6ef372fe94f82bu, 0xa54ff53a5f1d36f1u,
                                 0x510e527fade682d1u, 0x9b05688c2b3e6c1fu, 0x1f83d9abfb41bd6bu, 0x5be0cd19137e2179u};
const uint64_t kSha512_224Init[8] = {0x8c3d37c819544da2u, 0x73e1996689dcd4d6u, 0x1dfab7ae32ff9c82u,
                                     0x679dd514582f9fcfu, 0x0f6d2b697bd44da8u, 0x77e36f7304c48942u,
                                     0x3f9d85a86a1d36c8u, 0x1112e6ad91d692a1u};
const uint64_t kSha512_256Init[8] = {0x22312194fc2bf72cu, 0x9f555fa3c84c64c2u, 0x2393b86b6f53b151u,
                                     0x963877195940eabdu, 0x96283ee2a88effe3u, 0xbe5e1e2553863992u,
                                     0x2b0199fc2c85b8aau, 0x0eb72ddc81c52ca2u};

}  // namespace

int SHA384_Init(SHA512_CTX* ctx) {
  init_with(ctx, kSha384Init, SHA384_DIGEST_LENGTH);
  return 1;
}
int SHA512_Init(SHA512_CTX* ctx) {
  init_with(ctx, kSha512Init, SHA512_DIGEST_LENGTH);
  return 1;
}
int SHA512_224_Init(SHA512_CTX* ctx) {
  init_with(ctx, kSha512_224Init, SHA512_224_DIGEST_LENGTH);
  return 1;
}
int SHA512_256_Init(SHA512_CTX* ctx) {
  init_with(ctx, kSha512_256Init, SHA512_256_DIGEST_LENGTH);
  return 1;
}

int SHA512_Update(SHA512_CTX* ctx, const void* data, size_t len) {
  // Returning early keeps a null data pointer out of memcpy when there is nothing to add.
  if (len == 0) return 1;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const uint64_t low = ctx->Nl + (static_cast<uint64_t>(len) << 3);
  // Unsigned wraparound signals the carry: Nl = 2^64 - 8 plus two bytes gives 8, which is below
  // the old Nl. Nl must not be overwritten before this test.
  if (low < ctx->Nl) ctx->Nh++;
  // Adds the three top bits of len that the shift by 3 pushed out.
  ctx->Nh += static_cast<uint64_t>(len) >> 61;
  ctx->Nl = low;

  if (ctx->num != 0) {
    const size_t room = SHA512_CBLOCK - ctx->num;
    if (len < room) {
      memcpy(ctx->data + ctx->num, in, len);
      ctx->num += static_cast<uint32_t>(len);
      return 1;
    }
    memcpy(ctx->data + ctx->num, in, room);
    ctx->num = 0;
    sha512_block_data_order(ctx->h, ctx->data, 1);
    in += room;
    len -= room;
  }
  if (len >= SHA512_CBLOCK) {
    // Whole blocks are hashed straight from the input. With num = 100 and len = 300, 28 bytes
    // complete the buffer, 272 remain, two blocks take 256 and 16 are buffered.
    const size_t blocks = len / SHA512_CBLOCK;
    sha512_block_data_order(ctx->h, in, blocks);
    in += blocks * SHA512_CBLOCK;
    len -= blocks * SHA512_CBLOCK;
  }
  if (len != 0) memcpy(ctx->data, in, len);
  ctx->num = static_cast<uint32_t>(len);
  return 1;
}

int SHA384_Update(SHA512_CTX* ctx, const void* data, size_t len) {
  return SHA512_Update(ctx, data, len);
}
int SHA512_224_Update(SHA512_CTX* ctx, const void* data, size_t len) {
  return SHA512_Update(ctx, data, len);
}
int SHA512_256_Update(SHA512_CTX* ctx, const void* data, size_t len) {
  return SHA512_Update(ctx, data, len);
}

int SHA512_Final(uint8_t out[SHA512_DIGEST_LENGTH], SHA512_CTX* ctx) {
  // The length comes from the context, so out must have room for md_len bytes, whichever variant
  // set it.
  return sha512_final_impl(out, ctx->md_len, ctx);
}

int SHA384_Final(uint8_t out[SHA384_DIGEST_LENGTH], SHA512_CTX* ctx) {
  YWK_ASSERT_TEXT(ctx->md_len == SHA384_DIGEST_LENGTH, "sha->md_len == SHA384_DIGEST_LENGTH");
  return sha512_final_impl(out, SHA384_DIGEST_LENGTH, ctx);
}
int SHA512_224_Final(uint8_t out[SHA512_224_DIGEST_LENGTH], SHA512_CTX* ctx) {
  YWK_ASSERT_TEXT(ctx->md_len == SHA512_224_DIGEST_LENGTH, "sha->md_len == SHA512_224_DIGEST_LENGTH");
  return sha512_final_impl(out, SHA512_224_DIGEST_LENGTH, ctx);
}
int SHA512_256_Final(uint8_t out[SHA512_256_DIGEST_LENGTH], SHA512_CTX* ctx) {
  YWK_ASSERT_TEXT(ctx->md_len == SHA512_256_DIGEST_LENGTH, "sha->md_len == SHA512_256_DIGEST_LENGTH");
  return sha512_final_impl(out, SHA512_256_DIGEST_LENGTH, ctx);
}

int SHA384_Init_from_state(SHA512_CTX* ctx, const uint8_t h[SHA512_DIGEST_LENGTH], uint64_t n) {
  return sha512_init_from_state(ctx, SHA384_DIGEST_LENGTH, h, n);
}
int SHA512_Init_from_state(SHA512_CTX* ctx, const uint8_t h[SHA512_DIGEST_LENGTH], uint64_t n) {
  return sha512_init_from_state(ctx, SHA512_DIGEST_LENGTH, h, n);
}
int SHA512_224_Init_from_state(SHA512_CTX* ctx, const uint8_t h[SHA512_DIGEST_LENGTH], uint64_t n) {
  return sha512_init_from_state(ctx, SHA512_224_DIGEST_LENGTH, h, n);
}
int SHA512_256_Init_from_state(SHA512_CTX* ctx, const uint8_t h[SHA512_DIGEST_LENGTH], uint64_t n) {
  return sha512_init_from_state(ctx, SHA512_256_DIGEST_LENGTH, h, n);
}
int SHA384_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_DIGEST_LENGTH], uint64_t* out_n) {
  // Exports all eight words, also for the truncated variants, because resuming needs the full
  // state and not the digest.
  return sha512_get_state(ctx, out_h, out_n);
}
int SHA512_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_DIGEST_LENGTH], uint64_t* out_n) {
  return sha512_get_state(ctx, out_h, out_n);
}
int SHA512_224_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_DIGEST_LENGTH], uint64_t* out_n) {
  return sha512_get_state(ctx, out_h, out_n);
}
int SHA512_256_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_DIGEST_LENGTH], uint64_t* out_n) {
  return sha512_get_state(ctx, out_h, out_n);
}

namespace {
uint8_t* sha512_one_shot(int (*init)(SHA512_CTX*), const uint8_t* data, size_t len, uint8_t* out) {
  SHA512_CTX ctx;
  // SHA512_Final reads md_len as set by init, so the same call writes 48 bytes for SHA384 and 64
  // for SHA512.
  if (init(&ctx) && SHA512_Update(&ctx, data, len)) SHA512_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return out;
}
}  // namespace

uint8_t* SHA384(const uint8_t* data, size_t len, uint8_t out[SHA384_DIGEST_LENGTH]) {
  return sha512_one_shot(SHA384_Init, data, len, out);
}
uint8_t* SHA512(const uint8_t* data, size_t len, uint8_t out[SHA512_DIGEST_LENGTH]) {
  return sha512_one_shot(SHA512_Init, data, len, out);
}
