// The X25519 function for an arbitrary point: a Montgomery ladder over the
// scalar's bits 254 down to 3, three doublings for bits 2..0, one inversion.
//
// The kernel itself clamps: bits 0-2 and 255 of the scalar are never read and
// bit 254 is taken as set; bit 255 of the u-coordinate is ignored and values
// from p up to 2^255 - 1 are used as they are (the arithmetic works modulo p on
// any value below 2^256).
#include "crypto/curve25519/field.h"
#include "crypto/curve25519/kernels.h"

namespace {

using namespace fe25519;

struct Projective {
  u64 x[4];
  u64 z[4];
};

// Doubling of (X : Z): AA = (X + Z)^2, BB = (X - Z)^2, E = AA - BB,
// X' = AA * BB, Z' = E * (BB + 121666 E).
template <class P>
YWK_ALWAYS_INLINE void xdouble(Projective* out, const Projective* in) {
  u64 s[4], d[4], aa[4], bb[4], e[4], w[5], t[4];
  sub(d, in->x, in->z);
  add(s, in->x, in->z);
  sqr<P>(bb, d);
  sqr<P>(aa, s);
  sub(e, aa, bb);
  mul121666_add(w, e, bb);
  fold5(t, w);
  mul<P>(out->x, aa, bb);
  mul<P>(out->z, e, t);
}

struct LadderFrame {
  u64 scalar[4];
  u64 x1[4];
  Projective m;
  Projective n;
  u64 inv[4];
};

template <class P>
YWK_ALWAYS_INLINE void ladder(u64 res[4], const u64 scalar[4], const u64 point[4]) {
  LadderFrame fr;
  copy(fr.scalar, scalar);
  copy(fr.x1, point);
  fr.x1[3] &= 0x7fffffffffffffff;

  // The state after bit 254, which is always 1: M = (x1 : 1) = R0 and
  // N = 2 R0 = R1, flagged by swap = 1.
  copy(fr.m.x, fr.x1);
  set_small(fr.m.z, 1);
  xdouble<P>(&fr.n, &fr.m);
  u64 swap = 1;

  for (int i = 253; i >= 3; i--) {
    u64 dm[4], sm[4], dn[4], sn[4], d[4], s[4];
    sub(dm, fr.m.x, fr.m.z);
    add(sm, fr.m.x, fr.m.z);
    sub(dn, fr.n.x, fr.n.z);
    add(sn, fr.n.x, fr.n.z);

    // The point to double is R_b: N when b equals the flag (N then holds it),
    // M otherwise. The sum of the two lands in M, the double in N.
    const u64 b = (fr.scalar[i / 64] >> (i % 64)) & 1;
    const u64 double_n = mask_is_zero(b ^ swap);
    swap = b;
    select(d, dm, dn, double_n);
    select(s, sm, sn, double_n);

    u64 dnsm[5], dmsn[5], w[5], sum[4], diff[4];
    P::mul_fold(dnsm, sm, dn);
    P::mul_fold(dmsn, sn, dm);

    u64 bb[4], aa[4], e[4], t[4];
    sqr<P>(bb, d);
    sqr<P>(aa, s);

    sub5_plus_1000p(w, dmsn, dnsm);
    fold5(diff, w);
    add5(w, dmsn, dnsm);
    fold5(sum, w);
    u64 dpro[4];
    sqr<P>(dpro, diff);

    sub(e, aa, bb);
    sqr<P>(fr.m.x, sum);
    mul121666_add(w, e, bb);
    fold5(t, w);
    mul<P>(fr.n.x, aa, bb);
    mul<P>(fr.n.z, e, t);
    mul<P>(fr.m.z, fr.x1, dpro);
  }

  // R0 is in M when the flag is set; bring it to N, then the three doublings
  // of the bits 2..0, which clamping makes zero.
  const u64 take_m = mask_from_bit(swap);
  select(fr.n.x, fr.n.x, fr.m.x, take_m);
  select(fr.n.z, fr.n.z, fr.m.z, take_m);
  for (int i = 0; i < 3; i++) xdouble<P>(&fr.n, &fr.n);

  curve25519_inv_p25519(fr.inv, fr.n.z);
  mul_canon<P>(res, fr.n.x, fr.inv);
  wipe(&fr, sizeof(fr));
}

void byte_entry(void (*kernel)(uint64_t*, const uint64_t*, const uint64_t*), uint8_t res[32], const uint8_t scalar[32],
                const uint8_t point[32]) {
  u64 s[4], p[4], r[4];
  load_le(s, scalar);
  load_le(p, point);
  kernel(r, s, p);
  store_le(res, r);
  wipe(s, sizeof(s));
}

}  // namespace

YWK_MULX_BUILD void curve25519_x25519(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]) {
  ladder<MulxProducts>(res, scalar, point);
}

void curve25519_x25519_alt(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]) {
  ladder<PortableProducts>(res, scalar, point);
}

void curve25519_x25519_byte(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32]) {
  byte_entry(curve25519_x25519, res, scalar, point);
}

void curve25519_x25519_byte_alt(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32]) {
  byte_entry(curve25519_x25519_alt, res, scalar, point);
}
