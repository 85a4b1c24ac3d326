// The ChaCha20-Poly1305 AEAD (RFC 8439), with extra input in seal. The
// stitched kernels run whenever SSE4.1 is present; the portable path is built
// from CRYPTO_chacha_20 and the incremental Poly1305. Both give identical
// ciphertexts and tags.
#include "crypto/aead/aead.h"
#include "crypto/aead/chacha20_poly1305.h"
#include "crypto/chacha/chacha.h"
#include "crypto/cpu/cpu.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/poly1305/poly1305.h"

#include <string.h>

namespace {

// Seals and opens messages with the 32-byte key that init stores in the context beside the tag
// length. Both directions check their lengths first, then get the text and a full 16-byte tag
// either from a stitched kernel or from the stream cipher plus calc_tag, and use the first tag_len
// bytes of that tag. Keystream block 0 is spent on the one-time Poly1305 key, the text starts at
// block 1, and extra input continues where the text stops. Callers reach all this through the
// constant method table at the end.
constexpr uint8_t kPadding[16] = {0};
// 64 × (2^32 − 1): the most bytes one nonce's keystream covers after block 0.
constexpr uint64_t kMaxMessage = (uint64_t{1} << 38) - 64;

const uint8_t* key_of(const EVP_AEAD_CTX* ctx) {
  return ctx->state.opaque;
}

int aead_chacha20_poly1305_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  // Zero asks for the full 16 bytes. The upper bound keeps later copies inside the 16-byte tag
  // buffers, and ctx is not written until both lengths have passed.
  if (tag_len == 0) tag_len = 16;
  if (tag_len > 16) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (key_len != 32) return 0;
  memcpy(ctx->state.opaque, key, 32);
  ctx->tag_len = static_cast<uint8_t>(tag_len);
  return 1;
}

void aead_chacha20_poly1305_cleanup(EVP_AEAD_CTX*) {}

// The two ciphertext pieces are absorbed as one string, so where the split falls does not change
// the tag. All 16 bytes are written; truncating is left to the callers.
void calc_tag(uint8_t tag[16], const uint8_t* key, const uint8_t nonce[12], const uint8_t* ad, size_t ad_len,
              const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* ciphertext_extra,
              size_t ciphertext_extra_len) {
  alignas(16) uint8_t poly_key[32] = {0};
  // XORing keystream into zeros leaves the bare keystream, so the first half of block 0 becomes
  // the one-time key. Text must therefore start at counter 1.
  CRYPTO_chacha_20(poly_key, poly_key, sizeof(poly_key), key, nonce, 0);
  poly1305_state state;
  CRYPTO_poly1305_init(&state, poly_key);
  CRYPTO_poly1305_update(&state, ad, ad_len);
  // 20 bytes of ad take 12 zeros. A multiple of 16 must skip this, since 16 - 0 would append a
  // whole extra block.
  if (ad_len % 16 != 0) CRYPTO_poly1305_update(&state, kPadding, 16 - ad_len % 16);
  CRYPTO_poly1305_update(&state, ciphertext, ciphertext_len);
  CRYPTO_poly1305_update(&state, ciphertext_extra, ciphertext_extra_len);
  const size_t total = ciphertext_len + ciphertext_extra_len;
  // Padding follows the combined length: 10 bytes plus 10 extra make 20 and take 12 zeros, with
  // none between the pieces.
  if (total % 16 != 0) CRYPTO_poly1305_update(&state, kPadding, 16 - total % 16);
  uint8_t lengths[16];
  // Widened to 64 bits and copied in host order, which on x86 is the little-endian order the
  // format needs.
  const uint64_t a = ad_len, c = total;
  memcpy(lengths, &a, 8);
  memcpy(lengths + 8, &c, 8);
  CRYPTO_poly1305_update(&state, lengths, sizeof(lengths));
  CRYPTO_poly1305_finish(&state, tag);
  OPENSSL_cleanse(poly_key, sizeof(poly_key));
  OPENSSL_cleanse(&state, sizeof(state));
}

int chacha20_poly1305_seal_scatter(const uint8_t* key, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                                   size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                   size_t in_len, const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                                   size_t ad_len, size_t tag_len) {
  // True only when the size_t sum wraps round, which would let the size check below pass with a
  // tiny value.
  if (extra_in_len + tag_len < tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < extra_in_len + tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The extra input continues the same keystream, so it counts towards the
  // limit too: past it the block counter would wrap onto block 0.
  if (in_len >= kMaxMessage || extra_in_len >= kMaxMessage - in_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (extra_in_len > 0) {
    // Byte by byte with the keystream that follows the message directly.
    uint8_t block[64];
    // With in_len 100 the message uses block 1 and 36 bytes of block 2, so the extra input starts
    // in block 1 + 100 / 64 = 2 at offset 36. Later blocks are used from offset 0.
    uint32_t block_counter = static_cast<uint32_t>(1 + in_len / 64);
    size_t offset = in_len % 64;
    for (size_t done = 0; done < extra_in_len; block_counter++, offset = 0) {
      memset(block, 0, sizeof(block));
      CRYPTO_chacha_20(block, block, sizeof(block), key, nonce, block_counter);
      for (size_t i = offset; i < sizeof(block) && done < extra_in_len; i++, done++) {
        out_tag[done] = extra_in[done] ^ block[i];
      }
    }
    OPENSSL_cleanse(block, sizeof(block));
  }
  uint8_t tag[16];
  if (YWK_CAP_SSE41()) {
    chacha20_poly1305_seal_block data;
    memcpy(data.in.key, key, 32);
    data.in.counter = 0;
    memcpy(data.in.nonce, nonce, 12);
    // This field takes ciphertext, so the loop above has to finish before the kernel is called.
    data.in.extra_ciphertext = out_tag;
    data.in.extra_ciphertext_len = extra_in_len;
    chacha20_poly1305_seal(out, in, in_len, ad, ad_len, &data);
    memcpy(tag, data.out.tag, 16);
    OPENSSL_cleanse(&data, sizeof(data));
  } else {
    CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
    calc_tag(tag, key, nonce, ad, ad_len, out, in_len, out_tag, extra_in_len);
  }
  memcpy(out_tag + extra_in_len, tag, tag_len);
  *out_tag_len = extra_in_len + tag_len;
  OPENSSL_cleanse(tag, sizeof(tag));
  return 1;
}

int aead_chacha20_poly1305_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                                        size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len,
                                        const uint8_t* in, size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                        const uint8_t* ad, size_t ad_len) {
  return chacha20_poly1305_seal_scatter(key_of(ctx), out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len, in,
                                        in_len, extra_in, extra_in_len, ad, ad_len, ctx->tag_len);
}

int aead_chacha20_poly1305_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce, size_t nonce_len,
                                       const uint8_t* in, size_t in_len, const uint8_t* in_tag, size_t in_tag_len,
                                       const uint8_t* ad, size_t ad_len) {
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The length must match exactly; a shorter tag is never compared as a prefix.
  if (in_tag_len != ctx->tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  if (in_len >= kMaxMessage) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  const uint8_t* key = key_of(ctx);
  uint8_t tag[16];
  if (YWK_CAP_SSE41()) {
    chacha20_poly1305_open_block data;
    memcpy(data.in.key, key, 32);
    data.in.counter = 0;
    memcpy(data.in.nonce, nonce, 12);
    chacha20_poly1305_open(out, in, in_len, ad, ad_len, &data);
    memcpy(tag, data.out.tag, 16);
    OPENSSL_cleanse(&data, sizeof(data));
  } else {
    // The tag first, so that out may equal in.
    calc_tag(tag, key, nonce, ad, ad_len, in, in_len, nullptr, 0);
    CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
  }
  // The comparison takes the same time wherever the bytes differ, so timing does not tell how much
  // of a tag matched. Both paths have filled out by now, so its content counts only when 1 is
  // returned.
  const int ok = CRYPTO_memcmp(tag, in_tag, ctx->tag_len) == 0;
  OPENSSL_cleanse(tag, sizeof(tag));
  if (!ok) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  return 1;
}

// The initializers are positional and must follow the field order of EVP_AEAD. The open slot is
// null because decryption goes through the gather function, which takes the tag as a separate
// buffer.
constexpr EVP_AEAD kChaCha20Poly1305 = {
    32,                                   // key_len
    12,                                   // nonce_len
    16,                                   // overhead
    16,                                   // max_tag_len
    5,                                    // aead_id
    1,                                    // supports_extra_in
    aead_chacha20_poly1305_init,          //
    nullptr,                              // init_with_direction
    aead_chacha20_poly1305_cleanup,       //
    nullptr,                              // open
    aead_chacha20_poly1305_seal_scatter,  //
    aead_chacha20_poly1305_open_gather,   //
    {nullptr, nullptr},                   // reserved
    nullptr,                              // serialize_state
    nullptr,                              // deserialize_state
};

}  // namespace

const EVP_AEAD* EVP_aead_chacha20_poly1305(void) {
  return &kChaCha20Poly1305;
}
