// Inversion modulo p = 2^255 - 19 by Bernstein-Yang divsteps in constant time.
//
// State: f = p and g = a (both signed), the step counter d = 2*delta (odd,
// starting at 1), and the coefficients u = 0, v = 2^-590 with
// f = u * a * 2^(590 - 59r) and g = v * a * 2^(590 - 59r) (mod p) after r
// passes. 590 divsteps bring any g below 2^256 to 0 and f to +-1, so after
// the tenth pass a^-1 = +-u, scaled correctly by the starting v.
//
// One divstep: if d > 0 and g is odd, (d, f, g) = (2 - d, g, (g - f)/2);
// otherwise (d, f, g) = (d + 2, f, (g + [g odd] f)/2). The decisions of 59
// steps depend only on the low 64 bits of f and g, so a pass runs them on one
// word each, collecting the transition matrix (entries below 2^59 in
// magnitude), and then applies that matrix to the full values.
#include "crypto/curve25519/field.h"

namespace {

using fe25519::mask_from_bit;
using fe25519::u128;
using fe25519::u64;
using i64 = int64_t;
__extension__ typedef __int128 i128;

constexpr u64 kP[5] = {0xffffffffffffffed, 0xffffffffffffffff, 0xffffffffffffffff, 0x7fffffffffffffff, 0};
// 2^-590 mod p.
constexpr u64 kInv2Pow590[4] = {0xa0f99e2375022099, 0xa8c68f3f1d132595, 0x6c6c893805ac5242, 0x276508b241770615};

struct Matrix {
  i64 m00, m01, m10, m11;
};

// 59 divsteps on the low words f0 and g0. The matrix rows are scaled by 2^59:
// 2^59 * (f', g') = M * (f, g).
Matrix divsteps59(i64* d_io, u64 f0, u64 g0) {
  u64 d = static_cast<u64>(*d_io);
  u64 f = f0, g = g0;
  u64 u = 1, v = 0, q = 0, r = 1;
  for (int i = 0; i < 59; i++) {
    const u64 g_odd = mask_from_bit(g & 1);
    // d > 0 exactly when -d is negative (d is odd, never 0).
    const u64 swap = g_odd & mask_from_bit((0 - d) >> 63);
    // Under swap: (f, g) = (g, -f), rows likewise, d = -d.
    u64 x = (f ^ g) & swap;
    f ^= x;
    g ^= x;
    g = (g ^ swap) - swap;
    x = (u ^ q) & swap;
    u ^= x;
    q ^= x;
    q = (q ^ swap) - swap;
    x = (v ^ r) & swap;
    v ^= x;
    r ^= x;
    r = (r ^ swap) - swap;
    d = (d ^ swap) - swap;
    // g is odd now exactly when it was before.
    g += f & g_odd;
    q += u & g_odd;
    r += v & g_odd;
    g = static_cast<u64>(static_cast<i64>(g) >> 1);
    u <<= 1;
    v <<= 1;
    d += 2;
  }
  *d_io = static_cast<i64>(d);
  return {static_cast<i64>(u), static_cast<i64>(v), static_cast<i64>(q), static_cast<i64>(r)};
}

// (a * x + b * y) / 2^59 for signed five-limb x, y (limbs 0-3 unsigned, limb 4
// signed); the division is exact.
void combine_shift(u64 out[5], i64 a, const u64 x[5], i64 b, const u64 y[5]) {
  u64 r[6];
  i128 acc = 0;
  for (int i = 0; i < 4; i++) {
    acc += static_cast<i128>(a) * static_cast<i128>(x[i]) + static_cast<i128>(b) * static_cast<i128>(y[i]);
    r[i] = static_cast<u64>(acc);
    acc >>= 64;
  }
  acc += static_cast<i128>(a) * static_cast<i64>(x[4]) + static_cast<i128>(b) * static_cast<i64>(y[4]);
  r[4] = static_cast<u64>(acc);
  r[5] = static_cast<u64>(acc >> 64);
  for (int i = 0; i < 5; i++) out[i] = (r[i] >> 59) | (r[i + 1] << 5);
}

// a * x + b * y for unsigned four-limb x, y, brought back to a non-negative
// value below 2^256 congruent mod p: q = floor(w / 2^255), one lower for a
// negative w, and w - q * 2^255 + 19q.
void combine_mod(u64 out[4], i64 a, const u64 x[4], i64 b, const u64 y[4], u64 negate) {
  u64 w[4];
  i128 acc = 0;
  for (int i = 0; i < 4; i++) {
    acc += static_cast<i128>(a) * static_cast<i128>(x[i]) + static_cast<i128>(b) * static_cast<i128>(y[i]);
    w[i] = static_cast<u64>(acc);
    acc >>= 64;
  }
  u64 top = static_cast<u64>(acc);
  // Optional negation of the whole five-limb value.
  u128 t = 1 & negate;
  for (int i = 0; i < 4; i++) {
    t += w[i] ^ negate;
    w[i] = static_cast<u64>(t);
    t >>= 64;
  }
  top = (top ^ negate) + static_cast<u64>(t);
  const u64 negative = mask_from_bit(top >> 63);
  const i64 q = static_cast<i64>((top << 1) | (w[3] >> 63)) - static_cast<i64>(negative & 1);
  w[3] = (w[3] & 0x7fffffffffffffff) | (negative & 0x8000000000000000);
  i128 s = static_cast<i128>(q) * 19;
  for (int i = 0; i < 4; i++) {
    s += w[i];
    out[i] = static_cast<u64>(s);
    s >>= 64;
  }
}

}  // namespace

void curve25519_inv_p25519(uint64_t z[4], const uint64_t a[4]) {
  u64 f[5] = {kP[0], kP[1], kP[2], kP[3], kP[4]};
  u64 g[5];
  fe25519::canon(g, a);
  g[4] = 0;
  u64 u[4] = {0, 0, 0, 0};
  u64 v[4];
  fe25519::copy(v, kInv2Pow590);
  i64 d = 1;
  for (int pass = 0; pass < 9; pass++) {
    const Matrix m = divsteps59(&d, f[0], g[0]);
    u64 nf[5], ng[5], nu[4], nv[4];
    combine_shift(nf, m.m00, f, m.m01, g);
    combine_shift(ng, m.m10, f, m.m11, g);
    combine_mod(nu, m.m00, u, m.m01, v, 0);
    combine_mod(nv, m.m10, u, m.m11, v, 0);
    for (int i = 0; i < 5; i++) f[i] = nf[i], g[i] = ng[i];
    fe25519::copy(u, nu);
    fe25519::copy(v, nv);
  }
  // The last pass leaves f = +-1: its sign is that of the low word of
  // m00 * f0 + m01 * g0, which is +-2^59 modulo 2^64.
  const Matrix m = divsteps59(&d, f[0], g[0]);
  const u64 low = static_cast<u64>(m.m00) * f[0] + static_cast<u64>(m.m01) * g[0];
  u64 w[4];
  combine_mod(w, m.m00, u, m.m01, v, mask_from_bit(low >> 63));
  fe25519::canon(z, w);
}
