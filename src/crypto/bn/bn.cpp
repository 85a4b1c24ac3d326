// BIGNUM records: allocation, growth, copying, simple setters and predicates.
#include "crypto/bn/bn.h"

#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

// An 8-byte pointer and four 4-byte ints fill 24 bytes without padding; moving or resizing a field
// in bn.h stops the build here.
static_assert(sizeof(BIGNUM) == 24, "BIGNUM is a pointer and four 32-bit fields");
static_assert(offsetof(BIGNUM, width) == 8 && offsetof(BIGNUM, dmax) == 12 && offsetof(BIGNUM, neg) == 16 &&
                  offsetof(BIGNUM, flags) == 20,
              "BIGNUM field order");
static_assert(sizeof(BN_ULONG) * 8 == BN_BITS2, "64-bit words");

// The zeroed record is already a valid zero, but d is null, so bn_wexpand must run before any word
// is written.
BIGNUM* BN_new(void) {
  BIGNUM* bn = static_cast<BIGNUM*>(OPENSSL_zalloc(sizeof(BIGNUM)));
  if (bn == nullptr) return nullptr;
  bn->flags = BN_FLAG_ALLOCATED;
  return bn;
}

void BN_init(BIGNUM* bn) {
  memset(bn, 0, sizeof(BIGNUM));
}

void BN_free(BIGNUM* bn) {
  if (bn == nullptr) return;
  if ((bn->flags & BN_FLAG_STATIC_WORDS) == 0) OPENSSL_free(bn->d);
  if (bn->flags & BN_FLAG_ALLOCATED) {
    OPENSSL_free(bn);
  } else {
    // The record itself belongs to the caller. Its width and dmax keep their old values, so
    // BN_init is needed before it is used again.
    bn->d = nullptr;
  }
}

void BN_clear_free(BIGNUM* bn) {
  // The allocator wipes every block it releases.
  BN_free(bn);
}

// Leading zero words are copied too, so dest gets the same width. The flags stay those of dest,
// since they describe who owns its storage.
BIGNUM* BN_copy(BIGNUM* dest, const BIGNUM* src) {
  if (src == dest) return dest;
  if (!bn_wexpand(dest, src->width)) return nullptr;
  if (src->width > 0) memcpy(dest->d, src->d, sizeof(BN_ULONG) * src->width);
  dest->width = src->width;
  dest->neg = src->neg;
  return dest;
}

BIGNUM* BN_dup(const BIGNUM* src) {
  if (src == nullptr) return nullptr;
  BIGNUM* copy = BN_new();
  if (copy == nullptr) return nullptr;
  if (BN_copy(copy, src) == nullptr) {
    BN_free(copy);
    return nullptr;
  }
  return copy;
}

namespace {
const BN_ULONG kOneLimbs[1] = {1};
BIGNUM g_value_one;
CRYPTO_once_t g_value_one_once = CRYPTO_ONCE_INIT;
}  // namespace

const BIGNUM* BN_value_one(void) {
  // The once guard lets threads race to the first call and still see a fully filled record.
  CRYPTO_once(&g_value_one_once, [] {
    g_value_one.d = const_cast<BN_ULONG*>(kOneLimbs);
    g_value_one.width = 1;
    g_value_one.dmax = 1;
    g_value_one.neg = 0;
    g_value_one.flags = BN_FLAG_STATIC_WORDS;
  });
  return &g_value_one;
}

int bn_wexpand(BIGNUM* bn, size_t words) {
  // Capacity that is already large enough succeeds even for static words; only growth is refused
  // for them.
  if (words <= static_cast<size_t>(bn->dmax)) return 1;
  if (words > BN_MAX_WORDS) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (bn->flags & BN_FLAG_STATIC_WORDS) {
    OPENSSL_PUT_ERROR(BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
    return 0;
  }
  // The new block is filled before the old one is released, so a failed allocation leaves the
  // number as it was. Only width words are carried over.
  BN_ULONG* a = static_cast<BN_ULONG*>(OPENSSL_calloc(words, sizeof(BN_ULONG)));
  if (a == nullptr) return 0;
  if (bn->width > 0) memcpy(a, bn->d, sizeof(BN_ULONG) * bn->width);
  OPENSSL_free(bn->d);
  bn->d = a;
  bn->dmax = static_cast<int>(words);
  return 1;
}

int bn_expand(BIGNUM* bn, size_t bits) {
  // Catches a bit count whose rounding up would wrap. Otherwise 65 bits give (65 + 63) / 64 = 2
  // words.
  if (bits + BN_BITS2 - 1 < bits) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  return bn_wexpand(bn, (bits + BN_BITS2 - 1) / BN_BITS2);
}

int bn_resize_words(BIGNUM* bn, size_t words) {
  if (static_cast<size_t>(bn->width) <= words) {
    if (!bn_wexpand(bn, words)) return 0;
    // Words between width and dmax can hold leftovers of an earlier value, so they must be cleared
    // before they count as part of the number.
    for (size_t i = bn->width; i < words; i++) bn->d[i] = 0;
    bn->width = static_cast<int>(words);
    return 1;
  }
  // Shrinking may drop only zero words; otherwise the value would change.
  if (!constant_time_declassify_int(bn_fits_in_words(bn, words))) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  bn->width = static_cast<int>(words);
  return 1;
}

// The loop length depends on the value, so code that hides a secret's size keeps the stored width
// instead.
int bn_minimal_width(const BIGNUM* bn) {
  int ret = bn->width;
  while (ret > 0 && bn->d[ret - 1] == 0) ret--;
  return ret;
}

void bn_set_minimal_width(BIGNUM* bn) {
  bn->width = bn_minimal_width(bn);
  if (bn->width == 0) bn->neg = 0;
}

int bn_fits_in_words(const BIGNUM* bn, size_t num) {
  BN_ULONG mask = 0;
  // With num at or above the width the loop does not run and the answer is yes.
  for (size_t i = num; i < static_cast<size_t>(bn->width); i++) mask |= bn->d[i];
  return mask == 0;
}

int bn_copy_words(BN_ULONG* out, size_t num, const BIGNUM* bn) {
  if (bn->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  size_t width = static_cast<size_t>(bn->width);
  if (width > num) {
    if (!bn_fits_in_words(bn, num)) {
      OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
      return 0;
    }
    width = num;
  }
  // Clearing all of out first gives the zero padding when the number is narrower than num.
  memset(out, 0, sizeof(BN_ULONG) * num);
  if (width > 0) memcpy(out, bn->d, sizeof(BN_ULONG) * width);
  return 1;
}

int bn_set_words(BIGNUM* bn, const BN_ULONG* words, size_t num) {
  if (!bn_wexpand(bn, num)) return 0;
  // memmove allows words to overlap bn->d, provided the call above did not have to replace that
  // block.
  if (num > 0) memmove(bn->d, words, num * sizeof(BN_ULONG));
  bn->width = static_cast<int>(num);
  bn->neg = 0;
  return 1;
}

// Borrows the words without copying. They must outlive bn, and since the const is cast away,
// nothing may write through bn while it refers to constant data.
void bn_set_static_words(BIGNUM* bn, const BN_ULONG* words, size_t num) {
  if ((bn->flags & BN_FLAG_STATIC_WORDS) == 0) OPENSSL_free(bn->d);
  bn->d = const_cast<BN_ULONG*>(words);
  bn->width = static_cast<int>(num);
  bn->dmax = static_cast<int>(num);
  bn->neg = 0;
  bn->flags |= BN_FLAG_STATIC_WORDS;
}

void bn_select_words(BN_ULONG* r, BN_ULONG mask, const BN_ULONG* a, const BN_ULONG* b, size_t num) {
  // An all-ones mask picks a and a zero mask picks b; both are read in either case.
  for (size_t i = 0; i < num; i++) r[i] = constant_time_select_w(mask, a[i], b[i]);
}

void BN_zero(BIGNUM* bn) {
  bn->width = 0;
  bn->neg = 0;
}

int BN_one(BIGNUM* bn) {
  return BN_set_word(bn, 1);
}

int BN_set_word(BIGNUM* bn, BN_ULONG value) {
  if (value == 0) {
    BN_zero(bn);
    return 1;
  }
  if (!bn_wexpand(bn, 1)) return 0;
  bn->neg = 0;
  bn->d[0] = value;
  bn->width = 1;
  return 1;
}

void BN_set_negative(BIGNUM* bn, int sign) {
  bn->neg = (sign != 0 && !BN_is_zero(bn)) ? 1 : 0;
}

unsigned BN_num_bits_word(BN_ULONG l) {
  // Binary search with masks: no branch on the value.
  unsigned bits = (l != 0);
  // Each step moves the upper half down if it is nonzero and adds its shift. For 0x500, bits
  // starts at 1, the shift by 8 adds 8 and leaves 5, the shift by 2 adds 2 and leaves 1: 11 bits.
  BN_ULONG x, mask;
  x = l >> 32;
  mask = BN_ULONG{0} - (x != 0);
  bits += 32 & static_cast<unsigned>(mask);
  l ^= (x ^ l) & mask;
  x = l >> 16;
  mask = BN_ULONG{0} - (x != 0);
  bits += 16 & static_cast<unsigned>(mask);
  l ^= (x ^ l) & mask;
  x = l >> 8;
  mask = BN_ULONG{0} - (x != 0);
  bits += 8 & static_cast<unsigned>(mask);
  l ^= (x ^ l) & mask;
  x = l >> 4;
  mask = BN_ULONG{0} - (x != 0);
  bits += 4 & static_cast<unsigned>(mask);
  l ^= (x ^ l) & mask;
  x = l >> 2;
  mask = BN_ULONG{0} - (x != 0);
  bits += 2 & static_cast<unsigned>(mask);
  l ^= (x ^ l) & mask;
  x = l >> 1;
  mask = BN_ULONG{0} - (x != 0);
  bits += 1 & static_cast<unsigned>(mask);
  return bits;
}

unsigned BN_num_bits(const BIGNUM* bn) {
  const int width = bn_minimal_width(bn);
  if (width == 0) return 0;
  // Full words below the top one count 64 bits each, so 2^64 with two words gives 64 + 1 = 65.
  return (width - 1) * BN_BITS2 + BN_num_bits_word(bn->d[width - 1]);
}

unsigned BN_num_bytes(const BIGNUM* bn) {
  return (BN_num_bits(bn) + 7) / 8;
}

int BN_is_zero(const BIGNUM* bn) {
  return bn_fits_in_words(bn, 0);
}

int BN_abs_is_word(const BIGNUM* bn, BN_ULONG w) {
  // A number of width 0 may have no storage, so d[0] must not be read.
  if (bn->width == 0) return w == 0;
  BN_ULONG mask = bn->d[0] ^ w;
  for (int i = 1; i < bn->width; i++) mask |= bn->d[i];
  return mask == 0;
}

int BN_is_one(const BIGNUM* bn) {
  return bn->neg == 0 && BN_abs_is_word(bn, 1);
}

int BN_is_word(const BIGNUM* bn, BN_ULONG w) {
  // Zero matches whatever its sign field says.
  return BN_abs_is_word(bn, w) && (w == 0 || bn->neg == 0);
}

int BN_is_odd(const BIGNUM* bn) {
  return bn->width > 0 && (bn->d[0] & 1) == 1;
}

int BN_is_negative(const BIGNUM* bn) {
  return bn->neg != 0;
}

int BN_is_pow2(const BIGNUM* bn) {
  const int width = bn_minimal_width(bn);
  if (width == 0 || bn->neg) return 0;
  for (int i = 0; i < width - 1; i++) {
    if (bn->d[i] != 0) return 0;
  }
  // x & (x - 1) clears the lowest set bit, leaving 0 only for a single bit: 8 & 7 = 0, but 12 & 11
  // = 8.
  return (bn->d[width - 1] & (bn->d[width - 1] - 1)) == 0;
}
