// Edwards25519 point forms and the operations the kernels share: the mixed
// addition of a precomputed affine entry and the constant-time table lookup.
#ifndef QUILLON_CRYPTO_CURVE25519_EDWARDS_H
#define QUILLON_CRYPTO_CURVE25519_EDWARDS_H

#include "crypto/curve25519/field.h"

namespace {
namespace fe25519 {

// Extended coordinates: x = X/Z, y = Y/Z, T Z = X Y. Projective points use the
// same storage and leave T stale. Sixteen limbs in the order X, Y, Z, T.
struct Extended {
  u64 x[4];
  u64 y[4];
  u64 z[4];
  u64 t[4];
};
static_assert(sizeof(Extended) == 128, "X, Y, Z, T back to back");

// Precomputed affine form (y - x, y + x, 2 d x y); the neutral point is
// (1, 1, 0). Twelve limbs.
struct Precomputed {
  u64 ymx[4];
  u64 ypx[4];
  u64 t2d[4];
};
static_assert(sizeof(Precomputed) == 96, "three elements back to back");

constexpr u64 kP25519[4] = {0xffffffffffffffed, 0xffffffffffffffff, 0xffffffffffffffff, 0x7fffffffffffffff};

// out = p1 + q for an extended p1 and a precomputed q (mixed addition, seven
// products): out may be p1.
template <class P>
YWK_ALWAYS_INLINE void madd(Extended* out, const Extended* p1, const Precomputed* q) {
  u64 zz[4], a[4], b[4], c[4], aa[4], bb[4], f[4], g[4], e[4], h[4];
  add(zz, p1->z, p1->z);
  sub(a, p1->y, p1->x);
  add(b, p1->x, p1->y);
  mul<P>(c, p1->t, q->t2d);
  mul<P>(aa, q->ymx, a);
  mul<P>(bb, q->ypx, b);
  sub(f, zz, c);
  add(g, zz, c);
  sub(e, bb, aa);
  add(h, aa, bb);
  mul<P>(out->z, f, g);
  mul<P>(out->x, f, e);
  mul<P>(out->y, g, h);
  mul<P>(out->t, e, h);
}

// The entry of magnitude m (0 to 8, 0 giving the neutral entry) of an
// eight-entry window, reading every entry.
YWK_ALWAYS_INLINE void lookup(Precomputed* out, const uint64_t (*window)[12], u64 m) {
  u64* o = out->ymx;
  for (int i = 0; i < 12; i++) o[i] = 0;
  out->ymx[0] = 1;
  out->ypx[0] = 1;
  for (u64 j = 1; j <= 8; j++) cmov(o, window[j - 1], 12, mask_eq(m, j));
}

// Starts an accumulator from an affine (x, y, x y) point.
YWK_ALWAYS_INLINE void from_affine_xyt(Extended* out, const u64 xyt[12]) {
  copy(out->x, xyt);
  copy(out->y, xyt + 4);
  set_small(out->z, 1);
  copy(out->t, xyt + 8);
}

// One signed window of the fixed-base walk: v = nibble + carry, a carry out
// for v >= 9, magnitude 16 - v or v, the entry negated for a negative digit
// (its first two elements exchanged and the third replaced by p - t), added.
template <class P>
YWK_ALWAYS_INLINE void fixed_base_window(Extended* acc, const uint64_t (*window)[12], u64 nibble, u64* carry) {
  const u64 v = nibble + *carry;
  const u64 c = (v + 7) >> 4;
  const u64 neg = mask_from_bit(c);
  const u64 m = v ^ ((v ^ (16 - v)) & neg);
  *carry = c;
  Precomputed e;
  lookup(&e, window, m);
  cswap(e.ymx, e.ypx, neg);
  u64 minus_t[4];
  u64 borrow = 0;
  for (int i = 0; i < 4; i++) {
    const u128 d = static_cast<u128>(kP25519[i]) - e.t2d[i] - borrow;
    minus_t[i] = static_cast<u64>(d);
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  select(e.t2d, e.t2d, minus_t, neg & ~mask_is_zero(m));
  madd<P>(acc, acc, &e);
  wipe(&e, sizeof(e));
}

YWK_ALWAYS_INLINE u64 nibble_at(const u64 s[4], int bit) {
  return (s[bit / 64] >> (bit % 64)) & 15;
}

}  // namespace fe25519
}  // namespace

#endif
