// Jacobian arithmetic and the fixed-base and public multiplications shared by
// the NIST-prime backends. The curve is reached only through its record.
#include "crypto/ec/nistp.h"

#include "crypto/mem/mem.h"

#include <string.h>

namespace {

using Felem = BN_ULONG[EC_NISTP_MAX_LIMBS];

void copy_felem(const EC_NISTP_CURVE_OPS* ops, BN_ULONG* out, const BN_ULONG* in) {
  memcpy(out, in, ops->limbs * sizeof(BN_ULONG));
}

// out = mask ? a : b, word by word.
void select_felem(const EC_NISTP_CURVE_OPS* ops, BN_ULONG* out, BN_ULONG mask, const BN_ULONG* a, const BN_ULONG* b) {
  for (size_t i = 0; i < ops->limbs; i++) out[i] = constant_time_select_w(mask, a[i], b[i]);
}

// The field test may return any nonzero word, so its result is normalised to a full mask: all ones
// for a nonzero element, zero for a = 0.
BN_ULONG nonzero_mask(const EC_NISTP_CURVE_OPS* ops, const BN_ULONG* a) {
  return ~constant_time_is_zero_w(ops->field_is_nonzero(a));
}

// Rounds up: 384 bits give 77 digits, and 521 bits give 105, which is exactly
// EC_NISTP_MAX_RWNAF_DIGITS.
size_t rwnaf_digits(size_t bits) {
  return (bits + 4) / 5;
}

BN_ULONG nistp_scalar_bit(const EC_SCALAR_VALUE* scalar, size_t bits, size_t pos) {
  return static_cast<BN_ULONG>(bn_is_bit_set_words(scalar->words, (bits + 63) / 64, pos));
}

}  // namespace

// Results are built in locals and copied out last, so the outputs may be the input arrays.
// Infinity needs no special case: with Z = 0 the new Z is Y^2 - Y^2 - 0 = 0.
void ec_nistp_point_double(const EC_NISTP_CURVE_OPS* ops, BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1,
                           const BN_ULONG* y1, const BN_ULONG* z1) {
  Felem delta, gamma, beta, t1, t2, t3, alpha, fourbeta, x_out, y_out, z_out;
  ops->field_sqr(delta, z1);
  ops->field_sqr(gamma, y1);
  ops->field_mul(beta, x1, gamma);

  // alpha = 3·(X - Z^2)·(X + Z^2) = 3·X^2 - 3·Z^4. This factoring relies on a = -3; another
  // coefficient would need a different slope.
  ops->field_sub(t1, x1, delta);
  ops->field_add(t2, x1, delta);
  ops->field_add(t3, t2, t2);
  ops->field_add(t2, t2, t3);
  ops->field_mul(alpha, t1, t2);

  ops->field_sqr(x_out, alpha);
  ops->field_add(fourbeta, beta, beta);
  ops->field_add(fourbeta, fourbeta, fourbeta);
  ops->field_add(t3, fourbeta, fourbeta);
  ops->field_sub(x_out, x_out, t3);

  ops->field_add(t1, y1, z1);
  ops->field_sqr(z_out, t1);
  ops->field_sub(z_out, z_out, gamma);
  ops->field_sub(z_out, z_out, delta);

  // Y3 = alpha·(4·beta - X3) - 8·gamma^2. gamma is overwritten on the way, so this has to follow
  // the Z computation, which subtracts the original Y^2.
  ops->field_sub(y_out, fourbeta, x_out);
  ops->field_add(gamma, gamma, gamma);
  ops->field_sqr(gamma, gamma);
  ops->field_mul(y_out, alpha, y_out);
  ops->field_add(gamma, gamma, gamma);
  ops->field_sub(y_out, y_out, gamma);

  copy_felem(ops, x3, x_out);
  copy_felem(ops, y3, y_out);
  copy_felem(ops, z3, z_out);
}

// Brings both points to a common denominator: u1 and u2 are the scaled x values, s1 and s2 the
// scaled y values. Opposite points need nothing extra: h = 0 with r nonzero gives Z3 = 0, the
// point at infinity.
void ec_nistp_point_add(const EC_NISTP_CURVE_OPS* ops, BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1,
                        const BN_ULONG* y1, const BN_ULONG* z1, int mixed, const BN_ULONG* x2, const BN_ULONG* y2,
                        const BN_ULONG* z2) {
  Felem z1z1, z2z2, u1, s1, t, u2, h, z_out, z1z1z1, s2, r;
  const BN_ULONG z1nz = nonzero_mask(ops, z1);
  const BN_ULONG z2nz = nonzero_mask(ops, z2);
  ops->field_sqr(z1z1, z1);
  // Both arms leave t = 2·Z1·Z2; the mixed arm takes Z2 = 1 and saves the products with its
  // powers.
  if (!mixed) {
    ops->field_sqr(z2z2, z2);
    ops->field_mul(u1, x1, z2z2);
    ops->field_add(t, z1, z2);
    ops->field_sqr(t, t);
    ops->field_sub(t, t, z1z1);
    ops->field_sub(t, t, z2z2);
    ops->field_mul(s1, z2, z2z2);
    ops->field_mul(s1, s1, y1);
  } else {
    copy_felem(ops, u1, x1);
    ops->field_add(t, z1, z1);
    copy_felem(ops, s1, y1);
  }
  ops->field_mul(u2, x2, z1z1);
  ops->field_sub(h, u2, u1);
  const BN_ULONG xneq = nonzero_mask(ops, h);
  ops->field_mul(z_out, h, t);

  ops->field_mul(z1z1z1, z1, z1z1);
  ops->field_mul(s2, y2, z1z1z1);
  ops->field_sub(r, s2, s1);
  ops->field_add(r, r, r);
  const BN_ULONG yneq = nonzero_mask(ops, r);

  // Equal finite inputs need the doubling formula: the only branch, and only
  // its outcome is released.
  const BN_ULONG is_doubling = constant_time_is_zero_w(xneq | yneq) & z1nz & z2nz;
  if (constant_time_declassify_int(static_cast<int>(is_doubling & 1))) {
    ec_nistp_point_double(ops, x3, y3, z3, x1, y1, z1);
    return;
  }

  // With i = 4·h^2, j = 4·h^3 and v = 4·u1·h^2: X3 = r^2 - j - 2·v and Y3 = r·(v - X3) - 2·s1·j.
  Felem i, j, v, x_out, y_out, s1j;
  ops->field_add(i, h, h);
  ops->field_sqr(i, i);
  ops->field_mul(j, h, i);
  ops->field_mul(v, u1, i);

  ops->field_sqr(x_out, r);
  ops->field_sub(x_out, x_out, j);
  ops->field_sub(x_out, x_out, v);
  ops->field_sub(x_out, x_out, v);

  ops->field_sub(y_out, v, x_out);
  ops->field_mul(y_out, y_out, r);
  ops->field_mul(s1j, s1, j);
  ops->field_sub(y_out, y_out, s1j);
  ops->field_sub(y_out, y_out, s1j);

  // The formula's result is meaningless when an input is at infinity, so masks replace it with the
  // other input. With both at infinity the result takes Z1 = 0 and stays at infinity.
  select_felem(ops, x_out, z1nz, x_out, x2);
  select_felem(ops, x3, z2nz, x_out, x1);
  select_felem(ops, y_out, z1nz, y_out, y2);
  select_felem(ops, y3, z2nz, y_out, y1);
  select_felem(ops, z_out, z1nz, z_out, z2);
  select_felem(ops, z3, z2nz, z_out, z1);
}

// Each window holds six bits, the top one overlapping the next window. Subtracting 32 gives an odd
// digit in -31 .. 31 and leaves a carry of 1 that keeps the next window odd. With bits = 10 and
// scalar 5, the first digit is 5 - 32 = -27, the last is 1, and 1·32 - 27 = 5. No digit is zero,
// so the number of additions does not depend on the scalar.
void ec_nistp_scalar_rwnaf(int16_t* out, const EC_SCALAR_VALUE* scalar, size_t bits) {
  const size_t n = rwnaf_digits(bits);
  BN_ULONG window = (scalar->words[0] & 63) | 1;
  for (size_t i = 0; i + 1 < n; i++) {
    const int16_t d = static_cast<int16_t>(static_cast<int16_t>(window & 63) - 32);
    out[i] = d;
    // window - d is always 32, so the shift leaves 1.
    window = static_cast<BN_ULONG>(static_cast<int64_t>(window - static_cast<BN_ULONG>(static_cast<int64_t>(d))) >> 5);
    // Position (i + 1)·5 was the previous window's top bit and is already accounted for by its
    // digit and the carry, so j starts at 1. Positions at or past bits count as zero.
    for (size_t j = 1; j <= 5; j++) {
      const size_t pos = (i + 1) * 5 + j;
      if (pos < bits) window |= nistp_scalar_bit(scalar, bits, pos) << j;
    }
  }
  out[n - 1] = static_cast<int16_t>(window);
}

// Digit j has weight 2^(5j). With j = 4k + g, table row k supplies 2^(20k) and the doublings
// supply 2^(5g), so the whole product costs 15 doublings. For j = 7, row 1 gives 2^20 and three
// rounds of five doublings give 2^15, together 2^35.
void ec_nistp_scalar_mul_base(const EC_NISTP_CURVE_OPS* ops, BN_ULONG* x_out, BN_ULONG* y_out, BN_ULONG* z_out,
                              const EC_SCALAR_VALUE* scalar) {
  const size_t limbs = ops->limbs;
  const size_t n = rwnaf_digits(ops->field_bits);
  int16_t digits[EC_NISTP_MAX_RWNAF_DIGITS];
  ec_nistp_scalar_rwnaf(digits, scalar, ops->field_bits);

  Felem res_x = {0}, res_y = {0}, res_z = {0}, tmp_x = {0}, tmp_y = {0}, neg_y;
  for (size_t g = 4; g-- > 0;) {
    if (g != 3)
      for (int k = 0; k < 5; k++) ops->point_double(res_x, res_y, res_z, res_x, res_y, res_z);
    // The largest digit index j <= n - 1 with j = g (mod 4), downwards by 4.
    if (g > n - 1) continue;
    for (size_t j = g + ((n - 1 - g) / 4) * 4;; j -= 4) {
      const int16_t d = digits[j];
      // Sign and magnitude are taken without a branch: for d = -27, neg is all ones, abs is 27 and
      // idx is 13, the entry for 2·13 + 1 = 27.
      const BN_ULONG neg = 0u - static_cast<BN_ULONG>((static_cast<uint16_t>(d) >> 15) & 1);
      const BN_ULONG abs = (static_cast<BN_ULONG>(static_cast<int64_t>(d)) ^ neg) - neg;
      const BN_ULONG idx = abs >> 1;
      const BN_ULONG* sub_table = ops->base_table + (j / 4) * 16 * 2 * limbs;
      // All 16 entries are read, so the access pattern does not depend on the digit.
      for (size_t m = 0; m < 16; m++) {
        const BN_ULONG mask = constant_time_eq_w(m, idx);
        select_felem(ops, tmp_x, mask, sub_table + m * 2 * limbs, tmp_x);
        select_felem(ops, tmp_y, mask, sub_table + m * 2 * limbs + limbs, tmp_y);
      }
      ops->field_neg(neg_y, tmp_y);
      select_felem(ops, tmp_y, neg, neg_y, tmp_y);
      ops->point_add(res_x, res_y, res_z, res_x, res_y, res_z, 1, tmp_x, tmp_y, ops->field_one);
      if (j < 4) break;
    }
  }

  // The recoding made the scalar odd: an even scalar takes res - G.
  Felem fix_x, fix_y, fix_z;
  // res - G is computed for odd scalars too, and a mask picks afterwards. For a zero scalar the
  // digits encode 1, so res is G and G - G gives infinity.
  ops->field_neg(neg_y, ops->base_table + limbs);
  ops->point_add(fix_x, fix_y, fix_z, res_x, res_y, res_z, 1, ops->base_table, neg_y, ops->field_one);
  const BN_ULONG odd = 0u - (scalar->words[0] & 1);
  select_felem(ops, x_out, odd, res_x, fix_x);
  select_felem(ops, y_out, odd, res_y, fix_y);
  select_felem(ops, z_out, odd, res_z, fix_z);

  OPENSSL_cleanse(digits, sizeof(digits));
  OPENSSL_cleanse(res_x, sizeof(res_x));
  OPENSSL_cleanse(res_y, sizeof(res_y));
  OPENSSL_cleanse(res_z, sizeof(res_z));
  OPENSSL_cleanse(tmp_x, sizeof(tmp_x));
  OPENSSL_cleanse(tmp_y, sizeof(tmp_y));
  OPENSSL_cleanse(neg_y, sizeof(neg_y));
  OPENSSL_cleanse(fix_x, sizeof(fix_x));
  OPENSSL_cleanse(fix_y, sizeof(fix_y));
  OPENSSL_cleanse(fix_z, sizeof(fix_z));
}

// Walks both signed expansions from the top down with shared doublings. It branches on the digits
// and indexes tables with them, which is why the scalars must be public.
void ec_nistp_scalar_mul_public(const EC_NISTP_CURVE_OPS* ops, BN_ULONG* x_out, BN_ULONG* y_out, BN_ULONG* z_out,
                                const EC_SCALAR_VALUE* g_scalar, const BN_ULONG* x_p, const BN_ULONG* y_p,
                                const BN_ULONG* z_p, const EC_SCALAR_VALUE* p_scalar) {
  const size_t limbs = ops->limbs;
  // T[i] = (2i+1)·P.
  BN_ULONG table[16][3 * EC_NISTP_MAX_LIMBS];
  ec_nistp_coordinates_to_point(table[0], x_p, y_p, z_p, limbs);
  Felem dx, dy, dz;
  // Adding 2·P steps from one odd multiple to the next. The entries keep general Z coordinates, so
  // later additions from this table are not mixed.
  ops->point_double(dx, dy, dz, x_p, y_p, z_p);
  for (size_t i = 1; i < 16; i++) {
    BN_ULONG* prev = table[i - 1];
    BN_ULONG* cur = table[i];
    ops->point_add(cur, cur + limbs, cur + 2 * limbs, prev, prev + limbs, prev + 2 * limbs, 0, dx, dy, dz);
  }

  int8_t p_naf[EC_WNAF_MAX_DIGITS] = {0};
  int8_t g_naf[EC_WNAF_MAX_DIGITS] = {0};
  ec_compute_wNAF(p_naf, p_scalar, ops->field_bits, 5);
  ec_compute_wNAF(g_naf, g_scalar, ops->field_bits, 5);

  bool res_is_inf = true;
  Felem neg_y;
  // Starts one position above the top bit, because a signed expansion can be one digit longer than
  // the binary one: 31 may become 32 - 1.
  for (size_t i = ops->field_bits + 1; i-- > 0;) {
    if (!res_is_inf) ops->point_double(x_out, y_out, z_out, x_out, y_out, z_out);
    int d = p_naf[i];
    if (d != 0) {
      const BN_ULONG* entry = table[((d < 0 ? -d : d) - 1) / 2];
      // The highest nonzero digit of a non-negative scalar is positive, so the entry is copied
      // without looking at the sign.
      if (res_is_inf) {
        ec_nistp_point_to_coordinates(x_out, y_out, z_out, entry, limbs);
        res_is_inf = false;
      } else {
        const BN_ULONG* y = entry + limbs;
        if (d < 0) {
          ops->field_neg(neg_y, y);
          y = neg_y;
        }
        ops->point_add(x_out, y_out, z_out, x_out, y_out, z_out, 0, entry, y, entry + 2 * limbs);
      }
    }
    d = g_naf[i];
    if (d != 0) {
      // Row 0 of the base table holds the odd multiples of G: d = 7 or -7 selects entry (7 - 1) /
      // 2 = 3, at 2·limbs words per entry.
      const BN_ULONG* entry = ops->base_table + ((d < 0 ? -d : d) - 1) / 2 * 2 * limbs;
      if (res_is_inf) {
        copy_felem(ops, x_out, entry);
        copy_felem(ops, y_out, entry + limbs);
        copy_felem(ops, z_out, ops->field_one);
        res_is_inf = false;
      } else {
        const BN_ULONG* y = entry + limbs;
        if (d < 0) {
          ops->field_neg(neg_y, y);
          y = neg_y;
        }
        ops->point_add(x_out, y_out, z_out, x_out, y_out, z_out, 1, entry, y, ops->field_one);
      }
    }
  }
}

void ec_nistp_point_to_coordinates(BN_ULONG* x, BN_ULONG* y, BN_ULONG* z, const BN_ULONG* point, size_t limbs) {
  memcpy(x, point, limbs * sizeof(BN_ULONG));
  memcpy(y, point + limbs, limbs * sizeof(BN_ULONG));
  memcpy(z, point + 2 * limbs, limbs * sizeof(BN_ULONG));
}

// Coordinates are packed limbs words apart, not EC_NISTP_MAX_LIMBS apart, even when the
// destination row is larger.
void ec_nistp_coordinates_to_point(BN_ULONG* point, const BN_ULONG* x, const BN_ULONG* y, const BN_ULONG* z,
                                   size_t limbs) {
  memcpy(point, x, limbs * sizeof(BN_ULONG));
  memcpy(point + limbs, y, limbs * sizeof(BN_ULONG));
  memcpy(point + 2 * limbs, z, limbs * sizeof(BN_ULONG));
}
