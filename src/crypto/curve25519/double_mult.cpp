// s P + b B for Ed25519 verification: an interleaved fixed-window walk with
// signed 4-bit digits over a per-call table of 1P..8P and the constant table
// of 1B..8B, four doublings per window, then one inversion. Constant time in
// both scalars and the point, though verification only feeds it public data.
#include "crypto/curve25519/edwards.h"
#include "crypto/curve25519/kernels.h"
#include "crypto/curve25519/tables.h"

namespace {

using namespace fe25519;

// 2d mod p.
constexpr u64 k2D[4] = {0xebd69b9426b2f159, 0x00e0149a8283b156, 0x198e80f2eef3d130, 0x2406d9dc56dffce7};
// C0 = sum of 8 * 16^j for j = 0..62, and C1 = C0 - 8n mod 2^256.
constexpr u64 kC0[4] = {0x8888888888888888, 0x8888888888888888, 0x8888888888888888, 0x0888888888888888};
constexpr u64 kC1[4] = {0xc7f56fb5a0d9e920, 0xe190b99370cba1d5, 0x8888888888888887, 0x8888888888888888};

// The point operations, in the forms of the Hisil-Wong-Carter-Dawson formulas
// for a = -1. Inputs up to 2p, outputs weakly reduced; every input is read
// before the output is written.

// Doubling (dbl-2008-hwcd), computing the negatives of E, F, G and H so that
// each output is a product of two negated factors. Without T for pdouble.
template <class P, bool kWithT>
YWK_ALWAYS_INLINE void point_double(Extended* out, const Extended* in) {
  u64 s[4], z[4], a[4], b[4], c[4], ss[4], nh[4], ng[4], nf[4], ne[4];
  add(s, in->x, in->y);
  sqr<P>(z, in->z);
  sqr<P>(a, in->x);
  sqr<P>(b, in->y);
  add(c, z, z);
  sqr<P>(ss, s);
  add(nh, a, b);
  sub(ng, a, b);
  add(nf, c, ng);
  sub(ne, nh, ss);
  mul<P>(out->y, nh, ng);
  mul<P>(out->z, ng, nf);
  if (kWithT) mul<P>(out->t, nh, ne);
  mul<P>(out->x, nf, ne);
}

// Unified addition (add-2008-hwcd-3 with k = 2d); no exceptional inputs.
template <class P>
YWK_ALWAYS_INLINE void point_add(Extended* out, const Extended* p1, const Extended* p2) {
  u64 pp[4], a[4], a2[4], b[4], b2[4], z[4], aa[4], bb[4], c[4], d[4], e[4], h[4], f[4], g[4];
  mul<P>(pp, p1->t, p2->t);
  sub(a, p1->y, p1->x);
  sub(a2, p2->y, p2->x);
  add(b, p1->x, p1->y);
  add(b2, p2->x, p2->y);
  add(z, p2->z, p2->z);
  mul<P>(aa, a, a2);
  mul<P>(bb, b, b2);
  mul<P>(c, pp, k2D);
  mul<P>(d, z, p1->z);
  sub(e, bb, aa);
  add(h, bb, aa);
  sub(f, d, c);
  add(g, d, c);
  mul<P>(out->t, e, h);
  mul<P>(out->x, e, f);
  mul<P>(out->y, h, g);
  mul<P>(out->z, f, g);
}

// A window digit as magnitude (0 to 8) and sign mask: nibble - 8, or the
// nibble itself for the unsigned top window.
YWK_ALWAYS_INLINE u64 signed_digit(u64 nibble, u64* negative) {
  const u64 d = nibble - 8;
  const u64 mask = mask_from_bit(d >> 63);
  *negative = mask;
  return (d ^ mask) - mask;
}

// Brings a scalar into the recoded form: scalar + C0, or scalar - 8n + C0 when
// its top limb exceeds 2^63 (the group has order 8n, so every point's
// multiple is unchanged); the result stays below 9 * 2^252.
YWK_ALWAYS_INLINE void recode(u64 out[4], const u64 scalar[4]) {
  const u64 big = mask_from_bit(static_cast<u64>((static_cast<u128>(0x8000000000000000) - scalar[3]) >> 64) & 1);
  u64 k[4];
  select(k, kC0, kC1, big);
  u128 t = 0;
  for (int i = 0; i < 4; i++) {
    t += static_cast<u128>(scalar[i]) + k[i];
    out[i] = static_cast<u64>(t);
    t >>= 64;
  }
}

struct DoubleFrame {
  u64 s[4];
  u64 b[4];
  Extended table[8];
  Extended acc;
  Extended var;
  Precomputed base;
  u64 inv[4];
};

YWK_ALWAYS_INLINE void lookup_var(Extended* out, const Extended table[8], u64 m) {
  u64* o = out->x;
  for (int i = 0; i < 16; i++) o[i] = 0;
  out->y[0] = 1;
  out->z[0] = 1;
  for (u64 j = 1; j <= 8; j++) cmov(o, table[j - 1].x, 16, mask_eq(m, j));
}

// The entries of the two tables for the digits at bit i, negated where the
// digit is negative: for the base entry the first two elements exchanged and
// the third replaced by 2p - c, for the point X and T replaced by 2p - X and
// 2p - T.
YWK_ALWAYS_INLINE void select_digits(DoubleFrame* fr, int i) {
  u64 neg_b, neg_s;
  const u64 mb = signed_digit(nibble_at(fr->b, i), &neg_b);
  const u64 ms = signed_digit(nibble_at(fr->s, i), &neg_s);
  lookup(&fr->base, curve25519_base_windows[0], mb);
  cswap(fr->base.ymx, fr->base.ypx, neg_b);
  cneg2p(fr->base.t2d, fr->base.t2d, neg_b);
  lookup_var(&fr->var, fr->table, ms);
  cneg2p(fr->var.x, fr->var.x, neg_s);
  cneg2p(fr->var.t, fr->var.t, neg_s);
}

template <class P>
YWK_ALWAYS_INLINE void scalarmuldouble(u64 res[8], const u64 scalar[4], const u64 point[8], const u64 bscalar[4]) {
  DoubleFrame fr;
  recode(fr.s, scalar);
  recode(fr.b, bscalar);

  // The point below 2p (subtracting 2p = 2^256 - 38 when the sum with 38
  // carries), with Z = 1 and T = x y.
  Extended* t1 = &fr.table[0];
  const u64 k38[4] = {38, 0, 0, 0};
  for (int c = 0; c < 2; c++) {
    u64* out = c == 0 ? t1->x : t1->y;
    const u64* in = point + 4 * c;
    u64 sum[4];
    u128 t = 0;
    for (int i = 0; i < 4; i++) {
      t += static_cast<u128>(in[i]) + k38[i];
      sum[i] = static_cast<u64>(t);
      t >>= 64;
    }
    u64 in_copy[4];
    copy(in_copy, in);
    select(out, in_copy, sum, mask_from_bit(static_cast<u64>(t)));
  }
  set_small(t1->z, 1);
  mul<P>(t1->t, t1->x, t1->y);

  point_double<P, true>(&fr.table[1], &fr.table[0]);
  point_add<P>(&fr.table[2], &fr.table[0], &fr.table[1]);
  point_double<P, true>(&fr.table[3], &fr.table[1]);
  point_add<P>(&fr.table[4], &fr.table[0], &fr.table[3]);
  point_double<P, true>(&fr.table[5], &fr.table[2]);
  point_add<P>(&fr.table[6], &fr.table[0], &fr.table[5]);
  point_double<P, true>(&fr.table[7], &fr.table[3]);

  // The top window: unsigned digits 0 to 8.
  lookup(&fr.base, curve25519_base_windows[0], nibble_at(fr.b, 252));
  lookup_var(&fr.var, fr.table, nibble_at(fr.s, 252));
  madd<P>(&fr.acc, &fr.var, &fr.base);

  for (int i = 248; i >= 0; i -= 4) {
    point_double<P, false>(&fr.acc, &fr.acc);
    select_digits(&fr, i);
    point_double<P, false>(&fr.acc, &fr.acc);
    madd<P>(&fr.var, &fr.var, &fr.base);
    point_double<P, false>(&fr.acc, &fr.acc);
    point_double<P, true>(&fr.acc, &fr.acc);
    point_add<P>(&fr.acc, &fr.acc, &fr.var);
  }

  curve25519_inv_p25519(fr.inv, fr.acc.z);
  u64 x[4], y[4];
  mul_canon<P>(x, fr.acc.x, fr.inv);
  mul_canon<P>(y, fr.acc.y, fr.inv);
  copy(res, x);
  copy(res + 4, y);
  wipe(&fr, sizeof(fr));
}

// The stand-alone point operations take limb arrays in the layouts of
// edwards.h.
template <class P>
YWK_ALWAYS_INLINE void epdouble_words(uint64_t p3[16], const uint64_t p1[12]) {
  Extended in, out;
  memcpy(&in, p1, 96);
  point_double<P, true>(&out, &in);
  memcpy(p3, &out, 128);
}

template <class P>
YWK_ALWAYS_INLINE void pdouble_words(uint64_t p3[12], const uint64_t p1[12]) {
  Extended in, out;
  memcpy(&in, p1, 96);
  point_double<P, false>(&out, &in);
  memcpy(p3, &out, 96);
}

template <class P>
YWK_ALWAYS_INLINE void epadd_words(uint64_t p3[16], const uint64_t p1[16], const uint64_t p2[16]) {
  Extended a, b, out;
  memcpy(&a, p1, 128);
  memcpy(&b, p2, 128);
  point_add<P>(&out, &a, &b);
  memcpy(p3, &out, 128);
}

template <class P>
YWK_ALWAYS_INLINE void pepadd_words(uint64_t p3[16], const uint64_t p1[16], const uint64_t p2[12]) {
  Extended a, out;
  Precomputed b;
  memcpy(&a, p1, 128);
  memcpy(&b, p2, 96);
  madd<P>(&out, &a, &b);
  memcpy(p3, &out, 128);
}

}  // namespace

YWK_MULX_BUILD void edwards25519_scalarmuldouble(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                                                 const uint64_t bscalar[4]) {
  scalarmuldouble<MulxProducts>(res, scalar, point, bscalar);
}

void edwards25519_scalarmuldouble_alt(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                                      const uint64_t bscalar[4]) {
  scalarmuldouble<PortableProducts>(res, scalar, point, bscalar);
}

YWK_MULX_BUILD void edwards25519_scalarmuldouble_epdouble(uint64_t p3[16], const uint64_t p1[12]) {
  epdouble_words<MulxProducts>(p3, p1);
}
YWK_MULX_BUILD void edwards25519_scalarmuldouble_pdouble(uint64_t p3[12], const uint64_t p1[12]) {
  pdouble_words<MulxProducts>(p3, p1);
}
YWK_MULX_BUILD void edwards25519_scalarmuldouble_epadd(uint64_t p3[16], const uint64_t p1[16], const uint64_t p2[16]) {
  epadd_words<MulxProducts>(p3, p1, p2);
}
YWK_MULX_BUILD void edwards25519_scalarmuldouble_pepadd(uint64_t p3[16], const uint64_t p1[16], const uint64_t p2[12]) {
  pepadd_words<MulxProducts>(p3, p1, p2);
}
void edwards25519_scalarmuldouble_alt_epdouble(uint64_t p3[16], const uint64_t p1[12]) {
  epdouble_words<PortableProducts>(p3, p1);
}
void edwards25519_scalarmuldouble_alt_pdouble(uint64_t p3[12], const uint64_t p1[12]) {
  pdouble_words<PortableProducts>(p3, p1);
}
void edwards25519_scalarmuldouble_alt_epadd(uint64_t p3[16], const uint64_t p1[16], const uint64_t p2[16]) {
  epadd_words<PortableProducts>(p3, p1, p2);
}
void edwards25519_scalarmuldouble_alt_pepadd(uint64_t p3[16], const uint64_t p1[16], const uint64_t p2[12]) {
  pepadd_words<PortableProducts>(p3, p1, p2);
}
