// The P-521 kernels over p = 2^521 - 1, where 2^521 = 1 folds every product.
// One body compiled twice: the base build for any x86-64 processor and a
// build with BMI2/ADX enabled, chosen by the callers from the capability
// word; both compute the same words.
#include "crypto/ec/p521_kernels.h"

#include "crypto/ec/nistp_words.h"

#include <initializer_list>

namespace {

using namespace nistp_words;

constexpr size_t kP521Words = 9;
constexpr uint64_t kTop = 0x1ff;  // the nine bits of word 8
constexpr uint64_t kP521Prime[kP521Words] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, kTop};
constexpr uint64_t kP521Order[kP521Words] = {0xbb6fb71e91386409, 0x3bb5c9b8899c47ae, 0x7fcc0148f709a5d0,
                                             0x51868783bf2f966b, 0xfffffffffffffffa, 0xffffffffffffffff,
                                             0xffffffffffffffff, 0xffffffffffffffff, kTop};
// 2^521 - n.
constexpr uint64_t kNComplement[kP521Words] = {
    0x449048e16ec79bf7, 0xc44a36477663b851, 0x8033feb708f65a2f, 0xae79787c40d06994, 5, 0, 0, 0, 0};

// z = s mod p for s < 2p (word 8 up to ten bits): s - p when that does not
// borrow, else s. Zero comes out as 0, never as p.
inline void p521_reduce_once(uint64_t z[kP521Words], const uint64_t s[kP521Words]) {
  uint64_t t[kP521Words];
  const uint64_t borrow = sub<kP521Words>(t, s, kP521Prime);
  select<kP521Words>(z, 0u - borrow, s, t);
}

// (s mod 2^521) + (s >> 521) for a nine-word s: congruent, below 2^521 + 2^55.
inline void fold(uint64_t z[kP521Words], const uint64_t s[kP521Words]) {
  uint64_t h[kP521Words] = {s[8] >> 9, 0, 0, 0, 0, 0, 0, 0, 0}, l[kP521Words];
  memcpy(l, s, sizeof(l));
  l[8] &= kTop;
  add<kP521Words>(z, l, h);
}

inline void p521_add_mod(uint64_t z[kP521Words], const uint64_t x[kP521Words], const uint64_t y[kP521Words]) {
  uint64_t s[kP521Words];
  add<kP521Words>(s, x, y);
  p521_reduce_once(z, s);
}

inline void p521_sub_mod(uint64_t z[kP521Words], const uint64_t x[kP521Words], const uint64_t y[kP521Words]) {
  uint64_t d[kP521Words];
  const uint64_t borrow = sub<kP521Words>(d, x, y);
  // For x < y, (2^576 + x - y - 1) mod 2^521 = x - y + p.
  const uint64_t b[kP521Words] = {borrow, 0, 0, 0, 0, 0, 0, 0, 0};
  sub<kP521Words>(z, d, b);
  z[8] &= kTop;
}

inline void p521_neg_mod(uint64_t z[kP521Words], const uint64_t x[kP521Words]) {
  const uint64_t m = barrier(~is_zero_mask(or_words<kP521Words>(x)));
  for (size_t i = 0; i < 8; i++) z[i] = x[i] ^ m;
  z[8] = x[8] ^ (m & kTop);
}

// The 18-word product (the 17th and 18th words stay small).
inline void product(uint64_t p[2 * kP521Words], const uint64_t x[kP521Words], const uint64_t y[kP521Words]) {
  memset(p, 0, 2 * kP521Words * sizeof(uint64_t));
  for (size_t i = 0; i < kP521Words; i++) {
    uint64_t carry = 0;
    for (size_t j = 0; j < kP521Words; j++) {
      const u128 v = static_cast<u128>(x[j]) * y[i] + p[i + j] + carry;
      p[i + j] = static_cast<uint64_t>(v);
      carry = static_cast<uint64_t>(v >> 64);
    }
    p[i + kP521Words] = carry;
  }
}

// (P mod 2^521) + (P >> 521): congruent to the product, below 2p.
inline void lazy_mul(uint64_t z[kP521Words], const uint64_t x[kP521Words], const uint64_t y[kP521Words]) {
  uint64_t p[2 * kP521Words], h[kP521Words];
  product(p, x, y);
  for (size_t i = 0; i < kP521Words; i++) h[i] = (p[8 + i] >> 9) | (p[9 + i] << 55);
  p[8] &= kTop;
  add<kP521Words>(z, p, h);
  wipe(p, sizeof(p));
}

inline void mul_mod(uint64_t z[kP521Words], const uint64_t x[kP521Words], const uint64_t y[kP521Words]) {
  uint64_t s[kP521Words];
  lazy_mul(s, x, y);
  p521_reduce_once(z, s);
}

// c·a - d·b mod p for a below 2p and b below p, c and d small: c·a plus d
// times the 521-bit complement of b (which is p - b), then one fold and one
// correction.
inline void scaled_difference(uint64_t z[kP521Words], uint64_t c, const uint64_t a[kP521Words], uint64_t d,
                              const uint64_t b[kP521Words]) {
  uint64_t w[kP521Words], carry = 0;
  for (size_t i = 0; i < kP521Words; i++) {
    const uint64_t bbar = b[i] ^ (i < 8 ? ~0ull : kTop);
    const u128 v = static_cast<u128>(c) * a[i] + static_cast<u128>(d) * bbar + carry;
    w[i] = static_cast<uint64_t>(v);
    carry = static_cast<uint64_t>(v >> 64);
  }
  uint64_t s[kP521Words];
  fold(s, w);
  p521_reduce_once(z, s);
}

template <bool kBmi2>
struct P521Body {
  static void mul(uint64_t z[kP521Words], const uint64_t x[kP521Words], const uint64_t y[kP521Words]) {
    mul_mod(z, x, y);
  }
  static void sqr(uint64_t z[kP521Words], const uint64_t x[kP521Words]) { mul_mod(z, x, x); }

  // The a = -3 doubling in sixteen steps, 3·alpha folded into the scaled
  // differences: D = 12·X·Y^2 - 9·M^2, X3 = 4·X·Y^2 - D, Y3 = 3·D·M - 8·Y^4
  // with M = X^2 - Z^4, Z3 = (Y + Z)^2 - Z^2 - Y^2. This order fixes the
  // output words also for inputs off the curve or at infinity.
  static void jdouble(uint64_t p3[3 * kP521Words], const uint64_t p1[3 * kP521Words]) {
    const uint64_t *x = p1, *y = p1 + kP521Words, *z = p1 + 2 * kP521Words;
    uint64_t t0[kP521Words], t1[kP521Words], t2[kP521Words], t3[kP521Words], t4[kP521Words], t5[kP521Words],
        t6[kP521Words], res[3 * kP521Words];
    sqr(t0, z);                                         // ZZ
    sqr(t1, y);                                         // YY
    p521_add_mod(t5, x, t0);                            // S = X + ZZ
    p521_sub_mod(t4, x, t0);                            // T = X - ZZ
    mul(t2, t4, t5);                                    // M
    p521_add_mod(t5, y, z);                             // U = Y + Z
    sqr(t6, t2);                                        // MM
    lazy_mul(t3, x, t1);                                // XYY
    sqr(t4, t5);                                        // UU
    scaled_difference(t6, 12, t3, 9, t6);               // D
    p521_sub_mod(t5, t4, t0);                           // V = UU - ZZ
    sqr(t4, t1);                                        // K = Y^4
    p521_sub_mod(res + 2 * kP521Words, t5, t1);         // Z3
    lazy_mul(t5, t6, t2);                               // DM
    scaled_difference(res, 4, t3, 1, t6);               // X3
    scaled_difference(res + kP521Words, 3, t5, 8, t4);  // Y3
    memcpy(p3, res, sizeof(res));
  }

  // The general sum without tests, then the masked choice for an input at
  // infinity.
  static void jadd(uint64_t p3[3 * kP521Words], const uint64_t p1[3 * kP521Words], const uint64_t p2[3 * kP521Words]) {
    const uint64_t *x1 = p1, *y1 = p1 + kP521Words, *z1 = p1 + 2 * kP521Words;
    const uint64_t *x2 = p2, *y2 = p2 + kP521Words, *z2 = p2 + 2 * kP521Words;
    uint64_t a[kP521Words], b[kP521Words], s1[kP521Words], s2[kP521Words], u1[kP521Words], u2[kP521Words],
        h[kP521Words], r[kP521Words], hh[kP521Words], rr[kP521Words], x3[kP521Words], t[kP521Words], z3[kP521Words],
        w[kP521Words], y3[kP521Words];
    sqr(a, z1);
    sqr(b, z2);
    mul(s1, z2, y1);
    mul(s2, z1, y2);
    mul(u2, a, x2);
    mul(u1, b, x1);
    mul(s2, a, s2);
    mul(s1, b, s1);
    p521_sub_mod(h, u2, u1);
    p521_sub_mod(r, s2, s1);
    sqr(hh, h);
    sqr(rr, r);
    mul(u1, hh, u1);
    mul(u2, hh, u2);
    p521_sub_mod(x3, rr, u1);
    p521_sub_mod(t, u2, u1);
    mul(z3, h, z1);
    p521_sub_mod(x3, x3, u2);
    p521_sub_mod(w, u1, x3);
    mul(t, t, s1);
    mul(z3, z3, z2);
    mul(y3, r, w);
    p521_sub_mod(y3, y3, t);

    uint64_t res[3 * kP521Words];
    choose_sum<kP521Words>(res, p1, p2, x3, y3, z3);
    memcpy(p3, res, sizeof(res));
  }

  // Signed 5-bit fixed windows over 1·P .. 16·P, the scalar kept below
  // 2^520 by negating both it and the point.
  static void scalarmul(uint64_t res[3 * kP521Words], const uint64_t scalar[kP521Words],
                        const uint64_t point[3 * kP521Words]) {
    uint64_t k[kP521Words];
    mod_n(k, scalar);
    uint64_t table[16][3 * kP521Words];
    for (int c = 0; c < 3; c++) {
      uint64_t s[kP521Words];
      fold(s, point + c * kP521Words);
      p521_reduce_once(table[0] + c * kP521Words, s);
    }

    const uint64_t high = 0u - ((k[8] >> 8) & 1);
    uint64_t t[kP521Words];
    sub<kP521Words>(t, kP521Order, k);
    select<kP521Words>(k, high, t, k);
    p521_neg_mod(t, table[0] + kP521Words);
    select<kP521Words>(table[0] + kP521Words, high, t, table[0] + kP521Words);

    for (size_t j = 2; j <= 16; j++) {
      if (j % 2 == 0)
        jdouble(table[j - 1], table[j / 2 - 1]);
      else
        jadd(table[j - 1], table[j - 2], table[0]);
    }

    // k + C, C = 16 in each of the 104 five-bit windows: window w stands for
    // w - 16, and bit 520 is the top digit.
    uint64_t c[kP521Words] = {0};
    for (size_t i = 0; i < 104; i++) c[(5 * i + 4) / 64] |= uint64_t{1} << ((5 * i + 4) % 64);
    add<kP521Words>(k, k, c);

    uint64_t acc[3 * kP521Words], sel[3 * kP521Words], neg_y[kP521Words];
    select_multiple<kP521Words>(acc, table, k[8] >> 8);
    for (size_t i = 104; i-- > 0;) {
      for (int n = 0; n < 5; n++) jdouble(acc, acc);
      const size_t pos = 5 * i, word = pos / 64, shift = pos % 64;
      uint64_t w = k[word] >> shift;
      if (shift > 59) w |= k[word + 1] << (64 - shift);
      const uint64_t d = (w & 31) - 16;
      const uint64_t negative = 0u - (d >> 63);
      const uint64_t magnitude = (d ^ negative) - negative;
      select_multiple<kP521Words>(sel, table, magnitude);
      p521_neg_mod(neg_y, sel + kP521Words);
      select<kP521Words>(sel + kP521Words, negative, neg_y, sel + kP521Words);
      jadd(acc, acc, sel);
    }
    memcpy(res, acc, sizeof(acc));
    wipe(table, sizeof(table));
    wipe(k, sizeof(k));
    wipe(t, sizeof(t));
    wipe(acc, sizeof(acc));
    wipe(sel, sizeof(sel));
    wipe(neg_y, sizeof(neg_y));
  }

  // x mod n for any nine-word x: with q = (x >> 521) + 1,
  // t = (x mod 2^521) + q·(2^521 - n) is x - q·n + 2^521; t - 2^521 when
  // that is not negative, else t - (2^521 - n).
  static void mod_n(uint64_t z[kP521Words], const uint64_t x[kP521Words]) {
    const uint64_t q = (x[8] >> 9) + 1;
    uint64_t t[kP521Words], carry = 0;
    for (size_t i = 0; i < kP521Words; i++) {
      const u128 v = static_cast<u128>(q) * kNComplement[i] + (i < 8 ? x[i] : x[8] & kTop) + carry;
      t[i] = static_cast<uint64_t>(v);
      carry = static_cast<uint64_t>(v >> 64);
    }
    const uint64_t non_negative = 0u - ((t[8] >> 9) & 1);
    uint64_t a[kP521Words], b[kP521Words];
    memcpy(a, t, sizeof(a));
    a[8] &= kTop;
    sub<kP521Words>(b, t, kNComplement);
    select<kP521Words>(z, non_negative, a, b);
    wipe(t, sizeof(t));
    wipe(a, sizeof(a));
    wipe(b, sizeof(b));
  }
};

#define YWK_BMI2_ADX __attribute__((target("bmi2,adx")))

YWK_BMI2_ADX void p521_mul_x(uint64_t z[kP521Words], const uint64_t x[kP521Words], const uint64_t y[kP521Words]) {
  P521Body<true>::mul(z, x, y);
}
YWK_BMI2_ADX void p521_sqr_x(uint64_t z[kP521Words], const uint64_t x[kP521Words]) {
  P521Body<true>::sqr(z, x);
}
YWK_BMI2_ADX void p521_double_x(uint64_t p3[3 * kP521Words], const uint64_t p1[3 * kP521Words]) {
  P521Body<true>::jdouble(p3, p1);
}
YWK_BMI2_ADX void p521_add_x(uint64_t p3[3 * kP521Words], const uint64_t p1[3 * kP521Words],
                             const uint64_t p2[3 * kP521Words]) {
  P521Body<true>::jadd(p3, p1, p2);
}
YWK_BMI2_ADX void p521_scalarmul_x(uint64_t res[3 * kP521Words], const uint64_t scalar[kP521Words],
                                   const uint64_t point[3 * kP521Words]) {
  P521Body<true>::scalarmul(res, scalar, point);
}

inline void sqr_n(uint64_t z[kP521Words], const uint64_t x[kP521Words], int n) {
  memcpy(z, x, kP521Words * sizeof(uint64_t));
  for (int i = 0; i < n; i++) mul_mod(z, z, z);
}

}  // namespace

void bignum_add_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  p521_add_mod(z, x, y);
}
void bignum_sub_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  p521_sub_mod(z, x, y);
}
void bignum_neg_p521(uint64_t z[9], const uint64_t x[9]) {
  p521_neg_mod(z, x);
}
void bignum_mul_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  p521_mul_x(z, x, y);
}
void bignum_mul_p521_alt(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  P521Body<false>::mul(z, x, y);
}
void bignum_sqr_p521(uint64_t z[9], const uint64_t x[9]) {
  p521_sqr_x(z, x);
}
void bignum_sqr_p521_alt(uint64_t z[9], const uint64_t x[9]) {
  P521Body<false>::sqr(z, x);
}

void bignum_inv_p521(uint64_t z[9], const uint64_t x[9]) {
  // Fermat, x^(p-2) with p - 2 = 4·(2^519 - 1) + 1, along a fixed chain of
  // 2^k - 1 powers: the same operations for every x.
  uint64_t a[kP521Words], s[kP521Words];
  fold(s, x);
  p521_reduce_once(a, s);
  uint64_t e2[kP521Words], e3[kP521Words], e4[kP521Words], e7[kP521Words], e[kP521Words], t[kP521Words];
  sqr_n(t, a, 1);
  mul_mod(e2, t, a);
  sqr_n(t, e2, 1);
  mul_mod(e3, t, a);
  sqr_n(t, e2, 2);
  mul_mod(e4, t, e2);
  sqr_n(t, e4, 3);
  mul_mod(e7, t, e3);
  sqr_n(t, e4, 4);
  mul_mod(e, t, e4);  // 2^8 - 1
  for (int k = 8; k < 512; k *= 2) {
    sqr_n(t, e, k);
    mul_mod(e, t, e);
  }
  sqr_n(t, e, 7);
  mul_mod(e, t, e7);  // 2^519 - 1
  sqr_n(t, e, 2);
  mul_mod(z, t, a);
  for (uint64_t* v : {a, s, e2, e3, e4, e7, e, t}) wipe(v, kP521Words * sizeof(uint64_t));
}

void bignum_fromlebytes_p521(uint64_t z[9], const uint8_t bytes[66]) {
  uint64_t w[kP521Words] = {0};
  for (size_t i = 0; i < 66; i++) w[i / 8] |= static_cast<uint64_t>(bytes[i]) << (8 * (i % 8));
  memcpy(z, w, sizeof(w));
}

void bignum_tolebytes_p521(uint8_t bytes[66], const uint64_t x[9]) {
  uint8_t b[66];
  for (size_t i = 0; i < 66; i++) b[i] = static_cast<uint8_t>(x[i / 8] >> (8 * (i % 8)));
  memcpy(bytes, b, sizeof(b));
}

void p521_jdouble(uint64_t p3[27], const uint64_t p1[27]) {
  p521_double_x(p3, p1);
}
void p521_jdouble_alt(uint64_t p3[27], const uint64_t p1[27]) {
  P521Body<false>::jdouble(p3, p1);
}
void p521_jscalarmul(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) {
  p521_scalarmul_x(res, scalar, point);
}
void p521_jscalarmul_alt(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) {
  P521Body<false>::scalarmul(res, scalar, point);
}
void p521_jscalarmul_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) {
  p521_add_x(p3, p1, p2);
}
void p521_jscalarmul_alt_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) {
  P521Body<false>::jadd(p3, p1, p2);
}
