// The AES-NI back end. A schedule holds the FIPS 197 round keys (or those of
// the equivalent inverse cipher) and rounds = Nr - 1, the form the GCM kernels
// read directly. Bulk modes keep eight independent blocks in flight so the
// pipelined AES units stay busy.
#include "crypto/aes/internal.h"
#include "crypto/mem/mem.h"

#include <immintrin.h>
#include <string.h>

// Expands AES keys and runs single blocks, ECB, CTR32, CBC and XTS on the processor's AES
// instructions. Key setup fills an AES_KEY, which the block helpers then walk from round key 0
// upwards, so decryption needs a schedule from the decrypt setup, where the keys are already
// reversed and transformed. The bulk modes take wide passes through the interleaved helpers or
// loops first and finish the remaining blocks in smaller steps. Functions marked HW are compiled
// for AES instructions, so callers must have checked that the processor has them.
#define HW __attribute__((target("aes,sse2")))

namespace {

// Indexed by i / nk - 1 during expansion. AES-128 reaches all ten entries (i = 40 gives index 9),
// AES-192 uses eight and AES-256 seven.
constexpr uint8_t kHwRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

inline __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Zeroes the vector registers that held keys or text; the compiler cannot be
// told to, so this is done explicitly where the kernels finish.
inline void clear_vector_registers() {
  __asm__ volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
            "xmm13", "xmm14", "xmm15");
}

// SubWord(RotWord(w)) XOR rcon with the key-generation-assist instruction.
template <int kRconValue>
HW uint32_t assist_rot(uint32_t w) {
  // The instruction needs its constant as an immediate, hence the template parameter. With w in
  // every lane, result lane 1 holds the substituted, rotated word with the constant mixed in, and
  // shuffle 0x55 brings it down to lane 0.
  const __m128i r = _mm_aeskeygenassist_si128(_mm_set1_epi32(static_cast<int>(w)), kRconValue);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(r, 0x55)));
}

HW uint32_t assist_sub(uint32_t w) {
  // Result lane 0 is the substituted word without rotation or round constant, so no shuffle is
  // needed.
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(_mm_set1_epi32(static_cast<int>(w)), 0)));
}

HW uint32_t assist_rot_rcon(uint32_t w, uint8_t rcon) {
  // Turns the run-time constant into one of ten instantiations. The default serves 0x36, the last
  // table entry.
  switch (rcon) {
    case 0x01: return assist_rot<0x01>(w);
    case 0x02: return assist_rot<0x02>(w);
    case 0x04: return assist_rot<0x04>(w);
    case 0x08: return assist_rot<0x08>(w);
    case 0x10: return assist_rot<0x10>(w);
    case 0x20: return assist_rot<0x20>(w);
    case 0x40: return assist_rot<0x40>(w);
    case 0x80: return assist_rot<0x80>(w);
    case 0x1b: return assist_rot<0x1b>(w);
    default: return assist_rot<0x36>(w);
  }
}

// The same words with the last-round instruction: with all four columns equal
// its ShiftRows changes nothing, so it applies SubBytes and the round constant.
__attribute__((target("aes,avx"))) uint32_t enclast_rot_rcon(uint32_t w, uint8_t rcon) {
  // The first key byte sits lowest, so it moves to the top: 0x04030201 becomes 0x01040302. The
  // constant then lands in the low byte, the first byte of the rotated word.
  const uint32_t rotated = (w >> 8) | (w << 24);
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(_mm_aesenclast_si128(_mm_set1_epi32(static_cast<int>(rotated)), _mm_set1_epi32(rcon))));
}

__attribute__((target("aes,avx"))) uint32_t enclast_sub(uint32_t w) {
  // An all-zero round key leaves SubBytes as the only effect.
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(_mm_aesenclast_si128(_mm_set1_epi32(static_cast<int>(w)), _mm_setzero_si128())));
}

// FIPS 197 KeyExpansion one word at a time; words are little-endian loads of
// the key bytes, so RotWord is a right rotation by 8 bits.
template <bool kAvx>
void expand(const uint8_t* key, unsigned nk, uint32_t* w) {
  // Four words for each of the Nr + 1 round keys: 44 for AES-128, 52 for AES-192 and 60 for
  // AES-256, which fills round_keys exactly.
  const unsigned total = 4 * (nk + 7);
  memcpy(w, key, 4 * nk);
  for (unsigned i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = kAvx ? enclast_rot_rcon(t, kHwRcon[i / nk - 1]) : assist_rot_rcon(t, kHwRcon[i / nk - 1]);
    } else if (nk == 8 && i % nk == 4) {
      // AES-256 also substitutes halfway through each group of eight words, at i = 12, 20 and so
      // on, without rotation or constant.
      t = kAvx ? enclast_sub(t) : assist_sub(t);
    }
    w[i] = w[i - nk] ^ t;
  }
}

HW inline __m128i encrypt_block(__m128i b, const __m128i* rk, unsigned rounds) {
  // Here rounds is Nr - 1, the number of full middle rounds. For AES-128 it is 9: key 0 is XORed
  // in, keys 1 to 9 drive the full rounds and key 10 the last one, which has no MixColumns.
  b = _mm_xor_si128(b, load(rk));
  for (unsigned i = 1; i <= rounds; i++) b = _mm_aesenc_si128(b, load(rk + i));
  return _mm_aesenclast_si128(b, load(rk + rounds + 1));
}

HW inline __m128i decrypt_block(__m128i b, const __m128i* rk, unsigned rounds) {
  // Reads the keys upwards just like encryption, which is right only for a schedule from
  // aes_hw_set_decrypt_key.
  b = _mm_xor_si128(b, load(rk));
  for (unsigned i = 1; i <= rounds; i++) b = _mm_aesdec_si128(b, load(rk + i));
  return _mm_aesdeclast_si128(b, load(rk + rounds + 1));
}

// N blocks through all rounds of one schedule, their rounds interleaved.
template <int N>
HW inline void encrypt_n(__m128i* b, const __m128i* rk, unsigned rounds) {
  const __m128i k0 = load(rk);
  for (int j = 0; j < N; j++) b[j] = _mm_xor_si128(b[j], k0);
  for (unsigned i = 1; i <= rounds; i++) {
    const __m128i k = load(rk + i);
    // Each instruction depends only on its own block, so the N results of one round can overlap in
    // the pipeline instead of waiting for each other.
    for (int j = 0; j < N; j++) b[j] = _mm_aesenc_si128(b[j], k);
  }
  const __m128i last = load(rk + rounds + 1);
  for (int j = 0; j < N; j++) b[j] = _mm_aesenclast_si128(b[j], last);
}

template <int N>
HW inline void decrypt_n(__m128i* b, const __m128i* rk, unsigned rounds) {
  const __m128i k0 = load(rk);
  for (int j = 0; j < N; j++) b[j] = _mm_xor_si128(b[j], k0);
  for (unsigned i = 1; i <= rounds; i++) {
    const __m128i k = load(rk + i);
    for (int j = 0; j < N; j++) b[j] = _mm_aesdec_si128(b[j], k);
  }
  const __m128i last = load(rk + rounds + 1);
  for (int j = 0; j < N; j++) b[j] = _mm_aesdeclast_si128(b[j], last);
}

inline const __m128i* schedule(const AES_KEY* key) {
  // The words are only guaranteed 4-byte alignment, so the round keys must be read through the
  // unaligned load and not by dereferencing this pointer.
  return reinterpret_cast<const __m128i*>(key->round_keys);
}

// The tweak times x in GF(2^128), little-endian convention (0x87 feedback).
HW inline __m128i xts_next(__m128i t) {
  // Doubling the two 64-bit halves separately loses bits 63 and 127. The shuffle and arithmetic
  // shift turn each of them into a full mask, and the AND keeps 1 for the upper half or 0x87 for
  // the lowest byte. A tweak with only bit 63 set thus becomes bit 64, and one with only bit 127
  // set becomes 0x87.
  __m128i carry = _mm_srai_epi32(_mm_shuffle_epi32(t, 0x13), 31);
  carry = _mm_and_si128(carry, _mm_set_epi32(0, 1, 0, 0x87));
  return _mm_xor_si128(_mm_add_epi64(t, t), carry);
}

}  // namespace

int aes_hw_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  if (key == nullptr || aeskey == nullptr) return -1;
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  const unsigned nk = bits / 32;
  // Capability bit 11 is always clear after detection, so in practice the
  // choice follows the AVX bit.
  if (YWK_CAP_AVX() && !YWK_CAP(1, 11)) {
    expand<true>(key, nk, aeskey->round_keys);
  } else {
    expand<false>(key, nk, aeskey->round_keys);
  }
  // Gives 9, 11 or 13, one less than the cipher's round count; the block helpers add 1 to find the
  // last key.
  aeskey->rounds = nk + 5;
  clear_vector_registers();
  return 0;
}

HW int aes_hw_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  const int ret = aes_hw_set_encrypt_key(key, bits, aeskey);
  if (ret != 0) return ret;
  __m128i* rk = reinterpret_cast<__m128i*>(aeskey->round_keys);
  // Back to the true round count, which is also the index of the last round key.
  const unsigned nr = aeskey->rounds + 1;
  const __m128i first = load(rk), last = load(rk + nr);
  // The outer two keys only change places. The inner ones also go through InvMixColumns, because
  // the aesdec instruction applies that step before it adds the key.
  store(rk, last);
  store(rk + nr, first);
  unsigned i = 1;
  // Swaps pairs from both ends, loading both keys before storing either. For nr = 10 it handles
  // 1/9 to 4/6 and stops at i = 5.
  for (; i < nr - i; i++) {
    const __m128i a = load(rk + i), b = load(rk + nr - i);
    store(rk + i, _mm_aesimc_si128(b));
    store(rk + nr - i, _mm_aesimc_si128(a));
  }
  // The round count is even, so one middle key is left. It stays in place but still needs the
  // transform.
  store(rk + i, _mm_aesimc_si128(load(rk + i)));
  clear_vector_registers();
  return 0;
}

HW void aes_hw_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) {
  store(out, encrypt_block(load(in), schedule(key), key->rounds));
}

HW void aes_hw_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) {
  store(out, decrypt_block(load(in), schedule(key), key->rounds));
}

HW void aes_hw_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, int enc) {
  const __m128i* rk = schedule(key);
  const unsigned rounds = key->rounds;
  // Bytes after the last whole block are neither read nor written.
  size_t blocks = len / 16;
  while (blocks >= 8) {
    __m128i b[8];
    // All eight blocks are loaded before any is stored, so out may equal in.
    for (int j = 0; j < 8; j++) b[j] = load(in + 16 * j);
    if (enc) {
      encrypt_n<8>(b, rk, rounds);
    } else {
      decrypt_n<8>(b, rk, rounds);
    }
    for (int j = 0; j < 8; j++) store(out + 16 * j, b[j]);
    in += 128;
    out += 128;
    blocks -= 8;
  }
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    store(out, enc ? encrypt_block(load(in), rk, rounds) : decrypt_block(load(in), rk, rounds));
  }
  clear_vector_registers();
}

HW void aes_hw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key,
                                    const uint8_t ivec[16]) {
  if (blocks == 0) return;
  const __m128i* rk = schedule(key);
  const unsigned rounds = key->rounds;
  if (blocks == 1) {
    store(out, _mm_xor_si128(load(in), encrypt_block(load(ivec), rk, rounds)));
    clear_vector_registers();
    return;
  }
  // Counter blocks are formed already XORed with round key 0: the first 12
  // bytes once, the counter word per block.
  const __m128i k0 = load(rk);
  // The mask clears the top lane, leaving room for the counter word that is inserted per block.
  const __m128i head = _mm_and_si128(_mm_xor_si128(load(ivec), k0), _mm_set_epi32(0, -1, -1, -1));
  const uint32_t k0_word = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(k0, 12)));
  // The last four bytes are big-endian, so they are swapped into a native integer for counting.
  uint32_t c = __builtin_bswap32(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(load(ivec), 12))));
  auto counter_block = [&](uint32_t v) {
    // Swaps the counter back to big-endian, adds the matching word of key 0 and shifts it into
    // bytes 12 to 15. As v is 32 bits wide, 0xffffffff is followed by 0 and nothing carries into
    // byte 11.
    return _mm_xor_si128(head, _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(v) ^ k0_word)), 12));
  };
  while (blocks >= 8) {
    __m128i b[8];
    for (uint32_t j = 0; j < 8; j++) b[j] = counter_block(c + j);
    // Starts at round 1 because key 0 is already part of the counter blocks.
    for (unsigned i = 1; i <= rounds; i++) {
      const __m128i k = load(rk + i);
      for (int j = 0; j < 8; j++) b[j] = _mm_aesenc_si128(b[j], k);
    }
    const __m128i last = load(rk + rounds + 1);
    for (int j = 0; j < 8; j++) {
      store(out + 16 * j, _mm_xor_si128(load(in + 16 * j), _mm_aesenclast_si128(b[j], last)));
    }
    c += 8;
    in += 128;
    out += 128;
    blocks -= 8;
  }
  if (blocks > 0) {
    __m128i b[8];
    // All eight counters are formed, but the loops below encrypt and use only the first blocks of
    // them, so nothing is written past the caller's length.
    for (uint32_t j = 0; j < 8; j++) b[j] = counter_block(c + j);
    for (unsigned i = 1; i <= rounds; i++) {
      const __m128i k = load(rk + i);
      for (size_t j = 0; j < blocks; j++) b[j] = _mm_aesenc_si128(b[j], k);
    }
    const __m128i last = load(rk + rounds + 1);
    for (size_t j = 0; j < blocks; j++) {
      store(out + 16 * j, _mm_xor_si128(load(in + 16 * j), _mm_aesenclast_si128(b[j], last)));
    }
  }
  clear_vector_registers();
}

HW void aes_hw_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t ivec[16], int enc) {
  if (len == 0) return;
  const __m128i* rk = schedule(key);
  const unsigned rounds = key->rounds;
  if (enc) {
    __m128i chain = load(ivec);
    for (; len >= 16; len -= 16, in += 16, out += 16) {
      // Each block needs the ciphertext before it, so encryption cannot be interleaved the way
      // decryption is.
      chain = encrypt_block(_mm_xor_si128(load(in), chain), rk, rounds);
      store(out, chain);
    }
    if (len > 0) {
      // A trailing partial block is encrypted zero-filled, but only the bytes
      // the caller's length covers are written; the whole block stays in ivec.
      uint8_t tail[16] = {0};
      memcpy(tail, in, len);
      chain = encrypt_block(_mm_xor_si128(load(tail), chain), rk, rounds);
      store(tail, chain);
      memcpy(out, tail, len);
      OPENSSL_cleanse(tail, sizeof(tail));
    }
    store(ivec, chain);
    clear_vector_registers();
    return;
  }
  // Each pass reads its ciphertext and the chaining block before writing, so
  // in and out may be the same buffer.
  __m128i chain = load(ivec);
  size_t blocks = len / 16;
  while (blocks >= 8) {
    __m128i c[8], p[8];
    // The ciphertext is kept in c because the stores may overwrite it when in and out are the
    // same, and each block is still needed to unchain the next.
    for (int j = 0; j < 8; j++) c[j] = p[j] = load(in + 16 * j);
    decrypt_n<8>(p, rk, rounds);
    store(out, _mm_xor_si128(p[0], chain));
    for (int j = 1; j < 8; j++) store(out + 16 * j, _mm_xor_si128(p[j], c[j - 1]));
    chain = c[7];
    in += 128;
    out += 128;
    blocks -= 8;
  }
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    const __m128i c = load(in);
    store(out, _mm_xor_si128(decrypt_block(c, rk, rounds), chain));
    chain = c;
  }
  // Leaves the last ciphertext block in ivec, so a following call can continue the chain.
  store(ivec, chain);
  clear_vector_registers();
}

HW void aes_hw_xts_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key1, const AES_KEY* key2,
                           const uint8_t iv[16]) {
  const __m128i* rk = schedule(key1);
  const unsigned rounds = key1->rounds;
  // The tweak is encrypted, here and in decryption alike, so key2 must hold an encryption schedule
  // in both directions.
  __m128i tweak = encrypt_block(load(iv), schedule(key2), key2->rounds);
  size_t blocks = len / 16;
  const size_t tail = len % 16;
  while (blocks >= 6) {
    __m128i t[6], b[6];
    for (int j = 0; j < 6; j++) {
      // Each tweak is kept, since the same value is XORed in before and after the cipher.
      t[j] = tweak;
      tweak = xts_next(tweak);
      b[j] = _mm_xor_si128(load(in + 16 * j), t[j]);
    }
    encrypt_n<6>(b, rk, rounds);
    for (int j = 0; j < 6; j++) store(out + 16 * j, _mm_xor_si128(b[j], t[j]));
    in += 96;
    out += 96;
    blocks -= 6;
  }
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    store(out, _mm_xor_si128(encrypt_block(_mm_xor_si128(load(in), tweak), rk, rounds), tweak));
    tweak = xts_next(tweak);
  }
  if (tail > 0) {
    // Ciphertext stealing: the tail takes the head of the last whole
    // ciphertext block, whose place gets the rebuilt block.
    uint8_t block[16];
    store(block, load(out - 16));
    memcpy(out, block, tail);
    memcpy(block, in, tail);
    store(out - 16, _mm_xor_si128(encrypt_block(_mm_xor_si128(load(block), tweak), rk, rounds), tweak));
    OPENSSL_cleanse(block, sizeof(block));
  }
  OPENSSL_cleanse(&tweak, sizeof(tweak));
  clear_vector_registers();
}

HW void aes_hw_xts_decrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key1, const AES_KEY* key2,
                           const uint8_t iv[16]) {
  const __m128i* rk = schedule(key1);
  const unsigned rounds = key1->rounds;
  __m128i tweak = encrypt_block(load(iv), schedule(key2), key2->rounds);
  size_t blocks = len / 16;
  const size_t tail = len % 16;
  if (tail > 0) blocks--;  // the last whole block waits for the stealing step
  while (blocks >= 6) {
    __m128i t[6], b[6];
    for (int j = 0; j < 6; j++) {
      t[j] = tweak;
      tweak = xts_next(tweak);
      b[j] = _mm_xor_si128(load(in + 16 * j), t[j]);
    }
    decrypt_n<6>(b, rk, rounds);
    for (int j = 0; j < 6; j++) store(out + 16 * j, _mm_xor_si128(b[j], t[j]));
    in += 96;
    out += 96;
    blocks -= 6;
  }
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    store(out, _mm_xor_si128(decrypt_block(_mm_xor_si128(load(in), tweak), rk, rounds), tweak));
    tweak = xts_next(tweak);
  }
  if (tail > 0) {
    // Stealing swaps the order of the last two tweaks: the final whole ciphertext block goes with
    // the later one and the rebuilt block with the current one. With len 40, the loops handle
    // bytes 0 to 15, in now points at byte 16, and 8 tail bytes start at byte 32.
    const __m128i next = xts_next(tweak);
    uint8_t block[16];
    store(block, _mm_xor_si128(decrypt_block(_mm_xor_si128(load(in), next), rk, rounds), next));
    uint8_t stolen[16];
    memcpy(stolen, in + 16, tail);
    // The decrypted block holds the tail's plaintext first and then the ciphertext bytes that were
    // stolen. Joining the input tail to those 16 - tail bytes restores the full block. The input
    // tail is copied before out + 16 is written, which matters when the buffers are the same.
    memcpy(stolen + tail, block + tail, 16 - tail);
    memcpy(out + 16, block, tail);
    store(out, _mm_xor_si128(decrypt_block(_mm_xor_si128(load(stolen), tweak), rk, rounds), tweak));
    OPENSSL_cleanse(block, sizeof(block));
    OPENSSL_cleanse(stolen, sizeof(stolen));
  }
  OPENSSL_cleanse(&tweak, sizeof(tweak));
  clear_vector_registers();
}
