// Shifts by public and by secret amounts, and the bit-level setters and tests.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"

#include <string.h>

// Shifts, sets, tests and masks bits of numbers held as little-endian word arrays, plus a
// trailing-zero count. A bit count is split into whole words and a remainder; the general shifts
// treat remainder 0 separately, because shifting a word by its full width is undefined. Shifts by
// a public amount may branch on it. The secret shift instead runs the same word shifter for fixed
// powers of two and picks each outcome by mask.
int BN_lshift(BIGNUM* r, const BIGNUM* a, int n) {
  if (n < 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  r->neg = a->neg;
  const int nw = n / BN_BITS2;
  if (!bn_wexpand(r, a->width + nw + 1)) return 0;
  const int lb = n % BN_BITS2;
  const int rb = BN_BITS2 - lb;
  BN_ULONG* t = r->d;
  // Read only after the expansion, which may move the buffer when r and a are the same number.
  const BN_ULONG* f = a->d;
  t[a->width + nw] = 0;
  if (lb == 0) {
    for (int i = a->width - 1; i >= 0; i--) t[nw + i] = f[i];
  } else {
    // Going from the top down keeps unread source words intact when shifting in place. For n = 70,
    // nw is 1, lb 6 and rb 58: each word leaves its upper 6 bits in the word above.
    for (int i = a->width - 1; i >= 0; i--) {
      const BN_ULONG l = f[i];
      t[nw + i + 1] |= l >> rb;
      t[nw + i] = l << lb;
    }
  }
  // Cleared last, since in place these low words were still input to the loop.
  memset(t, 0, nw * sizeof(t[0]));
  r->width = a->width + nw + 1;
  bn_set_minimal_width(r);
  return 1;
}

int BN_lshift1(BIGNUM* r, const BIGNUM* a) {
  if (r != a) {
    r->neg = a->neg;
    if (!bn_wexpand(r, a->width + 1)) return 0;
    r->width = a->width;
  } else {
    if (!bn_wexpand(r, a->width + 1)) return 0;
  }
  const BN_ULONG* ap = a->d;
  BN_ULONG* rp = r->d;
  BN_ULONG c = 0;
  for (int i = 0; i < a->width; i++) {
    const BN_ULONG t = *(ap++);
    *(rp++) = (t << 1) | c;
    c = t >> (BN_BITS2 - 1);
  }
  // The width grows only if a bit fell out of the top word.
  if (c) {
    *rp = 1;
    r->width++;
  }
  return 1;
}

void bn_rshift_words(BN_ULONG* r, const BN_ULONG* a, unsigned shift, size_t num) {
  if (num == 0) return;
  const size_t shift_words = shift / BN_BITS2;
  const unsigned shift_bits = shift % BN_BITS2;
  // Everything is shifted out. Returning here also keeps the unsigned index arithmetic below from
  // wrapping.
  if (shift_words >= num) {
    memset(r, 0, num * sizeof(BN_ULONG));
    return;
  }
  if (shift_bits == 0) {
    memmove(r, a + shift_words, (num - shift_words) * sizeof(BN_ULONG));
  } else {
    // Ascending order reads at or above the word being written, so r may equal a. With num = 3 and
    // shift = 65, r[0] joins a[1] >> 1 with the low bit of a[2], r[1] is a[2] >> 1 and r[2] is 0.
    for (size_t i = shift_words; i < num - 1; i++) {
      r[i - shift_words] = (a[i] >> shift_bits) | (a[i + 1] << (BN_BITS2 - shift_bits));
    }
    r[num - 1 - shift_words] = a[num - 1] >> shift_bits;
  }
  memset(r + num - shift_words, 0, shift_words * sizeof(BN_ULONG));
}

void bn_rshift1_words(BN_ULONG* r, const BN_ULONG* a, size_t num) {
  if (num == 0) return;
  for (size_t i = 0; i < num - 1; i++) r[i] = (a[i] >> 1) | (a[i + 1] << (BN_BITS2 - 1));
  r[num - 1] = a[num - 1] >> 1;
}

// Halves a number with an extra carry bit on top if mask is all ones and keeps it if mask is 0.
// The shift is computed in both cases. tmp needs num words apart from a.
void maybe_rshift1_words_carry(BN_ULONG* a, BN_ULONG carry, BN_ULONG mask, BN_ULONG* tmp, size_t num) {
  if (num == 0) return;
  bn_rshift1_words(tmp, a, num);
  tmp[num - 1] |= carry << (BN_BITS2 - 1);
  bn_select_words(a, mask, tmp, a, num);
}

int BN_rshift(BIGNUM* r, const BIGNUM* a, int n) {
  if (n < 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_wexpand(r, a->width)) return 0;
  // The magnitude is shifted, so -5 by 1 gives -2, rounding toward zero.
  bn_rshift_words(r->d, a->d, n, a->width);
  r->neg = a->neg;
  r->width = a->width;
  bn_set_minimal_width(r);
  return 1;
}

int BN_rshift1(BIGNUM* r, const BIGNUM* a) {
  return BN_rshift(r, a, 1);
}

int bn_rshift_secret_shift(BIGNUM* r, const BIGNUM* a, unsigned n, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr || !BN_copy(r, a) || !bn_wexpand(tmp, r->width)) goto err;
  {
    const unsigned max_bits = BN_BITS2 * static_cast<unsigned>(r->width);
    // Bit i of n decides whether the shift by 2^i is kept. With two words the steps run from 1 to
    // 128; higher bits of n are not looked at, so n must be below 256 there. The width is left as
    // it was, since trimming it would reveal the shift.
    for (unsigned i = 0; r->width != 0 && (1u << i) <= max_bits; i++) {
      const BN_ULONG mask = 0u - static_cast<BN_ULONG>((n >> i) & 1);
      bn_rshift_words(tmp->d, r->d, 1u << i, r->width);
      bn_select_words(r->d, mask, tmp->d, r->d, r->width);
    }
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_set_bit(BIGNUM* a, int n) {
  if (n < 0) return 0;
  const int i = n / BN_BITS2;
  const int j = n % BN_BITS2;
  if (a->width <= i) {
    if (!bn_wexpand(a, i + 1)) return 0;
    // Words between the old width and the new bit are not part of the number yet and may hold
    // anything.
    for (int k = a->width; k < i + 1; k++) a->d[k] = 0;
    a->width = i + 1;
  }
  a->d[i] |= BN_ULONG{1} << j;
  return 1;
}

int BN_is_bit_set(const BIGNUM* a, int n) {
  if (n < 0) return 0;
  return bn_is_bit_set_words(a->d, a->width, static_cast<size_t>(n));
}

int bn_is_bit_set_words(const BN_ULONG* a, size_t num, size_t bit) {
  const size_t i = bit / BN_BITS2;
  const size_t j = bit % BN_BITS2;
  if (i >= num) return 0;
  return (a[i] >> j) & 1;
}

int BN_mask_bits(BIGNUM* a, int n) {
  if (n < 0) return 0;
  const int w = n / BN_BITS2;
  const int b = n % BN_BITS2;
  // All bits at or above n are already zero.
  if (w >= a->width) return 1;
  if (b == 0) {
    a->width = w;
  } else {
    a->width = w + 1;
    // For n = 70 word 0 stays whole and word 1 keeps its low 6 bits.
    a->d[w] &= ~(BN_MASK2 << b);
  }
  bn_set_minimal_width(a);
  return 1;
}

namespace {

// Trailing zero bits of a word without branches (64 for zero).
int count_low_zero_bits_word(BN_ULONG l) {
  int bits = 0;
  BN_ULONG mask;
  // Halving search: if the low half is zero, count it and move the upper half down. For 8, only
  // the last two steps hit, giving 2 + 1 = 3. The steps add up to at most 63, which is also the
  // sum for a zero word.
  mask = constant_time_is_zero_w(l << 32);
  bits += 32 & static_cast<int>(mask);
  l = constant_time_select_w(mask, l >> 32, l);
  mask = constant_time_is_zero_w(l << 48);
  bits += 16 & static_cast<int>(mask);
  l = constant_time_select_w(mask, l >> 16, l);
  mask = constant_time_is_zero_w(l << 56);
  bits += 8 & static_cast<int>(mask);
  l = constant_time_select_w(mask, l >> 8, l);
  mask = constant_time_is_zero_w(l << 60);
  bits += 4 & static_cast<int>(mask);
  l = constant_time_select_w(mask, l >> 4, l);
  mask = constant_time_is_zero_w(l << 62);
  bits += 2 & static_cast<int>(mask);
  l = constant_time_select_w(mask, l >> 2, l);
  mask = constant_time_is_zero_w(l << 63);
  bits += 1 & static_cast<int>(mask);
  return bits;
}

}  // namespace

int BN_count_low_zero_bits(const BIGNUM* bn) {
  BN_ULONG ret = 0;
  BN_ULONG saw_nonzero = 0;
  for (int i = 0; i < bn->width; i++) {
    const BN_ULONG nonzero = ~constant_time_is_zero_w(bn->d[i]);
    // All ones for the lowest nonzero word only, so the counts of other words, zero ones included,
    // are masked out. Words {0, 8} give 64 + 3 = 67; the number zero gives 0.
    const BN_ULONG first_nonzero = ~saw_nonzero & nonzero;
    saw_nonzero |= nonzero;
    const int bits = count_low_zero_bits_word(bn->d[i]);
    ret |= first_nonzero & static_cast<BN_ULONG>(i * BN_BITS2 + bits);
  }
  return static_cast<int>(ret);
}
