// ChaCha20: the entry point splits the work where the 32-bit block counter
// would wrap and picks a kernel for each piece from the capability words and
// the piece's length. All kernels give identical output.
#include "crypto/chacha/chacha.h"

#include "crypto/chacha/internal.h"
#include "crypto/cpu/cpu.h"
#include "crypto/err/cipher_reasons.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

namespace {

// The keystream of the last, partial block goes through a stack buffer and is
// XORed in byte by byte.
void xor_partial(uint8_t* out, const uint8_t* in, size_t len, const uint8_t keystream[64]) {
  // Each byte is read before its place is written, so out may equal in.
  for (size_t i = 0; i < len; i++) out[i] = in[i] ^ keystream[i];
}

void xor_block(uint8_t* out, const uint8_t* in, size_t len, const uint32_t block[16]) {
  uint8_t bytes[64];
  memcpy(bytes, block, 64);
  xor_partial(out, in, len, bytes);
  // Keystream left on the stack would reveal the plaintext to anyone holding the ciphertext.
  OPENSSL_cleanse(bytes, sizeof(bytes));
}

}  // namespace

void ChaCha20_ctr32_nohw(uint8_t* out, const uint8_t* in, size_t in_len, const uint32_t key[8],
                         const uint32_t counter[4]) {
  uint32_t ctr[4] = {counter[0], counter[1], counter[2], counter[3]};
  uint32_t block[16];
  while (in_len > 0) {
    chacha_block(block, key, ctr);
    const size_t n = in_len < 64 ? in_len : 64;
    if (n == 64) {
      for (int i = 0; i < 16; i++) {
        uint32_t v;
        // memcpy avoids any alignment demand on in and out, and the word is loaded before it is
        // stored, so working in place is possible.
        memcpy(&v, in + 4 * i, 4);
        v ^= block[i];
        memcpy(out + 4 * i, &v, 4);
      }
    } else {
      xor_block(out, in, n, block);
    }
    // Moves to the next block. A wrap to 0 can only follow the last permitted block, because
    // CRYPTO_chacha_20 limits the length.
    ctr[0]++;
    in += n;
    out += n;
    in_len -= n;
  }
  OPENSSL_cleanse(block, sizeof(block));
}

CHACHA_SSSE3 void ChaCha20_ctr32_ssse3(uint8_t* out, const uint8_t* in, size_t in_len, const uint32_t key[8],
                                       const uint32_t counter[4]) {
  __m128i start[4];
  load_start(start, key, counter);
  uint8_t keystream[64];
  while (in_len > 0) {
    one_block_ssse3(keystream, start);
    const size_t n = in_len < 64 ? in_len : 64;
    xor_partial(out, in, n, keystream);
    // Adds 1 to the lowest lane, the block counter; the three nonce lanes stay as they are.
    start[3] = _mm_add_epi32(start[3], _mm_setr_epi32(1, 0, 0, 0));
    in += n;
    out += n;
    in_len -= n;
  }
  OPENSSL_cleanse(keystream, sizeof(keystream));
}

// Makes 256 bytes of keystream per round, even for a shorter tail, and drops what is not needed.
CHACHA_SSSE3 void ChaCha20_ctr32_ssse3_4x(uint8_t* out, const uint8_t* in, size_t in_len, const uint32_t key[8],
                                          const uint32_t counter[4]) {
  uint32_t ctr[4] = {counter[0], counter[1], counter[2], counter[3]};
  uint8_t keystream[256];
  while (in_len > 0) {
    four_blocks_ssse3(keystream, key, ctr);
    const size_t n = in_len < 256 ? in_len : 256;
    // Rounds down to whole 16-byte vectors. For 300 bytes the second round has n = 44: 32 go
    // through the vector loop and 12 through xor_partial.
    const size_t whole = n & ~size_t{15};
    for (size_t i = 0; i < whole; i += 16) {
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keystream + i));
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(t, k));
    }
    xor_partial(out + whole, in + whole, n - whole, keystream + whole);
    ctr[0] += 4;
    in += n;
    out += n;
    in_len -= n;
  }
  OPENSSL_cleanse(keystream, sizeof(keystream));
}

CHACHA_AVX2 void ChaCha20_ctr32_avx2(uint8_t* out, const uint8_t* in, size_t in_len, const uint32_t key[8],
                                     const uint32_t counter[4]) {
  uint32_t ctr[4] = {counter[0], counter[1], counter[2], counter[3]};
  alignas(32) uint8_t keystream[512];
  while (in_len > 0) {
    Chacha8 start, s;
    chacha8_init(start, key, ctr);
    // start is kept because ChaCha20 adds the initial state back in after the rounds.
    s = start;
    // Ten double rounds make the 20 rounds of ChaCha20, here for eight blocks at once.
    for (int i = 0; i < 10; i++) chacha8_double_round(s.x);
    chacha8_finish(s, start);
    if (in_len >= 512) {
      chacha8_xor(s, in, out);
      in += 512;
      out += 512;
      in_len -= 512;
    } else {
      // The vector XOR works on full 512-byte batches, so a shorter tail must not be passed to it.
      // XOR with zeros leaves the bare keystream in the buffer, and xor_partial then uses just
      // in_len bytes.
      memset(keystream, 0, sizeof(keystream));
      chacha8_xor(s, keystream, keystream);
      xor_partial(out, in, in_len, keystream);
      in_len = 0;
    }
    ctr[0] += 8;
  }
  OPENSSL_cleanse(keystream, sizeof(keystream));
  // Clears the vector registers, which may still hold key and keystream material.
  _mm256_zeroall();
}

int CRYPTO_chacha_20(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t key[32], const uint8_t nonce[12],
                     uint32_t counter) {
  // out may be exactly in or fully apart from it; a partial overlap would overwrite input that is
  // still to be read.
  YWK_ASSERT_TEXT(!(in < out + in_len && out < in + in_len && in != out) || in_len == 0,
                  "!buffers_alias(out, in_len, in, in_len) || in == out");
  // Past block 2^32 - 1 the keystream would start again at block 0 under the
  // same nonce; that is refused instead.
  const uint64_t room = 64 * ((uint64_t{1} << 32) - counter);
  // With counter 0 the room is 2^38 bytes; with counter 0xffffffff it is 64, a single block. The
  // refusal comes before any output is written.
  if (static_cast<uint64_t>(in_len) > room) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (in_len == 0) return 1;
  uint32_t key_words[8], counter_block[4] = {counter, load_le32(nonce), load_le32(nonce + 4), load_le32(nonce + 8)};
  // A plain copy gives the little-endian words ChaCha20 wants, since x86 stores words that way.
  memcpy(key_words, key, 32);
  // Up to two blocks go to the scalar kernel, where the wide kernels would discard most of a
  // batch.
  if (in_len <= 128) {
    ChaCha20_ctr32_nohw(out, in, in_len, key_words, counter_block);
  } else if (YWK_CAP_AVX2()) {
    ChaCha20_ctr32_avx2(out, in, in_len, key_words, counter_block);
  } else if (!YWK_CAP_SSSE3()) {
    ChaCha20_ctr32_nohw(out, in, in_len, key_words, counter_block);
  } else if (in_len > 192) {
    ChaCha20_ctr32_ssse3_4x(out, in, in_len, key_words, counter_block);
  } else if (YWK_CAP_MOVBE() && !YWK_CAP_XSAVE()) {
    // Reached for 129 to 192 bytes, which is three blocks made one at a time; the four-block
    // kernel would compute a fourth and drop it.
    ChaCha20_ctr32_ssse3(out, in, in_len, key_words, counter_block);
  } else {
    ChaCha20_ctr32_ssse3_4x(out, in, in_len, key_words, counter_block);
  }
  // The copied key must not stay on the stack after the call.
  OPENSSL_cleanse(key_words, sizeof(key_words));
  return 1;
}
