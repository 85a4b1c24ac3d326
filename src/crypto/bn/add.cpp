// Signed and unsigned addition and subtraction, the single-word forms, and
// comparison.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"

#include <string.h>

// Works on magnitudes only and leaves r->neg alone. On success r->width is one more than the wider
// operand even if the top word is zero, so the width tells nothing about the values.
int bn_uadd_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->width < b->width) {
    const BIGNUM* tmp = a;
    a = b;
    b = tmp;
  }
  // Both widths are read before r->width changes, which matters when r is also a or b.
  const int max = a->width;
  const int min = b->width;
  if (!bn_wexpand(r, max + 1)) return 0;
  r->width = max + 1;
  BN_ULONG carry = bn_add_words(r->d, a->d, b->d, min);
  for (int i = min; i < max; i++) {
    const BN_ULONG t = a->d[i] + carry;
    // A wrapped sum is smaller than what was added: 2^64 - 1 plus carry 1 gives 0, and 0 < 1 keeps
    // the carry. The & 1 turns the comparison mask into a number.
    carry = constant_time_lt_w(t, carry) & 1;
    r->d[i] = t;
  }
  r->d[max] = carry;
  return 1;
}

int BN_uadd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (!bn_uadd_consttime(r, a, b)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

int bn_usub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  int b_width = b->width;
  if (b_width > a->width) {
    // A wider b is accepted as long as its extra words are all zero.
    if (!bn_fits_in_words(b, a->width)) {
      OPENSSL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
      return 0;
    }
    b_width = a->width;
  }
  if (!bn_wexpand(r, a->width)) return 0;
  BN_ULONG borrow = bn_sub_words(r->d, a->d, b->d, b_width);
  for (int i = b_width; i < a->width; i++) {
    const BN_ULONG ai = a->d[i];
    r->d[i] = ai - borrow;
    borrow = constant_time_lt_w(ai, borrow) & 1;
  }
  // A borrow left after the top word means |a| < |b|. By then r->d holds the wrapped difference,
  // but r's width and sign are not updated.
  if (constant_time_declassify_int(static_cast<int>(borrow))) {
    OPENSSL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
    return 0;
  }
  r->width = a->width;
  r->neg = 0;
  return 1;
}

int BN_usub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (!bn_usub_consttime(r, a, b)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

int BN_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->neg == b->neg) {
    // Saved first, because BN_uadd may clear the sign of r, and r can be a.
    const int neg = a->neg;
    if (!BN_uadd(r, a, b)) return 0;
    r->neg = neg;
    if (r->width == 0) r->neg = 0;
    return 1;
  }
  // With opposite signs the smaller magnitude is taken from the larger. For 5 + (-7), pos is 5 and
  // negative is -7, so r becomes 7 - 5 = 2 with neg set, which is -2.
  const BIGNUM* pos = a->neg ? b : a;
  const BIGNUM* negative = a->neg ? a : b;
  if (BN_ucmp(pos, negative) < 0) {
    if (!BN_usub(r, negative, pos)) return 0;
    r->neg = 1;
  } else {
    if (!BN_usub(r, pos, negative)) return 0;
    r->neg = 0;
  }
  if (r->width == 0) r->neg = 0;
  return 1;
}

int BN_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->neg != b->neg) {
    const int neg = a->neg;
    if (!BN_uadd(r, a, b)) return 0;
    r->neg = r->width == 0 ? 0 : neg;
    return 1;
  }
  // Same signs: |a| - |b| carries a's sign, |b| - |a| the opposite one.
  const int neg = a->neg;
  if (BN_ucmp(a, b) < 0) {
    if (!BN_usub(r, b, a)) return 0;
    r->neg = !neg;
  } else {
    if (!BN_usub(r, a, b)) return 0;
    r->neg = neg;
  }
  if (r->width == 0) r->neg = 0;
  return 1;
}

int BN_add_word(BIGNUM* a, BN_ULONG w) {
  if (w == 0) return 1;
  if (BN_is_zero(a)) return BN_set_word(a, w);
  // Uses -|a| + w = -(|a| - w). For -3 + 5, BN_sub_word turns 3 into -2 and the flip gives 2; a
  // zero result is not flipped.
  if (a->neg) {
    a->neg = 0;
    const int ok = BN_sub_word(a, w);
    if (!BN_is_zero(a)) a->neg = !a->neg;
    return ok;
  }
  int i = 0;
  for (; w != 0 && i < a->width; i++) {
    const BN_ULONG l = a->d[i] + w;
    a->d[i] = l;
    // The sum wrapped if it is below the addend; the carry of 1 then becomes the next addend.
    w = (w > l) ? 1 : 0;
  }
  if (w && i == a->width) {
    if (!bn_wexpand(a, a->width + 1)) return 0;
    a->width++;
    a->d[i] = w;
  }
  return 1;
}

int BN_sub_word(BIGNUM* a, BN_ULONG w) {
  if (w == 0) return 1;
  if (BN_is_zero(a)) {
    if (!BN_set_word(a, w)) return 0;
    BN_set_negative(a, 1);
    return 1;
  }
  if (a->neg) {
    a->neg = 0;
    const int ok = BN_add_word(a, w);
    a->neg = 1;
    return ok;
  }
  // The result crosses zero, as in 3 - 5: the word becomes 2 and the sign negative. Minimal width
  // is used so that leading zero words do not hide this case.
  if (bn_minimal_width(a) == 1 && a->d[0] < w) {
    a->d[0] = w - a->d[0];
    a->width = 1;
    a->neg = 1;
    return 1;
  }
  int i = 0;
  // Here |a| >= w, so some word absorbs the borrow and the loop ends inside the number.
  for (;;) {
    if (a->d[i] >= w) {
      a->d[i] -= w;
      break;
    }
    a->d[i] -= w;
    i++;
    w = 1;
  }
  if (a->d[i] == 0 && i == a->width - 1) a->width--;
  return 1;
}

int BN_mul_word(BIGNUM* a, BN_ULONG w) {
  if (a->width == 0) return 1;
  if (w == 0) {
    BN_zero(a);
    return 1;
  }
  const BN_ULONG carry = bn_mul_words(a->d, a->d, a->width, w);
  if (carry != 0) {
    if (!bn_wexpand(a, a->width + 1)) return 0;
    a->d[a->width++] = carry;
  }
  return 1;
}

int BN_ucmp(const BIGNUM* a, const BIGNUM* b) {
  return bn_cmp_words_consttime(a->d, a->width, b->d, b->width);
}

int BN_cmp(const BIGNUM* a, const BIGNUM* b) {
  // A null pointer sorts after every number, and two nulls are equal.
  if (a == nullptr || b == nullptr) {
    if (a != nullptr) return -1;
    if (b != nullptr) return 1;
    return 0;
  }
  if (a->neg != b->neg) return a->neg ? -1 : 1;
  const int ret = BN_ucmp(a, b);
  return a->neg ? -ret : ret;
}

int BN_cmp_word(const BIGNUM* a, BN_ULONG b) {
  BN_ULONG word = b;
  // A one-word number on the stack that borrows word; it owns nothing and needs no BN_free.
  BIGNUM view;
  view.d = &word;
  view.width = b != 0 ? 1 : 0;
  view.dmax = 1;
  view.neg = 0;
  view.flags = BN_FLAG_STATIC_WORDS;
  return BN_cmp(a, &view);
}

int BN_equal_consttime(const BIGNUM* a, const BIGNUM* b) {
  BN_ULONG mask = 0;
  const int min = a->width < b->width ? a->width : b->width;
  // Differences are gathered without an early exit, so the running time follows the widths and not
  // the values.
  for (int i = 0; i < min; i++) mask |= a->d[i] ^ b->d[i];
  for (int i = min; i < a->width; i++) mask |= a->d[i];
  for (int i = min; i < b->width; i++) mask |= b->d[i];
  mask |= static_cast<BN_ULONG>(a->neg ^ b->neg);
  return mask == 0;
}
