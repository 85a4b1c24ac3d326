// Big numbers against GMP across the width grid (Karatsuba thresholds
// included), the Montgomery kernels and exponentiation back ends against each
// other, and the edge cases of representation, conversion and errors.
#include "crypto/cpu/cpu.h"
#include "crypto/mem/mem.h"
#include "tests/crypto/bn_util.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

using namespace crypto_test;

namespace {

// Owns one GMP integer. Copying is deleted because mpz_t holds a pointer to its limbs: a copied
// struct would clear the same limbs twice.
struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  // Converts through big-endian bytes. BN_num_bytes counts significant bytes only, so leading zero
  // words in the source do no harm, and zero becomes an empty import that leaves z at 0. The bytes
  // carry the magnitude; the sign is put back afterwards.
  explicit Mpz(const BIGNUM* bn) {
    mpz_init(z);
    Bytes bytes(BN_num_bytes(bn));
    BN_bn2bin(bn, bytes.data());
    mpz_import(z, bytes.size(), 1, 1, 1, 0, bytes.data());
    if (BN_is_negative(bn)) mpz_neg(z, z);
  }
  ~Mpz() { mpz_clear(z); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  std::string hex() const {
    char* s = mpz_get_str(nullptr, 16, z);
    std::string out(s);
    // With a null buffer GMP allocates the text through its own allocator, so it has to go back
    // through the matching free function, which also wants the block size: the text plus its
    // terminator.
    void (*free_fn)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_fn);
    free_fn(s, out.size() + 1);
    return out;
  }
};

// Same conversion for a bare mpz_t: lowercase digits, with a leading minus for negative values.
std::string gmp_hex(const mpz_t z) {
  char* s = mpz_get_str(nullptr, 16, z);
  std::string out(s);
  void (*free_fn)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &free_fn);
  free_fn(s, out.size() + 1);
  return out;
}

Bn from_mpz(const mpz_t z) {
  size_t count = 0;
  // The export writes the magnitude, most significant byte first, and drops the sign, which is
  // restored below. For zero GMP returns a null pointer and a count of 0.
  uint8_t* data = static_cast<uint8_t*>(mpz_export(nullptr, &count, 1, 1, 1, 0, z));
  Bn bn(BN_bin2bn(data, count, nullptr));
  void (*free_fn)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &free_fn);
  free_fn(data, count);
  if (mpz_sgn(z) < 0) BN_set_negative(bn.get(), 1);
  return bn;
}

// The widths of the grid: small sizes, the comba and Karatsuba thresholds and
// the part-recursive shapes around powers of two.
const std::vector<int> kWidths = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 47, 48, 63, 64, 65, 70};

// Setting the low bit makes the number odd, which Montgomery arithmetic needs: only an odd N has
// an inverse modulo 2^64. The width must be at least 1, since word 0 is written directly.
Bn odd_modulus(int words, uint32_t seed) {
  Bn m = shaped_bn(words, seed);
  m->d[0] |= 1;
  return m;
}

}  // namespace

// Covers what a number looks like in memory: a width that may include leading zero words, a sign
// that zero never carries, and static words that cannot be reallocated.
TEST(BnRepresentation, WidthSignAndStaticWords) {
  BN_free(nullptr);
  BN_CTX_free(nullptr);
  Bn a = new_bn();
  EXPECT_EQ(BN_num_bits(a.get()), 0u);
  EXPECT_TRUE(BN_is_zero(a.get()));
  EXPECT_FALSE(BN_is_negative(a.get()));
  BN_set_negative(a.get(), 1);
  EXPECT_FALSE(BN_is_negative(a.get()));

  // 1 stored in three words.
  ASSERT_TRUE(bn_wexpand(a.get(), 3));
  // The words and the width are set by hand, which is allowed only because bn_wexpand has just
  // made room for three words. All three words must be written before the width claims them.
  a->d[0] = 1;
  a->d[1] = a->d[2] = 0;
  a->width = 3;
  EXPECT_EQ(BN_num_bits(a.get()), 1u);
  EXPECT_TRUE(BN_is_one(a.get()));
  EXPECT_TRUE(BN_abs_is_word(a.get(), 1));
  bn_set_minimal_width(a.get());
  EXPECT_EQ(a->width, 1);

  Bn five = bn_from_word(5);
  BN_set_negative(five.get(), 1);
  EXPECT_EQ(bn_hex(five.get()), "-5");
  EXPECT_EQ(BN_copy(five.get(), five.get()), five.get());

  // 2^64 in three words cannot shrink to one; 1 can.
  Bn big = bn_from_hex("10000000000000000");
  ASSERT_TRUE(bn_resize_words(big.get(), 3));
  EXPECT_FALSE(bn_resize_words(big.get(), 1));
  expect_error(ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG);
  EXPECT_EQ(big->width, 3);
  EXPECT_TRUE(bn_resize_words(a.get(), 1));

  // BN_value_one returns a shared constant. Asking for the one word it already has succeeds, while
  // a second word would mean reallocating static storage and must be refused.
  BIGNUM* one = const_cast<BIGNUM*>(BN_value_one());
  EXPECT_TRUE(bn_wexpand(one, 1));
  EXPECT_FALSE(bn_wexpand(one, 2));
  expect_error(ERR_LIB_BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
  // The request is 2^64 - 63 bits. Rounding up to whole words by adding 63 would wrap to 0 and
  // look like a request for no words at all, so the size has to be rejected before that sum.
  EXPECT_FALSE(bn_expand(a.get(), ~size_t{0} - 62));
  expect_error(ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG);

  BN_ULONG words[2];
  Bn neg = bn_from_word(3);
  BN_set_negative(neg.get(), 1);
  EXPECT_FALSE(bn_copy_words(words, 2, neg.get()));
  expect_error(ERR_LIB_BN, BN_R_NEGATIVE_NUMBER);
  EXPECT_TRUE(BN_is_pow2(big.get()));
  EXPECT_FALSE(BN_is_pow2(five.get()));
}

// The inner frame hands out y and takes it back at its end, so the next request in the outer frame
// must return the same object, cleared of the 77 left in it. x belongs to the outer frame and
// stays reserved throughout. Closing the last frame brings the use count to 0.
TEST(BnScratch, FramesReuseNumbersAndEndRestoresTheFrame) {
  BnCtx ctx(BN_CTX_new());
  BN_CTX_start(ctx.get());
  BIGNUM* x = BN_CTX_get(ctx.get());
  BN_CTX_start(ctx.get());
  BIGNUM* y = BN_CTX_get(ctx.get());
  ASSERT_TRUE(BN_set_word(y, 77));
  BN_CTX_end(ctx.get());
  BIGNUM* z = BN_CTX_get(ctx.get());
  EXPECT_NE(x, y);
  EXPECT_EQ(z, y);
  EXPECT_TRUE(BN_is_zero(z));
  BN_CTX_end(ctx.get());
  EXPECT_EQ(ctx->used, 0u);
}

TEST(BnWords, CarriesBorrowsAndComparisons) {
  BN_ULONG ones[3] = {~0ull, ~0ull, ~0ull}, one[3] = {1, 0, 0}, r[3];
  // 2^192 - 1 plus 1 ripples a carry through all three words: each becomes 0 and the function
  // returns the carry out of the top.
  EXPECT_EQ(bn_add_words(r, ones, one, 3), 1u);
  EXPECT_EQ(r[0] | r[1] | r[2], 0u);
  BN_ULONG zero[1] = {0};
  EXPECT_EQ(bn_sub_words(r, zero, one, 1), 1u);
  EXPECT_EQ(r[0], ~0ull);
  BN_ULONG acc[1] = {~0ull};
  // The largest case for one word: (2^64 - 1) + (2^64 - 1)^2 equals (2^64 - 1)·2^64, so the low
  // word is 0 and the returned carry is all ones. The sum never needs more than two words.
  EXPECT_EQ(bn_mul_add_words(acc, ones, 1, ~0ull), ~0ull);
  EXPECT_EQ(acc[0], 0u);

  BN_ULONG five_long[3] = {5, 0, 0}, five[1] = {5};
  // The two lengths may differ. Five in one word equals five followed by two zero words, and on
  // the next line the longer array still compares as smaller because its value is 1.
  EXPECT_EQ(bn_cmp_words_consttime(five, 1, five_long, 3), 0);
  EXPECT_EQ(bn_cmp_words_consttime(one, 3, five, 1), -1);
  BN_ULONG max[1] = {9};
  // The accepted range is half open, here 1 <= a < 9: 0 is too small, 9 itself is excluded and 5
  // passes.
  EXPECT_FALSE(bn_in_range_words(zero, 1, max, 1));
  EXPECT_FALSE(bn_in_range_words(max, 1, max, 1));
  EXPECT_TRUE(bn_in_range_words(five, 1, max, 1));

  Bn three = bn_from_word(3), five_bn = bn_from_word(5), r_bn = new_bn();
  // 3 - 5 has no unsigned result, so the call fails with an error instead of wrapping around.
  EXPECT_FALSE(bn_usub_consttime(r_bn.get(), three.get(), five_bn.get()));
  expect_error(ERR_LIB_BN, BN_R_ARG2_LT_ARG3);
  Bn wide_one = bn_from_word(1);
  ASSERT_TRUE(bn_resize_words(wide_one.get(), 4));
  // The subtrahend is stored in four words and the minuend in one. The extra words are all zero,
  // so 3 - 1 still works.
  EXPECT_TRUE(bn_usub_consttime(r_bn.get(), three.get(), wide_one.get()));
  EXPECT_EQ(bn_hex(r_bn.get()), "2");
}

// Each pair is added, subtracted, and subtracted again with the result written over the first
// operand. The hex cases cover equal magnitudes that cancel, both orders of mixed signs and a
// carry into a second word.
TEST(BnArith, SignedAdditionSubtractionAndWordForms) {
  struct Case {
    const char* a;
    const char* b;
    const char* sum;
    const char* diff;
  } cases[] = {
      {"5", "5", "A", "0"},    {"-5", "5", "0", "-A"},
      {"-3", "2", "-1", "-5"}, {"-3", "-2", "-5", "-1"},
      {"2", "-3", "-1", "5"},  {"FFFFFFFFFFFFFFFF", "1", "10000000000000000", "FFFFFFFFFFFFFFFE"},
      {"0", "-7", "-7", "7"},
  };
  for (const auto& c : cases) {
    Bn a = bn_from_hex(c.a), b = bn_from_hex(c.b), r = new_bn();
    ASSERT_TRUE(BN_add(r.get(), a.get(), b.get()));
    // The expected text passes through bn_from_hex and bn_hex too, which evens out letter case:
    // the table's "A" is printed as "a".
    EXPECT_EQ(bn_hex(r.get()), bn_hex(bn_from_hex(c.sum).get())) << c.a << "+" << c.b;
    ASSERT_TRUE(BN_sub(r.get(), a.get(), b.get()));
    EXPECT_EQ(bn_hex(r.get()), bn_hex(bn_from_hex(c.diff).get())) << c.a << "-" << c.b;
    // Aliased output.
    ASSERT_TRUE(BN_sub(a.get(), a.get(), b.get()));
    EXPECT_EQ(bn_hex(a.get()), bn_hex(bn_from_hex(c.diff).get()));
  }
  EXPECT_EQ(BN_cmp(bn_from_hex("-3").get(), bn_from_hex("2").get()), -1);
  // Among negative numbers the larger magnitude is the smaller value, so -3 sorts below -2.
  EXPECT_EQ(BN_cmp(bn_from_hex("-3").get(), bn_from_hex("-2").get()), -1);
  // A null pointer sorts after a real number.
  EXPECT_EQ(BN_cmp(nullptr, bn_from_word(0).get()), 1);

  Bn z = bn_from_word(0);
  // Subtracting a word from zero has to cross into negative numbers, and adding it back must clear
  // the sign as well as the digits, because a negative zero is not a valid value.
  ASSERT_TRUE(BN_sub_word(z.get(), 7));
  EXPECT_EQ(bn_hex(z.get()), "-7");
  ASSERT_TRUE(BN_add_word(z.get(), 7));
  EXPECT_EQ(bn_hex(z.get()), "0");
  EXPECT_FALSE(BN_is_negative(z.get()));
  Bn m3 = bn_from_hex("-3");
  // The word is larger than the magnitude of -3, so the result changes sign: 7 - 3 = 4.
  ASSERT_TRUE(BN_add_word(m3.get(), 7));
  EXPECT_EQ(bn_hex(m3.get()), "4");
  Bn p64 = bn_from_hex("10000000000000000");
  // 2^64 - 1 fits in one word, so the width has to drop from 2 to 1. The addition to 2^64 - 1
  // below goes the other way and grows a word for the carry.
  ASSERT_TRUE(BN_sub_word(p64.get(), 1));
  EXPECT_EQ(p64->width, 1);
  Bn top = bn_from_hex("FFFFFFFFFFFFFFFF");
  ASSERT_TRUE(BN_add_word(top.get(), 1));
  EXPECT_EQ(top->width, 2);
  EXPECT_TRUE(BN_equal_consttime(bn_from_word(5).get(), bn_from_hex("0000000000000000000000000000000005").get()));
}

// For every pair of widths, multiplies with the ordinary function, the constant-time one and the
// aliased form, and compares each product with GMP's. Squares get the same treatment per width.
TEST(BnGmp, ProductsAndSquaresOverTheWidthGrid) {
  BnCtx ctx(BN_CTX_new());
  Mpz expect;
  uint32_t seed = 1;
  for (int al : kWidths) {
    for (int bl : kWidths) {
      Bn a = shaped_bn(al, seed, seed % 4), b = shaped_bn(bl, seed + 1, (seed + 1) % 4), r = new_bn();
      // The seed starts odd and advances by two per pair, so the shapes of a and b alternate
      // between (1, 2) and (3, 0), and no two products use the same operands.
      seed += 2;
      Mpz ma(a.get()), mb(b.get());
      mpz_mul(expect.z, ma.z, mb.z);
      ASSERT_TRUE(BN_mul(r.get(), a.get(), b.get(), ctx.get()));
      ASSERT_EQ(bn_hex(r.get()), gmp_hex(expect.z)) << al << "x" << bl;
      ASSERT_TRUE(bn_mul_consttime(r.get(), a.get(), b.get(), ctx.get()));
      // The constant-time product keeps the full width, al + bl words, whatever its value. A
      // trimmed width would reveal how many leading words are zero. The value is read back through
      // Mpz, which skips such words.
      EXPECT_EQ(r->width, al + bl);
      ASSERT_EQ(Mpz(r.get()).hex(), gmp_hex(expect.z)) << al << "x" << bl;
      // This overwrites a, so it has to come last. The expected product was computed from ma and
      // mb before and is still valid.
      ASSERT_TRUE(BN_mul(a.get(), a.get(), b.get(), ctx.get()));
      ASSERT_EQ(bn_hex(a.get()), gmp_hex(expect.z)) << "aliased " << al << "x" << bl;
    }
    for (int shape = 0; shape < 2; shape++) {
      Bn a = shaped_bn(al, seed++, shape), r = new_bn();
      Mpz ma(a.get());
      mpz_mul(expect.z, ma.z, ma.z);
      ASSERT_TRUE(BN_sqr(r.get(), a.get(), ctx.get()));
      ASSERT_EQ(bn_hex(r.get()), gmp_hex(expect.z)) << "square " << al;
      // Squares in place, and the result must keep 2 * al words without trimming.
      ASSERT_TRUE(bn_sqr_consttime(a.get(), a.get(), ctx.get()));
      EXPECT_EQ(a->width, 2 * al);
      ASSERT_EQ(Mpz(a.get()).hex(), gmp_hex(expect.z)) << "square " << al;
    }
  }
  // 1 in 16 words times 1 in 17 words takes the part-recursive path.
  Bn one16 = bn_from_word(1), one17 = bn_from_word(1), r = new_bn();
  ASSERT_TRUE(bn_resize_words(one16.get(), 16) && bn_resize_words(one17.get(), 17));
  ASSERT_TRUE(bn_mul_consttime(r.get(), one16.get(), one17.get(), ctx.get()));
  EXPECT_EQ(r->width, 33);
  EXPECT_TRUE(BN_is_one(r.get()));
  Bn neg = bn_from_hex("-2");
  ASSERT_TRUE(BN_mul(r.get(), neg.get(), bn_from_word(3).get(), ctx.get()));
  EXPECT_EQ(bn_hex(r.get()), "-6");
  // -2 times 0 must give a plain zero: the sign rule for products may not leave a negative zero
  // behind.
  ASSERT_TRUE(BN_mul(r.get(), neg.get(), bn_from_word(0).get(), ctx.get()));
  EXPECT_FALSE(BN_is_negative(r.get()));
  // The constant-time product accepts non-negative operands only and reports an error instead of
  // dropping the sign.
  EXPECT_FALSE(bn_mul_consttime(r.get(), neg.get(), bn_from_word(3).get(), ctx.get()));
  expect_error(ERR_LIB_BN, BN_R_NEGATIVE_NUMBER);
}

TEST(BnGmp, DivisionShiftsAndReductions) {
  BnCtx ctx(BN_CTX_new());
  // Division truncates toward zero and the remainder takes the numerator's sign, so q·div + r
  // gives back num. For -7 / 2 that is -3 and -1: -3·2 - 1 = -7.
  struct Signed {
    const char* num;
    const char* div;
    const char* q;
    const char* r;
  } signed_cases[] = {{"7", "2", "3", "1"}, {"-7", "2", "-3", "-1"}, {"7", "-2", "-3", "1"}, {"-7", "-2", "3", "-1"}};
  for (const auto& c : signed_cases) {
    Bn q = new_bn(), r = new_bn();
    ASSERT_TRUE(BN_div(q.get(), r.get(), bn_from_hex(c.num).get(), bn_from_hex(c.div).get(), ctx.get()));
    EXPECT_EQ(bn_hex(q.get()), c.q);
    EXPECT_EQ(bn_hex(r.get()), c.r);
  }
  Bn r = new_bn();
  // BN_nnmod returns a non-negative remainder even when both operands are negative: -7 leaves -1,
  // and adding the divisor's magnitude 2 gives 1.
  ASSERT_TRUE(BN_nnmod(r.get(), bn_from_hex("-7").get(), bn_from_hex("-2").get(), ctx.get()));
  EXPECT_EQ(bn_hex(r.get()), "1");
  EXPECT_FALSE(BN_div(nullptr, r.get(), bn_from_word(1).get(), bn_from_word(0).get(), ctx.get()));
  expect_error(ERR_LIB_BN, BN_R_DIV_BY_ZERO);

  Mpz q, rem;
  uint32_t seed = 100;
  for (int nl : {1, 2, 3, 8, 17, 33, 64}) {
    for (int dl : {1, 2, 5, 16, 17, 32}) {
      for (int shape = 0; shape < 4; shape++) {
        // The divisor can be wider than the numerator, for example 32 words against 1. The grid
        // therefore includes quotients of zero, where the remainder is the numerator itself.
        Bn num = shaped_bn(nl, seed++, shape), div = shaped_bn(dl, seed++, shape + 1);
        Mpz mn(num.get()), md(div.get());
        mpz_tdiv_qr(q.z, rem.z, mn.z, md.z);
        Bn bq = new_bn(), br = new_bn();
        ASSERT_TRUE(BN_div(bq.get(), br.get(), num.get(), div.get(), ctx.get()));
        ASSERT_EQ(bn_hex(bq.get()), gmp_hex(q.z)) << nl << "/" << dl;
        ASSERT_EQ(bn_hex(br.get()), gmp_hex(rem.z)) << nl << "/" << dl;
        const unsigned div_bits = BN_num_bits(div.get());
        // min_bits is a lower bound on the divisor's bit length that the caller vouches for. Each
        // value from 0 up to the exact length is valid and must give the same quotient and
        // remainder.
        for (unsigned min_bits : {0u, 1u, div_bits / 2, div_bits}) {
          ASSERT_TRUE(bn_div_consttime(bq.get(), br.get(), num.get(), div.get(), min_bits, ctx.get()));
          ASSERT_EQ(Mpz(bq.get()).hex(), gmp_hex(q.z));
          ASSERT_EQ(Mpz(br.get()).hex(), gmp_hex(rem.z));
          // The remainder has the divisor's width even when its value is small, so the width tells
          // nothing about the value.
          EXPECT_EQ(br->width, div->width);
        }
        for (uint16_t d : {uint16_t{3}, uint16_t{65521}, uint16_t{2}, uint16_t{7919}}) {
          ASSERT_EQ(bn_mod_u16_consttime(num.get(), d), mpz_fdiv_ui(mn.z, d));
        }
        // The distances lie on and around word boundaries: no shift, inside a word, exactly one
        // word, and 130, which is two words and two bits. Shifting a one-word number right by 130
        // must give zero.
        for (int shift : {0, 1, 63, 64, 65, 130}) {
          Bn s = new_bn();
          ASSERT_TRUE(BN_lshift(s.get(), num.get(), shift));
          // q is free to be reused here, since all quotient comparisons for this pair are done.
          mpz_mul_2exp(q.z, mn.z, shift);
          ASSERT_EQ(bn_hex(s.get()), gmp_hex(q.z));
          ASSERT_TRUE(BN_rshift(s.get(), num.get(), shift));
          mpz_tdiv_q_2exp(q.z, mn.z, shift);
          ASSERT_EQ(bn_hex(s.get()), gmp_hex(q.z));
          // For a one-word number the limit is 128, so the distance 130 is left out; from two
          // words up the whole list runs.
          if (shift < 2 * 64 * nl) {
            ASSERT_TRUE(bn_rshift_secret_shift(s.get(), num.get(), shift, ctx.get()));
            ASSERT_EQ(Mpz(s.get()).hex(), gmp_hex(q.z));
          }
        }
      }
    }
  }
  // Fixed-width modular addition and subtraction.
  Bn m = bn_from_word(13), a = bn_from_word(0), b = bn_from_word(1), out = new_bn();
  // 0 - 1 wraps to 13 - 1 = 12, printed as c. The addition below reads and writes the same number:
  // 12 + 5 = 17, less 13, is 4.
  ASSERT_TRUE(bn_mod_sub_consttime(out.get(), a.get(), b.get(), m.get(), ctx.get()));
  EXPECT_EQ(bn_hex(out.get()), "c");
  ASSERT_TRUE(bn_mod_add_consttime(out.get(), out.get(), bn_from_word(5).get(), m.get(), ctx.get()));
  EXPECT_EQ(bn_hex(out.get()), "4");
  BN_ULONG r1[1], a1[1] = {3}, m1[1] = {7};
  // Subtracts m when carry and a together reach it, and returns a mask telling which value was
  // kept. 3 is below 7, so r stays 3 and the mask is all ones. With a carry of 1 the value is 2^64
  // + 3, the subtraction happens, r becomes 2^64 - 4 and the mask is 0.
  EXPECT_EQ(bn_reduce_once(r1, a1, 0, m1, 1), ~0ull);
  EXPECT_EQ(r1[0], 3u);
  EXPECT_EQ(bn_reduce_once(r1, a1, 1, m1, 1), 0u);
  EXPECT_EQ(r1[0], BN_ULONG{3} - 7);

  Bn minus_one = bn_from_hex("-1");
  // The shift works on the magnitude, so -1 becomes 0 and not -1 as flooring would give. The sign
  // has to go with it.
  ASSERT_TRUE(BN_rshift(r.get(), minus_one.get(), 1));
  EXPECT_TRUE(BN_is_zero(r.get()) && !BN_is_negative(r.get()));
  Bn allones = bn_from_hex("FFFFFFFFFFFFFFFF");
  ASSERT_TRUE(BN_lshift1(allones.get(), allones.get()));
  EXPECT_EQ(allones->width, 2);
  Bn two_words = bn_from_hex("123456789ABCDEF0123456789ABCDEF");
  ASSERT_TRUE(BN_mask_bits(two_words.get(), 64));
  EXPECT_EQ(two_words->width, 1);
  Bn zero = new_bn();
  // Bit 130 lies in word index 2, so setting it in an empty number grows it to three words with
  // the lower ones zero.
  ASSERT_TRUE(BN_set_bit(zero.get(), 130));
  EXPECT_EQ(zero->width, 3);
  EXPECT_FALSE(BN_set_bit(zero.get(), -1));
  // Zero has no lowest set bit; the count is defined as 0. For 2^64 in three words it is 64, and
  // the unused top word does not disturb it.
  EXPECT_EQ(BN_count_low_zero_bits(bn_from_word(0).get()), 0);
  Bn p64 = bn_from_hex("10000000000000000");
  ASSERT_TRUE(bn_resize_words(p64.get(), 3));
  EXPECT_EQ(BN_count_low_zero_bits(p64.get()), 64);
  // 2^64 leaves 1 modulo 3, so 2^64 + 5 leaves 6, which is 0. Everything is 0 modulo 1.
  EXPECT_EQ(bn_mod_u16_consttime(bn_from_hex("10000000000000005").get(), 3), 0);
  EXPECT_EQ(bn_mod_u16_consttime(p64.get(), 1), 0);
  // Bit positions outside the number read as clear: a negative index, and 192, the first bit past
  // three words.
  EXPECT_FALSE(BN_is_bit_set(p64.get(), -1));
  EXPECT_FALSE(BN_is_bit_set(p64.get(), 64 * 3));
}

TEST(BnGmp, GcdInversesJacobiAndSquareRoots) {
  BnCtx ctx(BN_CTX_new());
  // The operands are hex, so the pair C and 12 is 12 and 18 with a gcd of 6. A zero operand gives
  // back the other one, and the sign is ignored.
  struct Gcd {
    const char* a;
    const char* b;
    const char* gcd;
  } gcds[] = {{"0", "0", "0"}, {"0", "8", "8"}, {"C", "12", "6"}, {"-C", "12", "6"}};
  for (const auto& g : gcds) {
    Bn r = new_bn();
    ASSERT_TRUE(BN_gcd(r.get(), bn_from_hex(g.a).get(), bn_from_hex(g.b).get(), ctx.get()));
    EXPECT_EQ(bn_hex(r.get()), g.gcd);
  }
  Bn r = new_bn();
  unsigned shift;
  // The result comes in two parts, the odd factor and the number of shared factors of two. 12 =
  // 4·3 and 18 = 2·9 share one factor of two, so r is 3, shift is 1, and the gcd is 3 << 1 = 6.
  ASSERT_TRUE(bn_gcd_consttime(r.get(), &shift, bn_from_word(12).get(), bn_from_word(18).get(), ctx.get()));
  EXPECT_EQ(bn_hex(r.get()), "3");
  EXPECT_EQ(shift, 1u);
  // Zero is coprime to 1 because gcd(0, 1) is 1, but gcd(0, 0) is 0, so that pair is not.
  struct Coprime {
    BN_ULONG a, b;
    int expect;
  } coprimes[] = {{4, 9, 1}, {4, 6, 0}, {0, 1, 1}, {0, 0, 0}};
  for (const auto& c : coprimes) {
    int flag = -1;
    ASSERT_TRUE(bn_is_relatively_prime(&flag, bn_from_word(c.a).get(), bn_from_word(c.b).get(), ctx.get()));
    EXPECT_EQ(flag, c.expect) << c.a << "," << c.b;
  }
  ASSERT_TRUE(bn_lcm_consttime(r.get(), bn_from_word(4).get(), bn_from_word(6).get(), ctx.get()));
  EXPECT_EQ(Mpz(r.get()).hex(), "c");

  // Modulo 1 every number is 0, so the inverse of 0 exists and is 0; modulo 7 it does not. 2
  // shares a factor with 4. The first row checks as 3·7 = 21, which leaves 1 modulo 10.
  struct Inverse {
    BN_ULONG a, n;
    int expect;  // -1: no inverse (112), -2: not reduced (107)
  } inverses[] = {{3, 10, 7}, {0, 1, 0}, {0, 7, -1}, {2, 4, -1}, {10, 10, -2}};
  for (const auto& c : inverses) {
    int no_inverse = 0;
    const int ok =
        bn_mod_inverse_consttime(r.get(), &no_inverse, bn_from_word(c.a).get(), bn_from_word(c.n).get(), ctx.get());
    if (c.expect >= 0) {
      ASSERT_TRUE(ok);
      EXPECT_TRUE(BN_is_word(r.get(), c.expect)) << c.a << " mod " << c.n;
    } else {
      EXPECT_FALSE(ok);
      // The flag separates the two failures: it is set only when the operand is valid but has no
      // inverse, and stays 0 when the operand, 10 modulo 10, was not reduced.
      EXPECT_EQ(no_inverse, c.expect == -1);
      expect_error(ERR_LIB_BN, c.expect == -1 ? BN_R_NO_INVERSE : BN_R_INPUT_NOT_REDUCED);
    }
  }
  int no_inverse;
  // 3·5 = 15 leaves 1 modulo 7. The general function below also takes a negative operand, -3 = 4
  // with 4·2 = 8, and an even modulus, 3·3 = 9 modulo 8.
  ASSERT_TRUE(BN_mod_inverse_odd(r.get(), &no_inverse, bn_from_word(3).get(), bn_from_word(7).get(), ctx.get()));
  EXPECT_TRUE(BN_is_word(r.get(), 5));
  ASSERT_NE(BN_mod_inverse(r.get(), bn_from_hex("-3").get(), bn_from_word(7).get(), ctx.get()), nullptr);
  EXPECT_TRUE(BN_is_word(r.get(), 2));
  ASSERT_NE(BN_mod_inverse(r.get(), bn_from_word(3).get(), bn_from_word(8).get(), ctx.get()), nullptr);
  EXPECT_TRUE(BN_is_word(r.get(), 3));

  // Random operands against GMP, odd and even moduli.
  Mpz expect;
  uint32_t seed = 500;
  for (int nl : {1, 2, 4, 9, 16, 33}) {
    for (int even = 0; even < 2; even++) {
      Bn n = odd_modulus(nl, seed++);
      if (even) n->d[0] &= ~BN_ULONG{1};
      // At the odd widths 1, 9 and 33 the odd modulus is replaced by the next prime, so that every
      // non-zero operand has an inverse. The other moduli may be composite, and there GMP decides
      // whether an inverse exists.
      if (!even && nl % 2 == 1) {
        Mpz prime(n.get());
        mpz_nextprime(prime.z, prime.z);
        n = from_mpz(prime.z);
      }
      Bn a = shaped_bn(nl, seed++);
      ASSERT_TRUE(BN_nnmod(a.get(), a.get(), n.get(), ctx.get()));
      // With an even modulus an even operand could never be inverted, so a is made odd. It stays
      // reduced: an even a is at most n - 2, which makes a + 1 at most n - 1.
      if (even) a->d[0] |= 1;
      Mpz ma(a.get()), mn(n.get());
      const bool exists = mpz_invert(expect.z, ma.z, mn.z) != 0;
      BIGNUM* got = BN_mod_inverse(r.get(), a.get(), n.get(), ctx.get());
      ASSERT_EQ(got != nullptr, exists) << nl;
      if (exists) {
        ASSERT_EQ(bn_hex(r.get()), gmp_hex(expect.z));
      }
      // When no inverse exists the failed call may leave an error queued, which would confuse a
      // later check of the queue.
      ERR_clear_error();
      if (exists) {
        ASSERT_TRUE(bn_mod_inverse_consttime(r.get(), &no_inverse, a.get(), n.get(), ctx.get()));
        ASSERT_EQ(Mpz(r.get()).hex(), gmp_hex(expect.z));
      }
      // The blinding factor must be invertible too: only a prime modulus guarantees it.
      if (!even && exists && mpz_probab_prime_p(mn.z, 30)) {
        Mont mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
        ASSERT_TRUE(BN_mod_inverse_blinded(r.get(), &no_inverse, a.get(), mont.get(), ctx.get()));
        ASSERT_EQ(Mpz(r.get()).hex(), gmp_hex(expect.z));
      }
      // The Jacobi symbol is defined for odd moduli only.
      if (!even) {
        ASSERT_EQ(bn_jacobi(a.get(), n.get(), ctx.get()), mpz_jacobi(ma.z, mn.z));
      }
    }
  }

  // The squares modulo 7 are 1, 2 and 4, so 2 gives 1 and 3 gives -1; -1 is 6, also not a square.
  // A multiple of the modulus gives 0. The value -2 is no symbol at all: it signals failure, here
  // for the even modulus 8.
  struct Jacobi {
    const char* a;
    BN_ULONG b;
    int expect;
  } jacobis[] = {{"2", 7, 1}, {"3", 7, -1}, {"7", 7, 0}, {"-1", 7, -1}, {"1", 8, -2}};
  for (const auto& j : jacobis) {
    EXPECT_EQ(bn_jacobi(bn_from_hex(j.a).get(), bn_from_word(j.b).get(), ctx.get()), j.expect) << j.a;
  }
  expect_error(ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS);

  // The primes fall into different classes, which square root algorithms treat differently: 7 is 3
  // modulo 4, 13 is 5 modulo 8, and 17, 41 and 113 are 1 modulo 8. 2 is a case of its own, and 9
  // is odd but not prime.
  struct Sqrt {
    BN_ULONG a, p;
    int reason;  // 0: success
  } roots[] = {{4, 7, 0},
               {3, 7, BN_R_NOT_A_SQUARE},
               {2, 13, BN_R_NOT_A_SQUARE},
               {4, 17, 0},
               {5, 2, 0},
               {5, 9, BN_R_P_IS_NOT_PRIME},
               {10, 13, 0},
               {2, 41, 0},
               {3, 113, BN_R_NOT_A_SQUARE}};
  for (const auto& c : roots) {
    Bn a = bn_from_word(c.a), p = bn_from_word(c.p);
    // With a null first argument the function allocates the result, so the caller owns it and
    // wraps it in a Bn below.
    BIGNUM* root = BN_mod_sqrt(nullptr, a.get(), p.get(), ctx.get());
    if (c.reason == 0) {
      ASSERT_NE(root, nullptr) << c.a << " mod " << c.p;
      Bn owned(root), sq = new_bn(), am = new_bn();
      // Both x and p - x are correct roots, so the test squares the answer instead of comparing it
      // with a fixed one. The input is reduced first, since 5 modulo 2 is stored as 5 but its root
      // squares to 1.
      ASSERT_TRUE(BN_mod_sqr(sq.get(), root, p.get(), ctx.get()));
      ASSERT_TRUE(BN_nnmod(am.get(), a.get(), p.get(), ctx.get()));
      EXPECT_EQ(BN_cmp(sq.get(), am.get()), 0) << c.a << " mod " << c.p;
    } else {
      EXPECT_EQ(root, nullptr);
      expect_error(ERR_LIB_BN, c.reason);
    }
  }
  // A large prime with a high 2-adic order of p - 1 (the Tonelli-Shanks loop).
  Bn p = bn_from_hex("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
  for (BN_ULONG x : {2, 3, 12345}) {
    Bn sq = new_bn();
    ASSERT_TRUE(BN_mod_sqr(sq.get(), bn_from_word(x).get(), p.get(), ctx.get()));
    Bn root(BN_mod_sqrt(nullptr, sq.get(), p.get(), ctx.get()));
    ASSERT_NE(root, nullptr);
    Bn check = new_bn();
    ASSERT_TRUE(BN_mod_sqr(check.get(), root.get(), p.get(), ctx.get()));
    EXPECT_EQ(BN_cmp(check.get(), sq.get()), 0);
  }
}

TEST(BnConversions, BytesTextAndDer) {
  // Nine bytes round up to two words even though eight of them are zero. Writing the number back
  // produces only its single significant byte.
  const uint8_t nine[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  Bn a(BN_bin2bn(nine, 9, nullptr));
  EXPECT_EQ(a->width, 2);
  uint8_t out[16];
  EXPECT_EQ(BN_bn2bin(a.get(), out), 1u);
  EXPECT_EQ(out[0], 1);
  Bn neg = bn_from_hex("-5");
  // An empty input into an existing number means zero: the old -5 must lose both digits and sign,
  // and the same object is returned.
  ASSERT_EQ(BN_bin2bn(nine, 0, neg.get()), neg.get());
  EXPECT_TRUE(BN_is_zero(neg.get()) && !BN_is_negative(neg.get()));
  Bn p64 = bn_from_hex("10000000000000000");
  // 2^64 needs nine bytes. The padded writer refuses a buffer that is too short instead of cutting
  // off the top byte.
  EXPECT_FALSE(BN_bn2bin_padded(out, 8, p64.get()));
  ASSERT_TRUE(BN_bn2bin_padded(out, 9, p64.get()));
  EXPECT_EQ(to_hex(out, 9), "010000000000000000");

  // The hex and decimal parsers return the number of characters used, the minus sign included, and
  // stop at the first character that is not a digit: "1g" uses 1. BN_asc2bn returns only 1 or 0.
  // An empty string fails without queueing an error, whereas a lone minus queues one.
  struct Text {
    int (*parse)(BIGNUM**, const char*);
    const char* text;
    int result;
    const char* value;  // null: nothing stored
    int reason;
  } texts[] = {
      {BN_hex2bn, "", 0, nullptr, 0},
      {BN_hex2bn, "-", 0, nullptr, BN_R_INVALID_INPUT},
      {BN_hex2bn, "-0", 2, "0", 0},
      {BN_hex2bn, "1g", 1, "1", 0},
      {BN_hex2bn, "10000000000000000", 17, "10000000000000000", 0},
      {BN_dec2bn, "18446744073709551616", 20, "10000000000000000", 0},
      {BN_dec2bn, "-12", 3, "-C", 0},
      {BN_asc2bn, "0x1F", 1, "1F", 0},
      {BN_asc2bn, "-0x1F", 1, "-1F", 0},
      {BN_asc2bn, "0X", 0, nullptr, 0},
      {BN_asc2bn, "-12", 1, "-C", 0},
  };
  for (const auto& t : texts) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(t.parse(&bn, t.text), t.result) << t.text;
    // The parser allocated the number, so it is handed to an owner before the ASSERT that could
    // leave the function.
    Bn owned(bn);
    if (t.value != nullptr) {
      ASSERT_NE(bn, nullptr) << t.text;
      EXPECT_EQ(bn_hex(bn), bn_hex(bn_from_hex(t.value).get())) << t.text;
    }
    if (t.reason != 0) {
      expect_error(ERR_LIB_BN, t.reason);
    } else {
      expect_no_error();
    }
  }
  // Decimal text against GMP at chunk boundaries.
  for (int words : {1, 2, 3, 5, 17}) {
    Bn v = shaped_bn(words, 900 + words);
    Mpz mv(v.get());
    char* dec = mpz_get_str(nullptr, 10, mv.z);
    BIGNUM* parsed = nullptr;
    // The return value must cover the whole text, which shows that parsing did not stop early
    // between chunks.
    EXPECT_EQ(BN_dec2bn(&parsed, dec), static_cast<int>(strlen(dec)));
    Bn owned(parsed);
    EXPECT_EQ(BN_cmp(parsed, v.get()), 0);
    void (*free_fn)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_fn);
    free_fn(dec, strlen(dec) + 1);
  }

  // Integers in DER are signed and as short as possible. 00 7f has a needless zero byte and an
  // empty body is malformed; 80 and ff00 have the top bit set, so they are negative. 00 80 needs
  // its zero byte to stay positive, and zero itself is a single 00 byte.
  struct Der {
    const char* hex;
    const char* value;
    int reason;
  } ders[] = {{"0202007f", nullptr, BN_R_BAD_ENCODING},
              {"020180", nullptr, BN_R_NEGATIVE_NUMBER},
              {"0200", nullptr, BN_R_BAD_ENCODING},
              {"02020080", "80", 0},
              {"020100", "0", 0},
              {"0202ff00", nullptr, BN_R_NEGATIVE_NUMBER}};
  for (const auto& d : ders) {
    Bytes der = from_hex(d.hex);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    Bn v = new_bn();
    const int ok = BN_parse_asn1_unsigned(&cbs, v.get());
    if (d.value != nullptr) {
      ASSERT_TRUE(ok) << d.hex;
      EXPECT_EQ(bn_hex(v.get()), bn_hex(bn_from_hex(d.value).get()));
      CBB cbb;
      ASSERT_TRUE(CBB_init(&cbb, 0));
      ASSERT_TRUE(BN_marshal_asn1(&cbb, v.get()));
      // Each DER integer has exactly one encoding, so writing the parsed value must give back the
      // input bytes.
      EXPECT_EQ(to_hex(CBB_data(&cbb), CBB_len(&cbb)), d.hex);
      CBB_cleanup(&cbb);
    } else {
      EXPECT_FALSE(ok) << d.hex;
      expect_error(ERR_LIB_BN, d.reason);
    }
  }
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  // 255 fills its byte up to the top bit, so a zero byte is added in front to keep it positive.
  ASSERT_TRUE(BN_marshal_asn1(&cbb, bn_from_word(255).get()));
  EXPECT_EQ(to_hex(CBB_data(&cbb), CBB_len(&cbb)), "020200ff");
  EXPECT_FALSE(BN_marshal_asn1(&cbb, bn_from_hex("-1").get()));
  expect_error(ERR_LIB_BN, BN_R_NEGATIVE_NUMBER);
  CBB_cleanup(&cbb);
}

namespace {

// a·b·R^-1 mod N from GMP.
std::string mont_product(const BN_ULONG* a, const BN_ULONG* b, const BN_ULONG* n, size_t num) {
  Mpz ma, mb, mn, r, rinv;
  // The arguments describe a BN word array: least significant word first, 8 bytes each, in native
  // byte order.
  mpz_import(ma.z, num, -1, 8, 0, 0, a);
  mpz_import(mb.z, num, -1, 8, 0, 0, b);
  mpz_import(mn.z, num, -1, 8, 0, 0, n);
  // Sets one bit in a zero integer to make R = 2^(64·num). Its inverse exists because N is odd and
  // so shares no factor with a power of two.
  mpz_setbit(r.z, 64 * num);
  mpz_invert(rinv.z, r.z, mn.z);
  mpz_mul(ma.z, ma.z, mb.z);
  mpz_mul(ma.z, ma.z, rinv.z);
  mpz_mod(ma.z, ma.z, mn.z);
  return gmp_hex(ma.z);
}

// Kernel output is reduced modulo N before it is compared. A result that is congruent but still at
// or above N therefore counts as equal; whether it is below N is tested separately where that is
// promised.
std::string words_mod_hex(const BN_ULONG* w, const BN_ULONG* n, size_t num) {
  Mpz mw, mn;
  mpz_import(mw.z, num, -1, 8, 0, 0, w);
  mpz_import(mn.z, num, -1, 8, 0, 0, n);
  mpz_mod(mw.z, mw.z, mn.z);
  return gmp_hex(mw.z);
}

}  // namespace

TEST(BnMontgomery, ContextsConversionsAndErrors) {
  BnCtx ctx(BN_CTX_new());
  Mont one(BN_MONT_CTX_new_consttime(bn_from_word(1).get(), ctx.get()));
  ASSERT_NE(one, nullptr);
  // Modulo 1 the constant R^2 is 0, kept in one word to match the modulus. n0 is -1/N modulo 2^64,
  // which is all ones for N = 1. For N = 3 it is 5555555555555555, since three times that is all
  // ones.
  EXPECT_TRUE(BN_is_zero(&one->RR));
  EXPECT_EQ(one->RR.width, 1);
  EXPECT_EQ(one->n0[0], ~0ull);
  Mont three(BN_MONT_CTX_new_for_modulus(bn_from_word(3).get(), ctx.get()));
  EXPECT_EQ(three->n0[0], 0x5555555555555555ull);

  struct Bad {
    Bn mod;
    int reason;
  } bad[] = {{bn_from_word(0), BN_R_DIV_BY_ZERO},
             {bn_from_word(4), BN_R_CALLED_WITH_EVEN_MODULUS},
             {bn_from_hex("-3"), BN_R_NEGATIVE_NUMBER},
             {odd_modulus(1025, 3), BN_R_BIGNUM_TOO_LONG}};
  // Both constructors must refuse each modulus for the same reason. The loop takes a reference
  // because the table entries own their numbers.
  for (auto& b : bad) {
    EXPECT_EQ(BN_MONT_CTX_new_for_modulus(b.mod.get(), ctx.get()), nullptr);
    expect_error(ERR_LIB_BN, b.reason);
    EXPECT_EQ(BN_MONT_CTX_new_consttime(b.mod.get(), ctx.get()), nullptr);
    expect_error(ERR_LIB_BN, b.reason);
  }
  BN_MONT_CTX_free(nullptr);
  EXPECT_EQ(BN_MONT_CTX_copy(three.get(), three.get()), three.get());

  uint32_t seed = 70;
  for (int words : {1, 2, 3, 8, 9, 16, 17, 32}) {
    for (int top_bit = 0; top_bit < 2; top_bit++) {
      Bn n = odd_modulus(words, seed++);
      // With the top bit set, R mod N is simply R - N; with it clear, one subtraction is not
      // enough. Computing 1 in Montgomery form has to be right in both cases.
      if (top_bit) {
        n->d[words - 1] |= 1ull << 63;
      } else {
        n->d[words - 1] &= ~(1ull << 63);
      }
      Mont v(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
      Mont c(BN_MONT_CTX_new_consttime(n.get(), ctx.get()));
      ASSERT_TRUE(v && c);
      // This is the defining property of n0: its product with the lowest word of N is -1 modulo
      // 2^64, which lets each reduction step clear one word.
      EXPECT_EQ(v->n0[0] * n->d[0], ~0ull);
      // The two constructors compute R^2 mod N separately and must agree on it, and the
      // constant-time one must keep all the words of N, even when the top ones are zero.
      EXPECT_TRUE(BN_equal_consttime(&v->RR, &c->RR)) << words;
      EXPECT_EQ(c->RR.width, words);
      Bn a = shaped_bn(words, seed++), r = new_bn(), back = new_bn(), one_m = new_bn(), expect_one = new_bn();
      ASSERT_TRUE(BN_nnmod(a.get(), a.get(), n.get(), ctx.get()));
      ASSERT_TRUE(BN_to_montgomery(r.get(), a.get(), v.get(), ctx.get()));
      // A number in Montgomery form keeps the modulus's full width, and so does the product at the
      // end of this loop.
      EXPECT_EQ(r->width, words);
      ASSERT_TRUE(BN_from_montgomery(back.get(), r.get(), v.get(), ctx.get()));
      EXPECT_EQ(BN_cmp(back.get(), a.get()), 0);
      ASSERT_TRUE(bn_one_to_montgomery(one_m.get(), v.get(), ctx.get()));
      ASSERT_TRUE(BN_to_montgomery(expect_one.get(), BN_value_one(), v.get(), ctx.get()));
      EXPECT_TRUE(BN_equal_consttime(one_m.get(), expect_one.get())) << words << " top " << top_bit;
      // A narrow operand takes the generic path and gives the kernel's value.
      Bn narrow = bn_from_word(7), wide = bn_from_word(7), r1 = new_bn(), r2 = new_bn();
      ASSERT_TRUE(bn_resize_words(wide.get(), words));
      ASSERT_TRUE(BN_mod_mul_montgomery(r1.get(), narrow.get(), a.get(), v.get(), ctx.get()));
      ASSERT_TRUE(BN_mod_mul_montgomery(r2.get(), wide.get(), a.get(), v.get(), ctx.get()));
      EXPECT_TRUE(BN_equal_consttime(r1.get(), r2.get()));
      EXPECT_EQ(r1->width, words);
    }
  }
  Bn n = odd_modulus(2, 9);
  Mont m(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
  // R is 2^128 for this two-word modulus. Zero is below it; a negative number is rejected, and so
  // is the three-word one.
  EXPECT_TRUE(bn_less_than_montgomery_R(bn_from_word(0).get(), m.get()));
  EXPECT_FALSE(bn_less_than_montgomery_R(bn_from_hex("-1").get(), m.get()));
  EXPECT_FALSE(bn_less_than_montgomery_R(shaped_bn(3, 1).get(), m.get()));
}

TEST(BnMontgomery, EveryKernelGivesTheReferenceWords) {
  const bool adx = bn_mont_adx_capable();
  uint32_t seed = 3000;
  for (size_t num = 2; num <= 64; num++) {
    Bn n = odd_modulus(static_cast<int>(num), seed++);
    // The kernels take n0 through a pointer to two words; the upper one is zero.
    const BN_ULONG n0[2] = {bn_mont_n0(n.get()), 0};
    for (int above_n = 0; above_n < 2; above_n++) {
      std::vector<BN_ULONG> a(num), b(num);
      Bytes ra = pattern(num * 8, seed++), rb = pattern(num * 8, seed++);
      memcpy(a.data(), ra.data(), num * 8);
      memcpy(b.data(), rb.data(), num * 8);
      if (!above_n) {
        // A top word one below N's makes a smaller than N whatever the lower words hold, and b
        // gets half of that. If N's top word were 0, the guard keeps the subtraction from wrapping
        // to all ones.
        a[num - 1] = n->d[num - 1] > 0 ? n->d[num - 1] - 1 : 0;
        b[num - 1] = a[num - 1] / 2;
      } else {
        a[num - 1] = ~0ull;  // in [N, R)
      }
      const std::string expect_mul = mont_product(a.data(), b.data(), n->d, num);
      const std::string expect_sqr = mont_product(a.data(), a.data(), n->d, num);
      using Kernel = int (*)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*, const BN_ULONG*, const BN_ULONG*, size_t);
      std::vector<std::pair<const char*, Kernel>> kernels = {{"dispatch", bn_mul_mont}, {"nohw", bn_mul_mont_nohw}};
      // The four-word kernels run here only for lengths of at least 8 that are multiples of 4. The
      // ADX variant is added only when the processor has the instructions.
      if (num >= 8 && num % 4 == 0) {
        kernels.push_back({"4x", bn_mul4x_mont});
        if (adx) kernels.push_back({"x4x", bn_mulx4x_mont});
      }
      for (const auto& [name, kernel] : kernels) {
        std::vector<BN_ULONG> r(num), aa = a;
        kernel(r.data(), a.data(), b.data(), n->d, n0, num);
        ASSERT_EQ(words_mod_hex(r.data(), n->d, num), expect_mul) << name << " num " << num;
        // With both inputs below N, the reduced product is under 2N and one final subtraction
        // brings it below N. With a in [N, R) and b unrestricted only congruence holds, so the
        // range is not checked then.
        if (!above_n) {
          EXPECT_EQ(bn_cmp_words_consttime(r.data(), num, n->d, num), -1) << name;
        }
        // All three pointers are the same here, so a kernel that wrote its output before it had
        // finished reading would spoil its own inputs. The case below aliases only the first
        // operand.
        kernel(aa.data(), aa.data(), aa.data(), n->d, n0, num);
        ASSERT_EQ(words_mod_hex(aa.data(), n->d, num), expect_sqr) << name << " aliased num " << num;
        std::vector<BN_ULONG> ab = a;
        kernel(ab.data(), ab.data(), b.data(), n->d, n0, num);
        ASSERT_EQ(words_mod_hex(ab.data(), n->d, num), expect_mul) << name << " rp = ap, num " << num;
      }
      if (num % 8 == 0) {
        // The squaring kernel takes the ADX choice as an argument: the plain path runs on all
        // machines, the other only where adx is set.
        for (int with_adx = 0; with_adx <= (adx ? 1 : 0); with_adx++) {
          std::vector<BN_ULONG> r(num);
          bn_sqr8x_mont(r.data(), a.data(), with_adx, n->d, n0, num);
          ASSERT_EQ(words_mod_hex(r.data(), n->d, num), expect_sqr) << "sqr8x num " << num;
        }
      }
    }
  }
  // Scatter and gather of 32 distinct entries.
  for (size_t num : {1, 2, 3, 16}) {
    std::vector<BN_ULONG> table(32 * num), out(num);
    for (size_t k = 0; k < 32; k++) {
      std::vector<BN_ULONG> entry(num);
      // Each word names its entry and its position, so entry 31 word 15 holds 31015. All 32
      // entries are stored before the first is read, which exposes a slot that overwrites another.
      for (size_t j = 0; j < num; j++) entry[j] = k * 1000 + j;
      bn_scatter5(entry.data(), num, table.data(), k);
    }
    for (size_t k = 0; k < 32; k++) {
      bn_gather5(out.data(), num, table.data(), k);
      for (size_t j = 0; j < num; j++) ASSERT_EQ(out[j], k * 1000 + j);
    }
  }
}

TEST(BnExp, ThreeFormsAgreeWithGmpAcrossWindowsAndWidths) {
  BnCtx ctx(BN_CTX_new());
  Mpz expect;
  uint32_t seed = 7000;
  for (int words : {1, 2, 3, 8, 9, 16, 20, 24, 32}) {
    Bn m = odd_modulus(words, seed++);
    Mont mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
    // The neighbouring lengths 23/24, 79/80, 239/240 and 671/672 lie on either side of the classic
    // OpenSSL window-size steps, so both sides of each step run. Length 0 gives the zero exponent.
    for (int exp_bits : {0, 1, 23, 24, 79, 80, 239, 240, 512, 671, 672, 1024}) {
      Bn a = shaped_bn(words, seed++), p = new_bn(), r = new_bn();
      ASSERT_TRUE(BN_nnmod(a.get(), a.get(), m.get(), ctx.get()));
      // Forcing the top bit makes the exponent exactly exp_bits long; otherwise a leading zero
      // could move it to the other side of a step. Zero bits have no top bit to force.
      ASSERT_TRUE(BN_rand(p.get(), exp_bits, exp_bits ? BN_RAND_TOP_ONE : BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
      Mpz ma(a.get()), mp(p.get()), mm(m.get());
      mpz_powm(expect.z, ma.z, mp.z, mm.z);
      ASSERT_TRUE(BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get()));
      ASSERT_EQ(bn_hex(r.get()), gmp_hex(expect.z)) << words << " words, " << exp_bits << " bits";
      ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get()));
      ASSERT_EQ(Mpz(r.get()).hex(), gmp_hex(expect.z)) << "consttime " << words << " words, " << exp_bits;
      // Extra zero words on top of the exponent change nothing.
      Bn p_wide = new_bn();
      ASSERT_TRUE(BN_copy(p_wide.get(), p.get()) && bn_resize_words(p_wide.get(), p->width + 2));
      ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), p_wide.get(), m.get(), ctx.get(), nullptr));
      ASSERT_EQ(Mpz(r.get()).hex(), gmp_hex(expect.z)) << "wide exponent " << words << " words, " << exp_bits;
      // The small form works on plain word arrays of limited size, with base and result both in
      // Montgomery form, so the base is converted before the call and the result after it.
      if (words <= BN_SMALL_MAX_WORDS) {
        // The exponent gets one extra zero word, so the array has a valid word even when the
        // exponent is zero and its width is 0.
        std::vector<BN_ULONG> am(words), rw(words), pw(p->width + 1, 0);
        Bn a_m = new_bn();
        ASSERT_TRUE(BN_to_montgomery(a_m.get(), a.get(), mont.get(), ctx.get()));
        memcpy(am.data(), a_m->d, words * 8);
        if (p->width > 0) memcpy(pw.data(), p->d, p->width * 8);
        bn_mod_exp_mont_small(rw.data(), am.data(), words, pw.data(), pw.size(), mont.get());
        Bn out = new_bn();
        ASSERT_TRUE(bn_set_words(out.get(), rw.data(), words));
        ASSERT_TRUE(BN_from_montgomery(out.get(), out.get(), mont.get(), ctx.get()));
        ASSERT_EQ(Mpz(out.get()).hex(), gmp_hex(expect.z)) << "small " << words << " words, " << exp_bits;
      }
    }
    // Product of two powers.
    Bn a1 = shaped_bn(words, seed++), a2 = shaped_bn(words, seed++), p1 = shaped_bn(3, seed++),
       p2 = shaped_bn(2, seed++), r = new_bn();
    // The bases have to be below m: the exponentiation functions refuse larger ones instead of
    // reducing them, as the checks at the end of this test show.
    ASSERT_TRUE(BN_nnmod(a1.get(), a1.get(), m.get(), ctx.get()) && BN_nnmod(a2.get(), a2.get(), m.get(), ctx.get()));
    ASSERT_TRUE(BN_mod_exp2_mont(r.get(), a1.get(), p1.get(), a2.get(), p2.get(), m.get(), ctx.get(), nullptr));
    Mpz t1, t2, ma1(a1.get()), ma2(a2.get()), mp1(p1.get()), mp2(p2.get()), mm(m.get());
    mpz_powm(t1.z, ma1.z, mp1.z, mm.z);
    mpz_powm(t2.z, ma2.z, mp2.z, mm.z);
    mpz_mul(t1.z, t1.z, t2.z);
    mpz_mod(t1.z, t1.z, mm.z);
    ASSERT_EQ(bn_hex(r.get()), gmp_hex(t1.z));
  }

  // Zero exponents, m = 1, and the argument checks.
  Bn r = new_bn(), zero = new_bn(), m1 = bn_from_word(1), m7 = bn_from_word(7);
  // Both functions share a signature, so one loop holds them to the same results and the same
  // error for each bad argument.
  for (auto exp : {BN_mod_exp_mont, BN_mod_exp_mont_consttime}) {
    ASSERT_TRUE(exp(r.get(), bn_from_word(3).get(), zero.get(), m7.get(), ctx.get(), nullptr));
    EXPECT_TRUE(BN_is_one(r.get()));
    // Modulo 1 the only value is 0, so even a zero exponent must give 0 here and not the usual 1.
    ASSERT_TRUE(exp(r.get(), zero.get(), zero.get(), m1.get(), ctx.get(), nullptr));
    EXPECT_TRUE(BN_is_zero(r.get()));
    // A base equal to the modulus already counts as not reduced, and a negative base gets the same
    // error.
    EXPECT_FALSE(exp(r.get(), m7.get(), bn_from_word(2).get(), m7.get(), ctx.get(), nullptr));
    expect_error(ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED);
    EXPECT_FALSE(exp(r.get(), bn_from_hex("-1").get(), bn_from_word(2).get(), m7.get(), ctx.get(), nullptr));
    expect_error(ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED);
    EXPECT_FALSE(exp(r.get(), bn_from_word(1).get(), bn_from_word(2).get(), bn_from_word(8).get(), ctx.get(), nullptr));
    expect_error(ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    EXPECT_FALSE(
        exp(r.get(), bn_from_word(1).get(), bn_from_word(2).get(), bn_from_hex("-7").get(), ctx.get(), nullptr));
    expect_error(ERR_LIB_BN, BN_R_NEGATIVE_NUMBER);
  }
  Mont m9(BN_MONT_CTX_new_for_modulus(bn_from_word(11).get(), ctx.get()));
  BN_ULONG one_m[1], res[1], zero_w[1] = {0};
  // The modulus is the prime 11. The number 1 is its own inverse, and this holds for its
  // Montgomery form as well, so the output must equal the input.
  bn_to_montgomery_small(one_m, BN_value_one()->d, 1, m9.get());
  bn_mod_inverse0_prime_mont_small(res, one_m, 1, m9.get());
  EXPECT_EQ(res[0], one_m[0]);
  // Zero has no inverse; this function answers 0 for it instead of failing.
  bn_mod_inverse0_prime_mont_small(res, zero_w, 1, m9.get());
  EXPECT_EQ(res[0], 0u);
}

TEST(BnExp, AcceleratedPathsMatchTheGenericOneBitForBit) {
  BnCtx ctx(BN_CTX_new());
  uint32_t seed = 9100;
  // The dual front, for each size: accelerated when the processor has IFMA, the
  // fallback otherwise; both against GMP.
  for (int bits : {1024, 1536, 2048}) {
    const int w = bits / 64;
    Bn m1 = odd_modulus(w, seed++), m2 = odd_modulus(w, seed++);
    // The top bit makes each modulus exactly as many bits long as its size says.
    m1->d[w - 1] |= 1ull << 63;
    m2->d[w - 1] |= 1ull << 63;
    Mont mont1(BN_MONT_CTX_new_for_modulus(m1.get(), ctx.get()));
    Mont mont2(BN_MONT_CTX_new_for_modulus(m2.get(), ctx.get()));
    // The two halves are not varied alike: base changes a1 only, exp 1 clears p2, exp 2 fills both
    // exponents and exp 3 makes p1 odd. With base m - 1, which is -1, an odd exponent gives m - 1
    // again, the largest reduced result.
    struct Inputs {
      int base;  // 0 random, 1 zero, 2 m - 1
      int exp;   // 0 random, 1 zero, 2 all ones, 3 odd
    } inputs[] = {{0, 0}, {1, 0}, {0, 1}, {2, 3}, {2, 2}, {0, 2}};
    for (const auto& in : inputs) {
      Bn a1 = shaped_bn(w, seed++), a2 = shaped_bn(w, seed++), p1 = shaped_bn(w, seed++), p2 = shaped_bn(w, seed++);
      ASSERT_TRUE(BN_nnmod(a1.get(), a1.get(), m1.get(), ctx.get()) && bn_resize_words(a1.get(), w));
      ASSERT_TRUE(BN_nnmod(a2.get(), a2.get(), m2.get(), ctx.get()) && bn_resize_words(a2.get(), w));
      if (in.base == 1) BN_zero(a1.get());
      if (in.base == 2) {
        ASSERT_TRUE(BN_copy(a1.get(), m1.get()) && BN_sub_word(a1.get(), 1));
      }
      // Copying, clearing or subtracting can change the width, so a1 and p2 are brought back to w
      // words. The loop that fills the exponents writes w words directly and relies on that.
      ASSERT_TRUE(bn_resize_words(a1.get(), w));
      if (in.exp == 1) BN_zero(p2.get());
      ASSERT_TRUE(bn_resize_words(p2.get(), w));
      if (in.exp == 2) {
        for (int i = 0; i < w; i++) p1->d[i] = p2->d[i] = ~0ull;
      }
      if (in.exp == 3) p1->d[0] |= 1;
      Bn r1 = new_bn(), r2 = new_bn();
      ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r1.get(), a1.get(), p1.get(), m1.get(), mont1.get(), r2.get(), a2.get(),
                                               p2.get(), m2.get(), mont2.get(), ctx.get()));
      Mpz e1, e2, ma1(a1.get()), ma2(a2.get()), mp1(p1.get()), mp2(p2.get()), mm1(m1.get()), mm2(m2.get());
      mpz_powm(e1.z, ma1.z, mp1.z, mm1.z);
      mpz_powm(e2.z, ma2.z, mp2.z, mm2.z);
      ASSERT_EQ(Mpz(r1.get()).hex(), gmp_hex(e1.z)) << bits;
      ASSERT_EQ(Mpz(r2.get()).hex(), gmp_hex(e2.z)) << bits;
    }
  }
  // Mixed sizes and a missing context on the fallback.
  {
    // 16 and 24 words are 1024 and 1536 bits, so the two halves differ in size. Both contexts are
    // null, and the function must make its own. 5^3 = 125 is far below either modulus and appears
    // unreduced.
    Bn m1 = odd_modulus(16, 1), m2 = odd_modulus(24, 2), r1 = new_bn(), r2 = new_bn();
    m1->d[15] |= 1ull << 63;
    m2->d[23] |= 1ull << 63;
    Bn a = bn_from_word(5), p = bn_from_word(3);
    ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r1.get(), a.get(), p.get(), m1.get(), nullptr, r2.get(), a.get(), p.get(),
                                             m2.get(), nullptr, ctx.get()));
    EXPECT_TRUE(BN_is_word(r1.get(), 125) && BN_is_word(r2.get(), 125));
  }
  if (rsaz_avx512ifma_eligible()) {
    Bn m = odd_modulus(16, 3), a = shaped_bn(16, 4), r1 = new_bn(), r2 = new_bn();
    m->d[15] |= 1ull << 63;
    ASSERT_TRUE(BN_nnmod(a.get(), a.get(), m.get(), ctx.get()) && bn_resize_words(a.get(), 16));
    Mont mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
    // With two equal 1024-bit sizes a missing context is not made up for, unlike in the mixed-size
    // call above. The call fails and leaves the error queue empty.
    EXPECT_FALSE(BN_mod_exp_mont_consttime_x2(r1.get(), a.get(), a.get(), m.get(), nullptr, r2.get(), a.get(), a.get(),
                                              m.get(), mont.get(), ctx.get()));
    expect_no_error();
    // Here the contexts are present but the first base equals its modulus, which is reported as
    // not reduced.
    EXPECT_FALSE(BN_mod_exp_mont_consttime_x2(r1.get(), m.get(), a.get(), m.get(), mont.get(), r2.get(), a.get(),
                                              a.get(), m.get(), mont.get(), ctx.get()));
    expect_error(ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED);
  }

  // The 1024-bit AVX2 kernel, called directly, at every storage placement that
  // switches the slot layout, against GMP; the storage is wiped afterwards.
  if ((OPENSSL_ia32cap_P[2] & (1u << 5)) != 0) {
    Bn m = odd_modulus(16, 11);
    m->d[15] |= 1ull << 63;
    Mont mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
    // Rounding up to a page can skip 4095 bytes and the largest offset adds 4032, together 8127.
    // The two extra pages hold that, so the storage area stays inside the buffer.
    std::vector<uint8_t> space(2 * 4096 + RSAZ_1024_STORAGE_BYTES + 64);
    const uintptr_t page = (reinterpret_cast<uintptr_t>(space.data()) + 4095) & ~uintptr_t{4095};
    for (int exp_kind = 0; exp_kind < 3; exp_kind++) {
      Bn a = shaped_bn(16, 20 + exp_kind), p = shaped_bn(16, 30 + exp_kind);
      ASSERT_TRUE(BN_nnmod(a.get(), a.get(), m.get(), ctx.get()) && bn_resize_words(a.get(), 16));
      if (exp_kind == 1) {
        for (auto& word : std::span(p->d, 16)) word = ~0ull;
      }
      if (exp_kind == 2) {
        // The mask covers the five highest bits, 1019 to 1023. Windows of five from the top leave
        // four bits over, as 1024 = 204·5 + 4, which is why the bottom mask is only four bits
        // wide.
        p->d[15] &= ~(0x1full << 59);  // top window zero
        p->d[0] &= ~0xfull;            // bottom window zero
      }
      Mpz expect, ma(a.get()), mp(p.get()), mm(m.get());
      mpz_powm(expect.z, ma.z, mp.z, mm.z);
      // All offsets are multiples of 64, so the storage stays aligned to a cache line while its
      // position relative to the page end changes.
      for (size_t offset : {0, 3776, 3840, 3904, 3968, 4032}) {
        BN_ULONG* storage = reinterpret_cast<BN_ULONG*>(page + offset);
        BN_ULONG result[16];
        RSAZ_1024_mod_exp_avx2(result, a->d, p->d, m->d, mont->RR.d, mont->n0[0], storage);
        Bn r = new_bn();
        ASSERT_TRUE(bn_set_words(r.get(), result, 16));
        ASSERT_EQ(Mpz(r.get()).hex(), gmp_hex(expect.z)) << "offset " << offset;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(storage);
        EXPECT_TRUE(std::all_of(bytes, bytes + RSAZ_1024_STORAGE_BYTES, [](uint8_t b) { return b == 0; }));
      }
    }
  }
}

TEST(BnRandom, BitLengthsRangesAndTheSecretDraw) {
  Bn r = new_bn();
  for (int top : {-1, 0, 1}) {
    for (int bottom : {0, 1}) {
      // A length of zero bits gives 0 whatever the top and bottom settings ask for, even a set low
      // bit.
      ASSERT_TRUE(BN_rand(r.get(), 0, top, bottom));
      EXPECT_TRUE(BN_is_zero(r.get()));
    }
  }
  // One bit has no room for two top bits, so the request comes down to the value 1.
  ASSERT_TRUE(BN_rand(r.get(), 1, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ANY));
  EXPECT_TRUE(BN_is_one(r.get()));
  for (int i = 0; i < 20; i++) {
    // At 65 bits the two forced top bits are 64 and 63, which lie in different words, so setting
    // them has to cross the word boundary.
    ASSERT_TRUE(BN_rand(r.get(), 65, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD));
    EXPECT_EQ(r->width, 2);
    EXPECT_TRUE(BN_is_bit_set(r.get(), 64) && BN_is_bit_set(r.get(), 63) && BN_is_odd(r.get()));
    EXPECT_EQ(BN_num_bits(r.get()), 65u);
  }
  // Neither 2 for the top nor -1 for the bottom is a known setting. The null destination below
  // fails as well, but without queueing an error.
  EXPECT_FALSE(BN_rand(r.get(), 8, 2, 0));
  expect_error(ERR_LIB_BN, ERR_R_NOT_AVAILABLE);
  EXPECT_FALSE(BN_rand(r.get(), 8, 0, -1));
  expect_error(ERR_LIB_BN, ERR_R_NOT_AVAILABLE);
  EXPECT_FALSE(BN_rand(nullptr, 8, 0, 0));
  expect_no_error();

  // The range includes min and excludes max, so from 1 to 2 only 1 can be drawn. When min equals
  // max nothing is left, and the call fails.
  ASSERT_TRUE(BN_rand_range_ex(r.get(), 1, bn_from_word(2).get()));
  EXPECT_TRUE(BN_is_one(r.get()));
  for (auto [min, max] : {std::pair<BN_ULONG, BN_ULONG>{0, 0}, {5, 5}, {1, 1}}) {
    EXPECT_FALSE(BN_rand_range_ex(r.get(), min, bn_from_word(max).get()));
    expect_error(ERR_LIB_BN, BN_R_INVALID_RANGE);
  }
  Bn wide_max = bn_from_word(1000);
  ASSERT_TRUE(bn_resize_words(wide_max.get(), 3));
  ASSERT_TRUE(BN_rand_range_ex(r.get(), 0, wide_max.get()));
  // The result takes its width from max's three words and not from its own size, although 1000
  // fits in one.
  EXPECT_EQ(r->width, 3);
  EXPECT_LT(BN_cmp(r.get(), wide_max.get()), 0);

  int uniform;
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(bn_rand_secret_range(r.get(), &uniform, 2, bn_from_word(4).get()));
    EXPECT_TRUE(BN_is_word(r.get(), 2) || BN_is_word(r.get(), 3));
  }
  // From 4 to 5 there is a single value, which BN_rand_range_ex would return but this function
  // refuses as an invalid range.
  EXPECT_FALSE(bn_rand_secret_range(r.get(), &uniform, 4, bn_from_word(5).get()));
  expect_error(ERR_LIB_BN, BN_R_INVALID_RANGE);
  // max = 2^200 + 1: about half of the draws fall outside and are adjusted.
  Bn max = new_bn();
  // Draws have 201 bits and max is just over half of 2^201, so about 200 of 400 need adjusting.
  // The standard deviation is 10, which puts the limits 140 and 260 six deviations away: a correct
  // generator almost never fails here.
  ASSERT_TRUE(BN_set_bit(max.get(), 200) && BN_add_word(max.get(), 1));
  int adjusted = 0;
  for (int i = 0; i < 400; i++) {
    ASSERT_TRUE(bn_rand_secret_range(r.get(), &uniform, 1, max.get()));
    adjusted += !uniform;
    ASSERT_TRUE(BN_cmp(r.get(), max.get()) < 0 && !BN_is_zero(r.get()));
  }
  EXPECT_GT(adjusted, 140);
  EXPECT_LT(adjusted, 260);
}

namespace {

// Records each callback event in order, so a test can check the sequence afterwards and choose
// where to stop.
struct Progress {
  std::vector<std::pair<int, int>> events;
  int stop_at = -1;  // event index at which the callback answers 0
};

int record_progress(int event, int n, BN_GENCB* cb) {
  auto* p = static_cast<Progress*>(cb->arg);
  p->events.emplace_back(event, n);
  // The event has just been appended, so size - 1 is its own index. A stop_at of -1 matches no
  // index, and the callback then never stops the work.
  return static_cast<int>(p->events.size()) - 1 != p->stop_at;
}

}  // namespace

TEST(BnPrime, PrimalityAgreesWithGmp) {
  BnCtx ctx(BN_CTX_new());
  struct Known {
    const char* hex;
    int prime;
  } known[] = {{"0", 0},
               {"1", 0},
               {"-7", 0},
               {"2", 1},
               {"3", 1},
               {"4", 0},
               {"1FE1", 1},
               {"3F90307", 0},  // 8161·8167
               {"3E1", 0},      // 561, a Carmichael number

               {"1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0},   // 2^125 - 1 = composite
               {"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 1}};  // 2^127 - 1
  for (const auto& k : known) {
    Bn w = bn_from_hex(k.hex);
    Mpz mw(w.get());
    // GMP judges the magnitude, so without the sign check -7 would count as prime. The table is
    // confirmed against GMP before the library is tested with it.
    const int gmp = mpz_sgn(mw.z) > 0 ? (mpz_probab_prime_p(mw.z, 30) > 0) : 0;
    ASSERT_EQ(gmp, k.prime) << k.hex;
    // Trial division is a shortcut and may not change the answer, so each number is tested without
    // and with it.
    for (int trial : {0, 1}) {
      int is_prime = -1;
      ASSERT_TRUE(BN_primality_test(&is_prime, w.get(), 0, ctx.get(), trial, nullptr));
      EXPECT_EQ(is_prime, k.prime) << k.hex << " trial " << trial;
    }
  }
  uint32_t seed = 12000;
  for (int words : {1, 2, 4, 8, 17}) {
    for (int i = 0; i < 6; i++) {
      Bn w = shaped_bn(words, seed++);
      w->d[0] |= 1;
      Mpz mw(w.get());
      mpz_nextprime(mw.z, mw.z);
      if (i % 2) mpz_add_ui(mw.z, mw.z, 2);  // usually composite
      Bn cand = from_mpz(mw.z);
      // Two above a prime can be prime again, so the expected answer comes from GMP and not from
      // i.
      const int expect = mpz_probab_prime_p(mw.z, 30) > 0;
      EXPECT_EQ(BN_is_prime_fasttest_ex(cand.get(), 0, ctx.get(), 1, nullptr), expect) << words;
    }
  }
  // The classifying test: p·q, p^2 and a prime.
  Mpz p, q, n;
  mpz_set_str(p.z, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF61", 16);
  mpz_nextprime(p.z, p.z);
  mpz_nextprime(q.z, p.z);
  mpz_mul(n.z, p.z, q.z);
  int result;
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, from_mpz(n.z).get(), 0, ctx.get(), nullptr));
  // A witness can prove n composite with or without exposing a factor, so either result is right
  // for two different primes.
  EXPECT_TRUE(result == PRIMALITY_COMPOSITE_NOT_PRIME_POWER || result == PRIMALITY_COMPOSITE_WITH_FACTOR);
  mpz_mul(n.z, p.z, p.z);
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, from_mpz(n.z).get(), 0, ctx.get(), nullptr));
  // For p^2 the other composite result would be false, since it claims that n is not a prime
  // power. Only the one with a factor is accepted.
  EXPECT_EQ(result, PRIMALITY_COMPOSITE_WITH_FACTOR);
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, from_mpz(p.z).get(), 0, ctx.get(), nullptr));
  EXPECT_EQ(result, PRIMALITY_PROBABLY_PRIME);
  // Even numbers and 3 are outside the range this test accepts; they bring an error and not a
  // classification.
  for (BN_ULONG bad : {3, 10}) {
    EXPECT_FALSE(BN_enhanced_miller_rabin_primality_test(&result, bn_from_word(bad).get(), 0, ctx.get(), nullptr));
    expect_error(ERR_LIB_BN, BN_R_INVALID_INPUT);
  }
  // A callback that stops at the first round.
  Progress progress;
  progress.stop_at = 0;
  BN_GENCB cb;
  BN_GENCB_set(&cb, record_progress, &progress);
  // -1 means the test was stopped, which is distinct from 0 for composite and 1 for prime. p is
  // prime, so the composite answer cannot hide the stop.
  EXPECT_EQ(BN_is_prime_fasttest_ex(from_mpz(p.z).get(), 0, ctx.get(), 0, &cb), -1);
  BN_GENCB* unset = BN_GENCB_new();
  // A callback object that was created but never set answers 0.
  EXPECT_EQ(BN_GENCB_call(unset, 0, 0), 0);
  BN_GENCB_free(unset);
}

TEST(BnPrime, GenerationHonoursSizesCongruencesAndCallbacks) {
  BnCtx ctx(BN_CTX_new());
  Bn r = new_bn();
  // No prime has one bit, and a safe prime does not fit in two. An ordinary two-bit request is
  // valid and must give 3.
  EXPECT_FALSE(BN_generate_prime_ex(r.get(), 1, 0, nullptr, nullptr, nullptr));
  expect_error(ERR_LIB_BN, BN_R_BITS_TOO_SMALL);
  EXPECT_FALSE(BN_generate_prime_ex(r.get(), 2, 1, nullptr, nullptr, nullptr));
  expect_error(ERR_LIB_BN, BN_R_BITS_TOO_SMALL);
  ASSERT_TRUE(BN_generate_prime_ex(r.get(), 2, 0, nullptr, nullptr, nullptr));
  EXPECT_TRUE(BN_is_word(r.get(), 3));

  Progress progress;
  BN_GENCB cb;
  BN_GENCB_set(&cb, record_progress, &progress);
  ASSERT_TRUE(BN_generate_prime_ex(r.get(), 256, 0, nullptr, nullptr, &cb));
  EXPECT_EQ(BN_num_bits(r.get()), 256u);
  Mpz mr(r.get());
  EXPECT_GT(mpz_probab_prime_p(mr.z, 30), 0);
  int candidates = 0;
  for (const auto& [event, n] : progress.events) {
    if (event == 0) {
      // Event 0 marks a new candidate and carries its number, which must count up from 0 without
      // gaps. Other events may come in between and are ignored.
      EXPECT_EQ(n, candidates++);
    }
  }
  EXPECT_GT(candidates, 0);

  // Asks for primes of the form 24k + 23. This suits safe primes too: (p - 1) / 2 is then 12k +
  // 11, which is divisible by neither 2 nor 3.
  Bn add = bn_from_word(24), rem = bn_from_word(23);
  ASSERT_TRUE(BN_generate_prime_ex(r.get(), 128, 0, add.get(), rem.get(), nullptr));
  EXPECT_EQ(bn_mod_u16_consttime(r.get(), 24), 23);
  ASSERT_TRUE(BN_generate_prime_ex(r.get(), 96, 1, add.get(), rem.get(), nullptr));
  EXPECT_EQ(bn_mod_u16_consttime(r.get(), 24), 23);
  Mpz safe(r.get()), half;
  // p is odd, so shifting out its low bit gives (p - 1) / 2, which must be prime as well for a
  // safe prime.
  mpz_tdiv_q_2exp(half.z, safe.z, 1);
  EXPECT_GT(mpz_probab_prime_p(safe.z, 30), 0);
  EXPECT_GT(mpz_probab_prime_p(half.z, 30), 0);

  // A callback that answers 0 at the first candidate stops the generation.
  Progress stop;
  stop.stop_at = 0;
  BN_GENCB stop_cb;
  BN_GENCB_set(&stop_cb, record_progress, &stop);
  EXPECT_FALSE(BN_generate_prime_ex(r.get(), 256, 0, nullptr, nullptr, &stop_cb));
  // Exactly one event shows that generation ended at the refusal and did not go on to another
  // candidate.
  EXPECT_EQ(stop.events.size(), 1u);
}
