// GCM mode (SP 800-38D) over a block function and a CTR32 function, and the
// AES key set-up for counter-mode users. Text is processed in stretches of
// 3,072 bytes, each enciphered in one pass and hashed in one GHASH call;
// partial blocks are XORed into Xi at once and multiplied only when the block
// fills or the message ends.
#include "crypto/modes/gcm.h"

#include "crypto/aes/internal.h"
#include "crypto/mem/mem.h"
#include "crypto/modes/internal.h"

#include <string.h>

namespace {

// One GCM message runs as set-up of IV, then AAD, then text, then tag, with everything between
// calls kept in the context. Yi holds the next counter block to encipher, EKi the keystream of an
// unfinished text block, EK0 the block that masks the tag, and Xi the running GHASH value. The two
// partial lengths say how many bytes of the current block are already in Xi but not yet
// multiplied, so input may arrive in pieces of any size. Encryption and decryption share one body,
// since GHASH absorbs the ciphertext in both directions.
constexpr size_t kStretch = 3 * 1024;
constexpr uint64_t kMaxAad = uint64_t{1} << 61;
// This is 2^32 - 2 blocks. With a 12-byte IV the text uses counters 2 to 2^32 - 1, so the 32-bit
// counter never comes back to the value 1 that made EK0.
constexpr uint64_t kMaxText = (uint64_t{1} << 36) - 32;

// The AVX-512 kernels (IV set-up and bulk text) slot in here; until they are
// built, keys on such processors take the AVX GHASH back end and the stitched
// AES-NI kernels.
constexpr bool kAvx512KernelsBuilt = false;

// partial_aad_len once text has started, even zero-length text: AAD after that
// would start a fresh block and give a tag no other implementation computes.
constexpr unsigned kAadClosed = 0x80000000u;

inline bool avx512_path(const GCM128_CONTEXT* ctx) {
  return kAvx512KernelsBuilt && ctx->gcm_key.use_hw_gcm && crypto_gcm_avx512_enabled();
}

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void store_be64(uint8_t* p, uint64_t v) {
  store_be32(p, static_cast<uint32_t>(v >> 32));
  store_be32(p + 4, static_cast<uint32_t>(v));
}

inline void gmult(GCM128_CONTEXT* ctx) {
  ctx->gcm_key.gmult(ctx->Xi, ctx->gcm_key.htable);
}
inline void ghash(GCM128_CONTEXT* ctx, const uint8_t* in, size_t len) {
  ctx->gcm_key.ghash(ctx->Xi, ctx->gcm_key.htable, in, len);
}

// Length check and bookkeeping shared by the text calls; closes a pending
// AAD block.
bool start_text(GCM128_CONTEXT* ctx, size_t len) {
  // The first test below catches a sum that wrapped past 64 bits. A refused call returns before
  // any field changes.
  const uint64_t total = ctx->len_msg + len;
  if (total < ctx->len_msg || total > kMaxText) return false;
  ctx->len_msg = total;
  // Zero padding needs no work, because the absent bytes simply leave Xi as it is. Once the closed
  // marker is stored its low four bits are 0, so later text calls do not multiply again.
  if ((ctx->partial_aad_len & 15) != 0) gmult(ctx);
  ctx->partial_aad_len = kAadClosed;
  return true;
}

// Continues a pending partial text block; returns the bytes consumed.
size_t finish_partial(GCM128_CONTEXT* ctx, const uint8_t* in, uint8_t* out, size_t len, bool encrypt) {
  unsigned n = ctx->partial_text_len;
  if (n == 0) return 0;
  size_t used = 0;
  while (n < 16 && used < len) {
    // The input byte is read before the output is written, so in and out may be the same buffer.
    const uint8_t c = in[used];
    out[used] = c ^ ctx->EKi[n];
    ctx->Xi[n] ^= encrypt ? out[used] : c;
    n++;
    used++;
  }
  // With 5 bytes pending and 20 arriving, 11 are used here, the block is multiplied and the caller
  // goes on with the other 9.
  if (n == 16) {
    gmult(ctx);
    n = 0;
  }
  ctx->partial_text_len = n;
  return used;
}

// Handles the last 0 to 15 bytes. The whole keystream block stays in EKi for finish_partial to
// continue from, and Yi moves on at once because that counter value is now spent.
void tail(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len, bool encrypt) {
  if (len == 0) {
    ctx->partial_text_len = 0;
    return;
  }
  ctx->gcm_key.block(ctx->Yi, ctx->EKi, key);
  store_be32(ctx->Yi + 12, load_be32(ctx->Yi + 12) + 1);
  for (size_t i = 0; i < len; i++) {
    const uint8_t c = in[i];
    out[i] = c ^ ctx->EKi[i];
    ctx->Xi[i] ^= encrypt ? out[i] : c;
  }
  ctx->partial_text_len = static_cast<unsigned>(len);
}

int crypt_block(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len, bool encrypt) {
  if (!start_text(ctx, len)) return 0;
  const size_t used = finish_partial(ctx, in, out, len, encrypt);
  // A block still open means the input is used up. Going on would reach tail with length 0, which
  // would reset the partial count and lose the open block.
  if (ctx->partial_text_len != 0) return 1;
  in += used;
  out += used;
  len -= used;
  uint32_t c = load_be32(ctx->Yi + 12);
  while (len >= 16) {
    // A length of 5000 gives a chunk of 3072, then one of 1920, and leaves 8 bytes for tail.
    const size_t chunk = len >= kStretch ? kStretch : (len & ~size_t{15});
    // Decryption hashes before deciphering, since working in place overwrites the ciphertext.
    // Encryption has to wait until the ciphertext exists.
    if (!encrypt) ghash(ctx, in, chunk);
    for (size_t j = 0; j < chunk; j += 16) {
      ctx->gcm_key.block(ctx->Yi, ctx->EKi, key);
      store_be32(ctx->Yi + 12, ++c);
      for (int i = 0; i < 16; i++) out[j + i] = in[j + i] ^ ctx->EKi[i];
    }
    if (encrypt) ghash(ctx, out, chunk);
    in += chunk;
    out += chunk;
    len -= chunk;
  }
  tail(ctx, key, in, out, len, encrypt);
  return 1;
}

int crypt_ctr32(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len,
                aes_ctr32_f stream, bool encrypt) {
  if (!start_text(ctx, len)) return 0;
  if (avx512_path(ctx) && len != 0) {
    // Reserved for the AVX-512 bulk kernels.
    return 0;
  }
  const size_t used = finish_partial(ctx, in, out, len, encrypt);
  if (ctx->partial_text_len != 0) return 1;
  in += used;
  out += used;
  len -= used;
  // The stitched kernels need Xi and Yi on a block boundary, hence finish_partial first. They may
  // stop short of len or do nothing for short input; the loop below takes what remains.
  if (ctx->gcm_key.use_hw_gcm && len != 0) {
    const size_t done = encrypt ? aesni_gcm_encrypt(in, out, len, key, ctx->Yi, ctx->gcm_key.htable, ctx->Xi)
                                : aesni_gcm_decrypt(in, out, len, key, ctx->Yi, ctx->gcm_key.htable, ctx->Xi);
    in += done;
    out += done;
    len -= done;
  }
  // Read only now, because the kernels above advance the counter in Yi.
  uint32_t c = load_be32(ctx->Yi + 12);
  while (len >= 16) {
    const size_t chunk = len >= kStretch ? kStretch : (len & ~size_t{15});
    const size_t blocks = chunk / 16;
    if (!encrypt) ghash(ctx, in, chunk);
    stream(in, out, blocks, key, ctx->Yi);
    // The counter is advanced here from the block count. It wraps modulo 2^32 without a carry into
    // the first 12 bytes of Yi.
    c += static_cast<uint32_t>(blocks);
    store_be32(ctx->Yi + 12, c);
    if (encrypt) ghash(ctx, out, chunk);
    in += chunk;
    out += chunk;
    len -= chunk;
  }
  tail(ctx, key, in, out, len, encrypt);
  return 1;
}

}  // namespace

void CRYPTO_gcm128_init_key(GCM128_KEY* gcm_key, const AES_KEY* aes_key, aes_block_f block, int block_is_hwaes) {
  memset(gcm_key, 0, sizeof(*gcm_key));
  gcm_key->block = block;
  uint8_t h[16] = {0};
  // The hash key is the encryption of the zero block, so aes_key must already hold a schedule that
  // suits this block function.
  block(h, h, aes_key);
  int is_avx = 0;
  CRYPTO_ghash_init(&gcm_key->gmult, &gcm_key->ghash, gcm_key->htable, &is_avx, h);
  // Both conditions matter: the bulk kernels read the AVX table layout and the AES-NI key schedule
  // directly.
  gcm_key->use_hw_gcm = is_avx && block_is_hwaes;
  OPENSSL_cleanse(h, sizeof(h));
}

void CRYPTO_gcm128_setiv(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* iv, size_t iv_len) {
  memset(ctx->Yi, 0, sizeof(ctx->Yi));
  memset(ctx->Xi, 0, sizeof(ctx->Xi));
  ctx->len_aad = 0;
  ctx->len_msg = 0;
  ctx->partial_text_len = 0;
  ctx->partial_aad_len = 0;
  uint32_t counter;
  // A 12-byte IV is used as it is, followed by a 32-bit counter of 1; text then starts at 2.
  if (iv_len == 12) {
    memcpy(ctx->Yi, iv, 12);
    ctx->Yi[15] = 1;
    counter = 2;
  } else {
    // Other lengths are hashed with Yi as the accumulator, which leaves Xi zero for the message. A
    // 20-byte IV takes three multiplications: 16 bytes, 4 bytes padded with zeros, and a block
    // ending in the bit length 160.
    size_t len = iv_len;
    for (; len >= 16; len -= 16, iv += 16) {
      for (int i = 0; i < 16; i++) ctx->Yi[i] ^= iv[i];
      ctx->gcm_key.gmult(ctx->Yi, ctx->gcm_key.htable);
    }
    if (len > 0) {
      for (size_t i = 0; i < len; i++) ctx->Yi[i] ^= iv[i];
      ctx->gcm_key.gmult(ctx->Yi, ctx->gcm_key.htable);
    }
    uint8_t length_block[16] = {0};
    store_be64(length_block + 8, static_cast<uint64_t>(iv_len) << 3);
    for (int i = 0; i < 16; i++) ctx->Yi[i] ^= length_block[i];
    ctx->gcm_key.gmult(ctx->Yi, ctx->gcm_key.htable);
    counter = load_be32(ctx->Yi + 12) + 1;
  }
  // EK0 must be computed before the counter is replaced, as it belongs to the initial block.
  ctx->gcm_key.block(ctx->Yi, ctx->EK0, key);
  store_be32(ctx->Yi + 12, counter);
}

int CRYPTO_gcm128_aad(GCM128_CONTEXT* ctx, const uint8_t* aad, size_t len) {
  if (ctx->len_msg != 0 || ctx->partial_aad_len == kAadClosed) return 0;
  const uint64_t total = ctx->len_aad + len;
  if (total < ctx->len_aad || total > kMaxAad) return 0;
  ctx->len_aad = total;
  unsigned n = ctx->partial_aad_len;
  // After 20 bytes of AAD, 4 are pending; 12 more fill that block, which is multiplied here, and
  // nothing remains pending.
  if (n != 0) {
    while (n < 16 && len > 0) {
      ctx->Xi[n++] ^= *aad++;
      len--;
    }
    if (n < 16) {
      ctx->partial_aad_len = n;
      return 1;
    }
    gmult(ctx);
  }
  const size_t whole = len & ~size_t{15};
  // The GHASH back ends require a positive length, so an empty run is skipped.
  if (whole != 0) {
    ghash(ctx, aad, whole);
    aad += whole;
    len -= whole;
  }
  for (size_t i = 0; i < len; i++) ctx->Xi[i] ^= aad[i];
  ctx->partial_aad_len = static_cast<unsigned>(len);
  return 1;
}

int CRYPTO_gcm128_encrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len) {
  return crypt_block(ctx, key, in, out, len, true);
}

// Plaintext is written before the tag is checked, so callers must not rely on it until
// CRYPTO_gcm128_finish returns 1.
int CRYPTO_gcm128_decrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len) {
  return crypt_block(ctx, key, in, out, len, false);
}

int CRYPTO_gcm128_encrypt_ctr32(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len,
                                aes_ctr32_f stream) {
  return crypt_ctr32(ctx, key, in, out, len, stream, true);
}

int CRYPTO_gcm128_decrypt_ctr32(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len,
                                aes_ctr32_f stream) {
  return crypt_ctr32(ctx, key, in, out, len, stream, false);
}

int CRYPTO_gcm128_finish(GCM128_CONTEXT* ctx, const uint8_t* tag, size_t len) {
  // At most one block is open here: any text call has already closed the AAD.
  if (ctx->partial_text_len != 0 || (ctx->partial_aad_len & 15) != 0) gmult(ctx);
  uint8_t length_block[16];
  store_be64(length_block, ctx->len_aad << 3);
  store_be64(length_block + 8, ctx->len_msg << 3);
  for (int i = 0; i < 16; i++) ctx->Xi[i] ^= length_block[i];
  gmult(ctx);
  // Xi now holds the full tag, even when the next line returns 0; CRYPTO_gcm128_tag relies on
  // this. Xi is changed in place, so finish once per message.
  for (int i = 0; i < 16; i++) ctx->Xi[i] ^= ctx->EK0[i];
  if (tag == nullptr || len > 16) return 0;
  return CRYPTO_memcmp(ctx->Xi, tag, len) == 0;
}

void CRYPTO_gcm128_tag(GCM128_CONTEXT* ctx, uint8_t* tag, size_t len) {
  CRYPTO_gcm128_finish(ctx, nullptr, 0);
  memcpy(tag, ctx->Xi, len <= 16 ? len : 16);
}

// The schedule, block function and returned CTR function come from the same implementation and
// must stay together. The schedule is built first because the GCM set-up enciphers with it. Either
// output pointer may be null.
aes_ctr32_f aes_ctr_set_key(AES_KEY* aes_key, GCM128_KEY* gcm_key, aes_block_f* out_block, const uint8_t* key,
                            size_t key_bytes) {
  YWK_ASSERT_TEXT(key_bytes == 128 / 8 || key_bytes == 192 / 8 || key_bytes == 256 / 8,
                  "key_bytes == 128 / 8 || key_bytes == 192 / 8 || key_bytes == 256 / 8");
  const unsigned bits = static_cast<unsigned>(key_bytes * 8);
  if (hwaes_capable()) {
    aes_hw_set_encrypt_key(key, bits, aes_key);
    if (gcm_key != nullptr) CRYPTO_gcm128_init_key(gcm_key, aes_key, aes_hw_encrypt, 1);
    if (out_block != nullptr) *out_block = aes_hw_encrypt;
    return aes_hw_ctr32_encrypt_blocks;
  }
  if (vpaes_capable()) {
    vpaes_set_encrypt_key(key, bits, aes_key);
    if (out_block != nullptr) *out_block = vpaes_encrypt;
    if (gcm_key != nullptr) CRYPTO_gcm128_init_key(gcm_key, aes_key, vpaes_encrypt, 0);
    return vpaes_ctr32_encrypt_blocks;
  }
  aes_nohw_set_encrypt_key(key, bits, aes_key);
  if (gcm_key != nullptr) CRYPTO_gcm128_init_key(gcm_key, aes_key, aes_nohw_encrypt, 0);
  if (out_block != nullptr) *out_block = aes_nohw_encrypt;
  return aes_nohw_ctr32_encrypt_blocks;
}
