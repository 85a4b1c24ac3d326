// Division and the reductions built on it: schoolbook long division for public
// values, bit-serial division and fixed-width modular addition for secrets, and
// the remainder by a 16-bit divisor used by trial division.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Offers two kinds of reduction. BN_div works a word at a time with branches that depend on the
// values, and BN_nnmod, BN_mod_mul and BN_mod_sqr reduce through it. The fixed-width routines
// compute both candidates of a conditional add or subtract and pick one by mask; their operands
// must already be below m. bn_div_consttime repeats that same step once per numerator bit. Scratch
// comes from a BN_CTX frame that is closed on success and on failure.
typedef bn_u128 u128;

// The quotient word of the top window (t0:t1:t2) by (d0:d1), at most one too large.
BN_ULONG estimate_quotient(BN_ULONG t0, BN_ULONG t1, BN_ULONG t2, BN_ULONG d0, BN_ULONG d1) {
  // The window is always below the divisor times 2^64, so t0 is at most d0. When they are equal,
  // top / d0 would not fit a word, and the largest word is used instead.
  if (t0 == d0) return BN_MASK2;
  const u128 top = (static_cast<u128>(t0) << 64) | t1;
  BN_ULONG q = static_cast<BN_ULONG>(top / d0);
  BN_ULONG rem = static_cast<BN_ULONG>(top - static_cast<u128>(q) * d0);
  for (;;) {
    const u128 lhs = static_cast<u128>(q) * d1;
    const u128 rhs = (static_cast<u128>(rem) << 64) | t2;
    // Brings in the second divisor word. In decimal, 312 by 48 starts with 31 / 4 = 7, rem 3; 7 *
    // 8 = 56 exceeds 32, so q drops to 6 and rem becomes 7, and 48 <= 72 ends the loop.
    if (lhs <= rhs) break;
    q--;
    const BN_ULONG before = rem;
    rem += d0;
    if (rem < before) break;  // rem no longer fits a word: the estimate is final.
  }
  return q;
}

}  // namespace

int BN_div(BIGNUM* quotient, BIGNUM* rem, const BIGNUM* numerator, const BIGNUM* divisor, BN_CTX* ctx) {
  if (BN_is_zero(divisor)) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* snum = BN_CTX_get(ctx);
  BIGNUM* sdiv = BN_CTX_get(ctx);
  BIGNUM* res = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  // A failed get makes the later ones null too, so this one test covers all four.
  if (tmp == nullptr) goto err;
  {
    const int num_neg = numerator->neg;
    const int quotient_neg = numerator->neg ^ divisor->neg;
    // Sets the high bit of the divisor's top word, which the quotient estimate needs to be at most
    // one too large. A 70-bit divisor shifts by 58; a 128-bit one shifts by a full 64, which only
    // adds a zero low word.
    const int norm_shift = BN_BITS2 - static_cast<int>(BN_num_bits(divisor) % BN_BITS2);
    if (!BN_lshift(sdiv, divisor, norm_shift)) goto err;
    sdiv->neg = 0;
    // The extra word of shift keeps window[div_n - 2] inside the array when div_n and j are both
    // 1. It is shifted out again with the remainder.
    if (!BN_lshift(snum, numerator, norm_shift + BN_BITS2)) goto err;
    snum->neg = 0;

    const int div_n = sdiv->width;
    // Both branches leave at least one zero word on top, so the first window is below the divisor.
    // A numerator smaller than the divisor then needs no separate path.
    if (snum->width <= div_n + 1) {
      if (!bn_wexpand(snum, div_n + 2)) goto err;
      for (int i = snum->width; i < div_n + 2; i++) snum->d[i] = 0;
      snum->width = div_n + 2;
    } else {
      if (!bn_wexpand(snum, snum->width + 1)) goto err;
      snum->d[snum->width] = 0;
      snum->width++;
    }
    const int num_n = snum->width;
    const int loop = num_n - div_n;
    if (!bn_wexpand(res, loop - 1) || !bn_wexpand(tmp, div_n + 1)) goto err;
    res->width = loop - 1;
    res->neg = quotient_neg;

    const BN_ULONG d0 = sdiv->d[div_n - 1];
    const BN_ULONG d1 = div_n == 1 ? 0 : sdiv->d[div_n - 2];
    for (int j = loop - 1; j >= 1; j--) {
      BN_ULONG* window = &snum->d[j];  // div_n + 1 words
      const BN_ULONG t0 = window[div_n];
      const BN_ULONG t1 = window[div_n - 1];
      const BN_ULONG t2 = window[div_n - 2];
      BN_ULONG q = estimate_quotient(t0, t1, t2, d0, d1);
      tmp->d[div_n] = bn_mul_words(tmp->d, sdiv->d, div_n, q);
      // A borrow means q was one too large. Adding the divisor back once repairs the window, and
      // the carry from that addition cancels the borrow in the top word.
      if (bn_sub_words(window, window, tmp->d, div_n + 1)) {
        q--;
        window[div_n] += bn_add_words(window, window, sdiv->d, div_n);
      }
      res->d[j - 1] = q;
    }
    bn_set_minimal_width(snum);
    bn_set_minimal_width(res);
    if (rem != nullptr) {
      if (!BN_rshift(rem, snum, norm_shift + BN_BITS2)) goto err;
      // Division truncates toward zero, so the remainder takes the numerator's sign: -7 by 2 gives
      // -3 and -1.
      if (!BN_is_zero(rem)) rem->neg = num_neg;
    }
    if (quotient != nullptr && !BN_copy(quotient, res)) goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

// Moves a negative remainder into [0, |m|): for -7 mod 5, BN_div leaves -2 and adding 5 gives 3. m
// is read again after r is written, so they must be different objects.
int BN_nnmod(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  if (!BN_div(nullptr, r, a, m, ctx)) return 0;
  if (!r->neg) return 1;
  return (m->neg ? BN_sub : BN_add)(r, r, m);
}

int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  BN_CTX_start(ctx);
  // The product goes to a scratch number, so r may be the same object as a or b.
  BIGNUM* t = BN_CTX_get(ctx);
  int ok = t != nullptr;
  if (ok) ok = (a == b) ? BN_sqr(t, a, ctx) : BN_mul(t, a, b, ctx);
  if (ok) ok = BN_nnmod(r, t, m, ctx);
  BN_CTX_end(ctx);
  return ok;
}

int BN_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  if (!BN_sqr(r, a, ctx)) return 0;
  // A square is never negative, so the remainder needs no sign correction.
  return BN_div(nullptr, r, r, m, ctx);
}

BN_ULONG bn_reduce_once(BN_ULONG* r, const BN_ULONG* a, BN_ULONG carry, const BN_ULONG* m, size_t num) {
  // The select below reads a after r has been overwritten.
  YWK_ASSERT(r != a);
  // The value is (carry:a) < 2m; subtract m unless that borrows past the carry word.
  carry -= bn_sub_words(r, a, m, num);
  // carry is now 0 if the subtraction was valid and all ones if the value was below m. With m = 7,
  // a = 9 yields 2, while a = 5 borrows and is kept.
  bn_select_words(r, carry, a, r, num);
  return carry;
}

BN_ULONG bn_reduce_once_in_place(BN_ULONG* r, BN_ULONG carry, const BN_ULONG* m, BN_ULONG* tmp, size_t num) {
  carry -= bn_sub_words(tmp, r, m, num);
  bn_select_words(r, carry, r, tmp, num);
  return carry;
}

void bn_mod_add_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, const BN_ULONG* m, BN_ULONG* tmp, size_t num) {
  const BN_ULONG carry = bn_add_words(r, a, b, num);
  bn_reduce_once_in_place(r, carry, m, tmp, num);
}

void bn_mod_sub_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, const BN_ULONG* m, BN_ULONG* tmp, size_t num) {
  const BN_ULONG borrow = bn_sub_words(r, a, b, num);
  // After a borrow, r has wrapped, and adding m wraps it back to a - b + m: with m = 7, 2 - 5
  // becomes 4. The addition runs either way so that timing does not show the borrow.
  bn_add_words(tmp, r, m, num);
  bn_select_words(r, 0 - borrow, tmp, r, num);
}

namespace {

int mod_add_or_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx, bool add) {
  BN_CTX_start(ctx);
  // Both operands are brought to the width of m, because the word loops read exactly that many
  // words from each.
  a = bn_resized_from_ctx(a, m->width, ctx);
  b = bn_resized_from_ctx(b, m->width, ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  const int ok = a != nullptr && b != nullptr && tmp != nullptr && bn_wexpand(tmp, m->width) && bn_wexpand(r, m->width);
  if (ok) {
    if (add) {
      bn_mod_add_words(r->d, a->d, b->d, m->d, tmp->d, m->width);
    } else {
      bn_mod_sub_words(r->d, a->d, b->d, m->d, tmp->d, m->width);
    }
    r->width = m->width;
    r->neg = 0;
  }
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace

int bn_mod_add_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  return mod_add_or_sub(r, a, b, m, ctx, true);
}

int bn_mod_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  return mod_add_or_sub(r, a, b, m, ctx, false);
}

int bn_mod_lshift_consttime(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m, BN_CTX* ctx) {
  if (!BN_copy(r, a) || !bn_resize_words(r, m->width)) return 0;
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  const int ok = tmp != nullptr && bn_wexpand(tmp, m->width);
  if (ok) {
    // Doubles and reduces n times, so the running time reveals n but not a. a must be below m, or
    // a single subtraction per step would not be enough.
    for (int i = 0; i < n; i++) bn_mod_add_words(r->d, r->d, r->d, m->d, tmp->d, m->width);
    r->neg = 0;
  }
  BN_CTX_end(ctx);
  return ok;
}

int bn_mod_lshift1_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  return bn_mod_add_consttime(r, a, a, m, ctx);
}

int bn_div_consttime(BIGNUM* quotient, BIGNUM* remainder, const BIGNUM* numerator, const BIGNUM* divisor,
                     unsigned divisor_min_bits, BN_CTX* ctx) {
  if (BN_is_negative(numerator) || BN_is_negative(divisor)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (BN_is_zero(divisor)) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* q = quotient;
  BIGNUM* r = remainder;
  // q and r are cleared before the inputs are read, so an output that is also an input is replaced
  // by scratch and copied back at the end.
  if (q == nullptr || q == numerator || q == divisor) q = BN_CTX_get(ctx);
  if (r == nullptr || r == numerator || r == divisor) r = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (q == nullptr || r == nullptr || tmp == nullptr || !bn_wexpand(q, numerator->width) ||
      !bn_wexpand(r, divisor->width) || !bn_wexpand(tmp, divisor->width)) {
    goto err;
  }
  {
    memset(q->d, 0, numerator->width * sizeof(BN_ULONG));
    q->width = numerator->width;
    q->neg = 0;
    memset(r->d, 0, divisor->width * sizeof(BN_ULONG));
    r->width = divisor->width;
    r->neg = 0;

    // Words of the numerator below divisor_min_bits cannot reach the divisor.
    int initial_words = 0;
    if (divisor_min_bits > 0) {
      // Leading numerator words totalling fewer than divisor_min_bits bits stay below the divisor,
      // so they load straight into r with zero quotient bits. A minimum of 129 skips two words, or
      // 128 steps. The minimum must not exceed the divisor's real bit length.
      initial_words = static_cast<int>((divisor_min_bits - 1) / BN_BITS2);
      if (initial_words > numerator->width) initial_words = numerator->width;
      memcpy(r->d, numerator->d + numerator->width - initial_words, initial_words * sizeof(BN_ULONG));
    }
    for (int i = numerator->width - initial_words - 1; i >= 0; i--) {
      for (int bit = BN_BITS2 - 1; bit >= 0; bit--) {
        // One step of binary long division: r becomes 2r plus the next bit, which is below twice
        // the divisor, so one conditional subtraction is enough. carry keeps the bit shifted out
        // of the top.
        BN_ULONG carry = bn_add_words(r->d, r->d, r->d, divisor->width);
        r->d[0] |= (numerator->d[i] >> bit) & 1;
        const BN_ULONG subtracted = bn_reduce_once_in_place(r->d, carry, divisor->d, tmp->d, divisor->width);
        // subtracted is 0 when the divisor was taken and all ones when it was not, so its inverted
        // low bit is the quotient bit.
        q->d[i] |= (~subtracted & 1) << bit;
      }
    }
    if ((quotient != nullptr && !BN_copy(quotient, q)) || (remainder != nullptr && !BN_copy(remainder, r))) goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

namespace {

uint16_t mod_u16(uint32_t n, uint16_t d, uint32_t p, uint32_t m) {
  // Division by an invariant integer: q = floor(n/d) from the precomputed reciprocal m.
  uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(m) * n) >> 32);
  // The 32-bit m has lost its 2^32 term, and this form adds n back without overflowing. For d = 3,
  // p = 2, m = 1431655766 and n = 10: q = 3, t = 6, then 3, which leaves 1.
  uint32_t t = ((n - q) >> 1) + q;
  t = t >> (p - 1);
  n -= d * t;
  return static_cast<uint16_t>(n);
}

}  // namespace

uint16_t bn_mod_u16_consttime(const BIGNUM* bn, uint16_t d) {
  // d = 1 would give p = 0 and an invalid shift by p - 1.
  if (d <= 1) return 0;
  const uint32_t p = BN_num_bits_word(static_cast<BN_ULONG>(d - 1));
  const uint32_t m = static_cast<uint32_t>(((uint64_t{1} << (32 + p)) + d - 1) / d);
  uint16_t ret = 0;
  for (int i = bn->width - 1; i >= 0; i--) {
    for (int shift = 48; shift >= 0; shift -= 16) {
      // Folds in 16 bits at a time from the top. ret is below d, so n fits in 32 bits.
      const uint32_t n = (static_cast<uint32_t>(ret) << 16) | static_cast<uint16_t>(bn->d[i] >> shift);
      ret = mod_u16(n, d, p, m);
    }
  }
  return ret;
}
