// Modular exponentiation: sliding windows for public exponents, a fixed 5-bit
// window with masked table reads for secret ones, the allocation-free small
// form for the curve code, Fermat inverses, and the dual front used by the RSA
// private operation.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/cpu/cpu.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Raises a base to a power modulo an odd number, working in Montgomery form, where x is held as
// x·R mod m. The BIGNUM paths check the inputs, build a Montgomery context if none is given, fill
// a table of powers, then walk the exponent from its top bit, squaring and multiplying, and
// convert out at the end. The sliding-window walks branch on exponent bits, so their exponents
// must be public. The fixed-window walk covers the exponent's full stored width. The prime
// inverses only form p - 2 and call these routines.
int window_bits_for_exponent_size(size_t b) {
  if (b > 671) return 6;
  if (b > 239) return 5;
  if (b > 79) return 4;
  if (b > 23) return 3;
  return 1;
}

// Covers both table shapes: all 32 powers for a 5-bit fixed window, and the 2^(6-1) odd powers for
// the largest sliding window.
constexpr int kTableSizeMax = 32;

// Montgomery reduction works only for an odd modulus, and the base must lie in [0, m).
int check_modulus_and_base(const BIGNUM* a, const BIGNUM* m) {
  // Parity, sign and whether a is reduced are public facts about the inputs.
  if (!constant_time_declassify_int(BN_is_odd(m))) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (a->neg || constant_time_declassify_int(BN_ucmp(a, m)) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  return 1;
}

// a^0 is 1, except modulo 1.
int exp_zero(BIGNUM* rr, const BIGNUM* m) {
  // Modulo 1 the only residue is 0, so returning 1 would not be reduced.
  if (BN_abs_is_word(m, 1)) {
    BN_zero(rr);
    return 1;
  }
  return BN_one(rr);
}

}  // namespace

int BN_mod_exp_mont(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    const BN_MONT_CTX* mont) {
  if (!check_modulus_and_base(a, m)) return 0;
  const int bits = static_cast<int>(BN_num_bits(p));
  if (bits == 0) return exp_zero(rr, m);
  int ret = 0;
  BN_MONT_CTX* new_mont = nullptr;
  BIGNUM* val[kTableSizeMax];
  BN_CTX_start(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  val[0] = BN_CTX_get(ctx);
  if (val[0] == nullptr) goto err;
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_consttime(m, ctx);
    if (new_mont == nullptr) goto err;
    mont = new_mont;
  }
  {
    const int window = window_bits_for_exponent_size(bits);
    if (!BN_to_montgomery(val[0], a, mont, ctx)) goto err;
    if (window > 1) {
      // d is a squared, so val[i] holds a^(2i+1). Odd powers are enough because every window ends
      // in a set bit.
      BIGNUM* d = BN_CTX_get(ctx);
      if (d == nullptr || !BN_mod_mul_montgomery(d, val[0], val[0], mont, ctx)) goto err;
      for (int i = 1; i < 1 << (window - 1); i++) {
        val[i] = BN_CTX_get(ctx);
        if (val[i] == nullptr || !BN_mod_mul_montgomery(val[i], val[i - 1], d, mont, ctx)) goto err;
      }
    }
    // r has no value until the first window is copied in, so the squarings for leading zero bits
    // are skipped.
    bool r_is_one = true;
    int wstart = bits - 1;
    for (;;) {
      if (!BN_is_bit_set(p, wstart)) {
        if (!r_is_one && !BN_mod_mul_montgomery(r, r, r, mont, ctx)) goto err;
        if (wstart == 0) break;
        wstart--;
        continue;
      }
      // The longest window of at most `window` bits that starts and ends with a set bit.
      int wvalue = 1;
      int wend = 0;
      // With window 4 and bits 1011, i = 2 gives wvalue 5 and wend 2, then i = 3 gives 11 and 3.
      // With bits 1000 the window stays at the single top bit, and the outer loop handles the
      // zeros one by one.
      for (int i = 1; i < window && wstart - i >= 0; i++) {
        if (BN_is_bit_set(p, wstart - i)) {
          wvalue = (wvalue << (i - wend)) | 1;
          wend = i;
        }
      }
      if (r_is_one) {
        if (!BN_copy(r, val[wvalue >> 1])) goto err;
      } else {
        // One squaring for each bit in the window makes room for it. The table index drops the low
        // set bit: wvalue 11 reads val[5], which is a^11.
        for (int i = 0; i < wend + 1; i++) {
          if (!BN_mod_mul_montgomery(r, r, r, mont, ctx)) goto err;
        }
        if (!BN_mod_mul_montgomery(r, r, val[wvalue >> 1], mont, ctx)) goto err;
      }
      r_is_one = false;
      // The window ended at bit 0, so there is nothing left to read.
      if (wstart == wend) break;
      wstart -= wend + 1;
    }
    YWK_ASSERT(!r_is_one);
    if (!BN_from_montgomery(rr, r, mont, ctx)) goto err;
  }
  ret = 1;
err:
  // new_mont is null when the caller supplied mont, so the caller's context is never freed here.
  BN_MONT_CTX_free(new_mont);
  BN_CTX_end(ctx);
  return ret;
}

int BN_mod_exp2_mont(BIGNUM* rr, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2, const BIGNUM* p2,
                     const BIGNUM* m, BN_CTX* ctx, const BN_MONT_CTX* mont) {
  BIGNUM tmp;
  BN_init(&tmp);
  int ret = 0;
  BN_MONT_CTX* new_mont = nullptr;
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    if (new_mont == nullptr) goto err;
    mont = new_mont;
  }
  // Only one factor goes into Montgomery form: (x·R)·y·R^-1 is x·y, so the product comes out plain
  // without a last conversion. rr is written before a2 and p2 are read, so it must not be either
  // of them.
  if (!BN_mod_exp_mont(rr, a1, p1, m, ctx, mont) || !BN_mod_exp_mont(&tmp, a2, p2, m, ctx, mont) ||
      !BN_to_montgomery(rr, rr, mont, ctx) || !BN_mod_mul_montgomery(rr, rr, &tmp, mont, ctx)) {
    goto err;
  }
  ret = 1;
err:
  BN_MONT_CTX_free(new_mont);
  BN_free(&tmp);
  return ret;
}

namespace {

// Entry-major table for one-word moduli: entry idx at words idx·top.
int copy_to_prebuf(const BIGNUM* b, int top, BN_ULONG* table, int idx) {
  YWK_ASSERT(b->width <= top);
  for (int i = 0; i < top; i++) table[idx * top + i] = i < b->width ? b->d[i] : 0;
  return 1;
}

int copy_from_prebuf(BIGNUM* b, int top, const BN_ULONG* table, int idx) {
  if (!bn_wexpand(b, top)) return 0;
  memset(b->d, 0, sizeof(BN_ULONG) * top);
  // Reads all 32 entries and masks away all but idx, so the memory access pattern does not depend
  // on the secret index.
  for (int i = 0; i < kTableSizeMax; i++) {
    const BN_ULONG mask = constant_time_eq_w(static_cast<BN_ULONG>(i), static_cast<BN_ULONG>(idx));
    for (int j = 0; j < top; j++) b->d[j] |= table[i * top + j] & mask;
  }
  b->width = top;
  return 1;
}

// Wraps words that the BIGNUM does not own. The storage must outlive the view, and dmax limits
// what can be written to top words.
BIGNUM static_view(BN_ULONG* words, int top) {
  BIGNUM bn;
  bn.d = words;
  bn.width = 0;
  bn.dmax = top;
  bn.neg = 0;
  bn.flags = BN_FLAG_STATIC_WORDS;
  return bn;
}

constexpr size_t kStackStorageWords = RSAZ_1024_STORAGE_BYTES / sizeof(BN_ULONG);

}  // namespace

int BN_mod_exp_mont_consttime(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                              const BN_MONT_CTX* mont) {
  if (!check_modulus_and_base(a, m)) return 0;
  // Tests the stored width, not the value. An exponent made of zero words runs the full loop and
  // reaches 1 through table entry 0.
  if (p->width == 0) return exp_zero(rr, m);
  int ret = 0;
  BN_MONT_CTX* new_mont = nullptr;
  BN_ULONG* heap = nullptr;
  BN_ULONG* powerbuf = nullptr;
  size_t powerbuf_words = 0;
  alignas(64) BN_ULONG storage[kStackStorageWords];
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_consttime(m, ctx);
    if (new_mont == nullptr) return 0;
    mont = new_mont;
  }
  const int top = mont->N.width;

  // The routine takes bare word pointers for fixed 1024-bit operands, so every width must match
  // exactly before it is chosen.
  if (a->width == 16 && p->width == 16 && rsaz_avx2_preferred() && bn_num_bits_public(m) == 1024) {
    if (!bn_wexpand(rr, 16)) goto err;
    RSAZ_1024_mod_exp_avx2(rr->d, a->d, p->d, m->d, mont->RR.d, mont->n0[0], storage);
    rr->width = 16;
    rr->neg = 0;
    ret = 1;
    goto err;
  }
  {
    // Counts all stored bits, not just the significant ones, so timing does not show how many
    // leading bits of the exponent are zero.
    int bits = p->width * BN_BITS2;
    // 32 table entries, plus tmp, am and a copy of the modulus, each top words long.
    powerbuf_words = static_cast<size_t>(35) * top;
    if (powerbuf_words <= kStackStorageWords) {
      powerbuf = storage;
      memset(powerbuf, 0, powerbuf_words * sizeof(BN_ULONG));
    } else {
      heap = static_cast<BN_ULONG*>(OPENSSL_zalloc(powerbuf_words * sizeof(BN_ULONG) + 64));
      if (heap == nullptr) goto err;
      // The 64 spare bytes allow rounding up to a 64-byte boundary. heap keeps the original
      // pointer for the free.
      powerbuf = reinterpret_cast<BN_ULONG*>((reinterpret_cast<uintptr_t>(heap) + 63) & ~uintptr_t{63});
    }
    BN_ULONG* table = powerbuf;
    BIGNUM tmp = static_view(powerbuf + 32 * top, top);
    BIGNUM am = static_view(powerbuf + 33 * top, top);
    BN_ULONG* np = powerbuf + 34 * top;
    if (!bn_one_to_montgomery(&tmp, mont, ctx) || !BN_to_montgomery(&am, a, mont, ctx)) goto err;
    YWK_ASSERT(tmp.width == top && am.width == top);

    // The top (bits-1) mod 5 + 1 bits form the first window; after it the next
    // unread bit is -1 or congruent to 4 modulo 5.
    const int first = (bits - 1) % 5;
    int wvalue = 0;
    for (int i = bits - 1; i >= bits - 1 - first; i--) wvalue = (wvalue << 1) + BN_is_bit_set(p, i);
    bits -= first + 1;

    if (top >= 2) {
      const BN_ULONG* n0 = mont->n0;
      memcpy(np, mont->N.d, sizeof(BN_ULONG) * top);
      bn_scatter5(tmp.d, top, table, 0);
      bn_scatter5(am.d, top, table, 1);
      bn_mul_mont(tmp.d, am.d, am.d, np, n0, top);
      bn_scatter5(tmp.d, top, table, 2);
      // tmp holds a squared on entry, so repeated squaring fills entries 4, 8 and 16.
      for (int i = 4; i < 32; i *= 2) {
        bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, top);
        bn_scatter5(tmp.d, top, table, i);
      }
      // Each odd power is the even entry below it times a, and doublings follow: 3 also fills 6,
      // 12 and 24. Odd i must rise in order, because entry i - 1 comes from a smaller odd power; 7
      // needs 6.
      for (int i = 3; i < 32; i += 2) {
        bn_mul_mont_gather5(tmp.d, am.d, table, np, n0, top, i - 1);
        bn_scatter5(tmp.d, top, table, i);
        for (int j = 2 * i; j < 32; j *= 2) {
          bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, top);
          bn_scatter5(tmp.d, top, table, j);
        }
      }
      bn_gather5(tmp.d, top, table, wvalue);
      // Both branches do five squarings and one multiplication for each window. A window of zero
      // still multiplies, by entry 0, so it costs the same as any other.
      if (top % 8 != 0) {
        while (bits > 0) {
          wvalue = 0;
          for (int i = 0; i < 5; i++) {
            bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, top);
            wvalue = (wvalue << 1) + BN_is_bit_set(p, --bits);
          }
          bn_mul_mont_gather5(tmp.d, tmp.d, table, np, n0, top, wvalue);
        }
      } else {
        // Windows read straight from the exponent's bytes; the top one never
        // reads past the last byte.
        const uint8_t* p_bytes = reinterpret_cast<const uint8_t*>(p->d);
        const int max_bits = p->width * BN_BITS2;
        while (bits > 0) {
          const int low = bits - 5;
          // True when low falls in the exponent's last byte, where the byte after it would be out
          // of bounds and all five bits are already in reach. For a 512-bit exponent, bits is 510
          // after the first window, so low is 505: byte 63, shift 1.
          if (bits - 1 >= max_bits - 4) {
            wvalue = (p_bytes[low / 8] >> (low % 8)) & 0x1f;
          } else {
            // Five bits can straddle two bytes: low = 1015 takes the top bit of byte 126 and four
            // bits of byte 127. This relies on little-endian words.
            const uint16_t pair = static_cast<uint16_t>(p_bytes[low / 8] | (p_bytes[low / 8 + 1] << 8));
            wvalue = (pair >> (low % 8)) & 0x1f;
          }
          bits -= 5;
          bn_power5(tmp.d, tmp.d, table, np, n0, top, wvalue);
        }
      }
      // The kernels leave tmp below R; the reduction out of Montgomery form finishes it.
    } else {
      copy_to_prebuf(&tmp, top, table, 0);
      copy_to_prebuf(&am, top, table, 1);
      if (!BN_mod_mul_montgomery(&tmp, &am, &am, mont, ctx)) goto err;
      copy_to_prebuf(&tmp, top, table, 2);
      // For a one-word modulus the table is filled in order, each power being the previous one
      // times a.
      for (int i = 3; i < 32; i++) {
        if (!BN_mod_mul_montgomery(&tmp, &am, &tmp, mont, ctx)) goto err;
        copy_to_prebuf(&tmp, top, table, i);
      }
      if (!copy_from_prebuf(&tmp, top, table, wvalue)) goto err;
      while (bits > 0) {
        wvalue = 0;
        for (int i = 0; i < 5; i++) {
          if (!BN_mod_mul_montgomery(&tmp, &tmp, &tmp, mont, ctx)) goto err;
          wvalue = (wvalue << 1) + BN_is_bit_set(p, --bits);
        }
        // am can be reused to hold the fetched entry, because the table already has its own copy
        // of a.
        if (!copy_from_prebuf(&am, top, table, wvalue) || !BN_mod_mul_montgomery(&tmp, &tmp, &am, mont, ctx)) goto err;
      }
    }
    if (!BN_from_montgomery(rr, &tmp, mont, ctx)) goto err;
  }
  ret = 1;
err:
  BN_MONT_CTX_free(new_mont);
  if (heap != nullptr) {
    OPENSSL_free(heap);
  } else if (powerbuf != nullptr) {
    // Wipes the powers and working values left on the stack.
    OPENSSL_cleanse(powerbuf, powerbuf_words * sizeof(BN_ULONG));
  }
  return ret;
}

// a and r are both in Montgomery form, and nothing is allocated, so there is no failure to report.
// a is copied into the table before r is written, so r may be a.
void bn_mod_exp_mont_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_ULONG* p, size_t num_p,
                           const BN_MONT_CTX* mont) {
  YWK_ASSERT(num == static_cast<size_t>(mont->N.width) && num <= BN_SMALL_MAX_WORDS);
  // Keeps the bit count below from overflowing 64 bits.
  YWK_ASSERT(num_p < (size_t{1} << 58));
  while (num_p != 0 && p[num_p - 1] == 0) num_p--;
  if (num_p == 0) {
    // RR is R^2 mod m, so one reduction leaves R mod m, which is 1 in Montgomery form.
    bn_from_montgomery_small(r, num, mont->RR.d, num, mont);
    return;
  }
  const size_t bits = BN_num_bits_word(p[num_p - 1]) + (num_p - 1) * BN_BITS2;
  int window = window_bits_for_exponent_size(bits);
  // val has room for 16 odd powers, which is what a 5-bit window needs.
  if (window > 5) window = 5;
  BN_ULONG val[16][BN_SMALL_MAX_WORDS];
  memcpy(val[0], a, num * sizeof(BN_ULONG));
  if (window > 1) {
    BN_ULONG d[BN_SMALL_MAX_WORDS];
    bn_mod_mul_montgomery_small(d, val[0], val[0], num, mont);
    for (int i = 1; i < 1 << (window - 1); i++) bn_mod_mul_montgomery_small(val[i], val[i - 1], d, num, mont);
    OPENSSL_cleanse(d, sizeof(d));
  }
  bool r_is_one = true;
  size_t wstart = bits - 1;
  for (;;) {
    if (!bn_is_bit_set_words(p, num_p, wstart)) {
      if (!r_is_one) bn_mod_mul_montgomery_small(r, r, r, num, mont);
      if (wstart == 0) break;
      wstart--;
      continue;
    }
    unsigned wvalue = 1;
    size_t wend = 0;
    // The bound i <= wstart comes before the bit test because wstart - i is unsigned and would
    // wrap below zero.
    for (size_t i = 1; i < static_cast<size_t>(window) && i <= wstart; i++) {
      if (bn_is_bit_set_words(p, num_p, wstart - i)) {
        wvalue = (wvalue << (i - wend)) | 1;
        wend = i;
      }
    }
    if (r_is_one) {
      memcpy(r, val[wvalue >> 1], num * sizeof(BN_ULONG));
    } else {
      for (size_t i = 0; i < wend + 1; i++) bn_mod_mul_montgomery_small(r, r, r, num, mont);
      bn_mod_mul_montgomery_small(r, r, val[wvalue >> 1], num, mont);
    }
    r_is_one = false;
    if (wstart == wend) break;
    wstart -= wend + 1;
  }
  OPENSSL_cleanse(val, sizeof(val));
}

// For a prime p, a^(p-2) is the inverse of a by Fermat's little theorem. Zero has no inverse and
// yields zero, without an error. Input and output are in Montgomery form.
void bn_mod_inverse0_prime_mont_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_MONT_CTX* mont) {
  YWK_ASSERT(num == static_cast<size_t>(mont->N.width) && num <= BN_SMALL_MAX_WORDS);
  BN_ULONG p_minus_two[BN_SMALL_MAX_WORDS];
  const BN_ULONG* p = mont->N.d;
  memcpy(p_minus_two, p, num * sizeof(BN_ULONG));
  if (p_minus_two[0] >= 2) {
    p_minus_two[0] -= 2;
  } else {
    p_minus_two[0] -= 2;
    // The low word wrapped, so the borrow moves up: a zero word turns into all ones and passes it
    // on, and the first nonzero word absorbs it.
    for (size_t i = 1; i < num; i++) {
      if (p_minus_two[i]-- != 0) break;
    }
  }
  bn_mod_exp_mont_small(r, a, num, p_minus_two, num, mont);
}

namespace {

// The exponent is p - 2, so a secret p needs the constant-time routine. a must already be below p,
// which both routines check.
int mod_inverse_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx, const BN_MONT_CTX* mont_p,
                      bool secret) {
  BN_CTX_start(ctx);
  BIGNUM* p_minus_2 = BN_CTX_get(ctx);
  const int ok = p_minus_2 != nullptr && BN_copy(p_minus_2, p) && BN_sub_word(p_minus_2, 2) &&
                 (secret ? BN_mod_exp_mont_consttime : BN_mod_exp_mont)(out, a, p_minus_2, p, ctx, mont_p);
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace

int bn_mod_inverse_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx, const BN_MONT_CTX* mont_p) {
  return mod_inverse_prime(out, a, p, ctx, mont_p, false);
}

int bn_mod_inverse_secret_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx, const BN_MONT_CTX* mont_p) {
  return mod_inverse_prime(out, a, p, ctx, mont_p, true);
}

int BN_mod_exp_mont_consttime_x2(BIGNUM* rr1, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* m1,
                                 const BN_MONT_CTX* in_mont1, BIGNUM* rr2, const BIGNUM* a2, const BIGNUM* p2,
                                 const BIGNUM* m2, const BN_MONT_CTX* in_mont2, BN_CTX* ctx) {
  const int w = a1->width;
  // The paired routine needs equal widths on both sides and moduli that fill them: w = 16 requires
  // two moduli of exactly 1024 bits. Other inputs take the two separate calls at the end.
  if (rsaz_avx512ifma_eligible() && (w == 16 || w == 24 || w == 32) && p1->width == w &&
      static_cast<int>(bn_num_bits_public(m1)) == BN_BITS2 * w && a2->width == w && p2->width == w &&
      static_cast<int>(bn_num_bits_public(m2)) == BN_BITS2 * w) {
    if (!bn_wexpand(rr1, w)) return 0;
    const int second = bn_wexpand(rr2, w);
    if (in_mont1 == nullptr || in_mont2 == nullptr || !second) return 0;
    // The paired routine does not go through check_modulus_and_base, so the same conditions are
    // tested here for both inputs.
    if (!constant_time_declassify_int(BN_is_odd(m1) & BN_is_odd(m2))) {
      OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
      return 0;
    }
    if (m1->neg || m2->neg) {
      OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
      return 0;
    }
    if (a1->neg || constant_time_declassify_int(BN_ucmp(a1, m1)) >= 0 || a2->neg ||
        constant_time_declassify_int(BN_ucmp(a2, m2)) >= 0) {
      OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
      return 0;
    }
    const int ret = RSAZ_mod_exp_avx512_x2(rr1->d, a1->d, p1->d, m1->d, in_mont1->RR.d, in_mont1->n0[0], rr2->d, a2->d,
                                           p2->d, m2->d, in_mont2->RR.d, in_mont2->n0[0], BN_BITS2 * w);
    rr1->width = w;
    rr1->neg = 0;
    rr2->width = w;
    rr2->neg = 0;
    return ret;
  }
  // The second exponentiation runs even if the first fails; success needs both.
  const int ret1 = BN_mod_exp_mont_consttime(rr1, a1, p1, m1, ctx, in_mont1);
  const int ret2 = BN_mod_exp_mont_consttime(rr2, a2, p2, m2, ctx, in_mont2);
  return ret1 && ret2;
}
