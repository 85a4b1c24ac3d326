// The P-224 method: field arithmetic in four 56-bit limbs with 128-bit
// products and no Montgomery form, its own doubling and addition, and
// constant-time variable-point and fixed-base multiplications. Every slot
// converts the generic elements to limbs on entry and back to canonical words
// on exit. The limb bounds in the comments are what lets long chains of sums
// and differences run without intermediate reductions.
#include "crypto/ec/internal.h"
#include "crypto/ec/nistp.h"
#include "crypto/ec/nistp_words.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/thread/thread.h"

#include <string.h>

// Two comb tables of 16 points, each with three coordinates of four 56-bit limbs. The
// multiplications need entry b3b2b1b0 of table 0 to be b0·G + b1·2^56·G + b2·2^112·G + b3·2^168·G,
// and table 1 to hold the same points times 2^28. Entry 0 has to be all zeros, which the addition
// treats as infinity.
const uint64_t g_p224_pre_comp[2][16][3][4] =
#include "crypto/ec/p224_table.inc"
    ;

namespace {

using nistp_words::u128;

// The value is l0 + l1·2^56 + l2·2^112 + l3·2^168. Eight spare bits per word let limbs grow past
// 2^56, so one field element can have several limb forms; comparing limbs directly is not an
// equality test.
typedef uint64_t p224_felem[4];
// An unreduced product: coefficient k has weight 2^(56·k) and overlaps its neighbours until the
// reduction carries.
typedef u128 p224_wide_felem[7];

constexpr uint64_t kMask56 = (uint64_t{1} << 56) - 1;

// Recuts 64-bit words into 56-bit limbs: limb 1 is the top 8 bits of word 0 and the low 48 of word
// 1. Limb 3 ends at bit 223, so higher bits of word 3 are dropped.
void from_generic(p224_felem out, const EC_FIELD_ELEMENT* in) {
  const BN_ULONG* w = in->words;
  out[0] = w[0] & kMask56;
  out[1] = ((w[0] >> 56) | (w[1] << 8)) & kMask56;
  out[2] = ((w[1] >> 48) | (w[2] << 16)) & kMask56;
  out[3] = ((w[2] >> 40) | (w[3] << 24)) & kMask56;
}

// Canonical words of a value as the reduction leaves it (below 2p, l3 up to
// 2^56 + 2^16).
void p224_felem_to_generic(EC_FIELD_ELEMENT* out, const p224_felem in) {
  uint64_t t[4] = {in[0], in[1], in[2], in[3]};
  // At or above 2^224: subtract 2^224 - 2^96 + 1 once.
  const uint64_t top = t[3] >> 56;
  // 2^96 is 2^40 in limb 1. t[0] may wrap below zero here, and the signed shift further down turns
  // that into a borrow from limb 1.
  t[0] -= top;
  t[1] += top << 40;
  t[3] &= kMask56;
  // In [p, 2^224): subtract p under a mask. The high limbs are all ones and
  // l1 at least 2^56 - 2^40, and the part below 2^96 is not zero.
  uint64_t a = ((t[3] & t[2] & (t[1] | 0x000000ffffffffff)) + 1) |
               static_cast<uint64_t>(static_cast<int64_t>(t[0] + (t[1] & 0x000000ffffffffff) - 1) >> 63);
  a &= kMask56;
  // a is zero exactly when the value lies in [p, 2^224); then a - 1 wraps and its top bit becomes
  // the mask. The limbs of p subtracted below are 1, 2^56 - 2^40, 2^56 - 1 and 2^56 - 1.
  const uint64_t in_range = nistp_words::barrier(0u - ((a - 1) >> 63));
  t[0] -= 1 & in_range;
  t[1] -= 0x00ffff0000000000 & in_range;
  t[2] -= kMask56 & in_range;
  t[3] -= kMask56 & in_range;
  // l0 may have gone negative; one borrow step covers it.
  t[1] += static_cast<uint64_t>(static_cast<int64_t>(t[0]) >> 56);
  t[0] &= kMask56;
  t[2] += t[1] >> 56;
  t[1] &= kMask56;
  t[3] += t[2] >> 56;
  t[2] &= kMask56;
  // Clears the whole element, so words above the four written here are zero.
  memset(out->words, 0, sizeof(out->words));
  out->words[0] = t[0] | (t[1] << 56);
  out->words[1] = (t[1] >> 8) | (t[2] << 48);
  out->words[2] = (t[2] >> 16) | (t[3] << 40);
  out->words[3] = t[3] >> 24;
}

void felem_assign(p224_felem out, const p224_felem in) {
  memcpy(out, in, sizeof(p224_felem));
}

// Nothing is carried: limbs just grow, and the caller has to keep them within the bounds of the
// next operation.
void felem_sum(p224_felem out, const p224_felem in) {
  for (int i = 0; i < 4; i++) out[i] += in[i];
}

void felem_scalar(p224_felem out, uint64_t scalar) {
  for (int i = 0; i < 4; i++) out[i] *= scalar;
}

void widefelem_scalar(p224_wide_felem out, uint64_t scalar) {
  for (int i = 0; i < 7; i++) out[i] *= scalar;
}

// out -= in, in's limbs below 2^57: 4p is added first.
void felem_diff(p224_felem out, const p224_felem in) {
  // 4p rewritten so that every limb is near 2^58 and no difference goes negative. Limb 0 is 4 plus
  // 2^58 borrowed from limb 1, where that borrow counts as 2^58 / 2^56 = 4; limbs 1 and 2 borrow
  // likewise.
  constexpr uint64_t two58p2 = (uint64_t{1} << 58) + (uint64_t{1} << 2);
  constexpr uint64_t two58m2 = (uint64_t{1} << 58) - (uint64_t{1} << 2);
  constexpr uint64_t two58m42m2 = (uint64_t{1} << 58) - (uint64_t{1} << 42) - (uint64_t{1} << 2);
  out[0] += two58p2 - in[0];
  out[1] += two58m42m2 - in[1];
  out[2] += two58m2 - in[2];
  out[3] += two58m2 - in[3];
}

// Wide minus limbs (below 2^63): 256p is added to c0 .. c3 first.
void felem_diff_128_64(p224_wide_felem out, const p224_felem in) {
  // The same rewriting one size up: 2^64 borrowed for a coefficient costs 2^8 in the next one. c4
  // .. c6 are left alone because in has just four limbs.
  constexpr u128 two64p8 = (u128{1} << 64) + (u128{1} << 8);
  constexpr u128 two64m8 = (u128{1} << 64) - (u128{1} << 8);
  constexpr u128 two64m48m8 = (u128{1} << 64) - (u128{1} << 48) - (u128{1} << 8);
  out[0] += two64p8 - in[0];
  out[1] += two64m48m8 - in[1];
  out[2] += two64m8 - in[2];
  out[3] += two64m8 - in[3];
}

// Wide minus wide, with a multiple of p around 2^120 added first.
void widefelem_diff(p224_wide_felem out, const p224_wide_felem in) {
  // The smallest constant is 2^120 - 2^104 - 2^64; coefficients of in must stay below it, or a
  // difference could wrap.
  constexpr u128 two120 = u128{1} << 120;
  constexpr u128 two120m64 = (u128{1} << 120) - (u128{1} << 64);
  constexpr u128 two120m104m64 = (u128{1} << 120) - (u128{1} << 104) - (u128{1} << 64);
  out[0] += two120 - in[0];
  out[1] += two120m64 - in[1];
  out[2] += two120m64 - in[2];
  out[3] += two120 - in[3];
  out[4] += two120m104m64 - in[4];
  out[5] += two120m64 - in[5];
  out[6] += two120m64 - in[6];
}

// A column sums at most four products. With limbs below 2^59 and 2^60, the largest pair used in
// the doubling, it stays below 4·2^119 = 2^121, within the 2^126 that the reduction accepts.
void felem_mul(p224_wide_felem out, const p224_felem a, const p224_felem b) {
  for (int k = 0; k < 7; k++) out[k] = 0;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) out[i + j] += static_cast<u128>(a[i]) * b[j];
}

// Cross products occur twice, so doubling one factor beforehand brings 16 word products down to
// 10. Limbs 0 to 2 must be below 2^63 for the doubling to fit.
void felem_square(p224_wide_felem out, const p224_felem a) {
  const uint64_t t0 = a[0] * 2, t1 = a[1] * 2, t2 = a[2] * 2;
  out[0] = static_cast<u128>(a[0]) * a[0];
  out[1] = static_cast<u128>(a[0]) * t1;
  out[2] = static_cast<u128>(a[0]) * t2 + static_cast<u128>(a[1]) * a[1];
  out[3] = static_cast<u128>(a[3]) * t0 + static_cast<u128>(a[1]) * t2;
  out[4] = static_cast<u128>(a[3]) * t1 + static_cast<u128>(a[2]) * a[2];
  out[5] = static_cast<u128>(a[3]) * t2;
  out[6] = static_cast<u128>(a[3]) * a[3];
}

// Coefficients below 2^126 to limbs l0..l2 below 2^56 and l3 at most
// 2^56 + 2^16, using 2^224 = 2^96 - 1 (mod p).
void p224_felem_reduce(p224_felem out, const p224_wide_felem in) {
  // Together the constants are 2^239 - 2^111 + 2^15 = 2^15·p, so they do not change the value mod
  // p. They keep the first three coefficients positive through the subtractions below.
  constexpr u128 two127p15 = (u128{1} << 127) + (u128{1} << 15);
  constexpr u128 two127m71 = (u128{1} << 127) - (u128{1} << 71);
  constexpr u128 two127m71m55 = (u128{1} << 127) - (u128{1} << 71) - (u128{1} << 55);
  u128 o[5] = {in[0] + two127p15, in[1] + two127m71m55, in[2] + two127m71, in[3], in[4]};
  // Fold c6, c5 and c4.
  o[4] += in[6] >> 16;
  // A coefficient at 2^224 becomes 2^96 - 1: it is subtracted at limb 0 and added times 2^40 at
  // limb 1, with all but its low 16 bits moved to limb 2. c6 is folded before c4 because it adds
  // to c4.
  o[3] += (in[6] & 0xffff) << 40;
  o[2] -= in[6];
  o[3] += in[5] >> 16;
  o[2] += (in[5] & 0xffff) << 40;
  o[1] -= in[5];
  o[2] += o[4] >> 16;
  o[1] += (o[4] & 0xffff) << 40;
  o[0] -= o[4];
  // Carry 2 -> 3 -> 4 and fold the new c4.
  o[3] += o[2] >> 56;
  o[2] &= kMask56;
  o[4] = o[3] >> 56;
  o[3] &= kMask56;
  o[2] += o[4] >> 16;
  o[1] += (o[4] & 0xffff) << 40;
  o[0] -= o[4];
  // Carry 0 -> 1 -> 2 -> 3.
  o[1] += o[0] >> 56;
  out[0] = static_cast<uint64_t>(o[0] & kMask56);
  o[2] += o[1] >> 56;
  out[1] = static_cast<uint64_t>(o[1] & kMask56);
  o[3] += o[2] >> 56;
  out[2] = static_cast<uint64_t>(o[2] & kMask56);
  // The overflow of limb 3 is kept instead of folded once more, which is why this limb may exceed
  // 2^56.
  out[3] = static_cast<uint64_t>(o[3]);
}

// The product is complete in a wide temporary before out is written, so out may be a or b.
void mul_reduce(p224_felem out, const p224_felem a, const p224_felem b) {
  p224_wide_felem t;
  felem_mul(t, a, b);
  p224_felem_reduce(out, t);
}

void square_reduce(p224_felem out, const p224_felem a) {
  p224_wide_felem t;
  felem_square(t, a);
  p224_felem_reduce(out, t);
}

// Reduces 256p - in. For in = 0 the result is a multiple of p and need not have zero limbs, so
// test it with felem_is_zero.
void felem_neg(p224_felem out, const p224_felem in) {
  p224_wide_felem t = {0};
  felem_diff_128_64(t, in);
  p224_felem_reduce(out, t);
}

// All ones when the reduced value is 0, p or 2p.
uint64_t felem_is_zero(const p224_felem in) {
  using nistp_words::is_zero_mask;
  // Reduction does not give a unique form, so each limb pattern of zero is matched separately. In
  // 2p, limb 3 is 2^57 - 1, since doubling carries past 56 bits.
  const uint64_t zero = in[0] | in[1] | in[2] | in[3];
  const uint64_t p = (in[0] ^ 1) | (in[1] ^ 0x00ffff0000000000) | (in[2] ^ kMask56) | (in[3] ^ kMask56);
  const uint64_t two_p = (in[0] ^ 2) | (in[1] ^ 0x00fffe0000000000) | (in[2] ^ kMask56) | (in[3] ^ 0x01ffffffffffffff);
  return is_zero_mask(zero) | is_zero_mask(p) | is_zero_mask(two_p);
}

// The XOR form replaces out when mask is all ones and leaves it when mask is zero; a partial mask
// would mix the two values.
void copy_conditional(p224_felem out, const p224_felem in, uint64_t mask) {
  const uint64_t m = nistp_words::barrier(mask);
  for (int i = 0; i < 4; i++) out[i] ^= m & (in[i] ^ out[i]);
}

// Each input coordinate is read for the last time before the output of the same name is written,
// so doubling in place works. Reordering these blocks, for example writing z_out before (y + z) is
// formed, would break that.
void p224_point_double(p224_felem x_out, p224_felem y_out, p224_felem z_out, const p224_felem x_in,
                       const p224_felem y_in, const p224_felem z_in) {
  p224_wide_felem tmp, tmp2;
  p224_felem delta, gamma, beta, alpha, ftmp, ftmp2;
  felem_assign(ftmp, x_in);
  felem_assign(ftmp2, x_in);
  square_reduce(delta, z_in);
  square_reduce(gamma, y_in);
  mul_reduce(beta, x_in, gamma);

  // alpha = 3·(x - delta)·(x + delta)
  felem_diff(ftmp, delta);  // < 2^59
  felem_sum(ftmp2, delta);  // < 2^58
  felem_scalar(ftmp2, 3);   // < 2^60
  mul_reduce(alpha, ftmp, ftmp2);

  // x' = alpha^2 - 8·beta
  felem_square(tmp, alpha);
  felem_assign(ftmp, beta);
  felem_scalar(ftmp, 8);  // < 2^60
  felem_diff_128_64(tmp, ftmp);
  p224_felem_reduce(x_out, tmp);

  // z' = (y + z)^2 - gamma - delta
  felem_sum(delta, gamma);  // < 2^58
  felem_assign(ftmp, y_in);
  felem_sum(ftmp, z_in);
  felem_square(tmp, ftmp);  // < 2^118
  felem_diff_128_64(tmp, delta);
  p224_felem_reduce(z_out, tmp);

  // y' = alpha·(4·beta - x') - 8·gamma^2
  felem_scalar(beta, 4);    // < 2^59
  felem_diff(beta, x_out);  // < 2^60
  felem_mul(tmp, alpha, beta);
  felem_square(tmp2, gamma);
  widefelem_scalar(tmp2, 8);  // < 2^119
  widefelem_diff(tmp, tmp2);  // < 2^121
  p224_felem_reduce(y_out, tmp);
}

// mixed != 0: the second point has Z = 1 or is all zeros.
void p224_point_add(p224_felem x3, p224_felem y3, p224_felem z3, const p224_felem x1, const p224_felem y1,
                    const p224_felem z1, int mixed, const p224_felem x2, const p224_felem y2, const p224_felem z2) {
  // The results stay in locals until the end, because the infinity copies still read the inputs
  // and callers pass the accumulator as both input and output.
  p224_felem ftmp, ftmp2, ftmp3, ftmp4, ftmp5, x_out, y_out, z_out;
  p224_wide_felem tmp, tmp2;
  // After either arm ftmp2 is u1 and ftmp4 is s1. The mixed arm takes Z2 = 1; when the second
  // point is all zeros the computed sum is meaningless and the copies at the end replace it.
  if (!mixed) {
    square_reduce(ftmp2, z2);      // z2^2
    mul_reduce(ftmp4, ftmp2, z2);  // z2^3
    mul_reduce(ftmp4, ftmp4, y1);  // s1 = y1·z2^3
    mul_reduce(ftmp2, ftmp2, x1);  // u1 = x1·z2^2
  } else {
    felem_assign(ftmp4, y1);
    felem_assign(ftmp2, x1);
  }
  square_reduce(ftmp, z1);      // z1^2
  mul_reduce(ftmp3, ftmp, z1);  // z1^3
  felem_mul(tmp, ftmp3, y2);    // s2
  felem_diff_128_64(tmp, ftmp4);
  p224_felem_reduce(ftmp3, tmp);  // s2 - s1
  felem_mul(tmp, ftmp, x2);       // u2
  felem_diff_128_64(tmp, ftmp2);
  p224_felem_reduce(ftmp, tmp);  // h = u2 - u1

  // Equal finite inputs need the doubling: the only branch, and only its
  // outcome is released.
  const uint64_t x_equal = felem_is_zero(ftmp), y_equal = felem_is_zero(ftmp3);
  const uint64_t z1_is_zero = felem_is_zero(z1), z2_is_zero = felem_is_zero(z2);
  // The equality masks can also be set when an input is at infinity, hence the two finite tests.
  // For opposite points x_equal alone is set, and h = 0 then makes z_out zero, the point at
  // infinity.
  const uint64_t doubling = x_equal & y_equal & ~z1_is_zero & ~z2_is_zero;
  if (constant_time_declassify_int(static_cast<int>(doubling & 1))) {
    p224_point_double(x3, y3, z3, x1, y1, z1);
    return;
  }

  if (!mixed)
    mul_reduce(ftmp5, z1, z2);
  else
    felem_assign(ftmp5, z1);
  mul_reduce(z_out, ftmp, ftmp5);  // h·z1·z2
  felem_assign(ftmp5, ftmp);
  square_reduce(ftmp, ftmp);       // h^2
  mul_reduce(ftmp5, ftmp, ftmp5);  // h^3
  mul_reduce(ftmp2, ftmp2, ftmp);  // u1·h^2
  felem_mul(tmp, ftmp4, ftmp5);    // s1·h^3
  // With r = s2 - s1: X3 = r^2 - h^3 - 2·u1·h^2 and Y3 = r·(u1·h^2 - X3) - s1·h^3. Here Z3 =
  // h·Z1·Z2 without the factor 2 of ec_nistp_point_add, so the two routines give different
  // coordinates for the same point.
  felem_square(tmp2, ftmp3);       // (s2 - s1)^2
  felem_diff_128_64(tmp2, ftmp5);  // - h^3
  felem_assign(ftmp5, ftmp2);
  felem_scalar(ftmp5, 2);  // 2·u1·h^2, < 2^58
  felem_diff_128_64(tmp2, ftmp5);
  p224_felem_reduce(x_out, tmp2);
  felem_diff(ftmp2, x_out);       // u1·h^2 - x_out, < 2^59
  felem_mul(tmp2, ftmp3, ftmp2);  // < 2^118
  widefelem_diff(tmp2, tmp);      // - s1·h^3
  p224_felem_reduce(y_out, tmp2);

  // An input at infinity: the other one (so infinity + infinity stays
  // infinity).
  copy_conditional(x_out, x2, z1_is_zero);
  copy_conditional(x_out, x1, z2_is_zero);
  copy_conditional(y_out, y2, z1_is_zero);
  copy_conditional(y_out, y1, z2_is_zero);
  copy_conditional(z_out, z2, z1_is_zero);
  copy_conditional(z_out, z1, z2_is_zero);
  felem_assign(x3, x_out);
  felem_assign(y3, y_out);
  felem_assign(z3, z_out);
}

// Z^(p - 2) along a fixed chain of squarings and products.
void felem_inv(p224_felem out, const p224_felem in) {
  // The notes on the right give the exponent reached so far. It ends at p - 2, so by Fermat's
  // little theorem the result is the inverse, and zero maps to zero. The steps are the same for
  // every input.
  p224_felem ftmp, ftmp2, ftmp3, ftmp4;
  auto square_n = [](p224_felem v, int n) {
    for (int i = 0; i < n; i++) square_reduce(v, v);
  };
  square_reduce(ftmp, in);     // 2
  mul_reduce(ftmp, in, ftmp);  // 2^2 - 1
  square_reduce(ftmp, ftmp);   // 2^3 - 2
  mul_reduce(ftmp, in, ftmp);  // 2^3 - 1
  felem_assign(ftmp2, ftmp);
  square_n(ftmp2, 3);             // 2^6 - 8
  mul_reduce(ftmp, ftmp2, ftmp);  // 2^6 - 1
  felem_assign(ftmp2, ftmp);
  square_n(ftmp2, 6);              // 2^12 - 2^6
  mul_reduce(ftmp2, ftmp2, ftmp);  // 2^12 - 1
  felem_assign(ftmp3, ftmp2);
  square_n(ftmp3, 12);              // 2^24 - 2^12
  mul_reduce(ftmp2, ftmp3, ftmp2);  // 2^24 - 1
  felem_assign(ftmp3, ftmp2);
  square_n(ftmp3, 24);              // 2^48 - 2^24
  mul_reduce(ftmp3, ftmp3, ftmp2);  // 2^48 - 1
  felem_assign(ftmp4, ftmp3);
  square_n(ftmp4, 48);              // 2^96 - 2^48
  mul_reduce(ftmp3, ftmp3, ftmp4);  // 2^96 - 1
  felem_assign(ftmp4, ftmp3);
  square_n(ftmp4, 24);              // 2^120 - 2^24
  mul_reduce(ftmp2, ftmp2, ftmp4);  // 2^120 - 1
  square_n(ftmp2, 6);               // 2^126 - 2^6
  mul_reduce(ftmp, ftmp2, ftmp);    // 2^126 - 1
  square_reduce(ftmp, ftmp);        // 2^127 - 2
  mul_reduce(ftmp, ftmp, in);       // 2^127 - 1
  // 97 squarings turn 2^127 - 1 into 2^224 - 2^97. Multiplying by the saved power 2^96 - 1 adds
  // the exponents: 2^224 - 2^97 + 2^96 - 1 = 2^224 - 2^96 - 1.
  square_n(ftmp, 97);               // 2^224 - 2^97
  mul_reduce(out, ftmp, ftmp3);     // 2^224 - 2^96 - 1
}

typedef p224_felem p224_point[3];

void load_point(p224_point out, const EC_JACOBIAN_POINT* p) {
  from_generic(out[0], &p->X);
  from_generic(out[1], &p->Y);
  from_generic(out[2], &p->Z);
}

// The coordinates must be outputs of the reduction; plain sums of limbs are outside the range the
// conversion handles.
void store_point(EC_JACOBIAN_POINT* r, const p224_point in) {
  p224_felem_to_generic(&r->X, in[0]);
  p224_felem_to_generic(&r->Y, in[1]);
  p224_felem_to_generic(&r->Z, in[2]);
}

// T[i] = i·P for i = 0 .. 16, T[0] the point at infinity.
void ec_GFp_nistp224_make_precomp(p224_point out[17], const EC_JACOBIAN_POINT* p) {
  memset(out[0], 0, sizeof(p224_point));
  load_point(out[1], p);
  // Even entries double entry i / 2 and odd ones add P to the entry before: 6·P = 2·(3·P), then
  // 7·P = P + 6·P. Ascending order keeps the needed entries ready.
  for (size_t i = 2; i <= 16; i++) {
    if (i & 1)
      p224_point_add(out[i][0], out[i][1], out[i][2], out[1][0], out[1][1], out[1][2], 0, out[i - 1][0], out[i - 1][1],
                     out[i - 1][2]);
    else
      p224_point_double(out[i][0], out[i][1], out[i][2], out[i / 2][0], out[i / 2][1], out[i / 2][2]);
  }
}

uint64_t p224_scalar_bit(const EC_SCALAR_VALUE* scalar, int i) {
  // Positions outside 0 .. 223 read as 0, so the lowest window can ask for bit -1 and the top one
  // for bit 224.
  if (i < 0 || i >= 224) return 0;
  return (scalar->words[i >> 6] >> (i & 63)) & 1;
}

// The signed 5-bit window whose lowest bit is i (and bit i - 1 below it).
uint64_t window_bits(const EC_SCALAR_VALUE* scalar, int i) {
  // Six bits for a step of five, so neighbouring windows share one: the window at i = 5 covers
  // bits 9 .. 4 and the one at i = 0 covers bits 4 .. -1.
  return (p224_scalar_bit(scalar, i + 4) << 5) | (p224_scalar_bit(scalar, i + 3) << 4) |
         (p224_scalar_bit(scalar, i + 2) << 3) | (p224_scalar_bit(scalar, i + 1) << 2) |
         (p224_scalar_bit(scalar, i) << 1) | p224_scalar_bit(scalar, i - 1);
}

// table[index] by a masked scan of every entry.
template <size_t kEntries>
void select_point(p224_point out, uint64_t index, const p224_point table[kEntries]) {
  // ORing masked entries into zeros leaves the matching one. The time and the addresses read do
  // not depend on index.
  memset(out, 0, sizeof(p224_point));
  for (uint64_t i = 0; i < kEntries; i++) {
    const uint64_t mask = nistp_words::barrier(nistp_words::is_zero_mask(i ^ index));
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 4; k++) out[c][k] |= table[i][c][k] & mask;
  }
}

uint64_t comb_index(const EC_SCALAR_VALUE* scalar, int i, int offset) {
  // Takes one bit from each of four 56-bit columns. With i = 27 and offset 28 the positions are
  // 55, 111, 167 and 223, so i = 0 .. 27 with offsets 0 and 28 covers each of the 224 bits once.
  return (p224_scalar_bit(scalar, i + offset + 168) << 3) | (p224_scalar_bit(scalar, i + offset + 112) << 2) |
         (p224_scalar_bit(scalar, i + offset + 56) << 1) | p224_scalar_bit(scalar, i + offset);
}

int ec_GFp_nistp224_point_get_affine_coordinates(const EC_GROUP*, const EC_JACOBIAN_POINT* point, EC_FIELD_ELEMENT* x,
                                                 EC_FIELD_ELEMENT* y) {
  p224_felem z, zinv, zinv2, t;
  from_generic(z, &point->Z);
  if (constant_time_declassify_int(static_cast<int>(felem_is_zero(z) & 1))) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  // One inversion serves both coordinates: x = X·Z^-2 and y = Y·Z^-2·Z^-1. Either output may be
  // null and is then skipped.
  felem_inv(zinv, z);
  square_reduce(zinv2, zinv);
  if (x != nullptr) {
    from_generic(t, &point->X);
    mul_reduce(t, t, zinv2);
    p224_felem_to_generic(x, t);
  }
  if (y != nullptr) {
    from_generic(t, &point->Y);
    mul_reduce(t, t, zinv2);
    mul_reduce(t, t, zinv);
    p224_felem_to_generic(y, t);
  }
  return 1;
}

void ec_GFp_nistp224_add(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a,
                         const EC_JACOBIAN_POINT* b) {
  p224_point pa, pb;
  load_point(pa, a);
  load_point(pb, b);
  p224_point_add(pa[0], pa[1], pa[2], pa[0], pa[1], pa[2], 0, pb[0], pb[1], pb[2]);
  store_point(r, pa);
}

void ec_GFp_nistp224_dbl(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a) {
  p224_point pa;
  load_point(pa, a);
  p224_point_double(pa[0], pa[1], pa[2], pa[0], pa[1], pa[2]);
  store_point(r, pa);
}

void ec_GFp_nistp224_point_mul(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
                               const EC_SCALAR_VALUE* scalar) {
  p224_point table[17], nq = {{0}}, tmp;
  p224_felem neg_y;
  ec_GFp_nistp224_make_precomp(table, p);
  bool skip = true;
  // A point added at position i is doubled i more times and so gets weight 2^i. The additions fall
  // on multiples of 5, giving 45 windows from 220 down to 0.
  for (int i = 220; i >= 0; i--) {
    if (!skip) p224_point_double(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2]);
    if (i % 5 == 0) {
      BN_ULONG sign, digit;
      ec_GFp_nistp_recode_scalar_bits(&sign, &digit, window_bits(scalar, i));
      select_point<17>(tmp, digit, table);
      // The negated y is computed for either sign and chosen by mask, so the sign causes no
      // branch. For digit 0 the entry has Z = 0, and the addition ignores its y.
      felem_neg(neg_y, tmp[1]);
      copy_conditional(tmp[1], neg_y, 0u - sign);
      if (!skip) {
        p224_point_add(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2], 0, tmp[0], tmp[1], tmp[2]);
      } else {
        // The first window is copied instead of added to infinity. skip depends on the loop
        // position alone, not on the scalar.
        memcpy(nq, tmp, sizeof(nq));
        skip = false;
      }
    }
  }
  store_point(r, nq);
  OPENSSL_cleanse(table, sizeof(table));
  OPENSSL_cleanse(nq, sizeof(nq));
  OPENSSL_cleanse(tmp, sizeof(tmp));
  OPENSSL_cleanse(neg_y, sizeof(neg_y));
}

void ec_GFp_nistp224_point_mul_base(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* scalar) {
  p224_point nq = {{0}}, tmp;
  bool skip = true;
  // Each step handles eight scalar bits, four per table, so 224 bits take 28 steps and 27
  // doublings. The additions are mixed, which requires table entries with Z = 1 or all zeros.
  for (int i = 27; i >= 0; i--) {
    if (!skip) p224_point_double(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2]);
    select_point<16>(tmp, comb_index(scalar, i, 28), g_p224_pre_comp[1]);
    if (!skip) {
      p224_point_add(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2], 1, tmp[0], tmp[1], tmp[2]);
    } else {
      memcpy(nq, tmp, sizeof(nq));
      skip = false;
    }
    select_point<16>(tmp, comb_index(scalar, i, 0), g_p224_pre_comp[0]);
    p224_point_add(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2], 1, tmp[0], tmp[1], tmp[2]);
  }
  store_point(r, nq);
  OPENSSL_cleanse(nq, sizeof(nq));
  OPENSSL_cleanse(tmp, sizeof(tmp));
}

// Public scalars only: tables indexed directly and the sign a branch.
void ec_GFp_nistp224_point_mul_public(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* g_scalar,
                                      const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* p_scalar) {
  // Interleaves the windowed multiplication of P with the comb for G. The comb needs just the last
  // 28 positions, so it joins at i = 27 and shares the doublings already being made; both end at i
  // = 0.
  p224_point table[17], nq = {{0}}, tmp;
  ec_GFp_nistp224_make_precomp(table, p);
  bool skip = true;
  for (int i = 220; i >= 0; i--) {
    if (!skip) p224_point_double(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2]);
    // The first window (i = 220) has cleared skip by the time i <= 27.
    if (i <= 27) {
      for (int comb = 1; comb >= 0; comb--) {
        const p224_felem* entry = g_p224_pre_comp[comb][comb_index(g_scalar, i, 28 * comb)];
        p224_point_add(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2], 1, entry[0], entry[1], entry[2]);
      }
    }
    if (i % 5 == 0) {
      BN_ULONG sign, digit;
      ec_GFp_nistp_recode_scalar_bits(&sign, &digit, window_bits(p_scalar, i));
      // A zero digit picks table[0], the point at infinity, so the addition below leaves the
      // accumulator unchanged.
      memcpy(tmp, table[digit], sizeof(tmp));
      if (sign) felem_neg(tmp[1], tmp[1]);
      if (!skip) {
        p224_point_add(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2], 0, tmp[0], tmp[1], tmp[2]);
      } else {
        memcpy(nq, tmp, sizeof(nq));
        skip = false;
      }
    }
  }
  store_point(r, nq);
}

// The operands are copied to limbs before r is written, so r may be a or b, and the result is
// stored in canonical form.
void ec_GFp_nistp224_felem_mul(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                               const EC_FIELD_ELEMENT* b) {
  p224_felem x, y;
  from_generic(x, a);
  from_generic(y, b);
  mul_reduce(x, x, y);
  p224_felem_to_generic(r, x);
}

void ec_GFp_nistp224_felem_sqr(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a) {
  p224_felem x;
  from_generic(x, a);
  square_reduce(x, x);
  p224_felem_to_generic(r, x);
}

// Static storage starts zeroed, so a slot that init_p224_method does not set stays null.
EC_METHOD g_p224_method;
CRYPTO_once_t g_p224_method_once = CRYPTO_ONCE_INIT;

void init_p224_method() {
  g_p224_method.point_get_affine_coordinates = ec_GFp_nistp224_point_get_affine_coordinates;
  g_p224_method.add = ec_GFp_nistp224_add;
  g_p224_method.dbl = ec_GFp_nistp224_dbl;
  g_p224_method.mul = ec_GFp_nistp224_point_mul;
  g_p224_method.mul_base = ec_GFp_nistp224_point_mul_base;
  g_p224_method.mul_public = ec_GFp_nistp224_point_mul_public;
  g_p224_method.felem_mul = ec_GFp_nistp224_felem_mul;
  g_p224_method.felem_sqr = ec_GFp_nistp224_felem_sqr;
  g_p224_method.felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  g_p224_method.felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  g_p224_method.scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  g_p224_method.scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  g_p224_method.cmp_x_coordinate = ec_GFp_simple_cmp_x_coordinate;
}

}  // namespace

// CRYPTO_once fills the table on the first call and holds back concurrent callers until it is
// complete, so the returned pointer refers to a filled table.
const EC_METHOD* EC_GFp_nistp224_method(void) {
  CRYPTO_once(&g_p224_method_once, init_p224_method);
  return &g_p224_method;
}
