// Constant-time scalar multiplication of the generic Montgomery method: a
// fixed 5-bit window for one point, signed 5-bit windows for sums of two or
// three products, and a 5-tooth comb over precomputed affine tables. Every
// window scans its whole table with masks, so neither branches nor memory
// indices depend on the scalar.
#include "crypto/ec/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Word count of the group order. Scalars are read over this full width whatever their value.
size_t mul_order_width(const EC_GROUP* group) {
  return static_cast<size_t>(group->order.N.width);
}

// Returns bit i as 0 or 1, ready to be shifted into a window. Windows near the top ask for
// positions above the order's bits: with a 256-bit order the window at 255 asks for bits 255 to
// 259.
BN_ULONG bit(const EC_GROUP* group, const EC_SCALAR_VALUE* scalar, size_t i) {
  return static_cast<BN_ULONG>(bn_is_bit_set_words(scalar->words, mul_order_width(group), i));
}

// T[0] = infinity, T[1] = p, odd i: T[1] + T[i-1], even i: 2·T[i/2].
void fill_window_table(const EC_GROUP* group, EC_JACOBIAN_POINT* table, size_t size, const EC_JACOBIAN_POINT* p) {
  ec_GFp_simple_point_init(&table[0]);
  // This copy is taken before the multiplication functions write r, and they don't read p again
  // afterwards, so r and p may be the same object.
  table[1] = *p;
  // Ascending order matters because entries build on lower ones: T[6] doubles T[3], then T[7] adds
  // T[1] to T[6].
  for (size_t i = 2; i < size; i++) {
    if (i & 1)
      ec_GFp_mont_add(group, &table[i], &table[1], &table[i - 1]);
    else
      ec_GFp_mont_dbl(group, &table[i], &table[i / 2]);
  }
}

void select_entry(const EC_GROUP* group, EC_JACOBIAN_POINT* out, const EC_JACOBIAN_POINT* table, size_t size,
                  BN_ULONG index) {
  ec_GFp_simple_point_init(out);
  // Runs through the whole table and keeps out unless j equals index. An index of size or more
  // would match nothing and leave infinity.
  for (size_t j = 0; j < size; j++) {
    const BN_ULONG mask = constant_time_eq_w(j, index);
    ec_point_select(group, out, mask, &table[j], out);
  }
}

// Looks up the signed digit for position i, made of the five bits from i upward plus bit i - 1,
// the carry out of the window below. Digits lie between -16 and 16, so 17 entries for the
// magnitudes suffice and the sign is applied afterwards by negating Y.
void batch_get_window(const EC_GROUP* group, EC_JACOBIAN_POINT* out, const EC_JACOBIAN_POINT table[17],
                      const EC_SCALAR_VALUE* scalar, size_t i) {
  BN_ULONG window = bit(group, scalar, i + 4) << 5;
  window |= bit(group, scalar, i + 3) << 4;
  window |= bit(group, scalar, i + 2) << 3;
  window |= bit(group, scalar, i + 1) << 2;
  window |= bit(group, scalar, i) << 1;
  // The lowest window has no bit below it: its carry stays 0, and i - 1 would wrap around.
  if (i > 0) window |= bit(group, scalar, i - 1);
  BN_ULONG sign, digit;
  ec_GFp_nistp_recode_scalar_bits(&sign, &digit, window);
  select_entry(group, out, table, 17, digit);
  EC_FIELD_ELEMENT neg_y;
  ec_felem_neg(group, &neg_y, &out->Y);
  // 0 - sign is all ones for sign 1 and zero for sign 0, so the negated Y is computed in both
  // cases and then chosen by mask.
  ec_felem_select(group, &out->Y, 0u - sign, &neg_y, &out->Y);
}

// Collects one bit per tooth: bits i, i + stride, i + 2·stride and so on become bits 0 to 4 of the
// window. With a 256-bit field the stride is (256 + 4) / 5 = 52, so i = 3 reads bits 3, 55, 107,
// 159 and 211.
void get_comb_window(const EC_GROUP* group, EC_JACOBIAN_POINT* out, const EC_COMB_TABLE* table,
                     const EC_SCALAR_VALUE* scalar, size_t i) {
  // Must equal the stride in ec_GFp_mont_init_precomp, or the entries would stand for other
  // multiples than the bits select.
  const size_t stride = (EC_GROUP_get_degree(group) + EC_MONT_PRECOMP_COMB_SIZE - 1) / EC_MONT_PRECOMP_COMB_SIZE;
  BN_ULONG window = 0;
  for (size_t j = 0; j < EC_MONT_PRECOMP_COMB_SIZE; j++) window |= bit(group, scalar, i + j * stride) << j;
  memset(out, 0, sizeof(*out));
  // The table has no entry for window 0, so window w sits at index w - 1: window 5 (teeth 0 and 2)
  // is comb[4].
  for (size_t j = 0; j < (1u << EC_MONT_PRECOMP_COMB_SIZE) - 1; j++) {
    const BN_ULONG mask = constant_time_eq_w(window, j + 1);
    ec_felem_select(group, &out->X, mask, &table->comb[j].X, &out->X);
    ec_felem_select(group, &out->Y, mask, &table->comb[j].Y, &out->Y);
  }
  // Window 0 is infinity: Z stays 0.
  const BN_ULONG is_infinity = constant_time_is_zero_w(window);
  // The entries are affine, so a nonzero window needs Z set to one to form a Jacobian point.
  ec_felem_select(group, &out->Z, is_infinity, &out->Z, ec_felem_one(group));
}

// r += tmp, or r = tmp while r is still the point at infinity (a flag that
// follows the loop position, never the scalar); tmp is wiped.
void accumulate(const EC_GROUP* group, EC_JACOBIAN_POINT* r, bool* r_is_at_infinity, EC_JACOBIAN_POINT* tmp) {
  // The callers leave r unset before their loops, so the first term has to be copied rather than
  // added.
  if (*r_is_at_infinity) {
    *r = *tmp;
    *r_is_at_infinity = false;
  } else {
    ec_GFp_mont_add(group, r, r, tmp);
  }
  OPENSSL_cleanse(tmp, sizeof(*tmp));
}

}  // namespace

// Recodes a 6-bit window into sign and magnitude. The top bit weighs -16, the next four 8, 4, 2
// and 1, and the lowest, the carry, 1. For 44 (101100) d becomes 64 - 44 - 1 = 19, then 9 + 1 = 10
// with sign 1, which is -16 + 4 + 2 = -10. For 13 (001101) d stays 13 and gives 6 + 1 = 7.
void ec_GFp_nistp_recode_scalar_bits(BN_ULONG* sign, BN_ULONG* digit, BN_ULONG in) {
  const BN_ULONG s = ~((in >> 5) - 1);  // all ones when bit 5 is set
  BN_ULONG d = (1u << 6) - in - 1;
  d = (d & s) | (in & ~s);
  // Halving with rounding up folds in the carry; the largest magnitude is 16, reached from 31 and
  // 32.
  d = (d >> 1) + (d & 1);
  *sign = s & 1;
  *digit = d;
}

void ec_GFp_mont_mul(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
                     const EC_SCALAR_VALUE* scalar) {
  EC_JACOBIAN_POINT table[32];
  fill_window_table(group, table, 32, p);
  const size_t bits = static_cast<size_t>(EC_GROUP_order_bits(group));
  // The flag follows the loop position only, never the scalar.
  bool r_is_at_infinity = true;
  // One doubling per bit position and one addition at positions divisible by 5, so five doublings
  // separate two windows. With a 224-bit order the first window is at 220, and the passes for 223
  // to 221 do nothing because r is still unset.
  for (size_t i = bits; i-- > 0;) {
    if (!r_is_at_infinity) ec_GFp_mont_dbl(group, r, r);
    if (i % 5 == 0) {
      BN_ULONG window = bit(group, scalar, i + 4) << 4;
      window |= bit(group, scalar, i + 3) << 3;
      window |= bit(group, scalar, i + 2) << 2;
      window |= bit(group, scalar, i + 1) << 1;
      window |= bit(group, scalar, i);
      EC_JACOBIAN_POINT tmp;
      select_entry(group, &tmp, table, 32, window);
      accumulate(group, r, &r_is_at_infinity, &tmp);
    }
  }
  // Position 0 is divisible by 5, so the flag can still be set here only if the loop ran zero
  // times.
  if (r_is_at_infinity) ec_GFp_simple_point_init(r);
  OPENSSL_cleanse(table, sizeof(table));
}

void ec_GFp_mont_mul_base(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* scalar) {
  ec_GFp_mont_mul(group, r, &group->generator.coords, scalar);
}

// Computes s0·p0 + s1·p1, plus s2·p2 when p2 is not null, with one chain of doublings shared by
// the terms.
void ec_GFp_mont_mul_batch(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p0,
                           const EC_SCALAR_VALUE* s0, const EC_JACOBIAN_POINT* p1, const EC_SCALAR_VALUE* s1,
                           const EC_JACOBIAN_POINT* p2, const EC_SCALAR_VALUE* s2) {
  EC_JACOBIAN_POINT tables[3][17];
  const EC_JACOBIAN_POINT* points[3] = {p0, p1, p2};
  const EC_SCALAR_VALUE* scalars[3] = {s0, s1, s2};
  const size_t count = p2 == nullptr ? 2 : 3;
  for (size_t k = 0; k < count; k++) fill_window_table(group, tables[k], 17, points[k]);

  // Signed digits need one position above the order's bits.
  const size_t bits = static_cast<size_t>(EC_GROUP_order_bits(group));
  bool r_is_at_infinity = true;
  // With a 255-bit order, position 255 holds just the carry from bit 254. Without this pass, a
  // negative digit in the window below would lose the +1 that balances it.
  for (size_t i = bits + 1; i-- > 0;) {
    if (!r_is_at_infinity) ec_GFp_mont_dbl(group, r, r);
    if (i % 5 == 0) {
      for (size_t k = 0; k < count; k++) {
        EC_JACOBIAN_POINT tmp;
        batch_get_window(group, &tmp, tables[k], scalars[k], i);
        accumulate(group, r, &r_is_at_infinity, &tmp);
      }
    }
  }
  if (r_is_at_infinity) ec_GFp_simple_point_init(r);
  OPENSSL_cleanse(tables, sizeof(tables));
}

// Entry w - 1 of the comb holds the sum of 2^(j·stride)·p over the bits j set in w. The result is
// that of the affine conversion, so callers must check it before using out.
int ec_GFp_mont_init_precomp(const EC_GROUP* group, EC_COMB_TABLE* out, const EC_JACOBIAN_POINT* p) {
  const size_t stride = (EC_GROUP_get_degree(group) + EC_MONT_PRECOMP_COMB_SIZE - 1) / EC_MONT_PRECOMP_COMB_SIZE;
  EC_JACOBIAN_POINT comb[(1 << EC_MONT_PRECOMP_COMB_SIZE) - 1];
  comb[0] = *p;
  // Entry b - 1 is the previous tooth's entry doubled stride times, and the entries after it add
  // it to the smaller sums. For j = 2, b = 4: comb[3] comes from comb[1], and comb[4] to comb[6]
  // are comb[3] plus comb[0] to comb[2].
  for (size_t j = 1; j < EC_MONT_PRECOMP_COMB_SIZE; j++) {
    const size_t b = size_t{1} << j;
    ec_GFp_mont_dbl(group, &comb[b - 1], &comb[b / 2 - 1]);
    for (size_t k = 1; k < stride; k++) ec_GFp_mont_dbl(group, &comb[b - 1], &comb[b - 1]);
    for (size_t k = 1; k < b; k++) ec_GFp_mont_add(group, &comb[b + k - 1], &comb[b - 1], &comb[k - 1]);
  }
  return ec_jacobian_to_affine_batch(group, out->comb, comb, (1 << EC_MONT_PRECOMP_COMB_SIZE) - 1);
}

// Adds up to three comb products. A null table drops its term without reading its scalar, and with
// three null tables r becomes infinity. The teeth already carry the large offsets, so a 256-bit
// field takes 52 passes.
void ec_GFp_mont_mul_precomp(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_COMB_TABLE* t0,
                             const EC_SCALAR_VALUE* s0, const EC_COMB_TABLE* t1, const EC_SCALAR_VALUE* s1,
                             const EC_COMB_TABLE* t2, const EC_SCALAR_VALUE* s2) {
  const size_t stride = (EC_GROUP_get_degree(group) + EC_MONT_PRECOMP_COMB_SIZE - 1) / EC_MONT_PRECOMP_COMB_SIZE;
  const EC_COMB_TABLE* tables[3] = {t0, t1, t2};
  const EC_SCALAR_VALUE* scalars[3] = {s0, s1, s2};
  bool r_is_at_infinity = true;
  for (size_t i = stride; i-- > 0;) {
    if (!r_is_at_infinity) ec_GFp_mont_dbl(group, r, r);
    for (size_t k = 0; k < 3; k++) {
      if (tables[k] == nullptr) continue;
      EC_JACOBIAN_POINT tmp;
      get_comb_window(group, &tmp, tables[k], scalars[k], i);
      accumulate(group, r, &r_is_at_infinity, &tmp);
    }
  }
  if (r_is_at_infinity) ec_GFp_simple_point_init(r);
}

// Returns 1 with the product in r, or 0 with an error queued. If the curve check fails, r has
// already been overwritten, so callers must not use it after a 0.
int ec_point_mul_scalar(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
                        const EC_SCALAR_VALUE* scalar) {
  if (p == nullptr || scalar == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  if (group->method->mul == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  group->method->mul(group, r, p, scalar);
  // A fault in the computation must not release an off-curve point; only the
  // verdict is revealed.
  if (!constant_time_declassify_int(ec_GFp_simple_is_on_curve(group, r))) {
    OPENSSL_PUT_ERROR(EC, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

int ec_point_mul_scalar_base(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* scalar) {
  if (scalar == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  if (group->method->mul_base == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  group->method->mul_base(group, r, scalar);
  if (!constant_time_declassify_int(ec_GFp_simple_is_on_curve(group, r))) {
    OPENSSL_PUT_ERROR(EC, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// Computes g_scalar·G + p_scalar·p for public scalars. mul_public is preferred and returns no
// status, so that path reports success; otherwise the batch method runs with a count of 1 and its
// result is passed on.
int ec_point_mul_scalar_public(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* g_scalar,
                               const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* p_scalar) {
  if (g_scalar == nullptr || p == nullptr || p_scalar == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  if (group->method->mul_public != nullptr) {
    group->method->mul_public(group, r, g_scalar, p, p_scalar);
    return 1;
  }
  if (group->method->mul_public_batch == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  return group->method->mul_public_batch(group, r, g_scalar, p, p_scalar, 1);
}
