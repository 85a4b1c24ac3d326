// HMAC with three digest states inside the context: keying allocates nothing,
// and after each MAC the working state is rewound to the keyed inner state.
#include "crypto/hmac/hmac.h"

#include "crypto/digest/md.h"
#include "crypto/digest/trampolines.h"
#include "crypto/mem/mem.h"

#include <string.h>

static_assert(sizeof(MD5_CTX) <= sizeof(md_ctx_union), "MD5 state fits the union");

namespace {

constexpr size_t kNumMethods = 8;
HmacMethods g_methods[kNumMethods];
CRYPTO_once_t g_methods_once = CRYPTO_ONCE_INIT;

#define YWK_HMAC_ROW(index, getter, chain, NAME)                             \
  g_methods[index] = HmacMethods{getter(),                                   \
                                 chain,                                      \
                                 YWK_LC_TRAMPOLINE_##NAME##_Init,            \
                                 YWK_LC_TRAMPOLINE_##NAME##_Update,          \
                                 YWK_LC_TRAMPOLINE_##NAME##_Final,           \
                                 YWK_LC_TRAMPOLINE_##NAME##_Init_from_state, \
                                 YWK_LC_TRAMPOLINE_##NAME##_get_state};

void methods_init() {
  memset(g_methods, 0, sizeof(g_methods));
  YWK_HMAC_ROW(0, EVP_sha256, 32, SHA256)
  YWK_HMAC_ROW(1, EVP_sha1, 20, SHA1)
  YWK_HMAC_ROW(2, EVP_sha384, 64, SHA384)
  YWK_HMAC_ROW(3, EVP_sha512, 64, SHA512)
  YWK_HMAC_ROW(4, EVP_md5, 16, MD5)
  YWK_HMAC_ROW(5, EVP_sha224, 32, SHA224)
  YWK_HMAC_ROW(6, EVP_sha512_224, 64, SHA512_224)
  YWK_HMAC_ROW(7, EVP_sha512_256, 64, SHA512_256)
}

const HmacMethods* find_methods(const EVP_MD* md) {
  const HmacMethods* table = ROZUZ_hmac_in_place_methods();
  for (size_t i = 0; i < kNumMethods; i++) {
    if (table[i].evp_md == md) return &table[i];
  }
  return nullptr;
}

}  // namespace

const HmacMethods* ROZUZ_hmac_in_place_methods(void) {
  CRYPTO_once(&g_methods_once, methods_init);
  return g_methods;
}

void HMAC_CTX_init(HMAC_CTX* ctx) {
  memset(ctx, 0, sizeof(*ctx));
}

void HMAC_CTX_cleanup(HMAC_CTX* ctx) {
  OPENSSL_cleanse(ctx, sizeof(*ctx));
}

int HMAC_Init_ex(HMAC_CTX* ctx, const void* key, size_t key_len, const EVP_MD* md, void* engine) {
  YWK_ASSERT(engine == nullptr);
  if (ctx->state == HMAC_STATE_FINISHED) ctx->state = HMAC_STATE_KEYED;
  if (key == nullptr && ctx->state != HMAC_STATE_NONE) {
    // No key on a keyed context means "the same key again": restart the MAC,
    // dropping any absorbed data. The key bytes are not kept, so a new digest
    // without a key cannot be honoured and must not become the empty key.
    if (md != nullptr && md != ctx->md) return 0;
    memcpy(&ctx->md_ctx, &ctx->inner_ctx, sizeof(ctx->md_ctx));
    ctx->state = HMAC_STATE_KEYED;
    return 1;
  }

  if (md != nullptr && (ctx->state == HMAC_STATE_NONE || md != ctx->md)) {
    const HmacMethods* methods = find_methods(md);
    if (methods == nullptr) {
      // A refused digest leaves a context that nothing can run on: back to unkeyed.
      HMAC_CTX_cleanup(ctx);
      return 0;
    }
    ctx->md = md;
    ctx->methods = methods;
  } else if (ctx->state != HMAC_STATE_KEYED && ctx->state != HMAC_STATE_UPDATING) {
    return 0;
  }

  // A null key reaches this point only on an unkeyed context: the empty key.
  YWK_ASSERT(key != nullptr || key_len == 0);
  const HmacMethods* m = ctx->methods;
  const size_t block_size = EVP_MD_block_size(ctx->md);
  YWK_ASSERT(block_size % 8 == 0 && block_size <= EVP_MAX_MD_BLOCK_SIZE);

  uint8_t key_block[EVP_MAX_MD_BLOCK_SIZE];
  uint8_t pad[EVP_MAX_MD_BLOCK_SIZE];
  memset(key_block, 0, sizeof(key_block));
  memset(pad, 0, sizeof(pad));
  int ok = 1;
  if (key_len > block_size) {
    ok = m->init(&ctx->md_ctx) && m->update(&ctx->md_ctx, key, key_len) && m->final(key_block, &ctx->md_ctx);
  } else if (key_len != 0) {
    memcpy(key_block, key, key_len);
  }
  if (ok) {
    for (size_t i = 0; i < block_size; i++) pad[i] = key_block[i] ^ 0x36;
    ok = m->init(&ctx->inner_ctx) && m->update(&ctx->inner_ctx, pad, block_size);
  }
  if (ok) {
    for (size_t i = 0; i < block_size; i++) pad[i] = key_block[i] ^ 0x5c;
    ok = m->init(&ctx->outer_ctx) && m->update(&ctx->outer_ctx, pad, block_size);
  }
  OPENSSL_cleanse(key_block, sizeof(key_block));
  OPENSSL_cleanse(pad, sizeof(pad));
  if (!ok) {
    HMAC_CTX_cleanup(ctx);
    return 0;
  }
  memcpy(&ctx->md_ctx, &ctx->inner_ctx, sizeof(ctx->md_ctx));
  ctx->state = HMAC_STATE_KEYED;
  return 1;
}

int HMAC_Update(HMAC_CTX* ctx, const uint8_t* data, size_t len) {
  if (ctx->state != HMAC_STATE_KEYED && ctx->state != HMAC_STATE_UPDATING) return 0;
  ctx->state = HMAC_STATE_UPDATING;
  return ctx->methods->update(&ctx->md_ctx, data, len);
}

int HMAC_Final(HMAC_CTX* ctx, uint8_t* out, unsigned int* out_len) {
  if (out == nullptr) return 0;
  if (ctx->state != HMAC_STATE_KEYED && ctx->state != HMAC_STATE_UPDATING) return 0;
  const HmacMethods* m = ctx->methods;
  const size_t len = EVP_MD_size(ctx->md);
  uint8_t inner[EVP_MAX_MD_SIZE];
  int ok = m->final(inner, &ctx->md_ctx);
  if (ok) {
    memcpy(&ctx->md_ctx, &ctx->outer_ctx, sizeof(ctx->md_ctx));
    ok = m->update(&ctx->md_ctx, inner, len);
    if (ok) {
      ok = m->final(out, &ctx->md_ctx);
      memcpy(&ctx->md_ctx, &ctx->inner_ctx, sizeof(ctx->md_ctx));
      ctx->state = HMAC_STATE_FINISHED;
    }
  }
  // The inner digest is a function of the key and the message: wipe it.
  OPENSSL_cleanse(inner, sizeof(inner));
  if (out_len != nullptr) *out_len = ok ? static_cast<unsigned int>(len) : 0;
  return ok;
}

int HMAC_CTX_copy_ex(HMAC_CTX* dest, const HMAC_CTX* src) {
  memcpy(dest, src, sizeof(*dest));
  return 1;
}

uint8_t* HMAC(const EVP_MD* md, const void* key, size_t key_len, const uint8_t* data, size_t len, uint8_t* out,
              unsigned int* out_len) {
  if (out == nullptr) return nullptr;
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  const int ok =
      HMAC_Init_ex(&ctx, key, key_len, md, nullptr) && HMAC_Update(&ctx, data, len) && HMAC_Final(&ctx, out, out_len);
  HMAC_CTX_cleanup(&ctx);
  if (!ok) {
    OPENSSL_cleanse(out, EVP_MD_size(md));
    return nullptr;
  }
  return out;
}
