// The P-256 kernels against the generic Montgomery arithmetic of the same
// group, and their special cases.
#include "crypto/cpu/cpu.h"
#include "crypto/ec/internal.h"
#include "crypto/ec/p256_kernels.h"
#include "tests/crypto/bn_util.hpp"
#include "tests/crypto/pk_oracle.hpp"

#include <gtest/gtest.h>

using namespace crypto_test;

namespace {

const EC_GROUP* p256() {
  return EC_group_p256();
}

// A pseudo-random field element below p (Montgomery form of some value).
EC_FIELD_ELEMENT random_felem(uint32_t seed) {
  const Bytes bytes = pattern(32, seed);
  EC_FIELD_ELEMENT out{};
  bn_big_endian_to_words(out.words, 4, bytes.data(), bytes.size());
  // The top word of p is 0xffffffff00000001 and that of the order n is 0xffffffff00000000. With
  // the top bit clear the value is below both, so the tests can also use it as a scalar.
  out.words[3] &= 0x7fffffffffffffff;  // below p
  return out;
}

// seed·G as a packed Jacobian point with a non-trivial Z.
void packed_multiple(uint64_t out[12], uint64_t k) {
  // Only the lowest word is set, so the multiplier is k itself and the result is k times the
  // generator.
  EC_SCALAR_VALUE s{};
  s.words[0] = k;
  EC_JACOBIAN_POINT p;
  ec_GFp_mont_mul(p256(), &p, &p256()->generator.coords, &s);
  // The kernels take a point as twelve 64-bit words: X in 0 to 3, Y in 4 to 7, Z in 8 to 11, each
  // least significant word first and in Montgomery form.
  memcpy(out, p.X.words, 32);
  memcpy(out + 4, p.Y.words, 32);
  memcpy(out + 8, p.Z.words, 32);
}

// The inverse of the packing above, so that a kernel's output can go to the generic routines for
// comparison.
EC_JACOBIAN_POINT unpack(const uint64_t in[12]) {
  EC_JACOBIAN_POINT p{};
  memcpy(p.X.words, in, 32);
  memcpy(p.Y.words, in + 4, 32);
  memcpy(p.Z.words, in + 8, 32);
  return p;
}

// Applied to the Z words this tests for infinity; applied to a whole point it also pins X and Y to
// zero.
bool words_all_zero(const uint64_t* words, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (words[i] != 0) return false;
  return true;
}

TEST(P256Kernels, FieldAndOrderArithmetic) {
  const EC_GROUP* group = p256();
  const uint64_t* one = ec_felem_one(group)->words;
  uint64_t out[4], zero[4] = {0, 0, 0, 0};
  // Zero must negate to zero and not to p, which would be the same residue but not reduced.
  ecp_nistz256_neg(out, zero);
  EXPECT_TRUE(words_all_zero(out, 4));
  const uint64_t plain_one[4] = {1, 0, 0, 0};
  ecp_nistz256_neg(out, plain_one);
  // The result is p - 1. The low word of p is all ones, so the subtraction borrows nothing and the
  // upper three words, 24 bytes, equal those of p.
  EXPECT_EQ(out[0], group->field.N.d[0] - 1);
  EXPECT_EQ(memcmp(out + 1, group->field.N.d + 1, 24), 0);

  // The offset of 100 keeps the two operands' seeds apart: a uses 1 to 20 and b uses 101 to 120.
  for (uint32_t seed = 1; seed <= 20; seed++) {
    const EC_FIELD_ELEMENT a = random_felem(seed), b = random_felem(seed + 100);
    EC_FIELD_ELEMENT want;
    ec_GFp_mont_felem_mul(group, &want, &a, &b);
    ecp_nistz256_mul_mont(out, a.words, b.words);
    EXPECT_EQ(memcmp(out, want.words, 32), 0) << seed;
    ec_GFp_mont_felem_mul(group, &want, &a, &a);
    ecp_nistz256_sqr_mont(out, a.words);
    EXPECT_EQ(memcmp(out, want.words, 32), 0) << seed;
    // `one` is the Montgomery form of 1, 2^256 mod p. The product divides by 2^256 again, so a
    // must come back unchanged.
    ecp_nistz256_mul_mont(out, a.words, one);
    EXPECT_EQ(memcmp(out, a.words, 32), 0) << seed;
    ec_felem_neg(group, &want, &a);
    ecp_nistz256_neg(out, a.words);
    EXPECT_EQ(memcmp(out, want.words, 32), 0) << seed;

    // Modulo n: against the generic scalar routines; squaring counts.
    EC_SCALAR_VALUE sa{}, sb{}, sw;
    // The same words now serve as scalars, with the top bit masked to keep them below n.
    memcpy(sa.words, a.words, 32);
    memcpy(sb.words, b.words, 32);
    sa.words[3] &= 0x7fffffffffffffff;
    sb.words[3] &= 0x7fffffffffffffff;
    ec_scalar_mul_montgomery(group, &sw, &sa, &sb);
    ecp_nistz256_ord_mul_mont(out, sa.words, sb.words);
    EXPECT_EQ(memcmp(out, sw.words, 32), 0) << seed;
    uint64_t sq1[4], sq3[4];
    ecp_nistz256_ord_sqr_mont(sq1, sa.words, 1);
    ecp_nistz256_ord_mul_mont(out, sa.words, sa.words);
    EXPECT_EQ(memcmp(sq1, out, 32), 0);
    // The last argument is the number of squarings in a row. Three give the eighth power: `out`
    // already holds the square, and the two products below take it to the fourth and the eighth.
    // They also check that the output may overlap both inputs.
    ecp_nistz256_ord_sqr_mont(sq3, sa.words, 3);
    ecp_nistz256_ord_mul_mont(out, out, out);
    ecp_nistz256_ord_mul_mont(out, out, out);
    EXPECT_EQ(memcmp(sq3, out, 32), 0);
  }
}

TEST(P256Kernels, PointKernels) {
  const EC_GROUP* group = p256();
  uint64_t p[12], q[12], out[12], zeros[12] = {0};
  // q is (3k + 1)G, running from 7G to 22G. It never equals p or its negative for these k, so p +
  // q takes the general addition path.
  for (uint64_t k = 2; k < 8; k++) {
    packed_multiple(p, k);
    packed_multiple(q, 3 * k + 1);
    EC_JACOBIAN_POINT jp = unpack(p), jq = unpack(q), want;
    ec_GFp_mont_dbl(group, &want, &jp);
    ecp_nistz256_point_double(out, p);
    EC_JACOBIAN_POINT got = unpack(out);
    // A point has many Jacobian forms, one for each non-zero Z, so results are compared as points
    // and not word by word.
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &got, &want)) << k;
    // The general addition formula breaks down for equal inputs, so the kernel has to notice them
    // and double. `want` still holds the double from above.
    ecp_nistz256_point_add(out, p, p);
    got = unpack(out);
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &got, &want)) << k;

    ec_GFp_mont_add(group, &want, &jp, &jq);
    ecp_nistz256_point_add(out, p, q);
    got = unpack(out);
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &got, &want)) << k;

    // The affine form of q, added to p.
    EC_AFFINE_POINT aq;
    // Dividing out Z leaves X and Y in Montgomery form, as the mixed addition expects; its second
    // operand has eight words and an implied Z of one.
    ASSERT_TRUE(ec_jacobian_to_affine(group, &aq, &jq));
    uint64_t affine[8];
    memcpy(affine, aq.X.words, 32);
    memcpy(affine + 4, aq.Y.words, 32);
    ecp_nistz256_point_add_affine(out, p, affine);
    got = unpack(out);
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &got, &want)) << k;

    // Opposite points and infinities.
    uint64_t neg[12];
    memcpy(neg, p, sizeof(neg));
    // Negating a point changes Y alone, so X and Z stay as copied.
    ecp_nistz256_neg(neg + 4, p + 4);
    ecp_nistz256_point_add(out, p, neg);
    // This asks for more than Z = 0: the sum of opposite points must have all twelve words zero.
    EXPECT_TRUE(words_all_zero(out, 12));
    ecp_nistz256_point_add(out, zeros, q);
    // Adding infinity must return the other operand bit for bit, all 96 bytes, and not just an
    // equal point.
    EXPECT_EQ(memcmp(out, q, 96), 0);
    ecp_nistz256_point_add(out, q, zeros);
    EXPECT_EQ(memcmp(out, q, 96), 0);
    ecp_nistz256_point_add_affine(out, zeros, affine);
    EXPECT_EQ(memcmp(out, affine, 64), 0);
    // Infinity plus an affine point has to supply the Z that the affine form lacks, the Montgomery
    // one.
    EXPECT_EQ(memcmp(out + 8, ec_felem_one(group)->words, 32), 0);
    // An affine point has no Z to mark infinity, so (0, 0) stands for it. That pair is not on the
    // curve, as the constant b is not zero.
    ecp_nistz256_point_add_affine(out, p, zeros);
    EXPECT_EQ(memcmp(out, p, 96), 0);
  }
  // Equal inputs to the mixed addition give all zeros, not the double.
  EC_JACOBIAN_POINT g = group->generator.coords;
  uint64_t gp[12], ga[8];
  memcpy(gp, g.X.words, 32);
  memcpy(gp + 4, g.Y.words, 32);
  memcpy(gp + 8, g.Z.words, 32);
  // The generator's Z is one, so its first 64 bytes are already its affine form and both operands
  // are the same point.
  memcpy(ga, gp, 64);
  ecp_nistz256_point_add_affine(out, gp, ga);
  EXPECT_TRUE(words_all_zero(out, 12));
  memcpy(p, gp, sizeof(p));
  // Infinity with non-zero X and Y, unlike the all-zero form above. Doubling must keep Z at zero;
  // X and Y are left open.
  memset(p + 8, 0, 32);
  ecp_nistz256_point_double(out, p);
  EXPECT_TRUE(words_all_zero(out + 8, 4));
}

TEST(P256Kernels, Selection) {
  // The first table has 16 Jacobian entries of 12 words, the second 64 affine entries of 8 words.
  // Both are aligned to 32 bytes, the width of an AVX2 register.
  alignas(32) uint64_t w5[16 * 12];
  alignas(32) uint64_t w7[64 * 8];
  // Multiplying by an odd constant modulo 2^64 maps different indices to different, non-zero
  // words, so neither a wrong entry nor a zero result can pass for the right one.
  for (size_t i = 0; i < 16 * 12; i++) w5[i] = 0x9e3779b97f4a7c15u * (i + 1);
  for (size_t i = 0; i < 64 * 8; i++) w7[i] = 0xc2b2ae3d27d4eb4fu * (i + 1);
  // Word 2 holds the CPUID leaf 7 EBX flags, where bit 5 is AVX2. Those variants may run only
  // where it is set.
  const bool avx2 = (OPENSSL_ia32cap_P[2] >> 5) & 1;
  // Indices count from 1, and 0 selects nothing. 16 and 17 straddle the end of the first table, 64
  // and 65 that of the second; 33 is valid for the second alone. Index 9 reads the first table
  // from word 8 * 12 = 96.
  for (int index : {0, 1, 2, 9, 16, 17, 33, 64, 65, -1}) {
    SCOPED_TRACE(index);
    uint64_t out5[12], out7[8], alt5[12], alt7[8];
    ecp_nistz256_select_w5(out5, w5, index);
    ecp_nistz256_select_w7(out7, w7, index);
    if (index >= 1 && index <= 16)
      EXPECT_EQ(memcmp(out5, w5 + (index - 1) * 12, 96), 0);
    else
      EXPECT_TRUE(words_all_zero(out5, 12));
    if (index >= 1 && index <= 64)
      EXPECT_EQ(memcmp(out7, w7 + (index - 1) * 8, 64), 0);
    else
      EXPECT_TRUE(words_all_zero(out7, 8));
    ecp_nistz256_select_w5_sse2(alt5, w5, index);
    ecp_nistz256_select_w7_sse2(alt7, w7, index);
    // The variants must agree with the plain entry point for invalid indices as well.
    EXPECT_EQ(memcmp(out5, alt5, 96), 0);
    EXPECT_EQ(memcmp(out7, alt7, 64), 0);
    if (avx2) {
      ecp_nistz256_avx2_select_w5(alt5, w5, index);
      ecp_nistz256_avx2_select_w7(alt7, w7, index);
      EXPECT_EQ(memcmp(out5, alt5, 96), 0);
      EXPECT_EQ(memcmp(out7, alt7, 64), 0);
    }
  }
}

TEST(P256Kernels, BinaryEuclidInverse) {
  const EC_GROUP* group = p256();
  const uint64_t* n = group->order.N.d;
  BnCtx ctx(BN_CTX_new());
  Bn order = new_bn();
  ASSERT_TRUE(BN_copy(order.get(), &group->order.N));
  const uint64_t sentinel[4] = {7, 7, 7, 7};
  // Two passes over inputs without an inverse. The first pointer is only a marker that makes the
  // call below take `zero`, which is local to the loop body; the second passes n, which is
  // congruent to zero.
  for (const uint64_t* a : {static_cast<const uint64_t*>(sentinel + 0), n}) {
    const uint64_t zero[4] = {0, 0, 0, 0};
    uint64_t out[4] = {7, 7, 7, 7};
    EXPECT_FALSE(beeu_mod_inverse_vartime(out, a == n ? n : zero, n));
    // On failure the output must be left as it was, here four sevens.
    EXPECT_EQ(memcmp(out, sentinel, 32), 0);
  }
  // n is odd, so taking 1 from its low word cannot borrow. n - 1 is its own inverse.
  const uint64_t n_minus_1[4] = {n[0] - 1, n[1], n[2], n[3]};
  // 2^256 - 1 is above n, which checks that the kernel accepts input that is not reduced.
  const uint64_t ones[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  const uint64_t one[4] = {1, 0, 0, 0};
  const EC_FIELD_ELEMENT random = random_felem(5);
  for (const uint64_t* a : {one, n_minus_1, ones, random.words}) {
    uint64_t out[4];
    ASSERT_TRUE(beeu_mod_inverse_vartime(out, a, n));
    Bn value = new_bn(), inverse = new_bn(), want = new_bn();
    ASSERT_TRUE(bn_set_words(value.get(), a, 4));
    ASSERT_TRUE(BN_nnmod(value.get(), value.get(), order.get(), ctx.get()));
    ASSERT_TRUE(BN_mod_inverse(want.get(), value.get(), order.get(), ctx.get()));
    ASSERT_TRUE(bn_set_words(inverse.get(), out, 4));
    // The expected inverse lies below n, so equality also demands a fully reduced result from the
    // kernel.
    EXPECT_EQ(BN_cmp(inverse.get(), want.get()), 0);
  }
}

TEST(P256Kernels, MontgomeryInverse) {
  const EC_GROUP* group = p256();
  const uint64_t* one = ec_felem_one(group)->words;
  const uint64_t* p = group->field.N.d;
  uint64_t z[4];
  // The kernel returns 2^512 / x mod p, which turns the Montgomery form of a value into that of
  // its inverse. For x = 2^256, the Montgomery one, this is 2^256 again.
  bignum_montinv_p256(z, one);
  EXPECT_EQ(memcmp(z, one, 32), 0);
  const uint64_t plain_one[4] = {1, 0, 0, 0};
  bignum_montinv_p256(z, plain_one);
  EXPECT_EQ(memcmp(z, group->field.RR.d, 32), 0);  // 2^512 mod p
  const uint64_t zero[4] = {0, 0, 0, 0};
  // Zero and p are the same residue and have no inverse; the kernel answers both with zero.
  for (const uint64_t* x : {zero, p}) {
    bignum_montinv_p256(z, x);
    EXPECT_TRUE(words_all_zero(z, 4));
  }
  // z·x = 2^512, i.e. the Montgomery product of z and x (reduced) is one.
  const uint64_t p_minus_1[4] = {p[0] - 1, p[1], p[2], p[3]};
  const uint64_t ones[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  // This is 2^256 - 1 - p. Subtracting from all ones never borrows, so it works word by word, and
  // the result is below p because 2p exceeds 2^256.
  const uint64_t ones_reduced[4] = {~0ull - p[0], ~0ull - p[1], ~0ull - p[2], ~0ull - p[3]};
  const EC_FIELD_ELEMENT random = random_felem(9);
  // The inverse takes x unreduced, but the product that checks it needs a reduced operand, so each
  // case carries both forms.
  const struct {
    const uint64_t *x, *reduced;
  } kCases[] = {{p_minus_1, p_minus_1}, {ones, ones_reduced}, {random.words, random.words}};
  for (const auto& t : kCases) {
    uint64_t product[4];
    bignum_montinv_p256(z, t.x);
    // The Montgomery product is z * x / 2^256 = 2^512 / 2^256 = 2^256 mod p, the Montgomery one.
    ecp_nistz256_mul_mont(product, z, t.reduced);
    EXPECT_EQ(memcmp(product, one, 32), 0);
  }
}

TEST(P256Kernels, ScalarMultiplication) {
  const EC_GROUP* group = p256();
  const uint64_t* n = group->order.N.d;
  uint64_t point[12], out[12], alt[12];
  packed_multiple(point, 7);
  const EC_JACOBIAN_POINT jp = unpack(point);
  // The mask joins bit 8, BMI2, and bit 19, ADX. The variant without the alt suffix runs only when
  // both are present.
  const bool mulx = (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100;
  const uint64_t n_plus_1[4] = {n[0] + 1, n[1], n[2], n[3]};
  const uint64_t n_minus_1[4] = {n[0] - 1, n[1], n[2], n[3]};
  const EC_FIELD_ELEMENT random = random_felem(77);
  // 0 and n give infinity, while n + 1 and n - 1 give the point and its negative. 2^256 - 1 is not
  // reduced, and 2^255 and 2^255 - 1 sit on either side of the top bit. The random value is used
  // with that bit set and clear.
  const uint64_t kScalars[][4] = {
      {0, 0, 0, 0},
      {1, 0, 0, 0},
      {n[0], n[1], n[2], n[3]},
      {n_plus_1[0], n_plus_1[1], n_plus_1[2], n_plus_1[3]},
      {n_minus_1[0], n_minus_1[1], n_minus_1[2], n_minus_1[3]},
      {~0ull, ~0ull, ~0ull, ~0ull},
      {0, 0, 0, 1ull << 63},
      {~0ull, ~0ull, ~0ull, ~0ull >> 1},
      {random.words[0], random.words[1], random.words[2], random.words[3] | (1ull << 63)},
      {random.words[0], random.words[1], random.words[2], random.words[3]},
  };
  for (const auto& scalar : kScalars) {
    SCOPED_TRACE(::testing::Message() << std::hex << scalar[3] << " " << scalar[0]);
    // The expected product from the generic method, with the scalar reduced.
    Bn k = new_bn(), order = new_bn();
    BnCtx ctx(BN_CTX_new());
    ASSERT_TRUE(bn_set_words(k.get(), scalar, 4));
    ASSERT_TRUE(BN_copy(order.get(), &group->order.N));
    // The generic method needs a scalar below n, while the kernels receive the original words and
    // have to cope with larger ones themselves.
    ASSERT_TRUE(BN_nnmod(k.get(), k.get(), order.get(), ctx.get()));
    EC_SCALAR_VALUE s{};
    ASSERT_TRUE(bn_copy_words(s.words, 4, k.get()));
    EC_JACOBIAN_POINT want;
    ec_GFp_mont_mul(group, &want, &jp, &s);

    p256_montjscalarmul_alt(out, scalar, point);
    EC_JACOBIAN_POINT got = unpack(out);
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &got, &want));
    if (mulx) {
      p256_montjscalarmul(alt, scalar, point);
      // The two variants must agree in every word, Z included, and not only as points.
      EXPECT_EQ(memcmp(out, alt, 96), 0);
    }
  }
  // A point at infinity stays there.
  uint64_t infinity[12] = {0};
  const uint64_t five[4] = {5, 0, 0, 0};
  p256_montjscalarmul_alt(out, five, infinity);
  // Only Z is checked here, so X and Y of the result may be anything.
  EXPECT_TRUE(words_all_zero(out + 8, 4));

  // The inner addition: equal finite inputs give zeros, opposite ones Z = 0,
  // an input at infinity the other exactly.
  uint64_t q[12], neg[12];
  packed_multiple(q, 11);
  memcpy(neg, q, sizeof(neg));
  ecp_nistz256_neg(neg + 4, q + 4);
  // The alt variant comes first, so a loop bound of 1 leaves out the one that needs BMI2 and ADX.
  void (*const adds[])(uint64_t*, const uint64_t*, const uint64_t*) = {p256_montjscalarmul_alt_p256_montjadd,
                                                                       p256_montjscalarmul_p256_montjadd};
  for (size_t i = 0; i < (mulx ? 2u : 1u); i++) {
    adds[i](out, q, q);
    // Unlike ecp_nistz256_point_add, this addition does not switch to doubling, so zeros come back
    // for equal inputs and a caller has to handle that case itself.
    EXPECT_TRUE(words_all_zero(out, 12));
    adds[i](out, q, neg);
    EXPECT_TRUE(words_all_zero(out + 8, 4));
    adds[i](out, infinity, q);
    EXPECT_EQ(memcmp(out, q, 96), 0);
    adds[i](out, q, infinity);
    EXPECT_EQ(memcmp(out, q, 96), 0);
  }
}

// The fixed-base table regenerated from G with the generic arithmetic.
TEST(P256Method, BaseTableFollowsItsRule) {
  const EC_GROUP* group = p256();
  EC_JACOBIAN_POINT base = group->generator.coords;
  // Entry j of row i is (j + 1) * 2^(7i) * G, so row 1, entry 2 is 3 * 128 = 384 times G. The 37
  // rows of 7 bits cover 259 bits, enough for a 256-bit scalar.
  for (size_t i = 0; i < 37; i++) {
    EC_JACOBIAN_POINT multiples[64];
    multiples[0] = base;
    // The first step adds `base` to itself, so it depends on the generic addition handling equal
    // inputs; later steps add it to a larger multiple.
    for (size_t j = 1; j < 64; j++) ec_GFp_mont_add(group, &multiples[j], &multiples[j - 1], &base);
    EC_AFFINE_POINT affine[64];
    // Affine coordinates are unique and reduced, which is what lets the table be compared byte for
    // byte below.
    ASSERT_TRUE(ec_GFp_mont_jacobian_to_affine_batch(group, affine, multiples, 64));
    for (size_t j = 0; j < 64; j++) {
      ASSERT_EQ(memcmp(&ecp_nistz256_precomputed[i][j * 8], affine[j].X.words, 32), 0) << i << " " << j;
      ASSERT_EQ(memcmp(&ecp_nistz256_precomputed[i][j * 8 + 4], affine[j].Y.words, 32), 0) << i << " " << j;
    }
    // Seven doublings multiply the base by 128, the step from one row to the next.
    for (int d = 0; d < 7; d++) ec_GFp_mont_dbl(group, &base, &base);
  }
}

// The result has no leading zero bytes, and zero gives an empty vector.
Bytes bn_big_endian(const BIGNUM* bn) {
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

// The affine coordinates of a P-256 point as the oracle reports them.
void expect_times_g(const EC_JACOBIAN_POINT& p, const BIGNUM* k) {
  const EC_GROUP* group = p256();
  const pk_oracle::EcAffine want = pk_oracle::ec_mul_generator(415, bn_big_endian(k));
  EC_AFFINE_POINT affine;
  // The oracle reports infinity as empty coordinates, as for k = 0. There is then no affine form
  // to compare, so the point itself must be infinity.
  if (want.x.empty()) {
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &p));
    return;
  }
  ASSERT_TRUE(ec_jacobian_to_affine(group, &affine, &p));
  uint8_t x[32], y[32];
  size_t len;
  // The conversion leaves Montgomery form and writes big-endian bytes at full width, so leading
  // zeros take part in the comparison.
  ec_felem_to_bytes(group, x, &len, &affine.X);
  ec_felem_to_bytes(group, y, &len, &affine.Y);
  EXPECT_EQ(to_hex(x, 32), to_hex(want.x));
  EXPECT_EQ(to_hex(y, 32), to_hex(want.y));
}

Bn p256_below_order(uint32_t seed) {
  BnCtx ctx(BN_CTX_new());
  // 40 bytes are 320 bits, 64 more than the order has, so reducing them spreads the values almost
  // evenly below n.
  Bn k(BN_bin2bn(pattern(40, seed).data(), 40, nullptr));
  EXPECT_TRUE(BN_nnmod(k.get(), k.get(), &p256()->order.N, ctx.get()));
  return k;
}

// The number must already be below the order; a refused conversion is recorded as a test failure.
EC_SCALAR_VALUE scalar(const BIGNUM* k) {
  EC_SCALAR_VALUE s{};
  EXPECT_TRUE(ec_bignum_to_scalar(p256(), &s, k));
  return s;
}

TEST(P256Method, Multiplications) {
  const EC_GROUP* group = p256();
  // Makes sure that the calls below reach the nistz256 method and not the generic one.
  ASSERT_EQ(group->method, EC_GFp_nistz256_method());
  Bn n_minus_1 = new_bn();
  ASSERT_TRUE(BN_sub(n_minus_1.get(), &group->order.N, bn_from_word(1).get()));
  // 0 gives infinity, 64 is the last multiple in a row of the base table, and n - 1 gives the
  // negative of G. The move leaves the n_minus_1 variable empty.
  Bn cases[] = {bn_from_word(0),      bn_from_word(1),     bn_from_word(64),
                std::move(n_minus_1), p256_below_order(1), p256_below_order(2)};
  const Bn a = p256_below_order(3);
  const EC_SCALAR_VALUE sa = scalar(a.get());
  EC_JACOBIAN_POINT p;
  // P is a * G with a known, so each multiple of P can be checked as a multiple of G: k * P must
  // be (k * a mod n) * G.
  ASSERT_TRUE(ec_point_mul_scalar_base(group, &p, &sa));
  for (const Bn& k : cases) {
    SCOPED_TRACE(to_hex(bn_big_endian(k.get())));
    const EC_SCALAR_VALUE s = scalar(k.get());
    EC_JACOBIAN_POINT r;
    ASSERT_TRUE(ec_point_mul_scalar_base(group, &r, &s));
    expect_times_g(r, k.get());
    ASSERT_TRUE(ec_point_mul_scalar(group, &r, &p, &s));
    Bn ka = new_bn();
    BnCtx ctx(BN_CTX_new());
    ASSERT_TRUE(BN_mod_mul(ka.get(), k.get(), a.get(), &group->order.N, ctx.get()));
    expect_times_g(r, ka.get());
    // Public: k·G + a·P = (k + a^2)·G, and each part alone.
    ASSERT_TRUE(ec_point_mul_scalar_public(group, &r, &s, &p, &s));
    Bn sum = new_bn();
    ASSERT_TRUE(bn_mod_add_consttime(sum.get(), k.get(), ka.get(), &group->order.N, ctx.get()));
    expect_times_g(r, sum.get());
  }
  const EC_SCALAR_VALUE zero{};
  const EC_SCALAR_VALUE one = scalar(bn_from_word(1).get());
  EC_JACOBIAN_POINT r;
  // A zero scalar must drop its half of the sum. P alone and a * G alone are the same point, so
  // both calls expect a.
  ASSERT_TRUE(ec_point_mul_scalar_public(group, &r, &zero, &p, &one));
  expect_times_g(r, a.get());
  ASSERT_TRUE(ec_point_mul_scalar_public(group, &r, &sa, &p, &zero));
  expect_times_g(r, a.get());
  ASSERT_TRUE(ec_point_mul_scalar_public(group, &r, &sa, &p, &one));  // the final sum doubles
  Bn two_a = new_bn();
  BnCtx ctx(BN_CTX_new());
  ASSERT_TRUE(bn_mod_add_consttime(two_a.get(), a.get(), a.get(), &group->order.N, ctx.get()));
  expect_times_g(r, two_a.get());
  Bn minus_a = new_bn();
  // (n - a) * G plus a * G is n * G, so the two halves are opposite points.
  ASSERT_TRUE(BN_sub(minus_a.get(), &group->order.N, a.get()));
  const EC_SCALAR_VALUE s_minus_a = scalar(minus_a.get());
  ASSERT_TRUE(ec_point_mul_scalar_public(group, &r, &s_minus_a, &p, &one));  // cancels
  EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &r));
  // Scalar 1 gives G with Z the Montgomery one.
  ASSERT_TRUE(ec_point_mul_scalar_base(group, &r, &one));
  EXPECT_EQ(memcmp(r.Z.words, ec_felem_one(group)->words, 32), 0);
  EXPECT_EQ(memcmp(r.X.words, group->generator.coords.X.words, 32), 0);
}

TEST(P256Method, AffineComparisonAndInversion) {
  const EC_GROUP* group = p256();
  EC_JACOBIAN_POINT inf{};
  EC_AFFINE_POINT affine;
  // Z = 0 has no inverse, so infinity cannot be converted; the call fails and leaves an error
  // behind.
  EXPECT_FALSE(ec_jacobian_to_affine(group, &affine, &inf));
  expect_error(ERR_LIB_EC, EC_R_POINT_AT_INFINITY);

  // A point whose x lies in [n, p) is accepted for r = x - n only.
  BnCtx ctx(BN_CTX_new());
  Bn x = new_bn(), rhs = new_bn(), y = new_bn(), t = new_bn(), b = new_bn();
  ASSERT_TRUE(EC_GROUP_get_curve_GFp(group, nullptr, nullptr, b.get(), nullptr));
  // The search for a curve point starts at x = n. The gap up to p is more than 2^125 wide, so the
  // few steps needed stay inside it.
  ASSERT_TRUE(BN_copy(x.get(), &group->order.N));
  for (;;) {
    // Builds x^3 - 3x + b, the right-hand side of the curve equation, one term at a time.
    ASSERT_TRUE(BN_mod_sqr(rhs.get(), x.get(), &group->field.N, ctx.get()));
    ASSERT_TRUE(BN_mod_mul(rhs.get(), rhs.get(), x.get(), &group->field.N, ctx.get()));
    ASSERT_TRUE(BN_copy(t.get(), x.get()));
    ASSERT_TRUE(BN_mul_word(t.get(), 3));
    // Tripling can exceed p, and the constant-time subtraction below needs both operands reduced.
    ASSERT_TRUE(BN_nnmod(t.get(), t.get(), &group->field.N, ctx.get()));
    ASSERT_TRUE(bn_mod_sub_consttime(rhs.get(), rhs.get(), t.get(), &group->field.N, ctx.get()));
    ASSERT_TRUE(bn_mod_add_consttime(rhs.get(), rhs.get(), b.get(), &group->field.N, ctx.get()));
    // About half of all x values give a square. For the others the root function returns null and
    // queues an error, which is cleared before the next x is tried.
    if (BN_mod_sqrt(y.get(), rhs.get(), &group->field.N, ctx.get()) != nullptr) break;
    ERR_clear_error();
    ASSERT_TRUE(BN_add_word(x.get(), 1));
  }
  EC_FIELD_ELEMENT fx, fy, lambda;
  ASSERT_TRUE(ec_bignum_to_felem(group, &fx, x.get()));
  ASSERT_TRUE(ec_bignum_to_felem(group, &fy, y.get()));
  ASSERT_TRUE(ec_bignum_to_felem(group, &lambda, bn_from_word(12345).get()));
  ASSERT_TRUE(ec_point_set_affine_coordinates(group, &affine, &fx, &fy));
  EC_JACOBIAN_POINT point;
  ec_affine_to_jacobian(group, &point, &affine);
  // (x * l^2, y * l^3, l) is the same point with Z = l. With Z different from one, the conversion
  // and the comparison below cannot pass by ignoring Z.
  EC_FIELD_ELEMENT l2, l3;
  ec_GFp_mont_felem_sqr(group, &l2, &lambda);
  ec_GFp_mont_felem_mul(group, &l3, &l2, &lambda);
  ec_GFp_mont_felem_mul(group, &point.X, &point.X, &l2);
  ec_GFp_mont_felem_mul(group, &point.Y, &point.Y, &l3);
  point.Z = lambda;
  EC_AFFINE_POINT back;
  ASSERT_TRUE(ec_jacobian_to_affine(group, &back, &point));
  EXPECT_EQ(memcmp(back.X.words, fx.words, 32), 0);
  EXPECT_EQ(memcmp(back.Y.words, fy.words, 32), 0);
  Bn r = new_bn();
  // ECDSA compares x modulo n. For x = n + 3 the value r is 3, so the comparison must also try r +
  // n, which is still below p.
  ASSERT_TRUE(BN_sub(r.get(), x.get(), &group->order.N));
  const EC_SCALAR_VALUE right = scalar(r.get());
  EXPECT_TRUE(ec_cmp_x_coordinate(group, &point, &right));
  // Infinity has no x coordinate and matches no scalar.
  EXPECT_FALSE(ec_cmp_x_coordinate(group, &inf, &right));
  ASSERT_TRUE(BN_add_word(r.get(), 1));
  const EC_SCALAR_VALUE wrong = scalar(r.get());
  EXPECT_FALSE(ec_cmp_x_coordinate(group, &point, &wrong));

  // Inversion modulo n: the chain against Fermat's generic walk; 0 and one.
  EC_SCALAR_VALUE mont_one{}, zero{}, out;
  const EC_SCALAR_VALUE plain_one = scalar(bn_from_word(1).get());
  ec_scalar_to_montgomery(group, &mont_one, &plain_one);
  // The Montgomery one is its own inverse, and zero, which has none, maps to zero instead of
  // failing.
  ec_scalar_inv0_montgomery(group, &out, &mont_one);
  EXPECT_TRUE(ec_scalar_equal_vartime(group, &out, &mont_one));
  ec_scalar_inv0_montgomery(group, &out, &zero);
  EXPECT_TRUE(ec_scalar_is_zero(group, &out));
  for (uint32_t seed = 40; seed < 44; seed++) {
    const EC_SCALAR_VALUE s = scalar(p256_below_order(seed).get());
    EC_SCALAR_VALUE want;
    // Both routines take the scalar as already being in Montgomery form, so the same s goes to
    // each and the results must match.
    ec_simple_scalar_inv0_montgomery(group, &want, &s);
    ec_scalar_inv0_montgomery(group, &out, &s);
    EXPECT_TRUE(ec_scalar_equal_vartime(group, &out, &want));
    // With and without the binary Euclid (the AVX bit).
    EC_SCALAR_VALUE with_avx, without_avx;
    // Bit 28 of this word is AVX. The word is global to the process, so it is put back before the
    // results are compared.
    const uint32_t saved = OPENSSL_ia32cap_P[1];
    OPENSSL_ia32cap_P[1] = saved | (1u << 28);
    ASSERT_TRUE(ec_scalar_to_montgomery_inv_vartime(group, &with_avx, &s));
    // The variable-time inversion reports failure for zero, unlike the inv0 routines above, and
    // has to do so on both paths.
    EXPECT_FALSE(ec_scalar_to_montgomery_inv_vartime(group, &out, &zero));
    OPENSSL_ia32cap_P[1] = saved & ~(1u << 28);
    ASSERT_TRUE(ec_scalar_to_montgomery_inv_vartime(group, &without_avx, &s));
    EXPECT_FALSE(ec_scalar_to_montgomery_inv_vartime(group, &out, &zero));
    OPENSSL_ia32cap_P[1] = saved;
    EXPECT_TRUE(ec_scalar_equal_vartime(group, &with_avx, &without_avx));
    ec_scalar_mul_montgomery(group, &out, &with_avx, &s);  // a^-1·R · a · R^-1 = 1
    EXPECT_TRUE(ec_scalar_equal_vartime(group, &out, &plain_one));
  }
}

}  // namespace
