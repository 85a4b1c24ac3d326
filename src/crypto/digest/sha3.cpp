// SHA-3 and SHAKE contexts: input buffered to whole blocks, incremental output.
// A context with a rate of 0 (never initialised, or wiped) is refused before
// any sponge loop could run on it.
#include "crypto/digest/internal.h"
#include "crypto/digest/keccak.h"
#include "crypto/mem/mem.h"

namespace {

// Implements the Keccak sponge: updates gather input in ctx->buf and absorb it in blocks of
// block_size bytes, then a final or squeeze call pads once through pad_and_absorb and reads
// output. The state field enforces that order, moving from absorbing to squeezing or finished,
// after which non-empty updates are refused. SHA-3 takes its output length from md_size, while
// SHAKE callers choose one and may draw it in several SHAKE_Squeeze calls. buf_fill counts pending
// input while absorbing and unread output while squeezing.
void pad_and_absorb(KECCAK1600_CTX* ctx) {
  const size_t r = ctx->block_size;
  memset(ctx->buf + ctx->buf_fill, 0, r - ctx->buf_fill);
  ctx->buf[ctx->buf_fill] = ctx->pad;
  // ORed rather than assigned because both padding marks can share a byte: with buf_fill = r - 1,
  // 0x06 becomes 0x86.
  ctx->buf[r - 1] |= 0x80;
  Keccak1600_Absorb(ctx->A, ctx->buf, r, r);
  ctx->buf_fill = 0;
}

}  // namespace

int SHA3_Init(KECCAK1600_CTX* ctx, size_t bits) {
  if (ctx == nullptr) return 0;
  if (bits != 224 && bits != 256 && bits != 384 && bits != 512) return 0;
  memset(ctx->A, 0, sizeof(ctx->A));
  ctx->buf_fill = 0;
  // The rate is what remains of the 1600-bit state after a capacity of twice the digest size: 256
  // bits give (1600 - 512) / 8 = 136 bytes.
  ctx->block_size = (KECCAK1600_WIDTH - 2 * bits) / 8;
  ctx->md_size = bits / 8;
  ctx->pad = 0x06;
  ctx->state = SPONGE_ABSORBING;
  return 1;
}

int SHAKE_Init(KECCAK1600_CTX* ctx, size_t block_size) {
  if (ctx == nullptr) return 0;
  if (block_size != SHAKE128_BLOCKSIZE && block_size != SHAKE256_BLOCKSIZE) return 0;
  memset(ctx->A, 0, sizeof(ctx->A));
  ctx->buf_fill = 0;
  ctx->md_size = 0;
  ctx->block_size = block_size;
  ctx->pad = 0x1f;
  ctx->state = SPONGE_ABSORBING;
  return 1;
}

int SHA3_Update(KECCAK1600_CTX* ctx, const void* data, size_t len) {
  if (ctx == nullptr) return 0;
  if (len == 0) return 1;
  if (data == nullptr || ctx->state != SPONGE_ABSORBING || ctx->block_size == 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const size_t r = ctx->block_size;
  if (ctx->buf_fill != 0) {
    const size_t need = r - ctx->buf_fill;
    // The strict test sends an exactly filled block on to be absorbed, so buf_fill stays below r
    // between updates and padding has room.
    if (len < need) {
      memcpy(ctx->buf + ctx->buf_fill, in, len);
      ctx->buf_fill += len;
      return 1;
    }
    memcpy(ctx->buf + ctx->buf_fill, in, need);
    Keccak1600_Absorb(ctx->A, ctx->buf, r, r);
    in += need;
    len -= need;
    ctx->buf_fill = 0;
  }
  if (len >= r) {
    const size_t rest = Keccak1600_Absorb(ctx->A, in, len, r);
    in += len - rest;
    len = rest;
  }
  if (len != 0) memcpy(ctx->buf, in, len);
  ctx->buf_fill = len;
  return 1;
}

int SHAKE_Absorb(KECCAK1600_CTX* ctx, const void* data, size_t len) {
  return SHA3_Update(ctx, data, len);
}

int SHA3_Final(uint8_t* md, KECCAK1600_CTX* ctx) {
  if (md == nullptr || ctx == nullptr) return 0;
  if (ctx->md_size == 0) return 1;
  if (ctx->state != SPONGE_ABSORBING || ctx->block_size == 0) return 0;
  pad_and_absorb(ctx);
  Keccak1600_Squeeze(ctx->A, md, ctx->md_size, ctx->block_size, 0);
  ctx->state = SPONGE_FINISHED;
  return 1;
}

int SHAKE_Final(uint8_t* md, KECCAK1600_CTX* ctx, size_t len) {
  if (ctx == nullptr || md == nullptr) return 0;
  ctx->md_size = len;
  if (len == 0) return 1;
  if (ctx->state != SPONGE_ABSORBING || ctx->block_size == 0) return 0;
  pad_and_absorb(ctx);
  Keccak1600_Squeeze(ctx->A, md, len, ctx->block_size, 0);
  ctx->state = SPONGE_FINISHED;
  return 1;
}

int SHAKE_Squeeze(uint8_t* md, KECCAK1600_CTX* ctx, size_t len) {
  if (ctx == nullptr || md == nullptr) return 0;
  ctx->md_size = len;
  if (len == 0) return 1;
  if (ctx->state == SPONGE_FINISHED || ctx->block_size == 0) return 0;
  const size_t r = ctx->block_size;
  // Passed on to Keccak1600_Squeeze: 0 for the first squeeze after padding, 1 for each later one.
  int padded = 1;
  if (ctx->state == SPONGE_ABSORBING) {
    pad_and_absorb(ctx);
    padded = 0;
  } else if (ctx->buf_fill != 0) {
    // Unread output sits at the end of buf: with r = 136 and 36 bytes left it starts at 100, and
    // reading 10 leaves 26 starting at 110.
    const size_t offset = r - ctx->buf_fill;
    if (len <= ctx->buf_fill) {
      memcpy(md, ctx->buf + offset, len);
      ctx->buf_fill -= len;
      return 1;
    }
    memcpy(md, ctx->buf + offset, ctx->buf_fill);
    md += ctx->buf_fill;
    len -= ctx->buf_fill;
    ctx->buf_fill = 0;
  }
  if (len > r) {
    const size_t whole = len - len % r;
    Keccak1600_Squeeze(ctx->A, md, whole, r, padded);
    md += whole;
    len -= whole;
    padded = 1;
    ctx->state = SPONGE_SQUEEZING;
  }
  if (len > 0) {
    // A whole block is produced and its unused tail kept. For a first request of 300 bytes at r =
    // 136, 272 go straight to md, 28 come from this block and 108 stay for the next call.
    Keccak1600_Squeeze(ctx->A, ctx->buf, r, r, padded);
    memcpy(md, ctx->buf, len);
    ctx->buf_fill = r - len;
    ctx->state = SPONGE_SQUEEZING;
  }
  return 1;
}

namespace {
// param is a rate in bytes for SHAKE and a digest size in bits for SHA-3, which ignores out_len. A
// null result means a step was refused.
uint8_t* one_shot(bool shake, size_t param, const uint8_t* data, size_t len, uint8_t* out, size_t out_len) {
  KECCAK1600_CTX ctx;
  int ok = 0;
  if (shake) {
    ok = SHAKE_Init(&ctx, param) && SHAKE_Absorb(&ctx, data, len) && SHAKE_Final(out, &ctx, out_len);
  } else {
    ok = SHA3_Init(&ctx, param) && SHA3_Update(&ctx, data, len) && SHA3_Final(out, &ctx);
  }
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : nullptr;
}
}  // namespace

uint8_t* SHA3_256(const uint8_t* data, size_t len, uint8_t out[SHA3_256_DIGEST_LENGTH]) {
  return one_shot(false, 256, data, len, out, 0);
}
uint8_t* SHA3_512(const uint8_t* data, size_t len, uint8_t out[SHA3_512_DIGEST_LENGTH]) {
  return one_shot(false, 512, data, len, out, 0);
}
uint8_t* SHAKE256(const uint8_t* data, size_t in_len, uint8_t* out, size_t out_len) {
  return one_shot(true, SHAKE256_BLOCKSIZE, data, in_len, out, out_len);
}
