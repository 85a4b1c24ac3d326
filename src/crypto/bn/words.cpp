// The word loops every multi-precision routine ends in, and the constant-time
// comparisons. None allocates; none branches on word values.
#include "crypto/bn/internal.h"

// Runs addition, subtraction, multiplication by one word and comparison over arrays of 64-bit
// words, least significant word first. The add, subtract and multiply loops widen each step to 128
// bits, store the low half and carry the rest into the next word, four words per round and then
// the leftovers. What remains after the top word is returned, so a caller must use it or know it
// is zero. In those loops r may be the same array as an input, because index i is read before it
// is written. bn_less_than_words and bn_in_range_words both rest on bn_cmp_words_consttime.
BN_ULONG bn_add_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num) {
  BN_ULONG carry = 0;
  size_t i = 0;
  for (; i + 4 <= num; i += 4) {
    for (size_t k = 0; k < 4; k++) {
      bn_u128 t = static_cast<bn_u128>(a[i + k]) + b[i + k] + carry;
      r[i + k] = static_cast<BN_ULONG>(t);
      carry = static_cast<BN_ULONG>(t >> 64);
    }
  }
  for (; i < num; i++) {
    bn_u128 t = static_cast<bn_u128>(a[i]) + b[i] + carry;
    r[i] = static_cast<BN_ULONG>(t);
    carry = static_cast<BN_ULONG>(t >> 64);
  }
  return carry;
}

BN_ULONG bn_sub_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num) {
  BN_ULONG borrow = 0;
  size_t i = 0;
  for (; i + 4 <= num; i += 4) {
    for (size_t k = 0; k < 4; k++) {
      bn_u128 t = static_cast<bn_u128>(a[i + k]) - b[i + k] - borrow;
      r[i + k] = static_cast<BN_ULONG>(t);
      // A negative difference wraps modulo 2^128, which fills the high half with ones; the mask
      // cuts that to a borrow of 1. For example 0 - 1 stores 2^64 - 1 and borrows 1.
      borrow = static_cast<BN_ULONG>(t >> 64) & 1;
    }
  }
  for (; i < num; i++) {
    bn_u128 t = static_cast<bn_u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<BN_ULONG>(t);
    borrow = static_cast<BN_ULONG>(t >> 64) & 1;
  }
  return borrow;
}

BN_ULONG bn_mul_words(BN_ULONG* r, const BN_ULONG* a, size_t num, BN_ULONG w) {
  BN_ULONG carry = 0;
  size_t i = 0;
  for (; i + 4 <= num; i += 4) {
    for (size_t k = 0; k < 4; k++) {
      bn_u128 t = static_cast<bn_u128>(a[i + k]) * w + carry;
      r[i + k] = static_cast<BN_ULONG>(t);
      carry = static_cast<BN_ULONG>(t >> 64);
    }
  }
  for (; i < num; i++) {
    bn_u128 t = static_cast<bn_u128>(a[i]) * w + carry;
    r[i] = static_cast<BN_ULONG>(t);
    carry = static_cast<BN_ULONG>(t >> 64);
  }
  return carry;
}

BN_ULONG bn_mul_add_words(BN_ULONG* r, const BN_ULONG* a, size_t num, BN_ULONG w) {
  BN_ULONG carry = 0;
  size_t i = 0;
  for (; i + 4 <= num; i += 4) {
    for (size_t k = 0; k < 4; k++) {
      // This cannot overflow: the largest case is (2^64 - 1)^2 + 2 * (2^64 - 1) = 2^128 - 1.
      bn_u128 t = static_cast<bn_u128>(a[i + k]) * w + r[i + k] + carry;
      r[i + k] = static_cast<BN_ULONG>(t);
      carry = static_cast<BN_ULONG>(t >> 64);
    }
  }
  for (; i < num; i++) {
    bn_u128 t = static_cast<bn_u128>(a[i]) * w + r[i] + carry;
    r[i] = static_cast<BN_ULONG>(t);
    carry = static_cast<BN_ULONG>(t >> 64);
  }
  return carry;
}

// Squares each word by itself into two words of r; the cross products a[i] * a[j] are not
// included. r needs 2 * num words and must not overlap a, since r[1] is written before a[1] is
// read.
void bn_sqr_words(BN_ULONG* r, const BN_ULONG* a, size_t num) {
  for (size_t i = 0; i < num; i++) {
    bn_u128 t = static_cast<bn_u128>(a[i]) * a[i];
    r[2 * i] = static_cast<BN_ULONG>(t);
    r[2 * i + 1] = static_cast<BN_ULONG>(t >> 64);
  }
}

// Performs the addition in tmp whatever mask says and then selects, so the timing does not show
// whether b was added. mask must be all ones or zero, and tmp needs num words.
BN_ULONG maybe_add_words(BN_ULONG* a, BN_ULONG mask, const BN_ULONG* b, BN_ULONG* tmp, size_t num) {
  BN_ULONG carry = bn_add_words(tmp, a, b, num);
  bn_select_words(a, mask, tmp, a, num);
  return carry & mask;
}

// Yields -1, 0 or 1. Each unequal pair replaces the verdict of the lower words, so the highest
// difference wins: {5, 1} against {3, 2} gives 1 after word 0 and -1 after word 1.
int bn_cmp_words_consttime(const BN_ULONG* a, size_t a_len, const BN_ULONG* b, size_t b_len) {
  int ret = 0;
  const size_t min = a_len < b_len ? a_len : b_len;
  for (size_t i = 0; i < min; i++) {
    const BN_ULONG eq = constant_time_eq_w(a[i], b[i]);
    const BN_ULONG lt = constant_time_lt_w(a[i], b[i]);
    const int step = static_cast<int>(constant_time_select_w(lt, static_cast<BN_ULONG>(-1), 1));
    ret = static_cast<int>(constant_time_select_w(eq, static_cast<BN_ULONG>(ret), static_cast<BN_ULONG>(step)));
  }
  if (a_len < b_len) {
    BN_ULONG mask = 0;
    // A nonzero word beyond the shorter length decides the result; if they are all zero, ret
    // stands, so {7} and {7, 0} compare equal.
    for (size_t i = a_len; i < b_len; i++) mask |= b[i];
    ret = static_cast<int>(
        constant_time_select_w(constant_time_is_zero_w(mask), static_cast<BN_ULONG>(ret), static_cast<BN_ULONG>(-1)));
  } else if (b_len < a_len) {
    BN_ULONG mask = 0;
    for (size_t i = b_len; i < a_len; i++) mask |= a[i];
    ret = static_cast<int>(constant_time_select_w(constant_time_is_zero_w(mask), static_cast<BN_ULONG>(ret), 1));
  }
  return ret;
}

int bn_less_than_words(const BN_ULONG* a, const BN_ULONG* b, size_t len) {
  return bn_cmp_words_consttime(a, len, b, len) < 0;
}

int bn_in_range_words(const BN_ULONG* a, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive, size_t len) {
  BN_ULONG mask = ~BN_ULONG{0};
  // min_inclusive and len steer branches here, unlike the words of a.
  if (min_inclusive != 0) {
    if (len == 0) return 0;
    BN_ULONG upper = 0;
    for (size_t i = 1; i < len; i++) upper |= a[i];
    // a < min_inclusive exactly when every word above the first is zero and the first is below it.
    const BN_ULONG below = constant_time_is_zero_w(upper) & constant_time_lt_w(a[0], min_inclusive);
    mask = ~below;
  }
  // The single & makes the upper comparison run even when the lower bound has already failed.
  return static_cast<int>(mask & 1) & bn_less_than_words(a, max_exclusive, len);
}
