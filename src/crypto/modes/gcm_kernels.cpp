// Stitched AES-NI GCM kernels: the AES rounds of six counter blocks are
// interleaved with the carry-less multiplications that hash six ciphertext
// blocks, so the AES and multiply units work side by side. They run only on
// an AES-NI schedule with the AVX GHASH table (entries 0 to 8: H to H^6 and
// their Karatsuba halves).
#include "crypto/modes/gcm.h"
#include "crypto/modes/internal.h"

#include <string.h>

#define KERNEL __attribute__((target("aes,pclmul,avx")))

namespace {

constexpr size_t kUnit = 96;

struct Powers {
  __m128i p[7];
  __m128i k[7];
};

KERNEL inline void load_powers(Powers& h, const u128* Htable) {
  for (int i = 1; i <= 6; i++) {
    h.p[i] = load_entry(Htable, kPowerEntry[i]);
    h.k[i] = kara_operand(Htable, i);
  }
}

struct Counter {
  __m128i head;  // bytes 0 to 11 of the counter block, XORed with round key 0
  uint32_t k0_word;
  uint32_t value;

  KERNEL inline __m128i block(uint32_t j) const {
    const uint32_t v = __builtin_bswap32(value + j) ^ k0_word;
    return _mm_xor_si128(head, _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(v)), 12));
  }
};

KERNEL inline Counter make_counter(const uint8_t ivec[16], __m128i k0) {
  const __m128i iv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ivec));
  Counter c;
  c.head = _mm_and_si128(_mm_xor_si128(iv, k0), _mm_set_epi32(0, -1, -1, -1));
  c.k0_word = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(k0, 12)));
  uint32_t be;
  memcpy(&be, ivec + 12, 4);
  c.value = __builtin_bswap32(be);
  return c;
}

// One six-block pass: encrypts the counter blocks and XORs them into in,
// while (when hash is set) absorbing the six blocks at hash into x.
KERNEL inline void pass(const uint8_t* in, uint8_t* out, const __m128i* rk, unsigned rounds, Counter& ctr,
                        const Powers& h, const uint8_t* hash, __m128i& x) {
  __m128i b[6];
  for (uint32_t j = 0; j < 6; j++) b[j] = ctr.block(j);
  ctr.value += 6;
  if (hash != nullptr) {
    __m128i c[6];
    for (int j = 0; j < 6; j++) c[j] = AvxOps::bswap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash + 16 * j)));
    c[0] = _mm_xor_si128(c[0], x);
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
    for (unsigned r = 1; r <= 6; r++) {
      const __m128i k = _mm_loadu_si128(rk + r);
      for (int j = 0; j < 6; j++) b[j] = _mm_aesenc_si128(b[j], k);
      AvxOps::mul_acc(c[r - 1], h.p[7 - r], h.k[7 - r], lo, mid, hi);
    }
    for (unsigned r = 7; r <= rounds; r++) {
      const __m128i k = _mm_loadu_si128(rk + r);
      for (int j = 0; j < 6; j++) b[j] = _mm_aesenc_si128(b[j], k);
    }
    x = AvxOps::reduce(lo, mid, hi);
  } else {
    for (unsigned r = 1; r <= rounds; r++) {
      const __m128i k = _mm_loadu_si128(rk + r);
      for (int j = 0; j < 6; j++) b[j] = _mm_aesenc_si128(b[j], k);
    }
  }
  const __m128i last = _mm_loadu_si128(rk + rounds + 1);
  for (int j = 0; j < 6; j++) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_xor_si128(text, _mm_aesenclast_si128(b[j], last)));
  }
}

KERNEL inline void hash6(const uint8_t* data, const Powers& h, __m128i& x) {
  __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
  for (int j = 0; j < 6; j++) {
    __m128i c = AvxOps::bswap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)));
    if (j == 0) c = _mm_xor_si128(c, x);
    AvxOps::mul_acc(c, h.p[6 - j], h.k[6 - j], lo, mid, hi);
  }
  x = AvxOps::reduce(lo, mid, hi);
}

KERNEL inline void store_counter(uint8_t ivec[16], uint32_t value) {
  const uint32_t be = __builtin_bswap32(value);
  memcpy(ivec + 12, &be, 4);
}

}  // namespace

KERNEL size_t aesni_gcm_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t ivec[16],
                                const u128 Htable[16], uint8_t Xi[16]) {
  if (len < 3 * kUnit) return 0;
  const size_t units = len / kUnit;
  const __m128i* rk = reinterpret_cast<const __m128i*>(key->round_keys);
  Powers h;
  load_powers(h, Htable);
  Counter ctr = make_counter(ivec, _mm_loadu_si128(rk));
  __m128i x = AvxOps::bswap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi)));
  // The hash runs one pass behind the cipher: each pass absorbs the
  // ciphertext the previous one wrote.
  pass(in, out, rk, key->rounds, ctr, h, nullptr, x);
  for (size_t u = 1; u < units; u++) {
    pass(in + kUnit * u, out + kUnit * u, rk, key->rounds, ctr, h, out + kUnit * (u - 1), x);
  }
  hash6(out + kUnit * (units - 1), h, x);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), AvxOps::bswap(x));
  store_counter(ivec, ctr.value);
  _mm256_zeroupper();
  return units * kUnit;
}

KERNEL size_t aesni_gcm_decrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t ivec[16],
                                const u128 Htable[16], uint8_t Xi[16]) {
  if (len < kUnit) return 0;
  const size_t units = len / kUnit;
  const __m128i* rk = reinterpret_cast<const __m128i*>(key->round_keys);
  Powers h;
  load_powers(h, Htable);
  Counter ctr = make_counter(ivec, _mm_loadu_si128(rk));
  __m128i x = AvxOps::bswap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi)));
  // Decryption hashes each pass's own input, read before it is overwritten.
  for (size_t u = 0; u < units; u++) {
    pass(in + kUnit * u, out + kUnit * u, rk, key->rounds, ctr, h, in + kUnit * u, x);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), AvxOps::bswap(x));
  store_counter(ivec, ctr.value);
  _mm256_zeroupper();
  return units * kUnit;
}
