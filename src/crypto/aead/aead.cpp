// The AEAD front end: argument and overlap checks, dispatch through the
// method record, and wiping of every output buffer on failure so that no
// unauthenticated or partial output survives.
#include "crypto/aead/aead.h"

#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

// Each seal or open here is one chain of checks ending in a call through ctx->aead: success
// returns at once, and a refusal or failure falls through to a shared wipe and a return of 0. A
// context must be initialised first, because sealing and opening read ctx->aead without a null
// test. Failed initialisation and cleanup both set that pointer to null, which turns a later
// cleanup into a no-op. The one-buffer forms place the tag straight after the ciphertext and build
// on the record's scatter and gather methods.
static_assert(__builtin_offsetof(EVP_AEAD, init) == 16 && __builtin_offsetof(EVP_AEAD, serialize_state) == 80,
              "EVP_AEAD layout");
// The state area starts after the 8-byte record pointer and is 568 bytes long, so tag_len lands at
// 8 + 568 = 576.
static_assert(__builtin_offsetof(EVP_AEAD_CTX, state) == 8 && __builtin_offsetof(EVP_AEAD_CTX, tag_len) == 576,
              "EVP_AEAD_CTX layout");

namespace {

// A range of length 0 overlaps nothing.
bool overlaps(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  // Without this test an empty range lying inside the other one would count as an overlap.
  if (a_len == 0 || b_len == 0) return false;
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  // Ranges that only touch do not overlap: with a = 100, a_len = 16 and b = 116, the second test
  // is 116 < 116, which is false.
  return x < y + b_len && y < x + a_len;
}

void wipe(uint8_t* out, size_t len) {
  // An empty buffer may come with a null pointer, which memset must not be given even for zero
  // bytes.
  if (len != 0) memset(out, 0, len);
}

}  // namespace

// Leaves ctx->aead null, so a zeroed context can go to cleanup without ever having been
// initialised.
void EVP_AEAD_CTX_zero(EVP_AEAD_CTX* ctx) {
  memset(ctx, 0, sizeof(*ctx));
}

int EVP_AEAD_CTX_init(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key, size_t key_len, size_t tag_len,
                      void*) {
  // A record without init has to be told the direction, which this entry point has no argument
  // for.
  if (aead->init == nullptr) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_NO_DIRECTION_SET);
    ctx->aead = nullptr;
    return 0;
  }
  // The direction passed here has no effect: init is non-null at this point and is the method that
  // gets called.
  return EVP_AEAD_CTX_init_with_direction(ctx, aead, key, key_len, tag_len, evp_aead_open);
}

int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key, size_t key_len,
                                     size_t tag_len, enum evp_aead_direction_t direction) {
  // The record's key length, in bytes, must match exactly; on a mismatch the state area is left
  // untouched.
  if (key_len != aead->key_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_KEY_SIZE);
    ctx->aead = nullptr;
    return 0;
  }
  ctx->aead = aead;
  // init takes precedence, and init_with_direction is called only when the record has no init.
  const int ok = aead->init != nullptr ? aead->init(ctx, key, key_len, tag_len)
                                       : aead->init_with_direction(ctx, key, key_len, tag_len, direction);
  if (!ok) {
    // A failed init may already have written key material. It is wiped directly, since the null
    // pointer set next makes cleanup return early.
    OPENSSL_cleanse(&ctx->state, sizeof(ctx->state));
    ctx->aead = nullptr;
    return 0;
  }
  return 1;
}

void EVP_AEAD_CTX_cleanup(EVP_AEAD_CTX* ctx) {
  if (ctx->aead == nullptr) return;
  // Called without a null test, so a record must supply cleanup even if it has nothing to release.
  ctx->aead->cleanup(ctx);
  // The key state is wiped here rather than left for whoever releases the
  // memory: contexts also live on stacks and inside other objects.
  OPENSSL_cleanse(&ctx->state, sizeof(ctx->state));
  ctx->aead = nullptr;
}

void EVP_AEAD_CTX_free(EVP_AEAD_CTX* ctx) {
  if (ctx == nullptr) return;
  EVP_AEAD_CTX_cleanup(ctx);
  OPENSSL_free(ctx);
}

int EVP_AEAD_CTX_seal(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len, const uint8_t* nonce,
                      size_t nonce_len, const uint8_t* in, size_t in_len, const uint8_t* ad, size_t ad_len) {
  size_t tag_len = 0;
  // Catches a sum that wraps around size_t before any length is used for pointer arithmetic.
  if (in_len + ctx->aead->overhead < in_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
  } else if (in_len > max_out_len) {
    // Refusing in_len > max_out_len here keeps max_out_len - in_len below from wrapping. Whether
    // the tag fits in the remainder is left to the method.
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
  } else if (overlaps(in, in_len, out, max_out_len) && in != out) {
    // The whole output capacity is compared, tag space included. Exact in-place use (in == out) is
    // the one overlap allowed.
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
  } else if (ctx->aead->seal_scatter(ctx, out, out + in_len, &tag_len, max_out_len - in_len, nonce, nonce_len, in,
                                     in_len, nullptr, 0, ad, ad_len)) {
    *out_len = in_len + tag_len;
    return 1;
  }
  // The full capacity is cleared, not just in_len bytes, so a failed in-place seal also destroys
  // the plaintext.
  wipe(out, max_out_len);
  *out_len = 0;
  return 0;
}

int EVP_AEAD_CTX_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                              size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                              size_t in_len, const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len) {
  // The tag buffer may touch neither the input nor the ciphertext, even when sealing in place.
  if ((overlaps(in, in_len, out, in_len) && in != out) || overlaps(out, in_len, out_tag, max_out_tag_len) ||
      overlaps(in, in_len, out_tag, max_out_tag_len)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
  } else if (extra_in_len != 0 && !ctx->aead->supports_extra_in) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_OPERATION);
  } else if (ctx->aead->seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len, in, in_len,
                                     extra_in, extra_in_len, ad, ad_len)) {
    return 1;
  }
  wipe(out, in_len);
  wipe(out_tag, max_out_tag_len);
  *out_tag_len = 0;
  return 0;
}

int EVP_AEAD_CTX_open(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len, const uint8_t* nonce,
                      size_t nonce_len, const uint8_t* in, size_t in_len, const uint8_t* ad, size_t ad_len) {
  if (overlaps(in, in_len, out, max_out_len) && in != out) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
  } else if (ctx->aead->open != nullptr) {
    // A record with its own open reports the length itself; on failure control still reaches the
    // wipe below.
    if (ctx->aead->open(ctx, out, out_len, max_out_len, nonce, nonce_len, in, in_len, ad, ad_len)) return 1;
  } else {
    const size_t tag_len = ctx->tag_len;
    YWK_ASSERT_TEXT(tag_len != 0, "ctx->tag_len");
    if (in_len < tag_len) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    } else if (max_out_len < in_len - tag_len) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    } else {
      // The tag is the tail of the input: with in_len 48 and a 16-byte tag, 32 bytes are
      // ciphertext and the tag starts at in + 32.
      const size_t plaintext_len = in_len - tag_len;
      if (EVP_AEAD_CTX_open_gather(ctx, out, nonce, nonce_len, in, plaintext_len, in + plaintext_len, tag_len, ad,
                                   ad_len)) {
        *out_len = plaintext_len;
        return 1;
      }
    }
  }
  // open_gather clears only the plaintext length when it fails; this covers the caller's whole
  // buffer.
  wipe(out, max_out_len);
  *out_len = 0;
  return 0;
}

int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce, size_t nonce_len,
                             const uint8_t* in, size_t in_len, const uint8_t* in_tag, size_t in_tag_len,
                             const uint8_t* ad, size_t ad_len) {
  if (overlaps(in, in_len, out, in_len) && in != out) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
  } else if (ctx->aead->open_gather == nullptr) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_NOT_IMPLEMENTED);
  } else if (ctx->aead->open_gather(ctx, out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad, ad_len)) {
    return 1;
  }
  // The method may have written plaintext before it rejected the tag, so out is cleared before the
  // failure is reported.
  wipe(out, in_len);
  return 0;
}
