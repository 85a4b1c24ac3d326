// Montgomery contexts and arithmetic: set-up (variable time for public moduli,
// constant time for secret ones), products, conversions, and the fixed-width
// allocation-free paths for moduli of up to nine words.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

// Builds and uses the per-modulus state for Montgomery reduction, where R = 2^(64·width) and width
// is the word count of the trimmed modulus. Set-up validates and copies N, derives n0 from its
// lowest word, then fills RR = R^2 mod N by one of two routes. Multiplying by RR enters Montgomery
// form, and a reduction alone leaves it. Products go either straight to bn_mul_mont or through a
// double-width product that bn_from_montgomery_in_place reduces. RR is kept at exactly N's width
// because the word-array paths read that many words from it.
static_assert(offsetof(BN_MONT_CTX, N) == sizeof(BIGNUM) && offsetof(BN_MONT_CTX, n0) == 2 * sizeof(BIGNUM),
              "BN_MONT_CTX field order: RR, N, n0");

// A fresh context has RR equal to zero, which bn_mont_ctx_set_RR_consttime asserts before it fills
// the field.
void bn_mont_ctx_init(BN_MONT_CTX* mont) {
  memset(mont, 0, sizeof(BN_MONT_CTX));
  BN_init(&mont->RR);
  BN_init(&mont->N);
}

void bn_mont_ctx_cleanup(BN_MONT_CTX* mont) {
  BN_free(&mont->RR);
  BN_free(&mont->N);
}

BN_MONT_CTX* BN_MONT_CTX_new(void) {
  BN_MONT_CTX* ret = static_cast<BN_MONT_CTX*>(OPENSSL_malloc(sizeof(BN_MONT_CTX)));
  if (ret == nullptr) return nullptr;
  bn_mont_ctx_init(ret);
  return ret;
}

// Accepts null, so the constructors below can call it whether allocation or set-up failed.
void BN_MONT_CTX_free(BN_MONT_CTX* mont) {
  if (mont == nullptr) return;
  bn_mont_ctx_cleanup(mont);
  OPENSSL_free(mont);
}

BN_MONT_CTX* BN_MONT_CTX_copy(BN_MONT_CTX* to, const BN_MONT_CTX* from) {
  if (to == from) return to;
  if (!BN_copy(&to->RR, &from->RR) || !BN_copy(&to->N, &from->N)) return nullptr;
  to->n0[0] = from->n0[0];
  to->n0[1] = from->n0[1];
  return to;
}

// Returns -n^-1 mod 2^64 for odd n by 64 halving steps. For n = 3 the result is
// 0x5555555555555555: three times that is 2^64 - 1, and adding one wraps to zero.
uint64_t bn_neg_inv_mod_r_u64(uint64_t n) {
  YWK_ASSERT(n % 2 == 1);
  // Invariant on 128-bit integers: 2^(64-i) = u·2·alpha - v·beta before iteration i.
  const uint64_t alpha = uint64_t{1} << 63;
  const uint64_t beta = n;
  uint64_t u = 1;
  uint64_t v = 0;
  for (size_t i = 0; i < 64; i++) {
    // All ones when u is odd and zero otherwise, so masking replaces a branch.
    const uint64_t u_is_odd = 0u - (u & 1);
    const uint64_t beta_if_u_is_odd = beta & u_is_odd;
    // Computes (u + beta) / 2 without losing the top carry: half of the differing bits plus the
    // shared bits. For u = 1 and beta = 3 that is (2 >> 1) + 1 = 2.
    u = ((u ^ beta_if_u_is_odd) >> 1) + (u & beta_if_u_is_odd);
    const uint64_t alpha_if_u_is_odd = alpha & u_is_odd;
    // The invariant makes v even here, because n is odd, so the shift drops nothing. Adding alpha
    // equals adding 2^64 to v before halving, which balances the beta added to u.
    v = (v >> 1) + alpha_if_u_is_odd;
  }
  // u·2^64 - v·n = 1, so v = -n^-1 mod 2^64.
  YWK_ASSERT(constant_time_declassify_int(static_cast<int>(n * v + 1 == 0)));
  return v;
}

BN_ULONG bn_mont_n0(const BIGNUM* n) {
  YWK_ASSERT(!BN_is_zero(n) && !BN_is_negative(n) && BN_is_odd(n));
  return bn_neg_inv_mod_r_u64(n->d[0]);
}

namespace {

// Zero is tested before parity because zero is also even and would otherwise be reported as an
// even modulus. An even N has no inverse modulo 2^64, so n0 could not exist. RR is left to the
// caller.
int set_N_and_n0(BN_MONT_CTX* mont, const BIGNUM* mod) {
  if (BN_is_zero(mod)) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  if (!BN_is_odd(mod)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (BN_is_negative(mod)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_fits_in_words(mod, BN_MONTGOMERY_MAX_WORDS)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (!BN_copy(&mont->N, mod)) {
    OPENSSL_PUT_ERROR(BN, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // Trimming fixes the width, and with it R, before n0 and RR are derived. A modulus stored in six
  // words with two zero words on top gets R = 2^256, not 2^384.
  bn_set_minimal_width(&mont->N);
  mont->n0[0] = bn_mont_n0(&mont->N);
  mont->n0[1] = 0;
  return 1;
}

}  // namespace

int BN_MONT_CTX_set(BN_MONT_CTX* mont, const BIGNUM* mod, BN_CTX* ctx) {
  if (!set_N_and_n0(mont, mod)) return 0;
  BN_CTX* new_ctx = nullptr;
  if (ctx == nullptr) {
    new_ctx = BN_CTX_new();
    if (new_ctx == nullptr) return 0;
    ctx = new_ctx;
  }
  // RR = 2^(2·64·width) mod N by division: variable time, public moduli only.
  const unsigned lgBigR = mont->N.width * BN_BITS2;
  // Clearing first leaves a single set bit in the dividend even when the context is being set
  // again. For a four-word modulus that dividend is 2^512.
  BN_zero(&mont->RR);
  const int ok = BN_set_bit(&mont->RR, static_cast<int>(lgBigR * 2)) &&
                 BN_div(nullptr, &mont->RR, &mont->RR, &mont->N, ctx) && bn_resize_words(&mont->RR, mont->N.width);
  // new_ctx is null when the caller supplied a context, so only a locally created one is released.
  BN_CTX_free(new_ctx);
  return ok;
}

BN_MONT_CTX* BN_MONT_CTX_new_for_modulus(const BIGNUM* mod, BN_CTX* ctx) {
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  if (mont == nullptr || !BN_MONT_CTX_set(mont, mod, ctx)) {
    BN_MONT_CTX_free(mont);
    return nullptr;
  }
  return mont;
}

int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX* mont, BN_CTX* ctx) {
  YWK_ASSERT(!BN_is_zero(&mont->N) && BN_is_zero(&mont->RR));
  const int n_bits = static_cast<int>(BN_num_bits(&mont->N));
  // Modulo 1 every residue is zero, and the starting value 2^0 used below would not be less than
  // N.
  if (n_bits == 1) {
    BN_zero(&mont->RR);
    return bn_resize_words(&mont->RR, mont->N.width);
  }
  const int width = mont->N.width;
  // 2^(n_bits-1) < N; doubling it 65·width - n_bits + 1 times gives 2^(65·width) mod N,
  // the Montgomery form of 2^width. Six squarings take that to 2^(64·width) = R.
  if (!BN_set_bit(&mont->RR, n_bits - 1) ||
      !bn_mod_lshift_consttime(&mont->RR, &mont->RR, width * (BN_BITS2 + 1) - (n_bits - 1), &mont->N, ctx)) {
    return 0;
  }
  static_assert(BN_BITS2 == 64, "six squarings reach 2^64");
  // Each Montgomery squaring doubles the exponent of the represented value: with width 4 it goes
  // 2^4, 2^8, 2^16, up to 2^256. The Montgomery form of R is R·R mod N, which is RR.
  for (int i = 0; i < 6; i++) {
    if (!BN_mod_mul_montgomery(&mont->RR, &mont->RR, &mont->RR, mont, ctx)) return 0;
  }
  return bn_resize_words(&mont->RR, width);
}

BN_MONT_CTX* BN_MONT_CTX_new_consttime(const BIGNUM* mod, BN_CTX* ctx) {
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  if (mont == nullptr || !set_N_and_n0(mont, mod) || !bn_mont_ctx_set_RR_consttime(mont, ctx)) {
    BN_MONT_CTX_free(mont);
    return nullptr;
  }
  return mont;
}

// Creates *pmont once for threads sharing the lock. The pointer is tested again under the write
// lock because another thread may have filled it between the two locks. A failed creation leaves
// it null, so a later call tries again. Once a context exists, mod is not looked at.
int BN_MONT_CTX_set_locked(BN_MONT_CTX** pmont, CRYPTO_MUTEX* lock, const BIGNUM* mod, BN_CTX* bn_ctx) {
  CRYPTO_MUTEX_lock_read(lock);
  BN_MONT_CTX* ctx = *pmont;
  CRYPTO_MUTEX_unlock_read(lock);
  if (ctx != nullptr) return 1;
  CRYPTO_MUTEX_lock_write(lock);
  if (*pmont == nullptr) *pmont = BN_MONT_CTX_new_for_modulus(mod, bn_ctx);
  const int ok = *pmont != nullptr;
  CRYPTO_MUTEX_unlock_write(lock);
  return ok;
}

// Reduction divides by R, so a·RR comes back as a·R mod N.
int BN_to_montgomery(BIGNUM* ret, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  return BN_mod_mul_montgomery(ret, a, &mont->RR, mont, ctx);
}

// Writes a / R mod N to r and overwrites a. Each round adds the multiple of N that turns a[i] into
// zero, so afterwards the upper half is the quotient by R. The input must be below N·R for the
// final subtraction to reduce it fully.
int bn_from_montgomery_in_place(BN_ULONG* r, size_t num_r, BN_ULONG* a, size_t num_a, const BN_MONT_CTX* mont) {
  const BN_ULONG* n = mont->N.d;
  const size_t num_n = mont->N.width;
  if (num_r != num_n || num_a != 2 * num_n) {
    OPENSSL_PUT_ERROR(BN, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  const BN_ULONG n0 = mont->n0[0];
  BN_ULONG carry = 0;
  for (size_t i = 0; i < num_n; i++) {
    // With N = 3 and a[0] = 1 the multiplier is 0x5555555555555555; three times that plus 1 is
    // 2^64, which leaves a zero word and returns a carry of 1.
    const BN_ULONG v = bn_mul_add_words(a + i, n, num_n, a[i] * n0);
    const BN_ULONG sum = a[i + num_n] + v;
    const BN_ULONG c1 = constant_time_lt_w(sum, v) & 1;
    const BN_ULONG sum2 = sum + carry;
    const BN_ULONG c2 = constant_time_lt_w(sum2, carry) & 1;
    a[i + num_n] = sum2;
    // At most one of the carries is set: if sum wrapped it is at most 2^64 - 2, so adding the old
    // carry cannot wrap again.
    carry = c1 | c2;
  }
  // The value (carry, a[num_n..]) is below 2N: one conditional subtraction.
  bn_reduce_once(r, a + num_n, carry, n, num_n);
  return 1;
}

int bn_from_montgomery_word(BIGNUM* ret, BIGNUM* r, const BN_MONT_CTX* mont) {
  if (r->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const BIGNUM* n = &mont->N;
  if (n->width == 0) {
    ret->width = 0;
    return 1;
  }
  const int max = 2 * n->width;
  if (!bn_resize_words(r, max) || !bn_wexpand(ret, n->width)) return 0;
  ret->width = n->width;
  ret->neg = 0;
  return bn_from_montgomery_in_place(ret->d, ret->width, r->d, r->width, mont);
}

// Works on a copy because the reduction destroys its input.
int BN_from_montgomery(BIGNUM* r, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t != nullptr && BN_copy(t, a)) ret = bn_from_montgomery_word(r, t, mont);
  BN_CTX_end(ctx);
  return ret;
}

int bn_one_to_montgomery(BIGNUM* r, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  const BIGNUM* n = &mont->N;
  // Whether the top bit is set follows from the modulus's public bit length.
  if (n->width > 0 && constant_time_declassify_int(static_cast<int>(n->d[n->width - 1] >> (BN_BITS2 - 1))) != 0) {
    // N >= R/2, so R mod N = R - N: the two's complement of N, formed word by word.
    if (!bn_wexpand(r, n->width)) return 0;
    // N is odd, so its low word is nonzero and negating it carries nothing into the higher words,
    // which need only a complement.
    r->d[0] = 0 - n->d[0];
    for (int i = 1; i < n->width; i++) r->d[i] = ~n->d[i];
    r->width = n->width;
    r->neg = 0;
    return 1;
  }
  // RR is R^2 mod N, so one reduction yields R mod N.
  return BN_from_montgomery(r, &mont->RR, mont, ctx);
}

// The bound is R, not N: values from N up to R - 1 pass as well.
int bn_less_than_montgomery_R(const BIGNUM* bn, const BN_MONT_CTX* mont) {
  return !BN_is_negative(bn) && bn_fits_in_words(bn, mont->N.width);
}

int BN_mod_mul_montgomery(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  if (a->neg || b->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const int num = mont->N.width;
  // The direct kernel needs both operands at exactly N's width. A value whose leading zero word
  // was trimmed takes the general path below.
  if (num >= 2 && a->width == num && b->width == num) {
    if (!bn_wexpand(r, num)) return 0;
    // The kernel reads a and b fully before it writes r, so r may alias them.
    bn_mul_mont(r->d, a->d, b->d, mont->N.d, mont->n0, num);
    r->neg = 0;
    r->width = num;
    return 1;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) goto err;
  if (a == b) {
    if (!bn_sqr_consttime(tmp, a, ctx)) goto err;
  } else {
    if (!bn_mul_consttime(tmp, a, b, ctx)) goto err;
  }
  if (!bn_from_montgomery_word(r, tmp, mont)) goto err;
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

void bn_mod_mul_montgomery_small(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num,
                                 const BN_MONT_CTX* mont) {
  YWK_ASSERT(num == static_cast<size_t>(mont->N.width) && num <= BN_SMALL_MAX_WORDS);
  if (num >= 2) {
    bn_mul_mont(r, a, b, mont->N.d, mont->n0, num);
    return;
  }
  BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS];
  if (a == b) {
    bn_sqr_small(tmp, 2 * num, a, num);
  } else {
    bn_mul_small(tmp, 2 * num, a, num, b, num);
  }
  const int ok = bn_from_montgomery_in_place(r, num, tmp, 2 * num, mont);
  YWK_ASSERT(ok);
  // tmp still holds data derived from the operands, so it is wiped before returning.
  OPENSSL_cleanse(tmp, 2 * num * sizeof(BN_ULONG));
}

void bn_to_montgomery_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_MONT_CTX* mont) {
  bn_mod_mul_montgomery_small(r, a, mont->RR.d, num, mont);
}

void bn_from_montgomery_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a, const BN_MONT_CTX* mont) {
  YWK_ASSERT(num_r == static_cast<size_t>(mont->N.width) && num_r <= BN_SMALL_MAX_WORDS && num_a <= 2 * num_r);
  // The zero fill pads a shorter input to the double width that the reduction insists on.
  BN_ULONG tmp[BN_SMALL_MAX_WORDS * 2] = {0};
  memcpy(tmp, a, num_a * sizeof(BN_ULONG));
  const int ok = bn_from_montgomery_in_place(r, num_r, tmp, 2 * num_r, mont);
  YWK_ASSERT(ok);
  OPENSSL_cleanse(tmp, 2 * num_r * sizeof(BN_ULONG));
}
