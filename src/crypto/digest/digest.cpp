// Streaming digest contexts. A context owns one state block of its digest's
// size; restarting or copying with the same digest re-uses it.
#include "crypto/digest/digest.h"

#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Runs digests incrementally through the callbacks of an EVP_MD: init picks the method and its
// state block, update feeds data, and a final call writes the result. The context owns md_data and
// any attached key context, which it frees and duplicates through pctx_ops. When the flags equal
// the HMAC flag and a key context is attached, init leaves the state block alone and hands over to
// hmac_digest_init. Fixed-length and extendable-output digests have separate final calls, and each
// rejects the other kind.
bool used_for_hmac_mode(const EVP_MD_CTX* ctx) {
  return ctx->flags == EVP_MD_CTX_FLAG_HMAC && ctx->pctx != nullptr;
}

}  // namespace

int EVP_MD_type(const EVP_MD* md) {
  return md->type;
}
uint32_t EVP_MD_flags(const EVP_MD* md) {
  return md->flags;
}
size_t EVP_MD_size(const EVP_MD* md) {
  return md->md_size;
}
size_t EVP_MD_block_size(const EVP_MD* md) {
  return md->block_size;
}

// Must run before any other use, because later calls free md_data and compare digest; on an
// uninitialised context those would be stray values.
void EVP_MD_CTX_init(EVP_MD_CTX* ctx) {
  memset(ctx, 0, sizeof(*ctx));
}

int EVP_MD_CTX_cleanup(EVP_MD_CTX* ctx) {
  if (ctx == nullptr) return 1;
  OPENSSL_free(ctx->md_data);
  if (ctx->pctx != nullptr) {
    YWK_ASSERT(ctx->pctx_ops != nullptr);
    ctx->pctx_ops->free(ctx->pctx);
  }
  // Zeroing returns the context to its initial state, so a repeated cleanup finds nothing to free.
  memset(ctx, 0, sizeof(*ctx));
  return 1;
}

void EVP_MD_CTX_cleanse(EVP_MD_CTX* ctx) {
  if (ctx == nullptr || ctx->md_data == nullptr || ctx->digest == nullptr) return;
  // The wipe must come before the cleanup, which frees the block and clears the digest that holds
  // its size.
  OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  EVP_MD_CTX_cleanup(ctx);
}

// Starts or restarts a computation. With the digest already in use, the block is kept and only the
// state is reset.
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, void*) {
  const bool hmac = used_for_hmac_mode(ctx);
  if (type != ctx->digest) {
    if (!hmac) {
      YWK_ASSERT(type->ctx_size != 0);
      // The new block is obtained before the old one is freed, so a failed allocation leaves the
      // context as it was.
      void* block = OPENSSL_malloc(type->ctx_size);
      if (block == nullptr) return 0;
      OPENSSL_free(ctx->md_data);
      ctx->md_data = block;
      ctx->update = type->update;
    }
    ctx->digest = type;
  }
  if (hmac) return hmac_digest_init(ctx);
  ctx->digest->init(ctx);
  return 1;
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) {
  if (ctx->update == nullptr) return 0;
  return ctx->update(ctx, data, len);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, uint8_t* out, unsigned int* out_size) {
  if (ctx->digest == nullptr) return 0;
  // Extendable-output records have no fixed length and a null final callback, so they must be
  // stopped here.
  if (ctx->digest->flags & EVP_MD_FLAG_XOF) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  YWK_ASSERT(ctx->digest->md_size <= EVP_MAX_MD_SIZE);
  ctx->digest->final(ctx, out);
  if (out_size != nullptr) *out_size = ctx->digest->md_size;
  // Wipes the state but keeps the block, so EVP_DigestInit_ex with the same digest can restart
  // without allocating.
  OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  return 1;
}

int EVP_DigestFinal(EVP_MD_CTX* ctx, uint8_t* out, unsigned int* out_size) {
  const int ok = EVP_DigestFinal_ex(ctx, out, out_size);
  EVP_MD_CTX_cleanup(ctx);
  return ok;
}

int EVP_DigestFinalXOF(EVP_MD_CTX* ctx, uint8_t* out, size_t len) {
  if (ctx->digest == nullptr) return 0;
  if ((ctx->digest->flags & EVP_MD_FLAG_XOF) == 0) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  const int ok = ctx->digest->final_xof(ctx, out, len);
  EVP_MD_CTX_cleanse(ctx);
  return ok;
}

// Performs the steps that can fail, duplicating the key context and allocating, before changing
// out; a failure therefore leaves out untouched.
int EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
  if (in == nullptr || (in->pctx == nullptr && in->digest == nullptr)) {
    OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  EVP_PKEY_CTX* pctx = nullptr;
  if (in->pctx != nullptr) {
    YWK_ASSERT(in->pctx_ops != nullptr);
    pctx = in->pctx_ops->dup(in->pctx);
    if (pctx == nullptr) return 0;
  }
  void* block = nullptr;
  if (in->digest != nullptr) {
    if (out->digest == in->digest && out->md_data != nullptr) {
      block = out->md_data;
      // Detached so that the cleanup below does not free the block about to be reused.
      out->md_data = nullptr;
    } else {
      block = OPENSSL_malloc(in->digest->ctx_size);
      if (block == nullptr) {
        if (pctx != nullptr) in->pctx_ops->free(pctx);
        return 0;
      }
    }
  }
  EVP_MD_CTX_cleanup(out);
  out->digest = in->digest;
  out->md_data = block;
  if (in->digest != nullptr && in->md_data != nullptr) memcpy(block, in->md_data, in->digest->ctx_size);
  out->update = in->update;
  out->flags = in->flags;
  out->pctx = pctx;
  out->pctx_ops = in->pctx_ops;
  return 1;
}

// Overwrites out without freeing what it held, so out must not own anything; use
// EVP_MD_CTX_copy_ex for a live context.
int EVP_MD_CTX_copy(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
  EVP_MD_CTX_init(out);
  return EVP_MD_CTX_copy_ex(out, in);
}

const EVP_MD* EVP_MD_CTX_md(const EVP_MD_CTX* ctx) {
  return ctx == nullptr ? nullptr : ctx->digest;
}

size_t EVP_MD_CTX_size(const EVP_MD_CTX* ctx) {
  return EVP_MD_size(ctx->digest);
}

// For extendable-output digests *out_size is an input giving the wanted length, so it may not be
// null: 32 there makes SHAKE128 write 32 bytes. For the others it is an optional output, set to 32
// by SHA-256. Both final calls also clean up the local context.
int EVP_Digest(const void* data, size_t count, uint8_t* out, unsigned int* out_size, const EVP_MD* type, void* engine) {
  const bool xof = (type->flags & EVP_MD_FLAG_XOF) != 0;
  if (xof && out_size == nullptr) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  if (!EVP_DigestInit_ex(&ctx, type, engine) || !EVP_DigestUpdate(&ctx, data, count)) {
    EVP_MD_CTX_cleanup(&ctx);
    return 0;
  }
  if (xof) return EVP_DigestFinalXOF(&ctx, out, *out_size);
  return EVP_DigestFinal(&ctx, out, out_size);
}
