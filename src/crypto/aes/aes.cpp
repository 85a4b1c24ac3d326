// AES encryption with AES-NI, and a constant-time portable fallback that
// computes the S-box arithmetically (inversion in GF(2^8)) instead of reading a
// table indexed by secret bytes. The fallback offers no CTR32 function.
#include "crypto/aes/aes.h"

#include "crypto/cpu/cpu.h"

#include <immintrin.h>
#include <string.h>

namespace {

uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (int i = 0; i < 8; i++) {
    product ^= static_cast<uint8_t>(-(b & 1) & a);
    const uint8_t carry = static_cast<uint8_t>(-(a >> 7));
    a = static_cast<uint8_t>((a << 1) ^ (carry & 0x1b));
    b >>= 1;
  }
  return product;
}

// x^254 is the inverse of x in GF(2^8) (and maps 0 to 0), then the affine map.
uint8_t sbox(uint8_t x) {
  const uint8_t x2 = gf_mul(x, x);
  const uint8_t x3 = gf_mul(x2, x);
  const uint8_t x6 = gf_mul(x3, x3);
  const uint8_t x12 = gf_mul(x6, x6);
  const uint8_t x15 = gf_mul(x12, x3);
  const uint8_t x30 = gf_mul(x15, x15);
  const uint8_t x60 = gf_mul(x30, x30);
  const uint8_t x120 = gf_mul(x60, x60);
  const uint8_t x126 = gf_mul(x120, x6);
  const uint8_t x127 = gf_mul(x126, x);
  const uint8_t inv = gf_mul(x127, x127);
  uint8_t s = inv;
  uint8_t r = inv;
  for (int i = 0; i < 4; i++) {
    r = static_cast<uint8_t>((r << 1) | (r >> 7));
    s ^= r;
  }
  return static_cast<uint8_t>(s ^ 0x63);
}

uint8_t xtime(uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ (0x1b & -(a >> 7)));
}

}  // namespace

void aes_encrypt_portable(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) {
  const uint8_t* rk = reinterpret_cast<const uint8_t*>(key->rd_key);
  uint8_t s[16];
  for (int i = 0; i < 16; i++) s[i] = in[i] ^ rk[i];
  for (unsigned round = 1; round <= key->rounds; round++) {
    uint8_t t[16];
    // SubBytes and ShiftRows: byte (row r, column c) moves to column c - r.
    for (int c = 0; c < 4; c++) {
      for (int r = 0; r < 4; r++) t[4 * c + r] = sbox(s[4 * ((c + r) % 4) + r]);
    }
    if (round != key->rounds) {
      for (int c = 0; c < 4; c++) {
        const uint8_t a0 = t[4 * c], a1 = t[4 * c + 1], a2 = t[4 * c + 2], a3 = t[4 * c + 3];
        const uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        t[4 * c] = a0 ^ all ^ xtime(a0 ^ a1);
        t[4 * c + 1] = a1 ^ all ^ xtime(a1 ^ a2);
        t[4 * c + 2] = a2 ^ all ^ xtime(a2 ^ a3);
        t[4 * c + 3] = a3 ^ all ^ xtime(a3 ^ a0);
      }
    }
    for (int i = 0; i < 16; i++) s[i] = t[i] ^ rk[16 * round + i];
  }
  memcpy(out, s, 16);
}

__attribute__((target("aes,sse2"))) void aes_encrypt_hw(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(key->rd_key);
  __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_loadu_si128(rk));
  for (unsigned i = 1; i < key->rounds; i++) b = _mm_aesenc_si128(b, _mm_loadu_si128(rk + i));
  b = _mm_aesenclast_si128(b, _mm_loadu_si128(rk + key->rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
}

__attribute__((target("aes,ssse3"))) void aes_ctr32_encrypt_hw(const uint8_t* in, uint8_t* out, size_t blocks,
                                                               const AES_KEY* key, const uint8_t ivec[16]) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(key->rd_key);
  const unsigned rounds = key->rounds;
  uint8_t counter_block[16];
  memcpy(counter_block, ivec, 16);
  uint32_t counter = (uint32_t{ivec[12]} << 24) | (uint32_t{ivec[13]} << 16) | (uint32_t{ivec[14]} << 8) | ivec[15];
  while (blocks > 0) {
    const size_t lanes = blocks < 4 ? blocks : 4;
    __m128i b[4];
    for (size_t j = 0; j < lanes; j++) {
      const uint32_t c = counter + static_cast<uint32_t>(j);
      counter_block[12] = static_cast<uint8_t>(c >> 24);
      counter_block[13] = static_cast<uint8_t>(c >> 16);
      counter_block[14] = static_cast<uint8_t>(c >> 8);
      counter_block[15] = static_cast<uint8_t>(c);
      b[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter_block)), _mm_loadu_si128(rk));
    }
    for (unsigned i = 1; i < rounds; i++) {
      const __m128i k = _mm_loadu_si128(rk + i);
      for (size_t j = 0; j < lanes; j++) b[j] = _mm_aesenc_si128(b[j], k);
    }
    const __m128i last = _mm_loadu_si128(rk + rounds);
    for (size_t j = 0; j < lanes; j++) {
      const __m128i ks = _mm_aesenclast_si128(b[j], last);
      const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_xor_si128(text, ks));
    }
    counter += static_cast<uint32_t>(lanes);
    in += 16 * lanes;
    out += 16 * lanes;
    blocks -= lanes;
  }
}

aes_ctr32_f aes_ctr_set_key(AES_KEY* aes_key, GCM128_KEY*, aes_block_f* out_block, const uint8_t* key,
                            size_t key_bytes) {
  YWK_ASSERT(key_bytes == 16 || key_bytes == 24 || key_bytes == 32);
  // FIPS-197 key expansion; round keys are kept as bytes in cipher order, the
  // form both back ends read.
  const size_t nk = key_bytes / 4;
  const unsigned rounds = static_cast<unsigned>(nk + 6);
  uint8_t* w = reinterpret_cast<uint8_t*>(aes_key->rd_key);
  memcpy(w, key, key_bytes);
  uint8_t rcon = 1;
  for (size_t i = nk; i < 4 * (rounds + 1); i++) {
    uint8_t t[4];
    memcpy(t, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(sbox(t[1]) ^ rcon);
      t[1] = sbox(t[2]);
      t[2] = sbox(t[3]);
      t[3] = sbox(first);
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (auto& b : t) b = sbox(b);
    }
    for (int j = 0; j < 4; j++) w[4 * i + j] = w[4 * (i - nk) + j] ^ t[j];
  }
  aes_key->rounds = rounds;
  if (YWK_CAP_AESNI()) {
    *out_block = aes_encrypt_hw;
    return aes_ctr32_encrypt_hw;
  }
  *out_block = aes_encrypt_portable;
  return nullptr;
}
