// Fixed-base multiplications without doublings: one precomputed multiple of
// the edwards25519 base point B per 4-bit window of the scalar, added to an
// extended accumulator, then one inversion.
//
// X25519 public values use the Edwards form too (edwards25519 and Curve25519
// are birationally equivalent, u = (1 + y)/(1 - y)), which is much cheaper
// than a ladder over the base point.
#include "crypto/curve25519/edwards.h"
#include "crypto/curve25519/kernels.h"
#include "crypto/curve25519/tables.h"

namespace {

using namespace fe25519;

struct BaseFrame {
  u64 s[4];
  Extended acc;
  u64 inv[4];
  u64 num[4];
  u64 den[4];
};

// X25519(scalar, 9). Bits 0-2 and 255 are never read and bit 254 is in the
// start point, so the walk covers bits 4..253 with windows 16^1 .. 16^63.
template <class P>
YWK_ALWAYS_INLINE void x25519base(u64 res[4], const u64 scalar[4]) {
  BaseFrame fr;
  copy(fr.s, scalar);
  fr.s[3] &= 0x3fffffffffffffff;
  u64 start[12];
  for (int i = 0; i < 12; i++) start[i] = curve25519_x25519base_edwards25519_0g[i];
  cmov(start, curve25519_x25519base_edwards25519_8g, 12, mask_from_bit((fr.s[0] >> 3) & 1));
  from_affine_xyt(&fr.acc, start);
  wipe(start, sizeof(start));

  u64 carry = 0;
  for (int w = 0; w < 63; w++) {
    fixed_base_window<P>(&fr.acc, curve25519_base_windows[w + 1], nibble_at(fr.s, 4 * (w + 1)), &carry);
  }

  // u = (1 + y)/(1 - y) = (X + T)/(X - T), as X = x Z and T = x y Z.
  add(fr.num, fr.acc.x, fr.acc.t);
  sub(fr.den, fr.acc.x, fr.acc.t);
  curve25519_inv_p25519(fr.inv, fr.den);
  mul_canon<P>(res, fr.num, fr.inv);
  wipe(&fr, sizeof(fr));
}

// (k mod n) B. The scalar is first brought below 2^252 in magnitude,
// r = k - (k >> 252) n, keeping the sign of r aside; bit 251 of |r| selects the
// start point and the walk covers bits 0..250 with windows 16^0 .. 16^62.
template <class P>
YWK_ALWAYS_INLINE void scalarmulbase(u64 res[8], const u64 scalar[4]) {
  BaseFrame fr;
  const u64 q = scalar[3] >> 60;
  u64 qn[3];
  u128 t = static_cast<u128>(q) * kNLow[0];
  qn[0] = static_cast<u64>(t);
  t = (t >> 64) + static_cast<u128>(q) * kNLow[1];
  qn[1] = static_cast<u64>(t);
  qn[2] = static_cast<u64>(t >> 64);
  copy(fr.s, scalar);
  fr.s[3] &= 0x0fffffffffffffff;
  u64 borrow = 0;
  for (int i = 0; i < 4; i++) {
    const u128 d = static_cast<u128>(fr.s[i]) - (i < 3 ? qn[i] : 0) - borrow;
    fr.s[i] = static_cast<u64>(d);
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  const u64 negative = mask_from_bit(borrow);
  u128 c = 1 & negative;
  for (int i = 0; i < 4; i++) {
    c += fr.s[i] ^ negative;
    fr.s[i] = static_cast<u64>(c);
    c >>= 64;
  }

  u64 start[12] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  cmov(start, edwards25519_scalarmulbase_251g, 12, mask_from_bit((fr.s[3] >> 59) & 1));
  fr.s[3] &= ~(u64{1} << 59);
  from_affine_xyt(&fr.acc, start);
  wipe(start, sizeof(start));

  u64 carry = 0;
  for (int w = 0; w < 63; w++) {
    fixed_base_window<P>(&fr.acc, curve25519_base_windows[w], nibble_at(fr.s, 4 * w), &carry);
  }
  // -(x, y) = (-x, y); X is a product, so 2p - X stays non-negative.
  cneg2p(fr.acc.x, fr.acc.x, negative);

  curve25519_inv_p25519(fr.inv, fr.acc.z);
  mul_canon<P>(res, fr.acc.x, fr.inv);
  mul_canon<P>(res + 4, fr.acc.y, fr.inv);
  wipe(&fr, sizeof(fr));
  wipe(qn, sizeof(qn));
}

}  // namespace

YWK_MULX_BUILD void curve25519_x25519base(uint64_t res[4], const uint64_t scalar[4]) {
  x25519base<MulxProducts>(res, scalar);
}

void curve25519_x25519base_alt(uint64_t res[4], const uint64_t scalar[4]) {
  x25519base<PortableProducts>(res, scalar);
}

void curve25519_x25519base_byte(uint8_t res[32], const uint8_t scalar[32]) {
  u64 s[4], r[4];
  load_le(s, scalar);
  curve25519_x25519base(r, s);
  store_le(res, r);
  wipe(s, sizeof(s));
}

void curve25519_x25519base_byte_alt(uint8_t res[32], const uint8_t scalar[32]) {
  u64 s[4], r[4];
  load_le(s, scalar);
  curve25519_x25519base_alt(r, s);
  store_le(res, r);
  wipe(s, sizeof(s));
}

YWK_MULX_BUILD void edwards25519_scalarmulbase(uint64_t res[8], const uint64_t scalar[4]) {
  scalarmulbase<MulxProducts>(res, scalar);
}

void edwards25519_scalarmulbase_alt(uint64_t res[8], const uint64_t scalar[4]) {
  scalarmulbase<PortableProducts>(res, scalar);
}
