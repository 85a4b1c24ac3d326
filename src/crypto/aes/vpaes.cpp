// The vector-permutation AES back end (SSSE3). Every byte is split into its two
// 4-bit halves and each 16-entry table look-up is one byte shuffle over a whole
// register, so no memory address depends on key or data. The S-box is an
// inversion in a tower representation of GF(2^8) over GF(2^4), and state and
// round keys live in a changed basis; ShiftRows is folded into the choice of
// the column-rotation rows and one final permutation.
#include "crypto/aes/internal.h"

#include <string.h>
#include <tmmintrin.h>

#define VP __attribute__((target("ssse3")))

namespace {

struct alignas(16) Row {
  uint8_t b[16];
};

// Rows: 0-1 inversion, 2 nibble mask, 3-4 input basis, 5-10 round and last
// round outputs, 11-14 forward and 15-18 backward column rotations, 19-22
// ShiftRows, 23 round constants, 24 affine constant, 25-28 last-key basis,
// 29-36 decryption key tables, 37-48 decryption tables, 49-51 counter.
constexpr Row kConsts[52] = {
    {{0x80, 0x01, 0x08, 0x0D, 0x0F, 0x06, 0x05, 0x0E, 0x02, 0x0C, 0x0B, 0x0A, 0x09, 0x03, 0x07,
      0x04}},  // 0: 4-bit inversion table (first)
    {{0x80, 0x07, 0x0B, 0x0F, 0x06, 0x0A, 0x04, 0x01, 0x09, 0x08, 0x05, 0x02, 0x0C, 0x0E, 0x0D,
      0x03}},  // 1: 4-bit inversion table (second)
    {{0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
      0x0F}},  // 2: nibble mask 0x0F
    {{0x00, 0x70, 0x2A, 0x5A, 0x98, 0xE8, 0xB2, 0xC2, 0x08, 0x78, 0x22, 0x52, 0x90, 0xE0, 0xBA,
      0xCA}},  // 3: input basis change, low nibble
    {{0x00, 0x4D, 0x7C, 0x31, 0x7D, 0x30, 0x01, 0x4C, 0x81, 0xCC, 0xFD, 0xB0, 0xFC, 0xB1, 0x80,
      0xCD}},  // 4: input basis change, high nibble
    {{0x00, 0x3E, 0x50, 0xCB, 0x8F, 0xE1, 0x9B, 0xB1, 0x44, 0xF5, 0x2A, 0x14, 0x6E, 0x7A, 0xDF,
      0xA5}},  // 5: round output table 1, io part
    {{0x00, 0x23, 0xE2, 0xFA, 0x15, 0xD4, 0x18, 0x36, 0xEF, 0xD9, 0x2E, 0x0D, 0xC1, 0xCC, 0xF7,
      0x3B}},  // 6: round output table 1, jo part
    {{0x00, 0x24, 0x71, 0x0B, 0xC6, 0x93, 0x7A, 0xE2, 0xCD, 0x2F, 0x98, 0xBC, 0x55, 0xE9, 0xB7,
      0x5E}},  // 7: round output table 2, io part
    {{0x00, 0x29, 0xE1, 0x0A, 0x40, 0x88, 0xEB, 0x69, 0x4A, 0x23, 0x82, 0xAB, 0xC8, 0x63, 0xA1,
      0xC2}},  // 8: round output table 2, jo part
    {{0x00, 0xC7, 0xBD, 0x6F, 0x17, 0x6D, 0xD2, 0xD0, 0x78, 0xA8, 0x02, 0xC5, 0x7A, 0xBF, 0xAA,
      0x15}},  // 9: last-round output, io part
    {{0x00, 0x6A, 0xBB, 0x5F, 0xA5, 0x74, 0xE4, 0xCF, 0xFA, 0x35, 0x2B, 0x41, 0xD1, 0x90, 0x1E,
      0x8E}},  // 10: last-round output, jo part
    {{0x01, 0x02, 0x03, 0x00, 0x05, 0x06, 0x07, 0x04, 0x09, 0x0A, 0x0B, 0x08, 0x0D, 0x0E, 0x0F,
      0x0C}},  // 11: forward column rotation 0
    {{0x05, 0x06, 0x07, 0x04, 0x09, 0x0A, 0x0B, 0x08, 0x0D, 0x0E, 0x0F, 0x0C, 0x01, 0x02, 0x03,
      0x00}},  // 12: forward column rotation 1
    {{0x09, 0x0A, 0x0B, 0x08, 0x0D, 0x0E, 0x0F, 0x0C, 0x01, 0x02, 0x03, 0x00, 0x05, 0x06, 0x07,
      0x04}},  // 13: forward column rotation 2
    {{0x0D, 0x0E, 0x0F, 0x0C, 0x01, 0x02, 0x03, 0x00, 0x05, 0x06, 0x07, 0x04, 0x09, 0x0A, 0x0B,
      0x08}},  // 14: forward column rotation 3
    {{0x03, 0x00, 0x01, 0x02, 0x07, 0x04, 0x05, 0x06, 0x0B, 0x08, 0x09, 0x0A, 0x0F, 0x0C, 0x0D,
      0x0E}},  // 15: backward column rotation 0
    {{0x0F, 0x0C, 0x0D, 0x0E, 0x03, 0x00, 0x01, 0x02, 0x07, 0x04, 0x05, 0x06, 0x0B, 0x08, 0x09,
      0x0A}},  // 16: backward column rotation 1
    {{0x0B, 0x08, 0x09, 0x0A, 0x0F, 0x0C, 0x0D, 0x0E, 0x03, 0x00, 0x01, 0x02, 0x07, 0x04, 0x05,
      0x06}},  // 17: backward column rotation 2
    {{0x07, 0x04, 0x05, 0x06, 0x0B, 0x08, 0x09, 0x0A, 0x0F, 0x0C, 0x0D, 0x0E, 0x03, 0x00, 0x01,
      0x02}},  // 18: backward column rotation 3
    {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
      0x0F}},  // 19: ShiftRows permutation 0
    {{0x00, 0x05, 0x0A, 0x0F, 0x04, 0x09, 0x0E, 0x03, 0x08, 0x0D, 0x02, 0x07, 0x0C, 0x01, 0x06,
      0x0B}},  // 20: ShiftRows permutation 1
    {{0x00, 0x09, 0x02, 0x0B, 0x04, 0x0D, 0x06, 0x0F, 0x08, 0x01, 0x0A, 0x03, 0x0C, 0x05, 0x0E,
      0x07}},  // 21: ShiftRows permutation 2
    {{0x00, 0x0D, 0x0A, 0x07, 0x04, 0x01, 0x0E, 0x0B, 0x08, 0x05, 0x02, 0x0F, 0x0C, 0x09, 0x06,
      0x03}},  // 22: ShiftRows permutation 3
    {{0xB6, 0xEE, 0x9D, 0xAF, 0xB9, 0x91, 0x83, 0x1F, 0x81, 0x7D, 0x7C, 0x4D, 0x08, 0x98, 0x2A,
      0x70}},  // 23: key-schedule round constants
    {{0x5B, 0x5B, 0x5B, 0x5B, 0x5B, 0x5B, 0x5B, 0x5B, 0x5B, 0x5B, 0x5B, 0x5B, 0x5B, 0x5B, 0x5B,
      0x5B}},  // 24: affine constant
    {{0x00, 0x60, 0xB6, 0xD6, 0x29, 0x49, 0x9F, 0xFF, 0x08, 0x68, 0xBE, 0xDE, 0x21, 0x41, 0x97,
      0xF7}},  // 25: output basis change (last encryption round key), low nibble
    {{0x00, 0xEC, 0xBC, 0x50, 0x51, 0xBD, 0xED, 0x01, 0xE0, 0x0C, 0x5C, 0xB0, 0xB1, 0x5D, 0x0D,
      0xE1}},  // 26: output basis change (last encryption round key), high nibble
    {{0x00, 0xE3, 0xA4, 0x47, 0x40, 0xA3, 0xE4, 0x07, 0x1A, 0xF9, 0xBE, 0x5D, 0x5A, 0xB9, 0xFE,
      0x1D}},  // 27: decryption last key change, low nibble
    {{0x00, 0x69, 0xEA, 0x83, 0xDC, 0xB5, 0x36, 0x5F, 0x77, 0x1E, 0x9D, 0xF4, 0xAB, 0xC2, 0x41,
      0x28}},  // 28: decryption last key change, high nibble
    {{0x00, 0x47, 0xE4, 0xA3, 0x5D, 0x1A, 0xB9, 0xFE, 0xF9, 0xBE, 0x1D, 0x5A, 0xA4, 0xE3, 0x40,
      0x07}},  // 29: decryption key table 1, low nibble
    {{0x00, 0x83, 0x36, 0xB5, 0xF4, 0x77, 0xC2, 0x41, 0x1E, 0x9D, 0x28, 0xAB, 0xEA, 0x69, 0xDC,
      0x5F}},  // 30: decryption key table 1, high nibble
    {{0x00, 0xD5, 0x50, 0x85, 0x1F, 0xCA, 0x4F, 0x9A, 0x99, 0x4C, 0xC9, 0x1C, 0x86, 0x53, 0xD6,
      0x03}},  // 31: decryption key table 2, low nibble
    {{0x00, 0x4A, 0xFC, 0xB6, 0xA7, 0xED, 0x5B, 0x11, 0xC8, 0x82, 0x34, 0x7E, 0x6F, 0x25, 0x93,
      0xD9}},  // 32: decryption key table 2, high nibble
    {{0x00, 0xD6, 0xC9, 0x1F, 0xCA, 0x1C, 0x03, 0xD5, 0x86, 0x50, 0x4F, 0x99, 0x4C, 0x9A, 0x85,
      0x53}},  // 33: decryption key table 3, low nibble
    {{0xE8, 0x7B, 0xDC, 0x4F, 0x05, 0x96, 0x31, 0xA2, 0x87, 0x14, 0xB3, 0x20, 0x6A, 0xF9, 0x5E,
      0xCD}},  // 34: decryption key table 3, high nibble
    {{0x00, 0xA7, 0xD9, 0x7E, 0xC8, 0x6F, 0x11, 0xB6, 0xFC, 0x5B, 0x25, 0x82, 0x34, 0x93, 0xED,
      0x4A}},  // 35: decryption key table 4, low nibble
    {{0x00, 0x33, 0x14, 0x27, 0x62, 0x51, 0x76, 0x45, 0xCE, 0xFD, 0xDA, 0xE9, 0xAC, 0x9F, 0xB8,
      0x8B}},  // 36: decryption key table 4, high nibble
    {{0x00, 0x5F, 0x54, 0x0B, 0x04, 0x5B, 0x50, 0x0F, 0x1A, 0x45, 0x4E, 0x11, 0x1E, 0x41, 0x4A,
      0x15}},  // 37: decryption input basis change, low nibble
    {{0x00, 0x65, 0x05, 0x60, 0xE6, 0x83, 0xE3, 0x86, 0x94, 0xF1, 0x91, 0xF4, 0x72, 0x17, 0x77,
      0x12}},  // 38: decryption input basis change, high nibble
    {{0x00, 0xD6, 0x86, 0x9A, 0x53, 0x03, 0x1C, 0x85, 0xC9, 0x4C, 0x99, 0x4F, 0x50, 0x1F, 0xD5,
      0xCA}},  // 39: decryption round table 9, io part
    {{0x00, 0x49, 0xD7, 0xEC, 0x89, 0x17, 0x3B, 0xC0, 0x65, 0xA5, 0xFB, 0xB2, 0x9E, 0x2C, 0x5E,
      0x72}},  // 40: decryption round table 9, jo part
    {{0x00, 0xA2, 0xB1, 0xE6, 0xDF, 0xCC, 0x57, 0x7D, 0x39, 0x44, 0x2A, 0x88, 0x13, 0x9B, 0x6E,
      0xF5}},  // 41: decryption round table D, io part
    {{0x00, 0xCB, 0xC6, 0x24, 0xF7, 0xFA, 0xE2, 0x3C, 0xD3, 0xEF, 0xDE, 0x15, 0x0D, 0x18, 0x31,
      0x29}},  // 42: decryption round table D, jo part
    {{0x00, 0x42, 0xB4, 0x96, 0x92, 0x64, 0x22, 0xD0, 0x04, 0xD4, 0xF2, 0xB0, 0xF6, 0x46, 0x26,
      0x60}},  // 43: decryption round table B, io part
    {{0x00, 0x67, 0x59, 0xCD, 0xA6, 0x98, 0x94, 0xC1, 0x6B, 0xAA, 0x55, 0x32, 0x3E, 0x0C, 0xFF,
      0xF3}},  // 44: decryption round table B, jo part
    {{0x00, 0xD0, 0xD4, 0x26, 0x96, 0x92, 0xF2, 0x46, 0xB0, 0xF6, 0xB4, 0x64, 0x04, 0x60, 0x42,
      0x22}},  // 45: decryption round table E, io part
    {{0x00, 0xC1, 0xAA, 0xFF, 0xCD, 0xA6, 0x55, 0x0C, 0x32, 0x3E, 0x59, 0x98, 0x6B, 0xF3, 0x67,
      0x94}},  // 46: decryption round table E, jo part
    {{0x00, 0x40, 0xF9, 0x7E, 0x53, 0xEA, 0x87, 0x13, 0x2D, 0x3E, 0x94, 0xD4, 0xB9, 0x6D, 0xAA,
      0xC7}},  // 47: decryption last-round output, io part
    {{0x00, 0x1D, 0x44, 0x93, 0x0F, 0x56, 0xD7, 0x12, 0x9C, 0x8E, 0xC5, 0xD8, 0x59, 0x81, 0x4B,
      0xCA}},  // 48: decryption last-round output, jo part
    {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0F, 0x0E, 0x0D,
      0x0C}},  // 49: counter byte order
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
      0x00}},  // 50: counter increment 1
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
      0x00}},  // 51: counter increment 2
};

enum : int {
  kInv = 0,
  kInvA = 1,
  kMask = 2,
  kIptLo = 3,
  kIptHi = 4,
  kSb1u = 5,
  kSb1t = 6,
  kSb2u = 7,
  kSb2t = 8,
  kSbou = 9,
  kSbot = 10,
  kMcForward = 11,
  kMcBackward = 15,
  kSr = 19,
  kRconRow = 23,
  kS63 = 24,
  kOptLo = 25,
  kOptHi = 26,
  kDeskewLo = 27,
  kDeskewHi = 28,
  kDks = 29,
  kDiptLo = 37,
  kDiptHi = 38,
  kDsb9u = 39,
  kDsbou = 47,
  kDsbot = 48,
  kCtrOrder = 49,
  kCtrOne = 50,
  kCtrTwo = 51,
};

inline __m128i table_row(int n) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kConsts[n].b));
}
inline __m128i loadu(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void storeu(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
VP inline __m128i lookup(int table, __m128i index) {
  return _mm_shuffle_epi8(table_row(table), index);
}
VP inline __m128i permute(__m128i v, int perm) {
  return _mm_shuffle_epi8(v, table_row(perm));
}
inline __m128i lo(__m128i x) {
  return _mm_and_si128(x, table_row(kMask));
}
inline __m128i hi(__m128i x) {
  return _mm_srli_epi32(_mm_andnot_si128(table_row(kMask), x), 4);
}
VP inline __m128i basis(__m128i x, int lo_row, int hi_row) {
  return _mm_xor_si128(lookup(lo_row, lo(x)), lookup(hi_row, hi(x)));
}

struct Inverse {
  __m128i io, jo;
};

// The S-box core shared by both directions and the key schedule.
VP inline Inverse sbox_core(__m128i x) {
  const __m128i i = hi(x), k = lo(x);
  const __m128i ak = lookup(kInvA, k);
  const __m128i j = _mm_xor_si128(i, k);
  const __m128i iak = _mm_xor_si128(lookup(kInv, i), ak);
  const __m128i jak = _mm_xor_si128(lookup(kInv, j), ak);
  return {_mm_xor_si128(lookup(kInv, iak), j), _mm_xor_si128(lookup(kInv, jak), i)};
}

VP inline __m128i pair(int table, const Inverse& s) {
  return _mm_xor_si128(lookup(table, s.io), lookup(table + 1, s.jo));
}

template <int N>
VP inline void encrypt_core(__m128i* x, const AES_KEY* key) {
  const uint8_t* rk = reinterpret_cast<const uint8_t*>(key->round_keys);
  const unsigned rounds = key->rounds;
  const __m128i k0 = loadu(rk);
  for (int n = 0; n < N; n++) x[n] = _mm_xor_si128(basis(x[n], kIptLo, kIptHi), k0);
  for (unsigned r = 1; r <= rounds; r++) {
    const __m128i k = loadu(rk + 16 * r);
    const int rot = static_cast<int>(r % 4);
    for (int n = 0; n < N; n++) {
      const Inverse s = sbox_core(x[n]);
      const __m128i a = _mm_xor_si128(pair(kSb1u, s), k);
      const __m128i b = _mm_xor_si128(pair(kSb2u, s), permute(a, kMcForward + rot));
      x[n] = _mm_xor_si128(_mm_xor_si128(permute(b, kMcForward + rot), b), permute(a, kMcBackward + rot));
    }
  }
  const __m128i last = loadu(rk + 16 * (rounds + 1));
  const int sr = static_cast<int>((rounds + 1) % 4);
  for (int n = 0; n < N; n++) x[n] = permute(_mm_xor_si128(pair(kSbou, sbox_core(x[n])), last), kSr + sr);
}

VP inline __m128i decrypt_core(__m128i x, const AES_KEY* key) {
  const uint8_t* rk = reinterpret_cast<const uint8_t*>(key->round_keys);
  const unsigned rounds = key->rounds;
  x = _mm_xor_si128(basis(x, kDiptLo, kDiptHi), loadu(rk));
  __m128i m = table_row(kMcForward + 3);
  for (unsigned r = 1; r <= rounds; r++) {
    const Inverse s = sbox_core(x);
    __m128i t = _mm_xor_si128(loadu(rk + 16 * r), pair(kDsb9u, s));
    t = _mm_xor_si128(_mm_shuffle_epi8(t, m), pair(kDsb9u + 2, s));
    t = _mm_xor_si128(_mm_shuffle_epi8(t, m), pair(kDsb9u + 4, s));
    x = _mm_xor_si128(_mm_shuffle_epi8(t, m), pair(kDsb9u + 6, s));
    m = _mm_alignr_epi8(m, m, 12);
  }
  const int sr = rounds == 11 ? 0 : 2;
  return permute(_mm_xor_si128(pair(kDsbou, sbox_core(x)), loadu(rk + 16 * (rounds + 1))), kSr + sr);
}

// Builds either schedule in the changed basis; see vpaes_set_*_key for the
// starting entry and ShiftRows index.
class Scheduler {
 public:
  VP Scheduler(uint8_t* out, bool decrypt, int q, int pos) : out_(out), decrypt_(decrypt), q_(q), pos_(pos) {}

  // One expansion round: the next round constant (encryption rounds only),
  // RotWord or not, the running XOR over the four words, then SubWord.
  VP __m128i round(__m128i v_src, __m128i w, bool rotate) {
    __m128i v = _mm_shuffle_epi32(v_src, 0xff);
    if (rotate) {
      w = _mm_xor_si128(w, _mm_cvtsi32_si128(kConsts[kRconRow].b[rcon_index_--]));
      v = _mm_alignr_epi8(v, v, 1);
    }
    w = _mm_xor_si128(w, _mm_slli_si128(w, 4));
    w = _mm_xor_si128(w, _mm_slli_si128(w, 8));
    w = _mm_xor_si128(w, table_row(kS63));
    return _mm_xor_si128(pair(kSb1u, sbox_core(v)), w);
  }

  VP void mangle(__m128i w) {
    const __m128i rho = table_row(kMcForward);
    __m128i t;
    if (!decrypt_) {
      __m128i s = _mm_shuffle_epi8(_mm_xor_si128(w, table_row(kS63)), rho);
      t = s;
      s = _mm_shuffle_epi8(s, rho);
      t = _mm_xor_si128(t, s);
      s = _mm_shuffle_epi8(s, rho);
      t = _mm_xor_si128(t, s);
      pos_++;
    } else {
      t = basis(w, kDks, kDks + 1);
      for (int table = kDks + 2; table < kDks + 8; table += 2) {
        t = _mm_xor_si128(_mm_shuffle_epi8(t, rho), basis(w, table, table + 1));
      }
      pos_--;
    }
    storeu(out_ + 16 * pos_, permute(t, kSr + q_));
    q_ = (q_ + 3) % 4;
  }

  VP void last(__m128i w) {
    if (!decrypt_) {
      w = permute(w, kSr + q_);
      pos_++;
      storeu(out_ + 16 * pos_, basis(_mm_xor_si128(w, table_row(kS63)), kOptLo, kOptHi));
    } else {
      pos_--;
      storeu(out_ + 16 * pos_, basis(_mm_xor_si128(w, table_row(kS63)), kDeskewLo, kDeskewHi));
    }
  }

  VP void first(__m128i raw, __m128i w) {
    if (!decrypt_) {
      storeu(out_ + 16 * pos_, w);
    } else {
      storeu(out_ + 16 * pos_, permute(raw, kSr + q_));
      q_ ^= 3;
    }
  }

 private:
  uint8_t* out_;
  bool decrypt_;
  int q_;
  int pos_;
  int rcon_index_ = 15;
};

// The 192-bit smear: folds the short half h with the running key w.
VP inline __m128i smear_192(__m128i& h, __m128i w) {
  h = _mm_xor_si128(h, _mm_shuffle_epi32(h, 0x80));
  h = _mm_xor_si128(h, _mm_shuffle_epi32(w, 0xfe));
  const __m128i full = h;
  h = _mm_unpackhi_epi64(_mm_setzero_si128(), h);
  return full;
}

VP void schedule_core(const uint8_t* key, unsigned bits, AES_KEY* aeskey, bool decrypt, int q) {
  const unsigned nr = bits / 32 + 6;
  Scheduler s(reinterpret_cast<uint8_t*>(aeskey->round_keys), decrypt, q, decrypt ? static_cast<int>(nr) : 0);
  const __m128i raw = loadu(key);
  __m128i w = basis(raw, kIptLo, kIptHi);
  s.first(raw, w);
  if (bits == 128) {
    for (int n = 10;; n--) {
      w = s.round(w, w, true);
      if (n == 1) break;
      s.mangle(w);
    }
  } else if (bits == 192) {
    const __m128i c = basis(loadu(key + 8), kIptLo, kIptHi);
    __m128i h = _mm_unpackhi_epi64(_mm_setzero_si128(), c);
    __m128i v = c;
    for (int n = 4;; n--) {
      w = s.round(v, w, true);
      s.mangle(_mm_alignr_epi8(w, h, 8));
      const __m128i smeared = smear_192(h, w);
      s.mangle(smeared);
      w = s.round(smeared, w, true);
      if (n == 1) break;
      s.mangle(w);
      v = smear_192(h, w);
    }
  } else {
    __m128i odd = basis(loadu(key + 16), kIptLo, kIptHi);
    for (int n = 7;; n--) {
      s.mangle(odd);
      w = s.round(odd, w, true);
      if (n == 1) break;
      s.mangle(w);
      odd = s.round(w, odd, false);
    }
  }
  s.last(w);
  __asm__ volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}

}  // namespace

int vpaes_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  aeskey->rounds = bits / 32 + 5;
  schedule_core(key, bits, aeskey, false, 3);
  return 0;
}

int vpaes_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  aeskey->rounds = bits / 32 + 5;
  schedule_core(key, bits, aeskey, true, bits == 192 ? 0 : 2);
  return 0;
}

VP void vpaes_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) {
  __m128i x = loadu(in);
  encrypt_core<1>(&x, key);
  storeu(out, x);
}

VP void vpaes_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) {
  storeu(out, decrypt_core(loadu(in), key));
}

VP void vpaes_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t ivec[16], int enc) {
  if (len < 16) return;
  __m128i chain = loadu(ivec);
  for (; len >= 16; len -= 16, in += 16, out += 16) {
    const __m128i block = loadu(in);
    if (enc) {
      chain = _mm_xor_si128(block, chain);
      encrypt_core<1>(&chain, key);
      storeu(out, chain);
    } else {
      storeu(out, _mm_xor_si128(decrypt_core(block, key), chain));
      chain = block;
    }
  }
  storeu(ivec, chain);
}

VP void vpaes_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key,
                                   const uint8_t ivec[16]) {
  if (blocks == 0) return;
  // The counter is kept with bytes 12 to 15 reversed, so it is a 32-bit lane
  // that a lane-wise add advances without carrying into byte 11.
  __m128i ctr = permute(loadu(ivec), kCtrOrder);
  if (blocks & 1) {
    __m128i x = permute(ctr, kCtrOrder);
    encrypt_core<1>(&x, key);
    storeu(out, _mm_xor_si128(loadu(in), x));
    ctr = _mm_add_epi32(ctr, table_row(kCtrOne));
    in += 16;
    out += 16;
    blocks--;
  }
  for (; blocks > 0; blocks -= 2, in += 32, out += 32) {
    __m128i x[2] = {permute(ctr, kCtrOrder), permute(_mm_add_epi32(ctr, table_row(kCtrOne)), kCtrOrder)};
    encrypt_core<2>(x, key);
    storeu(out, _mm_xor_si128(loadu(in), x[0]));
    storeu(out + 16, _mm_xor_si128(loadu(in + 16), x[1]));
    ctr = _mm_add_epi32(ctr, table_row(kCtrTwo));
  }
}
