// The P-384 kernels. The arithmetic is one body compiled twice: the base
// build for any x86-64 processor and a build with BMI2/ADX enabled, chosen by
// the callers from the capability word; both compute the same words.
#include "crypto/ec/p384_kernels.h"

#include "crypto/ec/nistp_words.h"

namespace {

using namespace nistp_words;

constexpr size_t kW = 6;
constexpr uint64_t kP384Prime[kW] = {0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe,
                                     0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
constexpr uint64_t kP384Order[kW] = {0xecec196accc52973, 0x581a0db248b0a77a, 0xc7634d81f4372ddf,
                                     0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
// -p^-1 mod 2^64.
constexpr uint64_t kN0 = 0x100000001;
// 2^768 mod p and the Montgomery one, 2^384 mod p.
constexpr uint64_t kP384RR[kW] = {0xfffffffe00000001, 0x0000000200000000, 0xfffffffe00000000, 0x0000000200000000, 1, 0};
constexpr uint64_t kP384MontOne[kW] = {0xffffffff00000001, 0x00000000ffffffff, 1, 0, 0, 0};
constexpr uint64_t kPlainOne[kW] = {1, 0, 0, 0, 0, 0};

// r = a (a six-word value plus a carry word, a < 2p) reduced below p.
inline void p384_reduce_once(uint64_t r[kW], const uint64_t a[kW], uint64_t carry) {
  uint64_t t[kW];
  const uint64_t borrow = sub<kW>(t, a, kP384Prime);
  // Keep a when a - p went negative across the carry word.
  select<kW>(r, 0u - (borrow & ~carry & 1), a, t);
}

inline void p384_add_mod(uint64_t out[kW], const uint64_t a[kW], const uint64_t b[kW]) {
  uint64_t s[kW];
  const uint64_t carry = add<kW>(s, a, b);
  p384_reduce_once(out, s, carry);
}

inline void p384_sub_mod(uint64_t out[kW], const uint64_t a[kW], const uint64_t b[kW]) {
  uint64_t d[kW], t[kW];
  const uint64_t borrow = sub<kW>(d, a, b);
  add<kW>(t, d, kP384Prime);
  select<kW>(out, 0u - borrow, t, d);
}

inline void neg_mod(uint64_t out[kW], const uint64_t a[kW]) {
  const uint64_t nonzero = ~is_zero_mask(or_words<kW>(a));
  uint64_t masked[kW];
  for (size_t i = 0; i < kW; i++) masked[i] = kP384Prime[i] & barrier(nonzero);
  sub<kW>(out, masked, a);
}

// Word-serial Montgomery product: a any six-word value, b below p, so the
// sum before the last correction stays below 2p.
inline void p384_mont_mul(uint64_t out[kW], const uint64_t a[kW], const uint64_t b[kW]) {
  uint64_t t[kW + 2] = {0};
  for (size_t i = 0; i < kW; i++) {
    uint64_t carry = 0;
    for (size_t j = 0; j < kW; j++) {
      const u128 v = static_cast<u128>(a[j]) * b[i] + t[j] + carry;
      t[j] = static_cast<uint64_t>(v);
      carry = static_cast<uint64_t>(v >> 64);
    }
    u128 v = static_cast<u128>(t[kW]) + carry;
    t[kW] = static_cast<uint64_t>(v);
    t[kW + 1] = static_cast<uint64_t>(v >> 64);

    const uint64_t q = t[0] * kN0;
    v = static_cast<u128>(q) * kP384Prime[0] + t[0];
    carry = static_cast<uint64_t>(v >> 64);
    for (size_t j = 1; j < kW; j++) {
      v = static_cast<u128>(q) * kP384Prime[j] + t[j] + carry;
      t[j - 1] = static_cast<uint64_t>(v);
      carry = static_cast<uint64_t>(v >> 64);
    }
    v = static_cast<u128>(t[kW]) + carry;
    t[kW - 1] = static_cast<uint64_t>(v);
    t[kW] = t[kW + 1] + static_cast<uint64_t>(v >> 64);
  }
  p384_reduce_once(out, t, t[kW]);
}

// Five bits of a seven-word number from bit position pos (public).
inline uint64_t window5(const uint64_t s[kW + 1], size_t pos) {
  const size_t word = pos / 64, shift = pos % 64;
  uint64_t bits = s[word] >> shift;
  if (shift > 59) bits |= s[word + 1] << (64 - shift);
  return bits & 31;
}

template <bool kBmi2>
struct P384Body {
  static void mul(uint64_t out[kW], const uint64_t a[kW], const uint64_t b[kW]) { p384_mont_mul(out, a, b); }
  static void sqr(uint64_t out[kW], const uint64_t a[kW]) { p384_mont_mul(out, a, a); }
  static void tomont(uint64_t out[kW], const uint64_t a[kW]) { p384_mont_mul(out, a, kP384RR); }
  static void deamont(uint64_t out[kW], const uint64_t a[kW]) { p384_mont_mul(out, a, kPlainOne); }

  // The a = -3 doubling; Z3 = (Y + Z)^2 - Y^2 - Z^2 keeps Z = 0 at 0.
  static void montjdouble(uint64_t out[3 * kW], const uint64_t in[3 * kW]) {
    const uint64_t *x = in, *y = in + kW, *z = in + 2 * kW;
    uint64_t delta[kW], gamma[kW], beta[kW], t1[kW], t2[kW], t3[kW], alpha[kW], fourbeta[kW], res[3 * kW];
    sqr(delta, z);
    sqr(gamma, y);
    mul(beta, x, gamma);
    p384_sub_mod(t1, x, delta);
    p384_add_mod(t2, x, delta);
    p384_add_mod(t3, t2, t2);
    p384_add_mod(t2, t2, t3);
    mul(alpha, t1, t2);
    sqr(res, alpha);
    p384_add_mod(fourbeta, beta, beta);
    p384_add_mod(fourbeta, fourbeta, fourbeta);
    p384_add_mod(t3, fourbeta, fourbeta);
    p384_sub_mod(res, res, t3);
    p384_add_mod(t1, y, z);
    sqr(res + 2 * kW, t1);
    p384_sub_mod(res + 2 * kW, res + 2 * kW, gamma);
    p384_sub_mod(res + 2 * kW, res + 2 * kW, delta);
    p384_sub_mod(res + kW, fourbeta, res);
    p384_add_mod(gamma, gamma, gamma);
    sqr(gamma, gamma);
    mul(res + kW, alpha, res + kW);
    p384_add_mod(gamma, gamma, gamma);
    p384_sub_mod(res + kW, res + kW, gamma);
    memcpy(out, res, sizeof(res));
  }

  // The general sum in 23 fixed steps, then the masked choice for inputs at
  // infinity. Equal finite inputs give H = r = 0 and so all zeros.
  static void montjadd(uint64_t out[3 * kW], const uint64_t p1[3 * kW], const uint64_t p2[3 * kW]) {
    const uint64_t *x1 = p1, *y1 = p1 + kW, *z1 = p1 + 2 * kW;
    const uint64_t *x2 = p2, *y2 = p2 + kW, *z2 = p2 + 2 * kW;
    uint64_t t0[kW], t1[kW], t2[kW], t3[kW], t4[kW], t5[kW], t6[kW];
    sqr(t0, z1);               // Z1Z1
    sqr(t5, z2);               // Z2Z2
    mul(t6, y1, z2);           // Y1Z2
    mul(t1, y2, z1);           // Y2Z1
    mul(t2, x2, t0);           // U2
    mul(t4, x1, t5);           // U1
    mul(t1, t1, t0);           // S2
    mul(t6, t6, t5);           // S1
    p384_sub_mod(t5, t2, t4);  // H
    p384_sub_mod(t1, t1, t6);  // r
    sqr(t3, t5);               // HH
    sqr(t0, t1);               // rr
    mul(t4, t4, t3);           // U1HH
    mul(t2, t2, t3);           // U2HH
    p384_sub_mod(t0, t0, t4);  // X3 = rr - U1HH
    p384_sub_mod(t3, t2, t4);  // HHH
    mul(t5, z1, t5);           // Z1H
    p384_sub_mod(t0, t0, t2);  // X3 -= U2HH
    p384_sub_mod(t4, t4, t0);  // T = U1HH - X3
    mul(t3, t6, t3);           // S1HHH
    mul(t5, t5, z2);           // Z3
    mul(t4, t4, t1);           // T·r
    p384_sub_mod(t4, t4, t3);  // Y3

    uint64_t res[3 * kW];
    choose_sum<kW>(res, p1, p2, t0, t4, t5);
    memcpy(out, res, sizeof(res));
  }

  // Signed 5-bit fixed windows over 1·P .. 16·P.
  static void scalarmul(uint64_t res[3 * kW], const uint64_t scalar[kW], const uint64_t point[3 * kW]) {
    // s = scalar mod n: one masked subtraction, as scalar < 2^384 < 2n.
    uint64_t s[kW + 1], t[kW];
    const uint64_t borrow = sub<kW>(t, scalar, kP384Order);
    select<kW>(s, 0u - borrow, scalar, t);

    uint64_t table[16][3 * kW];
    memcpy(table[0], point, sizeof(table[0]));
    for (size_t k = 2; k <= 16; k++) {
      if (k % 2 == 0)
        montjdouble(table[k - 1], table[k / 2 - 1]);
      else
        montjadd(table[k - 1], table[k - 2], table[0]);
    }

    // s + C, C = 16 in each of the 76 five-bit windows below bit 380: every
    // window w then stands for the digit w - 16, the top one (bits 380..384,
    // the carry included) for itself.
    constexpr uint64_t c = 0x1084210842108421;
    const uint64_t kC[kW] = {c >> 1, c, c << 1, c << 2, c << 3, c >> 1};
    s[kW] = add<kW>(s, s, kC);

    uint64_t acc[3 * kW], sel[3 * kW], neg_y[kW];
    select_multiple<kW>(acc, table, window5(s, 380));
    for (size_t i = 76; i-- > 0;) {
      for (int k = 0; k < 5; k++) montjdouble(acc, acc);
      const uint64_t d = window5(s, 5 * i) - 16;
      const uint64_t negative = 0u - (d >> 63);
      const uint64_t magnitude = (d ^ negative) - negative;
      select_multiple<kW>(sel, table, magnitude);
      neg_mod(neg_y, sel + kW);
      select<kW>(sel + kW, negative, neg_y, sel + kW);
      montjadd(acc, acc, sel);
    }
    memcpy(res, acc, sizeof(acc));
    wipe(table, sizeof(table));
    wipe(s, sizeof(s));
    wipe(t, sizeof(t));
    wipe(acc, sizeof(acc));
    wipe(sel, sizeof(sel));
    wipe(neg_y, sizeof(neg_y));
  }
};

#define YWK_BMI2_ADX __attribute__((target("bmi2,adx")))

YWK_BMI2_ADX void mul_x(uint64_t z[kW], const uint64_t x[kW], const uint64_t y[kW]) {
  P384Body<true>::mul(z, x, y);
}
YWK_BMI2_ADX void sqr_x(uint64_t z[kW], const uint64_t x[kW]) {
  P384Body<true>::sqr(z, x);
}
YWK_BMI2_ADX void tomont_x(uint64_t z[kW], const uint64_t x[kW]) {
  P384Body<true>::tomont(z, x);
}
YWK_BMI2_ADX void deamont_x(uint64_t z[kW], const uint64_t x[kW]) {
  P384Body<true>::deamont(z, x);
}
YWK_BMI2_ADX void double_x(uint64_t p3[3 * kW], const uint64_t p1[3 * kW]) {
  P384Body<true>::montjdouble(p3, p1);
}
YWK_BMI2_ADX void add_x(uint64_t p3[3 * kW], const uint64_t p1[3 * kW], const uint64_t p2[3 * kW]) {
  P384Body<true>::montjadd(p3, p1, p2);
}
YWK_BMI2_ADX void scalarmul_x(uint64_t res[3 * kW], const uint64_t scalar[kW], const uint64_t point[3 * kW]) {
  P384Body<true>::scalarmul(res, scalar, point);
}

}  // namespace

void bignum_add_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  p384_add_mod(z, x, y);
}
void bignum_sub_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  p384_sub_mod(z, x, y);
}
void bignum_neg_p384(uint64_t z[6], const uint64_t x[6]) {
  neg_mod(z, x);
}
uint64_t bignum_nonzero_6(const uint64_t x[6]) {
  return ~is_zero_mask(or_words<kW>(x)) & 1;
}
void bignum_littleendian_6(uint64_t z[6], const uint64_t x[6]) {
  memmove(z, x, kW * sizeof(uint64_t));
}
void bignum_tomont_p384(uint64_t z[6], const uint64_t x[6]) {
  tomont_x(z, x);
}
void bignum_tomont_p384_alt(uint64_t z[6], const uint64_t x[6]) {
  P384Body<false>::tomont(z, x);
}
void bignum_deamont_p384(uint64_t z[6], const uint64_t x[6]) {
  deamont_x(z, x);
}
void bignum_deamont_p384_alt(uint64_t z[6], const uint64_t x[6]) {
  P384Body<false>::deamont(z, x);
}
void bignum_montmul_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  mul_x(z, x, y);
}
void bignum_montmul_p384_alt(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  P384Body<false>::mul(z, x, y);
}
void bignum_montsqr_p384(uint64_t z[6], const uint64_t x[6]) {
  sqr_x(z, x);
}
void bignum_montsqr_p384_alt(uint64_t z[6], const uint64_t x[6]) {
  P384Body<false>::sqr(z, x);
}

void bignum_montinv_p384(uint64_t z[6], const uint64_t x[6]) {
  // Fermat: (aR)^(p-2) in the Montgomery domain is a^-1·R. The exponent is
  // public, so the walk is the same for every x.
  uint64_t a[kW], acc[kW];
  p384_reduce_once(a, x, 0);
  constexpr uint64_t kExp[kW] = {0x00000000fffffffd, 0xffffffff00000000, 0xfffffffffffffffe,
                                 0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
  memcpy(acc, kP384MontOne, sizeof(acc));
  for (int bit = 383; bit >= 0; bit--) {
    p384_mont_mul(acc, acc, acc);
    if ((kExp[bit / 64] >> (bit % 64)) & 1) p384_mont_mul(acc, acc, a);
  }
  memcpy(z, acc, sizeof(acc));
  wipe(a, sizeof(a));
  wipe(acc, sizeof(acc));
}

void p384_montjdouble(uint64_t p3[18], const uint64_t p1[18]) {
  double_x(p3, p1);
}
void p384_montjdouble_alt(uint64_t p3[18], const uint64_t p1[18]) {
  P384Body<false>::montjdouble(p3, p1);
}
void p384_montjscalarmul(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]) {
  scalarmul_x(res, scalar, point);
}
void p384_montjscalarmul_alt(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]) {
  P384Body<false>::scalarmul(res, scalar, point);
}
void p384_montjscalarmul_p384_montjadd(uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18]) {
  add_x(p3, p1, p2);
}
void p384_montjscalarmul_p384_montjdouble(uint64_t p3[18], const uint64_t p1[18]) {
  double_x(p3, p1);
}
void p384_montjscalarmul_alt_p384_montjadd(uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18]) {
  P384Body<false>::montjadd(p3, p1, p2);
}
void p384_montjscalarmul_alt_p384_montjdouble(uint64_t p3[18], const uint64_t p1[18]) {
  P384Body<false>::montjdouble(p3, p1);
}
