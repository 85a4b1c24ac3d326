// The P-384 and P-521 kernels and methods: the kernels' own special cases,
// their two builds word for word, and the methods against the system
// OpenSSL's multiples of the generator.
#include "crypto/ec/nistp.h"

#include "crypto/cpu/cpu.h"
#include "crypto/ec/internal.h"
#include "crypto/ec/p384_kernels.h"
#include "crypto/ec/p521_kernels.h"
#include "crypto/err/err.h"
#include "tests/crypto/bn_util.hpp"
#include "tests/crypto/pk_oracle.hpp"

#include <gtest/gtest.h>

using namespace crypto_test;

namespace {

// Big-endian bytes without leading zeros, so zero gives an empty vector. The oracle takes its
// multiplier in this form.
Bytes bn_bytes(const BIGNUM* bn) {
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

Bn bn_of(const Bytes& b) {
  return Bn(BN_bin2bn(b.data(), b.size(), nullptr));
}

// Little-endian words of a number (mod 2^(64·n)).
std::vector<uint64_t> nistp_words_of(const BIGNUM* v, size_t n) {
  // The padded conversion fails when the number needs more than 8·n bytes, so callers must pass
  // values below 2^(64·n).
  Bytes be(8 * n);
  EXPECT_TRUE(BN_bn2bin_padded(be.data(), be.size(), v));
  std::vector<uint64_t> out(n, 0);
  // Byte i, counted from the least significant end, lands in word i / 8 at bit 8·(i mod 8). Byte
  // 9, for example, becomes bits 8 to 15 of word 1.
  for (size_t i = 0; i < be.size(); i++) out[i / 8] |= static_cast<uint64_t>(be[be.size() - 1 - i]) << (8 * (i % 8));
  return out;
}

// The inverse of nistp_words_of. It applies no reduction, so a kernel result of p or more stays
// visible to the comparisons made with it.
Bn bn_of_words(const uint64_t* w, size_t n) {
  Bytes be(8 * n);
  for (size_t i = 0; i < be.size(); i++) be[be.size() - 1 - i] = static_cast<uint8_t>(w[i / 8] >> (8 * (i % 8)));
  return bn_of(be);
}

Bn nistp_pow2(int e) {
  Bn out = new_bn();
  EXPECT_TRUE(BN_set_bit(out.get(), e));
  return out;
}

Bn plus(const BIGNUM* a, const BIGNUM* b) {
  Bn out = new_bn();
  EXPECT_TRUE(BN_add(out.get(), a, b));
  return out;
}

Bn minus(const BIGNUM* a, const BIGNUM* b) {
  Bn out = new_bn();
  EXPECT_TRUE(BN_sub(out.get(), a, b));
  return out;
}

// BN_nnmod gives a result in [0, m) for negative input too, so differences from minus can be
// passed in directly.
Bn mod(const BIGNUM* a, const BIGNUM* m) {
  BnCtx ctx(BN_CTX_new());
  Bn out = new_bn();
  EXPECT_TRUE(BN_nnmod(out.get(), a, m, ctx.get()));
  return out;
}

bool all_zero(const uint64_t* w, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (w[i] != 0) return false;
  return true;
}

// Runs the body once with the capability word as it is and once with BMI2
// and ADX masked off, so the glue picks the other kernels.
template <typename F>
void with_both_builds(F&& body) {
  body("as detected");
  // The capability word is shared by the whole process, so it has to be put back for later tests.
  // A failing ASSERT inside a lambda returns just from that lambda, so the restore still runs.
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  OPENSSL_ia32cap_P[2] &= ~0x80100u;
  body("without BMI2/ADX");
  OPENSSL_ia32cap_P[2] = saved;
}

bool has_bmi2_adx() {
  // Both bits are required: bit 8 is BMI2 and bit 19 is ADX. Calling a kernel that uses these
  // instructions on a processor without them would end the run with an illegal instruction.
  return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100;
}

struct NistCurve {
  const char* name;
  int nid;
  const EC_GROUP* (*group)(void);
  size_t limbs;
  const EC_NISTP_CURVE_OPS* (*ops)(void);
  // Affine entries of 2·limbs words, x then y, in groups of 16 per subtable. A null table makes
  // the base-table test skip the curve.
  const BN_ULONG* table;
  size_t subtables;
};

// Subtables are 20 doublings apart, so 20 of them span 400 bits for P-384 and 27 span 540 bits for
// P-521, which covers the full scalar in both cases.
const NistCurve kNist[] = {
    {"P-224", 713, EC_group_p224, 4, nullptr, nullptr, 0},
    {"P-384", 715, EC_group_p384, 6, p384_methods, p384_g_pre_comp, 20},
    {"P-521", 716, EC_group_p521, 9, p521_methods, p521_g_pre_comp, 27},
};

// A field element of the group from a number below p.
EC_FIELD_ELEMENT felem(const EC_GROUP* group, const BIGNUM* v) {
  EC_FIELD_ELEMENT out{};
  EXPECT_TRUE(ec_bignum_to_felem(group, &out, v));
  return out;
}

// k·G from the oracle as a Jacobian point of the group, scaled by λ (λ = 1
// keeps Z the group's one); the point at infinity is all zero.
EC_JACOBIAN_POINT oracle_multiple(const EC_GROUP* group, int nid, const BIGNUM* k, uint64_t lambda = 1) {
  EC_JACOBIAN_POINT out{};
  const pk_oracle::EcAffine a = pk_oracle::ec_mul_generator(nid, bn_bytes(k));
  // The oracle reports the point at infinity with empty coordinates; the zeroed struct, with Z =
  // 0, stands for it.
  if (a.x.empty()) return out;
  EC_AFFINE_POINT affine;
  affine.X = felem(group, bn_of(a.x).get());
  affine.Y = felem(group, bn_of(a.y).get());
  ec_affine_to_jacobian(group, &out, &affine);
  const EC_FIELD_ELEMENT l = felem(group, bn_from_word(lambda).get());
  EC_FIELD_ELEMENT l2, l3;
  // Scaling by λ multiplies X by λ², Y by λ³ and Z by λ. The affine point X/Z², Y/Z³ stays the
  // same, so tests get different words for one point.
  group->method->felem_sqr(group, &l2, &l);
  group->method->felem_mul(group, &l3, &l2, &l);
  group->method->felem_mul(group, &out.X, &out.X, &l2);
  group->method->felem_mul(group, &out.Y, &out.Y, &l3);
  group->method->felem_mul(group, &out.Z, &out.Z, &l);
  return out;
}

// "x y" in hex, or "infinity".
std::string affine_hex(const EC_GROUP* group, const EC_JACOBIAN_POINT& p) {
  EC_FIELD_ELEMENT x, y;
  // The method refuses infinity and queues an error. It is cleared here so that later checks of
  // the error queue do not see it.
  if (!group->method->point_get_affine_coordinates(group, &p, &x, &y)) {
    ERR_clear_error();
    return "infinity";
  }
  uint8_t bx[EC_MAX_BYTES], by[EC_MAX_BYTES];
  size_t len;
  // Going through affine bytes makes the text independent of Z, so points reached by different
  // formulas can be compared with the oracle.
  ec_felem_to_bytes(group, bx, &len, &x);
  ec_felem_to_bytes(group, by, &len, &y);
  return to_hex(bx, len) + " " + to_hex(by, len);
}

std::string oracle_hex(int nid, const BIGNUM* k) {
  const pk_oracle::EcAffine a = pk_oracle::ec_mul_generator(nid, bn_bytes(k));
  return a.x.empty() ? "infinity" : to_hex(a.x) + " " + to_hex(a.y);
}

Bn below_order(const EC_GROUP* group, uint32_t seed) {
  // Eight bytes more than the order are reduced, so the result is spread almost evenly below N and
  // does not favour small values.
  return mod(bn_of(pattern(BN_num_bytes(&group->order.N) + 8, seed)).get(), &group->order.N);
}

EC_SCALAR_VALUE nistp_scalar_of(const EC_GROUP* group, const BIGNUM* k) {
  EC_SCALAR_VALUE s{};
  EXPECT_TRUE(ec_bignum_to_scalar(group, &s, k));
  return s;
}

// Packed X ‖ Y ‖ Z of a point of the group.
std::vector<uint64_t> packed(const EC_JACOBIAN_POINT& p, size_t limbs) {
  // The kernels take the coordinates next to each other, limbs words apiece, while the struct
  // keeps each in its own field. For P-384, X is words 0 to 5, Y is 6 to 11 and Z is 12 to 17.
  std::vector<uint64_t> out(3 * limbs);
  ec_nistp_coordinates_to_point(out.data(), p.X.words, p.Y.words, p.Z.words, limbs);
  return out;
}

EC_JACOBIAN_POINT unpacked(const uint64_t* w, size_t limbs) {
  // Zeroing first keeps the words above limbs defined, since the copy covers limbs words per
  // coordinate.
  EC_JACOBIAN_POINT p{};
  ec_nistp_point_to_coordinates(p.X.words, p.Y.words, p.Z.words, w, limbs);
  return p;
}

// --- P-384 kernels --------------------------------------------------------

const EC_GROUP* p384() {
  return EC_group_p384();
}

TEST(P384Kernels, FieldArithmetic) {
  const BIGNUM* p = &p384()->field.N;
  const Bn pm1 = minus(p, bn_from_word(1).get()), pm2 = minus(p, bn_from_word(2).get());
  const auto w_pm1 = nistp_words_of(pm1.get(), 6), w_p = nistp_words_of(p, 6);
  const uint64_t zero[6] = {0}, one[6] = {1};
  uint64_t z[6];
  // (p - 1) + (p - 1) = 2p - 2, which one subtraction of p brings to p - 2. The next call computes
  // 0 - (p - 1), which has to borrow and add p, giving 1.
  bignum_add_p384(z, w_pm1.data(), w_pm1.data());
  EXPECT_EQ(BN_cmp(bn_of_words(z, 6).get(), pm2.get()), 0);
  bignum_sub_p384(z, zero, w_pm1.data());
  EXPECT_EQ(z[0], 1u);
  EXPECT_TRUE(all_zero(z + 1, 5));
  // Negating zero has to give zero and not p, which would be the same residue in an unreduced
  // form.
  bignum_neg_p384(z, zero);
  EXPECT_TRUE(all_zero(z, 6));
  bignum_neg_p384(z, one);
  EXPECT_EQ(memcmp(z, w_pm1.data(), 48), 0);
  EXPECT_EQ(bignum_nonzero_6(zero), 0u);
  // The function looks at the words and not at the residue, so p counts as nonzero.
  EXPECT_EQ(bignum_nonzero_6(w_p.data()), 1u);

  // deamont(p) = 0; tomont(2^384 - 1) is reduced; 2^384 mod p is the
  // Montgomery one.
  const uint64_t ones[6] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
  const uint64_t* mont_one = ec_felem_one(p384())->words;
  struct Build {
    void (*deamont)(uint64_t*, const uint64_t*);
    void (*tomont)(uint64_t*, const uint64_t*);
    void (*montmul)(uint64_t*, const uint64_t*, const uint64_t*);
    void (*montsqr)(uint64_t*, const uint64_t*);
  };
  std::vector<Build> builds = {
      {bignum_deamont_p384_alt, bignum_tomont_p384_alt, bignum_montmul_p384_alt, bignum_montsqr_p384_alt}};
  // The alternative builds run on any x86-64 processor; the others join the list just where their
  // instructions exist.
  if (has_bmi2_adx())
    builds.push_back({bignum_deamont_p384, bignum_tomont_p384, bignum_montmul_p384, bignum_montsqr_p384});
  for (const auto& [deamont, tomont, montmul, montsqr] : builds) {
    deamont(z, w_p.data());
    EXPECT_TRUE(all_zero(z, 6));
    tomont(z, ones);
    EXPECT_LT(BN_cmp(bn_of_words(z, 6).get(), p), 0);
    // Converting back in place removes the Montgomery factor, so the result must be the input
    // reduced modulo p.
    deamont(z, z);
    const Bn want = mod(bn_of_words(ones, 6).get(), p);
    EXPECT_EQ(BN_cmp(bn_of_words(z, 6).get(), want.get()), 0);
    for (uint32_t seed = 1; seed <= 10; seed++) {
      const Bn v = mod(bn_of(pattern(48, seed)).get(), p);
      const auto x = nistp_words_of(v.get(), 6);
      uint64_t m[6], back[6], s1[6], s2[6];
      tomont(m, x.data());
      deamont(back, m);
      EXPECT_EQ(memcmp(back, x.data(), 48), 0) << seed;
      // montmul(a, b) is a·b / 2^384 mod p, and mont_one is 2^384 mod p, so the factors cancel and
      // x comes back unchanged.
      montmul(s1, x.data(), mont_one);
      EXPECT_EQ(memcmp(s1, x.data(), 48), 0) << seed;
      montsqr(s1, m);
      montmul(s2, m, m);
      EXPECT_EQ(memcmp(s1, s2, 48), 0) << seed;
      // Against the generic Montgomery product of the group.
      EC_FIELD_ELEMENT a{}, r;
      memcpy(a.words, m, 48);
      ec_GFp_mont_felem_mul(p384(), &r, &a, &a);
      EXPECT_EQ(memcmp(s1, r.words, 48), 0) << seed;
    }
  }
}

TEST(P384Kernels, MontgomeryInverse) {
  const BIGNUM* p = &p384()->field.N;
  const uint64_t* mont_one = ec_felem_one(p384())->words;
  uint64_t z[6], t[6];
  // The Montgomery inverse z of x satisfies montmul(x, z) = mont_one, which makes mont_one its own
  // inverse. Zero has no inverse and maps to zero, as does p, which is the same residue.
  bignum_montinv_p384(z, mont_one);
  EXPECT_EQ(memcmp(z, mont_one, 48), 0);
  const uint64_t zero[6] = {0};
  bignum_montinv_p384(z, zero);
  EXPECT_TRUE(all_zero(z, 6));
  const auto w_p = nistp_words_of(p, 6);
  bignum_montinv_p384(z, w_p.data());
  EXPECT_TRUE(all_zero(z, 6));
  for (uint32_t seed = 1; seed <= 6; seed++) {
    const Bn v = mod(bn_of(pattern(48, seed + 40)).get(), p);
    const auto x = nistp_words_of(v.get(), 6);
    bignum_montinv_p384(z, x.data());
    // The alternative product is used for the check so that it runs without BMI2 and ADX.
    bignum_montmul_p384_alt(t, x.data(), z);
    EXPECT_EQ(memcmp(t, mont_one, 48), 0) << seed;
    const Bn shifted = plus(v.get(), p);
    if (BN_num_bits(shifted.get()) <= 384) {
      bignum_montinv_p384(t, nistp_words_of(shifted.get(), 6).data());
      EXPECT_EQ(memcmp(t, z, 48), 0) << seed;
    }
  }
}

// The multiple k·P packed, with P = 7·G scaled so that Z is not one.
std::vector<uint64_t> p384_point(const BIGNUM* k, uint64_t lambda = 3) {
  // k multiplies the generator itself, and the default λ = 3 gives the result a Z other than one.
  return packed(oracle_multiple(p384(), 715, k, lambda), 6);
}

TEST(P384Kernels, AdditionAndDoubling) {
  const EC_GROUP* group = p384();
  using Add = void (*)(uint64_t*, const uint64_t*, const uint64_t*);
  using Dbl = void (*)(uint64_t*, const uint64_t*);
  // One addition is paired with two doublings, the standalone kernel and the copy inside the
  // scalar multiplication, so both doublings pass through the same checks.
  std::vector<std::pair<Add, Dbl>> builds = {
      {p384_montjscalarmul_alt_p384_montjadd, p384_montjdouble_alt},
      {p384_montjscalarmul_alt_p384_montjadd, p384_montjscalarmul_alt_p384_montjdouble}};
  if (has_bmi2_adx()) {
    builds.push_back({p384_montjscalarmul_p384_montjadd, p384_montjdouble});
    builds.push_back({p384_montjscalarmul_p384_montjadd, p384_montjscalarmul_p384_montjdouble});
  }
  const Bn five = bn_from_word(5), eleven = bn_from_word(11), sixteen = bn_from_word(16), ten = bn_from_word(10);
  // The operands are 5·G and 11·G with different Z, so the sum must be 16·G. a_other_z is 5·G
  // again in other words, and neg_a is (n - 5)·G = -5·G.
  const auto a = p384_point(five.get(), 3), b = p384_point(eleven.get(), 7);
  const auto a_other_z = p384_point(five.get(), 9);
  const Bn n_minus_5 = minus(&group->order.N, five.get());
  const auto neg_a = p384_point(n_minus_5.get(), 2);
  std::vector<uint64_t> first;
  for (const auto& [add, dbl] : builds) {
    uint64_t out[18];
    add(out, a.data(), b.data());
    EXPECT_EQ(affine_hex(group, unpacked(out, 6)), oracle_hex(715, sixteen.get()));
    for (int c = 0; c < 3; c++) EXPECT_LT(BN_cmp(bn_of_words(out + 6 * c, 6).get(), &group->field.N), 0);
    if (first.empty()) first.assign(out, out + 18);
    // Equal affine points are not enough here: the builds must give the same X, Y and Z words, so
    // one can replace the other without changing any intermediate value.
    EXPECT_EQ(std::vector<uint64_t>(out, out + 18), first) << "builds differ";
    dbl(out, a.data());
    EXPECT_EQ(affine_hex(group, unpacked(out, 6)), oracle_hex(715, ten.get()));

    // Infinity on one side gives the other word for word, whatever x and y
    // the infinite one holds; on both sides all zeros.
    std::vector<uint64_t> inf = a;
    // Z starts at word 12 and takes 48 bytes. X and Y keep their old values, so infinity has to be
    // recognised from Z alone.
    memset(inf.data() + 12, 0, 48);
    add(out, inf.data(), b.data());
    EXPECT_EQ(std::vector<uint64_t>(out, out + 18), b);
    add(out, b.data(), inf.data());
    EXPECT_EQ(std::vector<uint64_t>(out, out + 18), b);
    const uint64_t zeros[18] = {0};
    add(out, zeros, zeros);
    EXPECT_TRUE(all_zero(out, 18));
    dbl(out, inf.data());
    EXPECT_TRUE(all_zero(out + 12, 6));
    // The same affine point twice (equal or different Z): all zeros, not
    // the double. Opposite points: Z = 0 with x and y left nonzero.
    add(out, a.data(), a.data());
    // The addition formulas break down for equal points, so a caller that may meet them has to
    // double instead. The group methods tested further down do handle this case.
    EXPECT_TRUE(all_zero(out, 18));
    add(out, a.data(), a_other_z.data());
    EXPECT_TRUE(all_zero(out, 18));
    add(out, a.data(), neg_a.data());
    EXPECT_TRUE(all_zero(out + 12, 6));
    EXPECT_FALSE(all_zero(out, 12));
    // In place on either input.
    std::vector<uint64_t> acc = a;
    // The output overlaps an input, so the kernel must finish reading that operand before it
    // stores over it.
    add(acc.data(), acc.data(), b.data());
    EXPECT_EQ(acc, first);
    acc = b;
    add(acc.data(), a.data(), acc.data());
    EXPECT_EQ(acc, first);
    // A Z equal to p is not recognised as infinity.
    std::vector<uint64_t> z_is_p = b;
    const auto w_p = nistp_words_of(&group->field.N, 6);
    std::copy(w_p.begin(), w_p.end(), z_is_p.begin() + 12);
    // The infinity test reads words and not residues, so Z must be fully reduced before the call.
    add(out, a.data(), z_is_p.data());
    EXPECT_NE(std::vector<uint64_t>(out, out + 18), a);
  }
}

TEST(P384Kernels, ScalarMultiplication) {
  const EC_GROUP* group = p384();
  const BIGNUM* n = &group->order.N;
  const Bn seven = bn_from_word(7);
  // The base point is 7·G, so the expected result for a scalar s is (7·s mod n)·G, which the
  // oracle can compute from the generator.
  const auto point = p384_point(seven.get(), 5);
  struct Case {
    const char* what;
    Bn scalar;  // below 2^384
    Bn multiple;
  };
  std::vector<Case> cases;
  auto add_case = [&](const char* what, Bn s) {
    // The multiple is worked out before s is moved into the case. The scalar itself is kept
    // unreduced, since the kernel has to accept any 384-bit value, including n and above.
    Bn m = mod(s.get(), n);
    cases.push_back({what, std::move(s), std::move(m)});
  };
  add_case("0", bn_from_word(0));
  // Subtracting zero is a way of copying n.
  add_case("n", minus(n, bn_from_word(0).get()));
  add_case("n + 5", plus(n, bn_from_word(5).get()));
  add_case("n + 26", plus(n, bn_from_word(26).get()));
  add_case("2^384 - 1", minus(nistp_pow2(384).get(), bn_from_word(1).get()));
  add_case("n - 1", minus(n, bn_from_word(1).get()));
  add_case("1", bn_from_word(1));
  add_case("16", bn_from_word(16));
  add_case("17", bn_from_word(17));
  add_case("2^380", nistp_pow2(380));
  add_case("random", below_order(group, 5));
  BnCtx ctx(BN_CTX_new());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto scalar = nistp_words_of(c.scalar.get(), 6);
    Bn want = new_bn();
    ASSERT_TRUE(BN_mod_mul(want.get(), c.multiple.get(), seven.get(), n, ctx.get()));
    uint64_t alt[18], x[18];
    p384_montjscalarmul_alt(alt, scalar.data(), point.data());
    EXPECT_EQ(affine_hex(group, unpacked(alt, 6)), oracle_hex(715, want.get()));
    // A scalar that is zero modulo n must give all 18 words zero, not just Z.
    if (BN_is_zero(c.multiple.get())) {
      EXPECT_TRUE(all_zero(alt, 18));
    }
    for (int k = 0; k < 3; k++) EXPECT_LT(BN_cmp(bn_of_words(alt + 6 * k, 6).get(), &group->field.N), 0);
    if (has_bmi2_adx()) {
      p384_montjscalarmul(x, scalar.data(), point.data());
      EXPECT_EQ(memcmp(x, alt, sizeof(x)), 0);
    }
  }
  // Scalar 1 gives P projectively; infinity in gives all zeros; the result
  // may overwrite the point or the scalar.
  const uint64_t one[6] = {1};
  uint64_t out[18];
  p384_montjscalarmul_alt(out, one, point.data());
  EC_JACOBIAN_POINT got = unpacked(out, 6), want = unpacked(point.data(), 6);
  // For scalar 1 the words may differ from the input, so the comparison is between projective
  // points.
  EXPECT_TRUE(ec_GFp_simple_points_equal(group, &got, &want));
  std::vector<uint64_t> inf = point;
  memset(inf.data() + 12, 0, 48);
  const auto random = nistp_words_of(below_order(group, 6).get(), 6);
  p384_montjscalarmul_alt(out, random.data(), inf.data());
  EXPECT_TRUE(all_zero(out, 18));
  uint64_t reference[18];
  p384_montjscalarmul_alt(reference, random.data(), point.data());
  std::vector<uint64_t> in_place = point;
  p384_montjscalarmul_alt(in_place.data(), random.data(), in_place.data());
  EXPECT_EQ(memcmp(in_place.data(), reference, sizeof(reference)), 0);
  uint64_t buffer[18] = {0};
  // The first six words of the output buffer hold the scalar. The kernel therefore has to take
  // what it needs from the scalar before writing any result.
  memcpy(buffer, random.data(), 48);
  p384_montjscalarmul_alt(buffer, buffer, point.data());
  EXPECT_EQ(memcmp(buffer, reference, sizeof(reference)), 0);
}

// --- P-521 kernels --------------------------------------------------------

const EC_GROUP* p521() {
  return EC_group_p521();
}

// Nine words have room for 576 bits, so a 521-bit element uses nine bits of the last word. Values
// are plain residues, not in Montgomery form.
std::vector<uint64_t> w521(const BIGNUM* v) {
  return nistp_words_of(v, 9);
}

TEST(P521Kernels, FieldArithmetic) {
  const BIGNUM* p = &p521()->field.N;
  const Bn one = bn_from_word(1), two = bn_from_word(2), zero = bn_from_word(0);
  const Bn pm1 = minus(p, one.get()), pm2 = minus(p, two.get());
  struct Case {
    const char* what;
    void (*op)(uint64_t*, const uint64_t*, const uint64_t*);
    // These pointers are borrowed from the Bn objects above, which must live as long as the table
    // does.
    const BIGNUM *x, *y, *want;
  };
  const Bn p2_20 = nistp_pow2(520);
  // With p = 2^521 - 1 the expected values can be worked out by hand: (p - 1)² = (-1)² = 1, and
  // 2^520 · 2 = 2^521, which folds to 1. The sum 2 + (p - 2) is exactly p and must come out as 0.
  const Case cases[] = {
      {"2 + (p - 2)", bignum_add_p521, two.get(), pm2.get(), zero.get()},
      {"(p - 1) + (p - 1)", bignum_add_p521, pm1.get(), pm1.get(), pm2.get()},
      {"x - x", bignum_sub_p521, pm2.get(), pm2.get(), zero.get()},
      {"0 - 1", bignum_sub_p521, zero.get(), one.get(), pm1.get()},
      {"(p - 1)^2", bignum_mul_p521, pm1.get(), pm1.get(), one.get()},
      {"(p - 1)^2 alt", bignum_mul_p521_alt, pm1.get(), pm1.get(), one.get()},
      {"2^520 · 2", bignum_mul_p521_alt, p2_20.get(), two.get(), one.get()},
      {"x · 0", bignum_mul_p521_alt, pm2.get(), zero.get(), zero.get()},
  };
  for (const Case& c : cases) {
    if (c.op == bignum_mul_p521 && !has_bmi2_adx()) continue;
    uint64_t z[9];
    c.op(z, w521(c.x).data(), w521(c.y).data());
    EXPECT_EQ(BN_cmp(bn_of_words(z, 9).get(), c.want), 0) << c.what;
  }
  uint64_t z[9];
  // Zero must map to zero and not to p; the other two rows are 1 and -1, which change into each
  // other.
  for (auto [x, want] : {std::pair{zero.get(), zero.get()}, {one.get(), pm1.get()}, {pm1.get(), one.get()}}) {
    bignum_neg_p521(z, w521(x).data());
    EXPECT_EQ(BN_cmp(bn_of_words(z, 9).get(), want), 0);
  }
  bignum_sqr_p521_alt(z, w521(pm1.get()).data());
  EXPECT_EQ(BN_cmp(bn_of_words(z, 9).get(), one.get()), 0);

  // Random operands against the big-number library, both builds, in place.
  BnCtx ctx(BN_CTX_new());
  for (uint32_t seed = 1; seed <= 20; seed++) {
    const Bn a = mod(bn_of(pattern(66, seed)).get(), p), b = mod(bn_of(pattern(66, seed + 50)).get(), p);
    Bn want = new_bn();
    ASSERT_TRUE(BN_mod_mul(want.get(), a.get(), b.get(), p, ctx.get()));
    // x is not const because the in-place squaring below overwrites it. The later addition and
    // subtraction therefore convert a again.
    auto x = w521(a.get());
    const auto y = w521(b.get());
    bignum_mul_p521_alt(z, x.data(), y.data());
    EXPECT_EQ(BN_cmp(bn_of_words(z, 9).get(), want.get()), 0) << seed;
    uint64_t sq[9], sq_alt[9];
    bignum_sqr_p521_alt(sq_alt, x.data());
    if (has_bmi2_adx()) {
      uint64_t zx[9];
      bignum_mul_p521(zx, x.data(), y.data());
      EXPECT_EQ(memcmp(zx, z, 72), 0) << seed;
      bignum_sqr_p521(sq, x.data());
      EXPECT_EQ(memcmp(sq, sq_alt, 72), 0) << seed;
    }
    // Output and both operands are one buffer, and the product must equal the dedicated squaring
    // word for word.
    bignum_mul_p521_alt(x.data(), x.data(), x.data());
    EXPECT_EQ(memcmp(x.data(), sq_alt, 72), 0) << seed;
    want = mod(plus(a.get(), b.get()).get(), p);
    bignum_add_p521(z, w521(a.get()).data(), y.data());
    EXPECT_EQ(BN_cmp(bn_of_words(z, 9).get(), want.get()), 0) << seed;
    // a - b can be negative; mod brings it into [0, p), which is the form the kernel returns.
    want = mod(minus(a.get(), b.get()).get(), p);
    bignum_sub_p521(z, w521(a.get()).data(), y.data());
    EXPECT_EQ(BN_cmp(bn_of_words(z, 9).get(), want.get()), 0) << seed;
  }
}

TEST(P521Kernels, InversionAndBytes) {
  const BIGNUM* p = &p521()->field.N;
  BnCtx ctx(BN_CTX_new());
  // Gives the expected value in the kernel's convention: the input is reduced first and zero maps
  // to zero. That case has to be split off because BN_mod_inverse fails on it.
  auto inverse = [&](const BIGNUM* v) {
    Bn r = mod(v, p), out = new_bn();
    if (BN_is_zero(r.get())) return r;
    EXPECT_NE(BN_mod_inverse(out.get(), r.get(), p, ctx.get()), nullptr);
    return out;
  };
  const Bn two = bn_from_word(2);
  std::vector<Bn> inputs;
  inputs.push_back(bn_from_word(0));
  inputs.push_back(minus(p, bn_from_word(0).get()));
  inputs.push_back(bn_from_word(1));
  inputs.push_back(bn_from_word(2));
  // Inputs past p, up to the full nine words, are allowed. Since 2^521 is 1 modulo p, 2^521 + 1
  // acts as 2, and 2^576 - 1 acts as 2^55 - 1.
  inputs.push_back(plus(nistp_pow2(521).get(), bn_from_word(1).get()));
  inputs.push_back(minus(nistp_pow2(576).get(), bn_from_word(1).get()));
  inputs.push_back(mod(bn_of(pattern(66, 9)).get(), p));
  for (const Bn& v : inputs) {
    auto x = nistp_words_of(v.get(), 9);
    bignum_inv_p521(x.data(), x.data());  // in place
    const Bn want = inverse(v.get());
    EXPECT_EQ(BN_cmp(bn_of_words(x.data(), 9).get(), want.get()), 0) << bn_hex(v.get());
  }
  uint64_t z[9];
  bignum_inv_p521(z, w521(two.get()).data());
  // The inverse of 2 is 2^520, because 2 · 2^520 = 2^521 = 1 modulo p.
  EXPECT_EQ(BN_cmp(bn_of_words(z, 9).get(), nistp_pow2(520).get()), 0);

  uint8_t bytes[70];
  memset(bytes, 0xab, sizeof(bytes));
  bytes[64] = bytes[65] = 0xff;
  bignum_fromlebytes_p521(z, bytes);
  // The load takes 66 bytes, so the top word receives 16 bits. They are not cut to the nine bits a
  // field element has, and all 0xff bytes come through.
  EXPECT_EQ(z[8], 0xffffu);
  EXPECT_EQ(z[0], 0xababababababababu);
  // Just the low 16 bits of the top word are stored: 0x12345 gives bytes 0x45 and 0x23, and the
  // leading 1 is dropped.
  z[8] = 0x12345;
  bignum_tolebytes_p521(bytes, z);
  EXPECT_EQ(bytes[64], 0x45);
  EXPECT_EQ(bytes[65], 0x23);
  EXPECT_EQ(bytes[66], 0xab);  // nothing after the 66th byte
}

// Builds X, Y and Z from single words at offsets 0, 9 and 18. This works because P-521 elements
// are plain residues; the triple need not lie on the curve.
std::vector<uint64_t> p521_triple(uint64_t x, uint64_t y, uint64_t z) {
  std::vector<uint64_t> out(27, 0);
  out[0] = x;
  out[9] = y;
  out[18] = z;
  return out;
}

TEST(P521Kernels, DoublingFixesItsOutputWords) {
  const EC_GROUP* group = p521();
  const Bn pm8 = minus(&group->field.N, bn_from_word(8).get());
  const auto w = w521(pm8.get());
  std::vector<uint64_t> pm8_pm8_2(27, 0);
  std::copy(w.begin(), w.end(), pm8_pm8_2.begin());
  std::copy(w.begin(), w.end(), pm8_pm8_2.begin() + 9);
  pm8_pm8_2[18] = 2;
  // The formulas fix the exact words, so these cases can be traced by hand. For (3, 0, 2): α =
  // 3·(3 - 2²)·(3 + 2²) = -21 and β = 3·0² = 0, so X = α² = 441, Y = -α³ = 9261 and Z = 2·0·2 = 0.
  // For (1, 1, 1), α = 0 gives X = Y = -8, which is p - 8, and Z = 2.
  const struct {
    std::vector<uint64_t> in, out;
  } examples[] = {
      {p521_triple(1, 1, 1), pm8_pm8_2},
      {p521_triple(1, 1, 0), p521_triple(1, 1, 0)},
      {p521_triple(3, 0, 2), p521_triple(441, 9261, 0)},
      {p521_triple(0, 0, 0), p521_triple(0, 0, 0)},
  };
  std::vector<void (*)(uint64_t*, const uint64_t*)> builds = {p521_jdouble_alt};
  if (has_bmi2_adx()) builds.push_back(p521_jdouble);
  for (auto dbl : builds) {
    for (const auto& e : examples) {
      std::vector<uint64_t> out(27);
      dbl(out.data(), e.in.data());
      EXPECT_EQ(out, e.out);
      std::vector<uint64_t> in_place = e.in;
      dbl(in_place.data(), in_place.data());
      EXPECT_EQ(in_place, e.out);
    }
    // On the curve: 2·(λ-scaled 3G) is 6G, every output coordinate below p.
    for (uint64_t lambda : {1u, 12345u}) {
      const auto g3 = packed(oracle_multiple(group, 716, bn_from_word(3).get(), lambda), 9);
      uint64_t out[27];
      dbl(out, g3.data());
      EXPECT_EQ(affine_hex(group, unpacked(out, 9)), oracle_hex(716, bn_from_word(6).get()));
      for (int c = 0; c < 3; c++) EXPECT_LT(BN_cmp(bn_of_words(out + 9 * c, 9).get(), &group->field.N), 0);
    }
  }
  // Random triples below p, on the curve or not: both builds agree.
  if (has_bmi2_adx()) {
    // Coordinates off the curve still go through the same field operations, so the builds can be
    // compared on inputs that no curve point would give.
    for (uint32_t seed = 1; seed <= 20; seed++) {
      std::vector<uint64_t> in(27);
      for (int c = 0; c < 3; c++) {
        const auto v = w521(mod(bn_of(pattern(66, seed * 3 + c)).get(), &group->field.N).get());
        std::copy(v.begin(), v.end(), in.begin() + 9 * c);
      }
      uint64_t a[27], b[27];
      p521_jdouble(a, in.data());
      p521_jdouble_alt(b, in.data());
      EXPECT_EQ(memcmp(a, b, sizeof(a)), 0) << seed;
    }
  }
}

TEST(P521Kernels, AdditionCases) {
  const EC_GROUP* group = p521();
  std::vector<void (*)(uint64_t*, const uint64_t*, const uint64_t*)> builds = {p521_jscalarmul_alt_jadd};
  if (has_bmi2_adx()) builds.push_back(p521_jscalarmul_jadd);
  const auto a = packed(oracle_multiple(group, 716, bn_from_word(5).get(), 3), 9);
  // The same point as a, 5·G, but with different words, so the kernel has to notice equality
  // through the cross-multiplied coordinates.
  const auto a2 = packed(oracle_multiple(group, 716, bn_from_word(5).get(), 8), 9);
  const auto b = packed(oracle_multiple(group, 716, bn_from_word(9).get(), 4), 9);
  std::vector<uint64_t> inf = a;
  // Z is words 18 to 26, which is 72 bytes; X and Y stay nonzero.
  memset(inf.data() + 18, 0, 72);
  for (auto add : builds) {
    uint64_t out[27];
    add(out, a.data(), b.data());
    EXPECT_EQ(affine_hex(group, unpacked(out, 9)), oracle_hex(716, bn_from_word(14).get()));
    add(out, inf.data(), b.data());
    EXPECT_EQ(std::vector<uint64_t>(out, out + 27), b);
    add(out, b.data(), inf.data());
    EXPECT_EQ(std::vector<uint64_t>(out, out + 27), b);
    add(out, inf.data(), inf.data());
    EXPECT_TRUE(all_zero(out + 18, 9));
    add(out, a.data(), a2.data());
    // As in the P-384 kernel, adding a point to itself gives all zeros and not the double.
    EXPECT_TRUE(all_zero(out, 27));
  }
}

TEST(P521Kernels, ScalarMultiplication) {
  const EC_GROUP* group = p521();
  const BIGNUM* n = &group->order.N;
  const BIGNUM* p = &group->field.N;
  const Bn eleven = bn_from_word(11);
  const auto point = packed(oracle_multiple(group, 716, eleven.get(), 6), 9);
  std::vector<std::pair<const char*, Bn>> scalars;
  scalars.emplace_back("0", bn_from_word(0));
  scalars.emplace_back("n", minus(n, bn_from_word(0).get()));
  // Adds 2n and 3n to get 5n, a multiple of the order that still fits in nine words. The result
  // must be infinity although the scalar is not below n.
  scalars.emplace_back("5n", plus(plus(n, n).get(), plus(plus(n, n).get(), n).get()));
  scalars.emplace_back("1", bn_from_word(1));
  scalars.emplace_back("n - 1", minus(n, bn_from_word(1).get()));
  scalars.emplace_back("n + 7", plus(n, bn_from_word(7).get()));
  scalars.emplace_back("2^520", nistp_pow2(520));
  scalars.emplace_back("2^576 - 1", minus(nistp_pow2(576).get(), bn_from_word(1).get()));
  scalars.emplace_back("random", below_order(group, 11));
  BnCtx ctx(BN_CTX_new());
  for (const auto& [what, s] : scalars) {
    SCOPED_TRACE(what);
    const auto scalar = nistp_words_of(s.get(), 9);
    Bn want = new_bn();
    // BN_mod_mul reduces the oversized scalars, so want is the multiple of G that stands for s
    // times 11·G.
    ASSERT_TRUE(BN_mod_mul(want.get(), s.get(), eleven.get(), n, ctx.get()));
    uint64_t alt[27];
    p521_jscalarmul_alt(alt, scalar.data(), point.data());
    EXPECT_EQ(affine_hex(group, unpacked(alt, 9)), oracle_hex(716, want.get()));
    if (BN_is_zero(want.get())) {
      EXPECT_TRUE(all_zero(alt, 27));
    }
    for (int k = 0; k < 3; k++) EXPECT_LT(BN_cmp(bn_of_words(alt + 9 * k, 9).get(), p), 0);
    if (has_bmi2_adx()) {
      uint64_t x[27];
      p521_jscalarmul(x, scalar.data(), point.data());
      EXPECT_EQ(memcmp(x, alt, sizeof(x)), 0);
    }
  }
  // Scalar 1 and n - 1: the reduced point, and its y negated, word for
  // word; coordinates between p and 2^576 act as their residues.
  std::vector<uint64_t> unreduced = point;
  for (int c = 0; c < 3; c++) {
    // Adding p changes the words but not the residue. The sum stays below 2^522, so it fits in
    // nine words.
    const auto v = nistp_words_of(plus(bn_of_words(point.data() + 9 * c, 9).get(), p).get(), 9);
    std::copy(v.begin(), v.end(), unreduced.begin() + 9 * c);
  }
  uint64_t out[27];
  const auto one = nistp_words_of(bn_from_word(1).get(), 9);
  p521_jscalarmul_alt(out, one.data(), unreduced.data());
  // point has reduced coordinates, so equality here shows that the kernel reduces its input and
  // that scalar 1 keeps the original Z instead of rescaling the point.
  EXPECT_EQ(std::vector<uint64_t>(out, out + 27), point);
  const auto n_minus_1 = nistp_words_of(minus(n, bn_from_word(1).get()).get(), 9);
  p521_jscalarmul_alt(out, n_minus_1.data(), unreduced.data());
  // (n - 1)·P is -P: X and Z must match the reduced input word for word, and Y must be its
  // negation.
  EXPECT_EQ(memcmp(out, point.data(), 72), 0);
  EXPECT_EQ(memcmp(out + 18, point.data() + 18, 72), 0);
  uint64_t neg_y[9];
  bignum_neg_p521(neg_y, point.data() + 9);
  EXPECT_EQ(memcmp(out + 9, neg_y, 72), 0);
  // Infinity in, infinity out; in place on the point and on the scalar.
  std::vector<uint64_t> inf = point;
  memset(inf.data() + 18, 0, 72);
  const auto random = nistp_words_of(below_order(group, 12).get(), 9);
  p521_jscalarmul_alt(out, random.data(), inf.data());
  EXPECT_TRUE(all_zero(out + 18, 9));
  uint64_t reference[27];
  p521_jscalarmul_alt(reference, random.data(), point.data());
  std::vector<uint64_t> in_place = point;
  p521_jscalarmul_alt(in_place.data(), random.data(), in_place.data());
  EXPECT_EQ(memcmp(in_place.data(), reference, sizeof(reference)), 0);
  // The result needs 27 words while the scalar fills the first nine, so the kernel must read the
  // scalar before it stores its output.
  uint64_t buffer[27] = {0};
  memcpy(buffer, random.data(), 72);
  p521_jscalarmul_alt(buffer, buffer, point.data());
  EXPECT_EQ(memcmp(buffer, reference, sizeof(reference)), 0);
}

// --- The two methods ------------------------------------------------------

TEST(NistpMethods, BaseTablesFollowTheirRule) {
  for (const NistCurve& c : kNist) {
    SCOPED_TRACE(c.name);
    if (c.table == nullptr) continue;
    const EC_GROUP* group = c.group();
    // Entry m of subtable k must be (2m + 1)·2^(20k)·G. base holds 2^(20k)·G, and odd walks
    // through its odd multiples by adding twice: m = 0 is base itself and m = 2 is 5·base.
    EC_JACOBIAN_POINT base = group->generator.coords;
    for (size_t k = 0; k < c.subtables; k++) {
      EC_JACOBIAN_POINT odd = base, twice;
      group->method->dbl(group, &twice, &base);
      for (size_t m = 0; m < 16; m++) {
        if (m > 0) group->method->add(group, &odd, &odd, &twice);
        EC_FIELD_ELEMENT x, y;
        ASSERT_TRUE(group->method->point_get_affine_coordinates(group, &odd, &x, &y));
        // For P-384 an entry has 12 words, so k = 1 and m = 2 gives word (16 + 2)·12 = 216.
        const BN_ULONG* entry = c.table + (k * 16 + m) * 2 * c.limbs;
        // The words are compared as stored, so the table must be in the same internal form the
        // method uses for field elements.
        ASSERT_EQ(memcmp(entry, x.words, c.limbs * 8), 0) << k << " " << m;
        ASSERT_EQ(memcmp(entry + c.limbs, y.words, c.limbs * 8), 0) << k << " " << m;
      }
      // Twenty doublings take base to the start of the next subtable.
      for (int d = 0; d < 20; d++) group->method->dbl(group, &base, &base);
    }
  }
}

TEST(NistpMethods, MultiplicationsAgreeWithTheOracle) {
  for (const NistCurve& c : kNist) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const EC_METHOD* m = group->method;
    with_both_builds([&](const char* build) {
      SCOPED_TRACE(build);
      const Bn a = below_order(group, 21);
      // The second point has a known discrete logarithm a, so a combined product can be checked
      // against a single multiple of the generator.
      const EC_JACOBIAN_POINT p = oracle_multiple(group, c.nid, a.get(), 17);
      std::vector<Bn> scalars;
      // The scalar 0 checks that infinity comes out of each multiplication; 1, 2 and 3 and, added
      // next, n - 1 sit at the ends of the range.
      for (BN_ULONG w : {0u, 1u, 2u, 3u}) scalars.push_back(bn_from_word(w));
      scalars.push_back(minus(&group->order.N, bn_from_word(1).get()));
      scalars.push_back(below_order(group, 22));
      BnCtx ctx(BN_CTX_new());
      for (const Bn& k : scalars) {
        SCOPED_TRACE(bn_hex(k.get()));
        const EC_SCALAR_VALUE s = nistp_scalar_of(group, k.get());
        EC_JACOBIAN_POINT base, var, pub;
        m->mul_base(group, &base, &s);
        EXPECT_EQ(affine_hex(group, base), oracle_hex(c.nid, k.get()));
        // Feeds the generator to the variable-base routine, so the same oracle value checks it and
        // the fixed-base one.
        m->mul(group, &var, &group->generator.coords, &s);
        EXPECT_EQ(affine_hex(group, var), oracle_hex(c.nid, k.get()));
        // g·G + k·P with P = a·G.
        const Bn g = below_order(group, 23);
        const EC_SCALAR_VALUE vg = nistp_scalar_of(group, g.get());
        Bn want = new_bn();
        ASSERT_TRUE(BN_mod_mul(want.get(), k.get(), a.get(), &group->order.N, ctx.get()));
        // The expected multiplier is k·a + g modulo the order. For k = 0 it is g alone, so the
        // variable part has to drop out cleanly.
        want = mod(plus(want.get(), g.get()).get(), &group->order.N);
        m->mul_public(group, &pub, &vg, &p, &s);
        EXPECT_EQ(affine_hex(group, pub), oracle_hex(c.nid, want.get()));
      }
      // The point at infinity times anything, and adding P to itself and
      // to its negation.
      const EC_SCALAR_VALUE s = nistp_scalar_of(group, below_order(group, 24).get());
      EC_JACOBIAN_POINT inf{}, out, twice;
      m->mul(group, &out, &inf, &s);
      EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &out));
      // Unlike the bare kernels, the method's addition must return the double when both operands
      // are the same point.
      m->add(group, &out, &p, &p);
      m->dbl(group, &twice, &p);
      EXPECT_TRUE(ec_GFp_simple_points_equal(group, &out, &twice));
      EC_JACOBIAN_POINT neg = p;
      // Negates the copy in place and leaves p as it was.
      ec_GFp_simple_invert(group, &neg);
      m->add(group, &out, &p, &neg);
      EXPECT_TRUE(ec_GFp_simple_is_at_infinity(group, &out));
    });
  }
}

TEST(NistpMethods, AffineCoordinatesAndFieldBytes) {
  for (const NistCurve& c : kNist) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const EC_METHOD* m = group->method;
    // Z = one: X and Y unchanged; x alone and y alone as with both.
    EC_FIELD_ELEMENT x, y, only;
    // With Z = one no inversion changes the values, so the coordinates must come back word for
    // word.
    ASSERT_TRUE(m->point_get_affine_coordinates(group, &group->generator.coords, &x, &y));
    EXPECT_EQ(memcmp(x.words, group->generator.coords.X.words, c.limbs * 8), 0);
    EXPECT_EQ(memcmp(y.words, group->generator.coords.Y.words, c.limbs * 8), 0);
    const EC_JACOBIAN_POINT p = oracle_multiple(group, c.nid, bn_from_word(9).get(), 77);
    ASSERT_TRUE(m->point_get_affine_coordinates(group, &p, &x, &y));
    // Either output pointer may be null when the caller needs one coordinate.
    ASSERT_TRUE(m->point_get_affine_coordinates(group, &p, &only, nullptr));
    EXPECT_EQ(memcmp(only.words, x.words, c.limbs * 8), 0);
    ASSERT_TRUE(m->point_get_affine_coordinates(group, &p, nullptr, &only));
    EXPECT_EQ(memcmp(only.words, y.words, c.limbs * 8), 0);
    EC_JACOBIAN_POINT inf{};
    EXPECT_FALSE(m->point_get_affine_coordinates(group, &inf, &x, &y));
    expect_error(ERR_LIB_EC, EC_R_POINT_AT_INFINITY);

    // Field bytes: the length and p itself are refused; p - 1 round-trips.
    const size_t len = BN_num_bytes(&group->field.N);
    Bytes pm1(len);
    ASSERT_TRUE(BN_bn2bin_padded(pm1.data(), len, minus(&group->field.N, bn_from_word(1).get()).get()));
    Bytes p_bytes(len);
    ASSERT_TRUE(BN_bn2bin_padded(p_bytes.data(), len, &group->field.N));
    EC_FIELD_ELEMENT f;
    // The length must be exact, and the value must be below p: p itself would be a second encoding
    // of zero, so it is refused.
    for (const Bytes& bad : {Bytes(len - 1, 1), Bytes(len + 1, 1), p_bytes}) {
      EXPECT_FALSE(m->felem_from_bytes(group, &f, bad.data(), bad.size()));
      expect_error(ERR_LIB_EC, EC_R_DECODE_ERROR);
    }
    ASSERT_TRUE(m->felem_from_bytes(group, &f, pm1.data(), pm1.size()));
    Bytes back(EC_MAX_BYTES);
    size_t back_len = 0;
    m->felem_to_bytes(group, back.data(), &back_len, &f);
    back.resize(back_len);
    EXPECT_EQ(to_hex(back), to_hex(pm1));

    // Products: (p - 1)^2 = 1, and P-521 clears the bytes after the 66th.
    EC_FIELD_ELEMENT r;
    // The fill makes leftover bytes visible: a product that wrote 66 bytes and stopped would leave
    // 0xee in the top of the last word.
    memset(&r, 0xee, sizeof(r));
    m->felem_mul(group, &r, &f, &f);
    // Compares with the group's own one, since for P-384 that is the Montgomery form and not the
    // integer 1.
    EXPECT_TRUE(ec_felem_equal(group, &r, ec_felem_one(group)));
    if (c.limbs == 9) {
      EXPECT_EQ(r.words[8] >> 16, 0u);
      EXPECT_EQ(r.words[1], 0u);
    }
    // And a product with zero is zero.
    const EC_FIELD_ELEMENT zero{};
    m->felem_mul(group, &r, &f, &zero);
    EXPECT_TRUE(ec_felem_equal(group, &r, &zero));
  }
}

TEST(NistpMethods, P384XCoordinateComparison) {
  const EC_GROUP* group = p384();
  const EC_METHOD* m = group->method;
  const Bn k = below_order(group, 31);
  const EC_JACOBIAN_POINT p = oracle_multiple(group, 715, k.get(), 1),
                          scaled = oracle_multiple(group, 715, k.get(), 99);
  const pk_oracle::EcAffine a = pk_oracle::ec_mul_generator(715, bn_bytes(k.get()));
  // An ECDSA r value is the affine x reduced modulo the order, so the oracle's x is reduced the
  // same way before the comparison.
  const Bn r_bn = mod(bn_of(a.x).get(), &group->order.N);
  const EC_SCALAR_VALUE r = nistp_scalar_of(group, r_bn.get());
  EXPECT_TRUE(m->cmp_x_coordinate(group, &p, &r));
  EXPECT_TRUE(m->cmp_x_coordinate(group, &scaled, &r));
  const EC_SCALAR_VALUE wrong = nistp_scalar_of(group, plus(r_bn.get(), bn_from_word(1).get()).get());
  EXPECT_FALSE(m->cmp_x_coordinate(group, &scaled, &wrong));
  EC_JACOBIAN_POINT inf{};
  // Infinity has no x, so the answer is plain false and the error queue stays empty.
  EXPECT_FALSE(m->cmp_x_coordinate(group, &inf, &r));
  expect_no_error();

  // An affine x in [n, p), found by search: r = x - n must match.
  BnCtx ctx(BN_CTX_new());
  const pk_oracle::EcCurve curve = pk_oracle::ec_curve(715);
  const Bn pb = bn_of(curve.p), b = bn_of(curve.b);
  // The search starts at x = n and moves up, so r = x - n is a small number. The method has to try
  // r + n as well as r to find the match.
  Bn x = minus(&group->order.N, bn_from_word(0).get()), y = new_bn(), rhs = new_bn();
  for (;;) {
    ASSERT_TRUE(BN_mod_sqr(rhs.get(), x.get(), pb.get(), ctx.get()));
    rhs = mod(minus(rhs.get(), bn_from_word(3).get()).get(), pb.get());
    // rhs becomes (x² - 3)·x + b, the right side of the curve equation with a = -3.
    ASSERT_TRUE(BN_mod_mul(rhs.get(), rhs.get(), x.get(), pb.get(), ctx.get()));
    rhs = mod(plus(rhs.get(), b.get()).get(), pb.get());
    // A null result means that rhs is not a square and no point has this x. BN_mod_sqrt queues an
    // error for it, which has to be cleared before the next try.
    if (BN_mod_sqrt(y.get(), rhs.get(), pb.get(), ctx.get()) != nullptr) break;
    ERR_clear_error();
    ASSERT_TRUE(BN_add_word(x.get(), 1));
  }
  EC_AFFINE_POINT affine;
  affine.X = felem(group, x.get());
  affine.Y = felem(group, y.get());
  EC_JACOBIAN_POINT high;
  ec_affine_to_jacobian(group, &high, &affine);
  const EC_SCALAR_VALUE reduced = nistp_scalar_of(group, minus(x.get(), &group->order.N).get());
  EXPECT_TRUE(m->cmp_x_coordinate(group, &high, &reduced));
}

// P-224's combs in 56-bit limbs, from the method's own doubling and addition.
TEST(NistpMethods, P224CombsFollowTheirRule) {
  const EC_GROUP* group = EC_group_p224();
  const EC_METHOD* m = group->method;
  EC_JACOBIAN_POINT teeth[2][4];
  EC_JACOBIAN_POINT base = group->generator.coords;
  for (int d = 0; d < 28 * 2 * 4; d++) {
    // teeth[t][j] is 2^(56j + 28t)·G, stored before the doubling that follows. Step 28 fills
    // [1][0], step 56 fills [0][1], and the last one, step 196, fills [1][3].
    if (d % 28 == 0) teeth[(d / 28) % 2][d / 56] = base;
    m->dbl(group, &base, &base);
  }
  for (int t = 0; t < 2; t++)
    for (uint64_t k = 0; k < 16; k++) {
      // Entry k is the sum of the teeth whose bits are set in k. For t = 0 and k = 5 that is teeth
      // 0 and 2, or (1 + 2^112)·G.
      EC_JACOBIAN_POINT sum{};
      for (int j = 0; j < 4; j++)
        if ((k >> j) & 1) m->add(group, &sum, &sum, &teeth[t][j]);
      const uint64_t(*entry)[4] = g_p224_pre_comp[t][k];
      if (k == 0) {
        // No bits set means infinity, stored as 12 zero words for the three coordinates of four
        // limbs.
        EXPECT_TRUE(all_zero(&entry[0][0], 12));
        continue;
      }
      EC_FIELD_ELEMENT x, y;
      ASSERT_TRUE(m->point_get_affine_coordinates(group, &sum, &x, &y));
      for (int c = 0; c < 2; c++) {
        const BN_ULONG* w = (c == 0 ? x : y).words;
        // Repacks four 64-bit words into four 56-bit limbs. Limb 1, for instance, takes the top 8
        // bits of word 0 and the low 48 bits of word 1, and each later limb starts 8 bits lower in
        // its word.
        const uint64_t limbs[4] = {w[0] & 0xffffffffffffff, ((w[0] >> 56) | (w[1] << 8)) & 0xffffffffffffff,
                                   ((w[1] >> 48) | (w[2] << 16)) & 0xffffffffffffff,
                                   ((w[2] >> 40) | (w[3] << 24)) & 0xffffffffffffff};
        EXPECT_EQ(memcmp(entry[c], limbs, 32), 0) << t << " " << k;
      }
      const uint64_t one[4] = {1, 0, 0, 0};
      // Z is the plain integer one, so the entries are affine points written as Jacobian ones.
      EXPECT_EQ(memcmp(entry[2], one, 32), 0);
    }
  // 2^56 through the fixed-base walk is entry [0][2].
  EC_JACOBIAN_POINT out;
  // The scalar has a single bit set, at position 56, which selects tooth 1 of the first comb and
  // therefore index k = 2.
  const EC_SCALAR_VALUE s = nistp_scalar_of(group, nistp_pow2(56).get());
  m->mul_base(group, &out, &s);
  EXPECT_TRUE(ec_GFp_simple_points_equal(group, &out, &teeth[0][1]));
}

TEST(NistpMethods, P224FieldProducts) {
  const EC_GROUP* group = EC_group_p224();
  const BIGNUM* p = &group->field.N;
  BnCtx ctx(BN_CTX_new());
  for (uint32_t seed = 1; seed <= 30; seed++) {
    const Bn a = mod(bn_of(pattern(28, seed)).get(), p);
    // In every third round b is zero, so products with zero are checked along with the random
    // ones.
    const Bn b = seed % 3 == 0 ? bn_from_word(0) : mod(bn_of(pattern(28, seed + 70)).get(), p);
    const EC_FIELD_ELEMENT fa = felem(group, a.get()), fb = felem(group, b.get());
    EC_FIELD_ELEMENT r;
    group->method->felem_mul(group, &r, &fa, &fb);
    Bn want = new_bn();
    ASSERT_TRUE(BN_mod_mul(want.get(), a.get(), b.get(), p, ctx.get()));
    // P-224 elements are plain residues, so the result words can be compared with the big-number
    // product without conversion.
    EXPECT_EQ(BN_cmp(bn_of_words(r.words, 4).get(), want.get()), 0) << seed;
    group->method->felem_sqr(group, &r, &fa);
    ASSERT_TRUE(BN_mod_mul(want.get(), a.get(), a.get(), p, ctx.get()));
    EXPECT_EQ(BN_cmp(bn_of_words(r.words, 4).get(), want.get()), 0) << seed;
  }
}

TEST(NistpMethods, P521LeavesBatchSlotsEmpty) {
  const EC_GROUP* group = p521();
  EC_AFFINE_POINT out[2];
  // The inputs are two valid finite points, so the refusal comes from the method having no batch
  // conversion and not from the data.
  EC_JACOBIAN_POINT in[2] = {group->generator.coords, group->generator.coords};
  EXPECT_FALSE(ec_jacobian_to_affine_batch(group, out, in, 2));
  expect_error(ERR_LIB_EC, ERR_R_NOT_AVAILABLE);
}

}  // namespace
