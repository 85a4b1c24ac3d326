// The P-256 method: the generic point and scalar types packed for the P-256
// kernels, Booth-recoded fixed-window multiplications around them, and the
// generic Montgomery field routines (whose representation is the kernels').
#include "crypto/cpu/cpu.h"
#include "crypto/ec/internal.h"
#include "crypto/ec/nistp.h"
#include "crypto/ec/p256_kernels.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/thread/thread.h"

#include <string.h>

// Field elements and scalars are four 64-bit words, least significant first, so a packed Jacobian
// point takes twelve words (X, Y, Z) and an affine table entry eight (x, y).
#define P256_LIMBS 4

// (j+1)·2^(7i)·G, affine, Montgomery form: 37 sub-tables of 64 entries.
alignas(4096) const uint64_t ecp_nistz256_precomputed[37][64 * 8] =
#include "crypto/ec/p256_table.inc"
    ;

namespace {

// 2^256 mod p, the Montgomery form of 1, used as Z when an affine table entry becomes a Jacobian
// point.
constexpr uint64_t kOneMont[P256_LIMBS] = {1, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe};
// The integer 1. A Montgomery product with it divides by 2^256, which takes a value out of
// Montgomery form.
constexpr uint64_t kOnePlain[P256_LIMBS] = {1, 0, 0, 0};

void pack(uint64_t out[12], const EC_JACOBIAN_POINT* p) {
  memcpy(out, p->X.words, 32);
  memcpy(out + 4, p->Y.words, 32);
  memcpy(out + 8, p->Z.words, 32);
}

void unpack(EC_JACOBIAN_POINT* out, const uint64_t in[12]) {
  memcpy(out->X.words, in, 32);
  memcpy(out->Y.words, in + 4, 32);
  memcpy(out->Z.words, in + 8, 32);
}

// The scalar as 33 little-endian bytes, the last 0, so that a 16-bit read at
// the top stays inside.
void scalar_bytes(uint8_t out[33], const EC_SCALAR_VALUE* scalar) {
  for (int i = 0; i < 32; i++) out[i] = static_cast<uint8_t>(scalar->words[i / 8] >> (8 * (i % 8)));
  out[32] = 0;
}

// The (w+1)-bit window at bit offset `offset` - the window's bit -1 is bit
// offset (offset = wk - 1), read without branches.
uint64_t window_at(const uint8_t bytes[33], size_t offset, int w) {
  // Two bytes always cover the window, since offset % 8 + w + 1 is at most 15 for w = 7. For w = 7
  // and k = 1 the offset is 6, so bytes 0 and 1 are read and bits 6 to 13 come back.
  const uint64_t pair = static_cast<uint64_t>(bytes[offset / 8]) | (static_cast<uint64_t>(bytes[offset / 8 + 1]) << 8);
  return (pair >> (offset % 8)) & ((uint64_t{1} << (w + 1)) - 1);
}

// Signed digit of a (w+1)-bit window: sign s and magnitude 0 .. 2^(w-1).
void booth_recode(uint64_t* sign, uint64_t* digit, uint64_t in, int w) {
  const uint64_t s = ~((in >> w) - 1);  // all ones when bit w is set
  // For a negative window this is the complement of the low w + 1 bits. With w = 5, in = 32 gives
  // 31 and then 16, the digit -16; in = 63 gives 0 with the sign set, a negative zero that the
  // callers have to tolerate.
  uint64_t d = (uint64_t{1} << (w + 1)) - in - 1;
  d = (d & s) | (in & ~s);
  // Halving with rounding up adds the overlap bit shared with the window below: for w = 5, in = 31
  // gives 15 + 1 = 16.
  d = (d >> 1) + (d & 1);
  *sign = s & 1;
  *digit = d;
}

// Computes the negation for either sign and picks by mask, so the sign does not show in the
// control flow. A zero y stays zero, which keeps the all-zero entry for digit 0 intact.
void negate_y_if(uint64_t y[4], uint64_t sign) {
  uint64_t neg[4];
  ecp_nistz256_neg(neg, y);
  const uint64_t mask = value_barrier_w(0u - sign);
  for (int i = 0; i < 4; i++) y[i] = (neg[i] & mask) | (y[i] & ~mask);
}

// Both bits, 8 and 19, have to be set; a processor with just one of them takes the other path.
bool use_mulx() {
  return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100;
}

// Returns 0 with an error queued for the point at infinity, which has no affine form. Either
// output may be null and is then skipped. A single inversion, of Z^2, serves both coordinates.
int ecp_nistz256_get_affine(const EC_GROUP* group, const EC_JACOBIAN_POINT* point, EC_FIELD_ELEMENT* x,
                            EC_FIELD_ELEMENT* y) {
  if (constant_time_declassify_int(ec_GFp_simple_is_at_infinity(group, point))) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  uint64_t z_inv2[4], t[4];
  ecp_nistz256_sqr_mont(t, point->Z.words);
  bignum_montinv_p256(z_inv2, t);
  if (x != nullptr) ecp_nistz256_mul_mont(x->words, point->X.words, z_inv2);
  if (y != nullptr) {
    ecp_nistz256_sqr_mont(z_inv2, z_inv2);  // Z^-4
    // y = Y·Z^-3 is formed as (Y·Z)·Z^-4, which avoids a second inversion for Z^-1.
    ecp_nistz256_mul_mont(t, point->Y.words, point->Z.words);
    ecp_nistz256_mul_mont(y->words, t, z_inv2);
  }
  return 1;
}

// The operands are packed into local arrays and the sum is unpacked last, so out may be the same
// object as a or b.
void ecp_nistz256_add(const EC_GROUP*, EC_JACOBIAN_POINT* out, const EC_JACOBIAN_POINT* a, const EC_JACOBIAN_POINT* b) {
  uint64_t pa[12], pb[12], t[12];
  pack(pa, a);
  pack(pb, b);
  ecp_nistz256_point_add(t, pa, pb);
  unpack(out, t);
}

void ecp_nistz256_dbl(const EC_GROUP*, EC_JACOBIAN_POINT* out, const EC_JACOBIAN_POINT* a) {
  uint64_t pa[12], t[12];
  pack(pa, a);
  ecp_nistz256_point_double(t, pa);
  unpack(out, t);
}

// The choice between the two builds depends on the processor alone, not on the scalar or the
// point.
void ecp_nistz256_point_mul(const EC_GROUP*, EC_JACOBIAN_POINT* out, const EC_JACOBIAN_POINT* point,
                            const EC_SCALAR_VALUE* scalar) {
  uint64_t packed[12], res[12];
  ec_nistp_coordinates_to_point(packed, point->X.words, point->Y.words, point->Z.words, P256_LIMBS);
  if (use_mulx())
    p256_montjscalarmul(res, scalar->words, packed);
  else
    p256_montjscalarmul_alt(res, scalar->words, packed);
  ec_nistp_point_to_coordinates(out->X.words, out->Y.words, out->Z.words, res, P256_LIMBS);
}

void ecp_nistz256_point_mul_base(const EC_GROUP*, EC_JACOBIAN_POINT* out, const EC_SCALAR_VALUE* scalar) {
  uint8_t bytes[33];
  scalar_bytes(bytes, scalar);
  alignas(32) uint64_t entry[8];
  uint64_t acc[12], sign, digit;

  // Window 0 has no bit below it, so the byte is shifted left to put a zero at bit -1; the mask
  // keeps eight bits, the zero and scalar bits 0 to 6.
  booth_recode(&sign, &digit, (static_cast<uint64_t>(bytes[0]) << 1) & 0xff, 7);
  ecp_nistz256_select_w7(entry, ecp_nistz256_precomputed[0], static_cast<int>(digit));
  negate_y_if(entry + 4, sign);
  memcpy(acc, entry, 64);
  // Digit 0 selects an all-zero entry, which has to become infinity. Z is therefore masked to zero
  // in that case and set to the Montgomery 1 otherwise, without a branch on the secret digit.
  const uint64_t finite = ~constant_time_is_zero_w(digit);
  for (int i = 0; i < 4; i++) acc[8 + i] = kOneMont[i] & value_barrier_w(finite);

  // Sub-table k already contains the factor 2^(7k), so the loop needs additions but no doublings.
  // The 37 windows reach bit 258, past the top of the scalar, so the last Booth carry is absorbed.
  for (size_t k = 1; k < 37; k++) {
    booth_recode(&sign, &digit, window_at(bytes, 7 * k - 1, 7), 7);
    ecp_nistz256_select_w7(entry, ecp_nistz256_precomputed[k], static_cast<int>(digit));
    negate_y_if(entry + 4, sign);
    ecp_nistz256_point_add_affine(acc, acc, entry);
  }
  unpack(out, acc);
  OPENSSL_cleanse(bytes, sizeof(bytes));
  OPENSSL_cleanse(entry, sizeof(entry));
  OPENSSL_cleanse(acc, sizeof(acc));
}

// p_scalar·P with 5-bit Booth windows over 1P .. 16P (public scalar).
void windowed_mul(uint64_t r[12], const EC_JACOBIAN_POINT* point, const EC_SCALAR_VALUE* scalar) {
  alignas(64) uint64_t table[16][12];
  pack(table[0], point);
  // table[i] holds (i+1)·P. The order matters, since each line uses entries filled earlier: 6P at
  // index 5 is twice 3P at index 2, and 7P is 6P + P.
  ecp_nistz256_point_double(table[1], table[0]);
  ecp_nistz256_point_add(table[2], table[1], table[0]);
  ecp_nistz256_point_double(table[3], table[1]);
  ecp_nistz256_point_double(table[5], table[2]);
  ecp_nistz256_point_double(table[7], table[3]);
  ecp_nistz256_point_double(table[11], table[5]);
  ecp_nistz256_point_add(table[4], table[3], table[0]);
  ecp_nistz256_point_add(table[6], table[5], table[0]);
  ecp_nistz256_point_add(table[8], table[7], table[0]);
  ecp_nistz256_point_add(table[12], table[11], table[0]);
  ecp_nistz256_point_double(table[13], table[6]);
  ecp_nistz256_point_double(table[9], table[4]);
  ecp_nistz256_point_add(table[14], table[13], table[0]);
  ecp_nistz256_point_add(table[10], table[9], table[0]);
  ecp_nistz256_point_double(table[15], table[7]);

  uint8_t bytes[33];
  scalar_bytes(bytes, scalar);
  alignas(32) uint64_t entry[12];
  // This is the Booth digit of window 51, which starts at bit 254: the window's value is b254 +
  // 2·b255, and halving it with rounding up gives b255 + b254, from 0 to 2. It cannot be negative,
  // so no sign is handled.
  const uint64_t top = ((bytes[31] >> 7) & 1) + ((bytes[31] >> 6) & 1);
  ecp_nistz256_select_w5(r, &table[0][0], static_cast<int>(top));
  for (int d = 0; d < 5; d++) ecp_nistz256_point_double(r, r);
  uint64_t sign, digit;
  // Each round adds the digit of weight 2^(5k) and then doubles five times to reach the next
  // weight. Stopping at k = 1 leaves window 0 for after the loop and keeps the unsigned counter
  // from wrapping.
  for (size_t k = 50; k >= 1; k--) {
    booth_recode(&sign, &digit, window_at(bytes, 5 * k - 1, 5), 5);
    ecp_nistz256_select_w5(entry, &table[0][0], static_cast<int>(digit));
    negate_y_if(entry + 4, sign);
    ecp_nistz256_point_add(r, r, entry);
    for (int d = 0; d < 5; d++) ecp_nistz256_point_double(r, r);
  }
  // The lowest window again takes a zero as its bit -1, and no doublings follow it.
  booth_recode(&sign, &digit, (static_cast<uint64_t>(bytes[0]) << 1) & 0x3f, 5);
  ecp_nistz256_select_w5(entry, &table[0][0], static_cast<int>(digit));
  negate_y_if(entry + 4, sign);
  ecp_nistz256_point_add(r, r, entry);
}

void ecp_nistz256_points_mul_public(const EC_GROUP* group, EC_JACOBIAN_POINT* out, const EC_SCALAR_VALUE* g_scalar,
                                    const EC_JACOBIAN_POINT* point, const EC_SCALAR_VALUE* p_scalar) {
  YWK_ASSERT(g_scalar != nullptr && point != nullptr && p_scalar != nullptr);
  YWK_ASSERT(group->field.N.width == P256_LIMBS && group->order.N.width == P256_LIMBS);
  uint8_t bytes[33];
  scalar_bytes(bytes, g_scalar);
  // The all-zero accumulator has Z = 0 and so stands for infinity, which is the right sum if every
  // digit turns out to be zero.
  uint64_t acc[12] = {0}, entry[8], sign, digit;
  for (size_t k = 0; k < 37; k++) {
    const uint64_t window = k == 0 ? (static_cast<uint64_t>(bytes[0]) << 1) & 0xff : window_at(bytes, 7 * k - 1, 7);
    booth_recode(&sign, &digit, window, 7);
    // Skipping zero digits and indexing the table directly makes the running time depend on the
    // scalar, so this routine is for public scalars, such as those of signature verification.
    if (digit == 0) continue;
    memcpy(entry, &ecp_nistz256_precomputed[k][(digit - 1) * 8], 64);
    if (sign) ecp_nistz256_neg(entry + 4, entry + 4);
    if (k == 0) {
      memcpy(acc, entry, 64);
      memcpy(acc + 8, kOneMont, 32);
    } else {
      ecp_nistz256_point_add_affine(acc, acc, entry);
    }
  }
  uint64_t r[12];
  windowed_mul(r, point, p_scalar);
  // The full addition is needed here: the two partial sums may be equal or opposite, and it
  // handles both cases.
  ecp_nistz256_point_add(acc, acc, r);
  unpack(out, acc);
}

// Tests whether the affine x of p, taken modulo n, equals r, without inverting Z: it compares X
// with r·Z^2. Infinity matches nothing.
int ecp_nistz256_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* r) {
  if (ec_GFp_simple_is_at_infinity(group, p)) return 0;
  uint64_t z2[4], rz[4], x[4];
  ecp_nistz256_sqr_mont(z2, p->Z.words);
  // r is a plain integer and z2 is in Montgomery form, so the product r·Z^2 comes out plain. X is
  // brought to plain form on the next line so that the words can be compared.
  ecp_nistz256_mul_mont(rz, r->words, z2);
  ecp_nistz256_mul_mont(x, p->X.words, kOnePlain);
  if (memcmp(x, rz, 32) == 0) return 1;
  // The affine x is below p < 2n: the only other candidate is r + n.
  uint64_t r_plus_n[4];
  // A carry means r + n is at least 2^256 and hence above p, so no second candidate exists; the
  // next line rejects a sum of p or more for the same reason.
  if (bn_add_words(r_plus_n, r->words, group->order.N.d, P256_LIMBS)) return 0;
  if (!bn_less_than_words(r_plus_n, group->field.N.d, P256_LIMBS)) return 0;
  ecp_nistz256_mul_mont(rz, r_plus_n, z2);
  return memcmp(x, rz, 32) == 0;
}

void ecp_nistz256_inv0_mod_ord(const EC_GROUP*, EC_SCALAR_VALUE* out, const EC_SCALAR_VALUE* a) {
  // a^(n-2) by a fixed addition chain: constant time, and 0 maps to 0.
  uint64_t table[14][4];
  const uint64_t* in = a->words;
  memcpy(table[0], in, 32);                                 // a
  ecp_nistz256_ord_sqr_mont(table[1], table[0], 1);         // a^2
  ecp_nistz256_ord_mul_mont(table[2], table[1], table[0]);  // a^3
  ecp_nistz256_ord_mul_mont(table[3], table[2], table[1]);  // a^5
  ecp_nistz256_ord_mul_mont(table[4], table[3], table[1]);  // a^7
  ecp_nistz256_ord_sqr_mont(table[5], table[3], 1);         // a^10
  ecp_nistz256_ord_mul_mont(table[6], table[5], table[3]);  // a^15
  uint64_t t[4];
  ecp_nistz256_ord_sqr_mont(t, table[5], 1);                 // a^20
  ecp_nistz256_ord_mul_mont(table[7], t, table[0]);          // a^21
  ecp_nistz256_ord_sqr_mont(table[8], table[7], 1);          // a^42
  ecp_nistz256_ord_mul_mont(table[9], table[8], table[3]);   // a^47
  ecp_nistz256_ord_mul_mont(table[10], table[8], table[7]);  // a^63
  ecp_nistz256_ord_sqr_mont(t, table[10], 2);                // a^252
  ecp_nistz256_ord_mul_mont(table[11], t, table[2]);         // a^0xff
  ecp_nistz256_ord_sqr_mont(t, table[11], 8);
  ecp_nistz256_ord_mul_mont(table[12], t, table[11]);  // a^0xffff
  ecp_nistz256_ord_sqr_mont(t, table[12], 16);
  ecp_nistz256_ord_mul_mont(table[13], t, table[12]);  // a^0xffffffff

  uint64_t acc[4];
  ecp_nistz256_ord_sqr_mont(acc, table[13], 64);
  ecp_nistz256_ord_mul_mont(acc, acc, table[13]);
  // Each pair means: square that many times, then multiply by that table entry. {6, 9} shifts the
  // exponent by six bits and appends 47, binary 101111. The squarings add up to 160, which extends
  // the 96 bits already in acc to the full 256 bits of n - 2.
  static const uint8_t kChain[27][2] = {{32, 13}, {6, 9}, {5, 4},  {4, 2}, {5, 6}, {5, 7}, {4, 3}, {3, 3}, {3, 3},
                                        {5, 4},   {9, 9}, {6, 6},  {2, 0}, {5, 0}, {6, 6}, {5, 4}, {4, 4}, {5, 4},
                                        {5, 3},   {3, 2}, {10, 9}, {2, 2}, {5, 2}, {5, 2}, {3, 0}, {7, 7}, {6, 6}};
  for (const auto& step : kChain) {
    ecp_nistz256_ord_sqr_mont(acc, acc, step[0]);
    ecp_nistz256_ord_mul_mont(acc, acc, table[step[1]]);
  }
  memcpy(out->words, acc, 32);
  OPENSSL_cleanse(table, sizeof(table));
  OPENSSL_cleanse(t, sizeof(t));
  OPENSSL_cleanse(acc, sizeof(acc));
}

int ecp_nistz256_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR_VALUE* out,
                                                  const EC_SCALAR_VALUE* a) {
  // The binary Euclid reads its operands with AVX moves.
  if (!((OPENSSL_ia32cap_P[1] >> 28) & 1)) return ec_simple_scalar_to_montgomery_inv_vartime(group, out, a);
  // Fails when a has no inverse modulo n, as for a = 0. The inverse comes back as a plain integer,
  // hence the conversion that follows.
  if (!beeu_mod_inverse_vartime(out->words, a->words, group->order.N.d)) return 0;
  ec_scalar_to_montgomery(group, out, out);
  return 1;
}

EC_METHOD g_p256_method;
CRYPTO_once_t g_p256_method_once = CRYPTO_ONCE_INIT;

// Runs under CRYPTO_once, so the table is filled before any caller receives its address. A new
// entry in the table has to be set here.
void EC_GFp_nistz256_method_init() {
  EC_METHOD* m = &g_p256_method;
  m->point_get_affine_coordinates = ecp_nistz256_get_affine;
  m->add = ecp_nistz256_add;
  m->dbl = ecp_nistz256_dbl;
  m->mul = ecp_nistz256_point_mul;
  m->mul_base = ecp_nistz256_point_mul_base;
  m->mul_public = ecp_nistz256_points_mul_public;
  m->felem_mul = ec_GFp_mont_felem_mul;
  m->felem_sqr = ec_GFp_mont_felem_sqr;
  m->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  m->felem_reduce = ec_GFp_mont_felem_reduce;
  m->felem_exp = ec_GFp_mont_felem_exp;
  m->scalar_inv0_montgomery = ecp_nistz256_inv0_mod_ord;
  m->scalar_to_montgomery_inv_vartime = ecp_nistz256_scalar_to_montgomery_inv_vartime;
  m->cmp_x_coordinate = ecp_nistz256_cmp_x_coordinate;
}

}  // namespace

const EC_METHOD* EC_GFp_nistz256_method(void) {
  CRYPTO_once(&g_p256_method_once, EC_GFp_nistz256_method_init);
  return &g_p256_method;
}
