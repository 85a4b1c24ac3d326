// The P-521 kernels over p = 2^521 - 1, where 2^521 = 1 folds every product.
// One body compiled twice: the base build for any x86-64 processor and a
// build with BMI2/ADX enabled, chosen by the callers from the capability
// word; both compute the same words.
#include "crypto/ec/p521_kernels.h"

#include "crypto/ec/nistp_words.h"

#include <initializer_list>

namespace {

using namespace nistp_words;

constexpr size_t kW = 9;
constexpr uint64_t kTop = 0x1ff;  // the nine bits of word 8
constexpr uint64_t kP[kW] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, kTop};
constexpr uint64_t kN[kW] = {0xbb6fb71e91386409, 0x3bb5c9b8899c47ae, 0x7fcc0148f709a5d0,
                             0x51868783bf2f966b, 0xfffffffffffffffa, 0xffffffffffffffff,
                             0xffffffffffffffff, 0xffffffffffffffff, kTop};
// 2^521 - n.
constexpr uint64_t kNComplement[kW] = {
    0x449048e16ec79bf7, 0xc44a36477663b851, 0x8033feb708f65a2f, 0xae79787c40d06994, 5, 0, 0, 0, 0};

// z = s mod p for s < 2p (word 8 up to ten bits): s - p when that does not
// borrow, else s. Zero comes out as 0, never as p.
inline void reduce_once(uint64_t z[kW], const uint64_t s[kW]) {
  uint64_t t[kW];
  const uint64_t borrow = sub<kW>(t, s, kP);
  select<kW>(z, 0u - borrow, s, t);
}

// (s mod 2^521) + (s >> 521) for a nine-word s: congruent, below 2^521 + 2^55.
inline void fold(uint64_t z[kW], const uint64_t s[kW]) {
  uint64_t h[kW] = {s[8] >> 9, 0, 0, 0, 0, 0, 0, 0, 0}, l[kW];
  memcpy(l, s, sizeof(l));
  l[8] &= kTop;
  add<kW>(z, l, h);
}

inline void add_mod(uint64_t z[kW], const uint64_t x[kW], const uint64_t y[kW]) {
  uint64_t s[kW];
  add<kW>(s, x, y);
  reduce_once(z, s);
}

inline void sub_mod(uint64_t z[kW], const uint64_t x[kW], const uint64_t y[kW]) {
  uint64_t d[kW];
  const uint64_t borrow = sub<kW>(d, x, y);
  // For x < y, (2^576 + x - y - 1) mod 2^521 = x - y + p.
  const uint64_t b[kW] = {borrow, 0, 0, 0, 0, 0, 0, 0, 0};
  sub<kW>(z, d, b);
  z[8] &= kTop;
}

inline void neg_mod(uint64_t z[kW], const uint64_t x[kW]) {
  const uint64_t m = barrier(~is_zero_mask(or_words<kW>(x)));
  for (size_t i = 0; i < 8; i++) z[i] = x[i] ^ m;
  z[8] = x[8] ^ (m & kTop);
}

// The 18-word product (the 17th and 18th words stay small).
inline void product(uint64_t p[2 * kW], const uint64_t x[kW], const uint64_t y[kW]) {
  memset(p, 0, 2 * kW * sizeof(uint64_t));
  for (size_t i = 0; i < kW; i++) {
    uint64_t carry = 0;
    for (size_t j = 0; j < kW; j++) {
      const u128 v = static_cast<u128>(x[j]) * y[i] + p[i + j] + carry;
      p[i + j] = static_cast<uint64_t>(v);
      carry = static_cast<uint64_t>(v >> 64);
    }
    p[i + kW] = carry;
  }
}

// (P mod 2^521) + (P >> 521): congruent to the product, below 2p.
inline void lazy_mul(uint64_t z[kW], const uint64_t x[kW], const uint64_t y[kW]) {
  uint64_t p[2 * kW], h[kW];
  product(p, x, y);
  for (size_t i = 0; i < kW; i++) h[i] = (p[8 + i] >> 9) | (p[9 + i] << 55);
  p[8] &= kTop;
  add<kW>(z, p, h);
  wipe(p, sizeof(p));
}

inline void mul_mod(uint64_t z[kW], const uint64_t x[kW], const uint64_t y[kW]) {
  uint64_t s[kW];
  lazy_mul(s, x, y);
  reduce_once(z, s);
}

// c·a - d·b mod p for a below 2p and b below p, c and d small: c·a plus d
// times the 521-bit complement of b (which is p - b), then one fold and one
// correction.
inline void scaled_difference(uint64_t z[kW], uint64_t c, const uint64_t a[kW], uint64_t d, const uint64_t b[kW]) {
  uint64_t w[kW], carry = 0;
  for (size_t i = 0; i < kW; i++) {
    const uint64_t bbar = b[i] ^ (i < 8 ? ~0ull : kTop);
    const u128 v = static_cast<u128>(c) * a[i] + static_cast<u128>(d) * bbar + carry;
    w[i] = static_cast<uint64_t>(v);
    carry = static_cast<uint64_t>(v >> 64);
  }
  uint64_t s[kW];
  fold(s, w);
  reduce_once(z, s);
}

template <bool kBmi2>
struct Body {
  static void mul(uint64_t z[kW], const uint64_t x[kW], const uint64_t y[kW]) { mul_mod(z, x, y); }
  static void sqr(uint64_t z[kW], const uint64_t x[kW]) { mul_mod(z, x, x); }

  // The a = -3 doubling in sixteen steps, 3·alpha folded into the scaled
  // differences: D = 12·X·Y^2 - 9·M^2, X3 = 4·X·Y^2 - D, Y3 = 3·D·M - 8·Y^4
  // with M = X^2 - Z^4, Z3 = (Y + Z)^2 - Z^2 - Y^2. This order fixes the
  // output words also for inputs off the curve or at infinity.
  static void jdouble(uint64_t p3[3 * kW], const uint64_t p1[3 * kW]) {
    const uint64_t *x = p1, *y = p1 + kW, *z = p1 + 2 * kW;
    uint64_t t0[kW], t1[kW], t2[kW], t3[kW], t4[kW], t5[kW], t6[kW], res[3 * kW];
    sqr(t0, z);                                 // ZZ
    sqr(t1, y);                                 // YY
    add_mod(t5, x, t0);                         // S = X + ZZ
    sub_mod(t4, x, t0);                         // T = X - ZZ
    mul(t2, t4, t5);                            // M
    add_mod(t5, y, z);                          // U = Y + Z
    sqr(t6, t2);                                // MM
    lazy_mul(t3, x, t1);                        // XYY
    sqr(t4, t5);                                // UU
    scaled_difference(t6, 12, t3, 9, t6);       // D
    sub_mod(t5, t4, t0);                        // V = UU - ZZ
    sqr(t4, t1);                                // K = Y^4
    sub_mod(res + 2 * kW, t5, t1);              // Z3
    lazy_mul(t5, t6, t2);                       // DM
    scaled_difference(res, 4, t3, 1, t6);       // X3
    scaled_difference(res + kW, 3, t5, 8, t4);  // Y3
    memcpy(p3, res, sizeof(res));
  }

  // The general sum without tests, then the masked choice for an input at
  // infinity.
  static void jadd(uint64_t p3[3 * kW], const uint64_t p1[3 * kW], const uint64_t p2[3 * kW]) {
    const uint64_t *x1 = p1, *y1 = p1 + kW, *z1 = p1 + 2 * kW;
    const uint64_t *x2 = p2, *y2 = p2 + kW, *z2 = p2 + 2 * kW;
    uint64_t a[kW], b[kW], s1[kW], s2[kW], u1[kW], u2[kW], h[kW], r[kW], hh[kW], rr[kW], x3[kW], t[kW], z3[kW], w[kW],
        y3[kW];
    sqr(a, z1);
    sqr(b, z2);
    mul(s1, z2, y1);
    mul(s2, z1, y2);
    mul(u2, a, x2);
    mul(u1, b, x1);
    mul(s2, a, s2);
    mul(s1, b, s1);
    sub_mod(h, u2, u1);
    sub_mod(r, s2, s1);
    sqr(hh, h);
    sqr(rr, r);
    mul(u1, hh, u1);
    mul(u2, hh, u2);
    sub_mod(x3, rr, u1);
    sub_mod(t, u2, u1);
    mul(z3, h, z1);
    sub_mod(x3, x3, u2);
    sub_mod(w, u1, x3);
    mul(t, t, s1);
    mul(z3, z3, z2);
    mul(y3, r, w);
    sub_mod(y3, y3, t);

    uint64_t res[3 * kW];
    choose_sum<kW>(res, p1, p2, x3, y3, z3);
    memcpy(p3, res, sizeof(res));
  }

  // Signed 5-bit fixed windows over 1·P .. 16·P, the scalar kept below
  // 2^520 by negating both it and the point.
  static void scalarmul(uint64_t res[3 * kW], const uint64_t scalar[kW], const uint64_t point[3 * kW]) {
    uint64_t k[kW];
    mod_n(k, scalar);
    uint64_t table[16][3 * kW];
    for (int c = 0; c < 3; c++) {
      uint64_t s[kW];
      fold(s, point + c * kW);
      reduce_once(table[0] + c * kW, s);
    }

    const uint64_t high = 0u - ((k[8] >> 8) & 1);
    uint64_t t[kW];
    sub<kW>(t, kN, k);
    select<kW>(k, high, t, k);
    neg_mod(t, table[0] + kW);
    select<kW>(table[0] + kW, high, t, table[0] + kW);

    for (size_t j = 2; j <= 16; j++) {
      if (j % 2 == 0)
        jdouble(table[j - 1], table[j / 2 - 1]);
      else
        jadd(table[j - 1], table[j - 2], table[0]);
    }

    // k + C, C = 16 in each of the 104 five-bit windows: window w stands for
    // w - 16, and bit 520 is the top digit.
    uint64_t c[kW] = {0};
    for (size_t i = 0; i < 104; i++) c[(5 * i + 4) / 64] |= uint64_t{1} << ((5 * i + 4) % 64);
    add<kW>(k, k, c);

    uint64_t acc[3 * kW], sel[3 * kW], neg_y[kW];
    select_multiple<kW>(acc, table, k[8] >> 8);
    for (size_t i = 104; i-- > 0;) {
      for (int n = 0; n < 5; n++) jdouble(acc, acc);
      const size_t pos = 5 * i, word = pos / 64, shift = pos % 64;
      uint64_t w = k[word] >> shift;
      if (shift > 59) w |= k[word + 1] << (64 - shift);
      const uint64_t d = (w & 31) - 16;
      const uint64_t negative = 0u - (d >> 63);
      const uint64_t magnitude = (d ^ negative) - negative;
      select_multiple<kW>(sel, table, magnitude);
      neg_mod(neg_y, sel + kW);
      select<kW>(sel + kW, negative, neg_y, sel + kW);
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
  static void mod_n(uint64_t z[kW], const uint64_t x[kW]) {
    const uint64_t q = (x[8] >> 9) + 1;
    uint64_t t[kW], carry = 0;
    for (size_t i = 0; i < kW; i++) {
      const u128 v = static_cast<u128>(q) * kNComplement[i] + (i < 8 ? x[i] : x[8] & kTop) + carry;
      t[i] = static_cast<uint64_t>(v);
      carry = static_cast<uint64_t>(v >> 64);
    }
    const uint64_t non_negative = 0u - ((t[8] >> 9) & 1);
    uint64_t a[kW], b[kW];
    memcpy(a, t, sizeof(a));
    a[8] &= kTop;
    sub<kW>(b, t, kNComplement);
    select<kW>(z, non_negative, a, b);
    wipe(t, sizeof(t));
    wipe(a, sizeof(a));
    wipe(b, sizeof(b));
  }
};

#define YWK_BMI2_ADX __attribute__((target("bmi2,adx")))

YWK_BMI2_ADX void mul_x(uint64_t z[kW], const uint64_t x[kW], const uint64_t y[kW]) {
  Body<true>::mul(z, x, y);
}
YWK_BMI2_ADX void sqr_x(uint64_t z[kW], const uint64_t x[kW]) {
  Body<true>::sqr(z, x);
}
YWK_BMI2_ADX void double_x(uint64_t p3[3 * kW], const uint64_t p1[3 * kW]) {
  Body<true>::jdouble(p3, p1);
}
YWK_BMI2_ADX void add_x(uint64_t p3[3 * kW], const uint64_t p1[3 * kW], const uint64_t p2[3 * kW]) {
  Body<true>::jadd(p3, p1, p2);
}
YWK_BMI2_ADX void scalarmul_x(uint64_t res[3 * kW], const uint64_t scalar[kW], const uint64_t point[3 * kW]) {
  Body<true>::scalarmul(res, scalar, point);
}

inline void sqr_n(uint64_t z[kW], const uint64_t x[kW], int n) {
  memcpy(z, x, kW * sizeof(uint64_t));
  for (int i = 0; i < n; i++) mul_mod(z, z, z);
}

}  // namespace

void bignum_add_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  add_mod(z, x, y);
}
void bignum_sub_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  sub_mod(z, x, y);
}
void bignum_neg_p521(uint64_t z[9], const uint64_t x[9]) {
  neg_mod(z, x);
}
void bignum_mul_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  mul_x(z, x, y);
}
void bignum_mul_p521_alt(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  Body<false>::mul(z, x, y);
}
void bignum_sqr_p521(uint64_t z[9], const uint64_t x[9]) {
  sqr_x(z, x);
}
void bignum_sqr_p521_alt(uint64_t z[9], const uint64_t x[9]) {
  Body<false>::sqr(z, x);
}

void bignum_inv_p521(uint64_t z[9], const uint64_t x[9]) {
  // Fermat, x^(p-2) with p - 2 = 4·(2^519 - 1) + 1, along a fixed chain of
  // 2^k - 1 powers: the same operations for every x.
  uint64_t a[kW], s[kW];
  fold(s, x);
  reduce_once(a, s);
  uint64_t e2[kW], e3[kW], e4[kW], e7[kW], e[kW], t[kW];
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
  for (uint64_t* v : {a, s, e2, e3, e4, e7, e, t}) wipe(v, kW * sizeof(uint64_t));
}

void bignum_fromlebytes_p521(uint64_t z[9], const uint8_t bytes[66]) {
  uint64_t w[kW] = {0};
  for (size_t i = 0; i < 66; i++) w[i / 8] |= static_cast<uint64_t>(bytes[i]) << (8 * (i % 8));
  memcpy(z, w, sizeof(w));
}

void bignum_tolebytes_p521(uint8_t bytes[66], const uint64_t x[9]) {
  uint8_t b[66];
  for (size_t i = 0; i < 66; i++) b[i] = static_cast<uint8_t>(x[i / 8] >> (8 * (i % 8)));
  memcpy(bytes, b, sizeof(b));
}

void p521_jdouble(uint64_t p3[27], const uint64_t p1[27]) {
  double_x(p3, p1);
}
void p521_jdouble_alt(uint64_t p3[27], const uint64_t p1[27]) {
  Body<false>::jdouble(p3, p1);
}
void p521_jscalarmul(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) {
  scalarmul_x(res, scalar, point);
}
void p521_jscalarmul_alt(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) {
  Body<false>::scalarmul(res, scalar, point);
}
void p521_jscalarmul_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) {
  add_x(p3, p1, p2);
}
void p521_jscalarmul_alt_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) {
  Body<false>::jadd(p3, p1, p2);
}
