// Random numbers: fixed bit lengths for prime candidates, uniform values in a
// range by rejection sampling, and a single-draw constant-time variant that
// reports whether its value is uniform.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/rand/rand.h"

#include <limits.h>
#include <string.h>

namespace {
const uint8_t kDefaultAdditionalData[32] = {0};
}

int BN_rand(BIGNUM* rnd, int bits, int top, int bottom) {
  if (rnd == nullptr) return 0;
  if (top != BN_RAND_TOP_ANY && top != BN_RAND_TOP_ONE && top != BN_RAND_TOP_TWO) {
    OPENSSL_PUT_ERROR(BN, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  if (bottom != BN_RAND_BOTTOM_ANY && bottom != BN_RAND_BOTTOM_ODD) {
    OPENSSL_PUT_ERROR(BN, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  if (bits == 0) {
    BN_zero(rnd);
    return 1;
  }
  if (bits < 0 || bits > INT_MAX - (BN_BITS2 - 1)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  const int words = (bits + BN_BITS2 - 1) / BN_BITS2;
  const int bit = (bits - 1) % BN_BITS2;
  const BN_ULONG kOne = 1;
  const BN_ULONG kThree = 3;
  const BN_ULONG mask = bit < BN_BITS2 - 1 ? (kOne << (bit + 1)) - 1 : BN_MASK2;
  if (!bn_wexpand(rnd, words)) return 0;
  RAND_bytes_with_additional_data(reinterpret_cast<uint8_t*>(rnd->d), words * sizeof(BN_ULONG), kDefaultAdditionalData);
  rnd->d[words - 1] &= mask;
  if (top != BN_RAND_TOP_ANY) {
    if (top == BN_RAND_TOP_TWO && bits > 1) {
      if (bit == 0) {
        rnd->d[words - 1] |= 1;
        rnd->d[words - 2] |= kOne << (BN_BITS2 - 1);
      } else {
        rnd->d[words - 1] |= kThree << (bit - 1);
      }
    } else {
      rnd->d[words - 1] |= kOne << bit;
    }
  }
  if (bottom == BN_RAND_BOTTOM_ODD) rnd->d[0] |= 1;
  rnd->neg = 0;
  rnd->width = words;
  return 1;
}

int BN_pseudo_rand(BIGNUM* rnd, int bits, int top, int bottom) {
  return BN_rand(rnd, bits, top, bottom);
}

int bn_range_to_mask(size_t* out_words, BN_ULONG* out_mask, size_t min_inclusive, const BN_ULONG* max_exclusive,
                     size_t len) {
  size_t words = len;
  while (words > 0 && max_exclusive[words - 1] == 0) words--;
  if (words == 0 || (words == 1 && max_exclusive[0] <= min_inclusive)) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_RANGE);
    return 0;
  }
  BN_ULONG mask = max_exclusive[words - 1];
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  mask |= mask >> 32;
  *out_words = words;
  *out_mask = mask;
  return 1;
}

int bn_rand_range_words(BN_ULONG* out, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive, size_t len,
                        const uint8_t additional_data[32]) {
  size_t words;
  BN_ULONG mask;
  if (!bn_range_to_mask(&words, &mask, min_inclusive, max_exclusive, len)) return 0;
  memset(out + words, 0, (len - words) * sizeof(BN_ULONG));
  // Each draw lies below 2·max_exclusive, so a draw is kept with probability above 1/2.
  for (unsigned count = 0;; count++) {
    if (count == 99) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_ITERATIONS);
      return 0;
    }
    RAND_bytes_with_additional_data(reinterpret_cast<uint8_t*>(out), words * sizeof(BN_ULONG), additional_data);
    out[words - 1] &= mask;
    // Rejections reveal nothing about the value kept: the verdict is public.
    if (constant_time_declassify_int(bn_in_range_words(out, min_inclusive, max_exclusive, words))) return 1;
  }
}

int BN_rand_range_ex(BIGNUM* r, BN_ULONG min_inclusive, const BIGNUM* max_exclusive) {
  if (!bn_wexpand(r, max_exclusive->width) ||
      !bn_rand_range_words(r->d, min_inclusive, max_exclusive->d, max_exclusive->width, kDefaultAdditionalData)) {
    return 0;
  }
  r->neg = 0;
  r->width = max_exclusive->width;
  return 1;
}

int bn_rand_secret_range(BIGNUM* r, int* out_is_uniform, BN_ULONG min_inclusive, const BIGNUM* max_exclusive) {
  size_t words;
  BN_ULONG mask;
  if (!bn_range_to_mask(&words, &mask, min_inclusive, max_exclusive->d, max_exclusive->width) ||
      !bn_wexpand(r, words)) {
    return 0;
  }
  // The fix-up below needs min_inclusive in the lower half of the mask.
  if (words == 1 && min_inclusive > mask >> 1) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_RANGE);
    return 0;
  }
  RAND_bytes_with_additional_data(reinterpret_cast<uint8_t*>(r->d), words * sizeof(BN_ULONG), kDefaultAdditionalData);
  r->d[words - 1] &= mask;
  const BN_ULONG in_range = 0u - static_cast<BN_ULONG>(bn_in_range_words(r->d, min_inclusive, max_exclusive->d, words));
  *out_is_uniform = static_cast<int>(in_range & 1);
  // Out of range: forcing the minimum's bits in and the top mask bit out gives a
  // value in [min_inclusive, 2^(bits-1)), which lies below max_exclusive.
  r->d[0] |= constant_time_select_w(in_range, 0, min_inclusive);
  r->d[words - 1] &= constant_time_select_w(in_range, BN_MASK2, mask >> 1);
  YWK_ASSERT(constant_time_declassify_int(bn_in_range_words(r->d, min_inclusive, max_exclusive->d, words)));
  r->neg = 0;
  r->width = static_cast<int>(words);
  return 1;
}
