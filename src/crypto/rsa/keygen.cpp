// Two-prime RSA key generation with probable primes (FIPS 186-4 B.3.3): each
// prime above 2^(k-1)·√2, coprime to e after subtracting one, the two apart in
// their top 100 bits, and d above 2^(bits/2).
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/rsa/internal.h"

#include <string.h>

namespace {

// floor(2^2047·√2), little-endian words.
const BN_ULONG kRSAPrimeLowerBound[32] = {
    UINT64_C(0x4d7c60a5e633e3e1), UINT64_C(0x5fcf8f7bca3ea33b), UINT64_C(0xc246785e92957023),
    UINT64_C(0xf9acce41797f2805), UINT64_C(0xfdfe170fd3b1f780), UINT64_C(0xd24f4a763facb882),
    UINT64_C(0x18838a2eaff5f3b2), UINT64_C(0xc1fcbddea2f7dc33), UINT64_C(0xdea06241f7aa81c2),
    UINT64_C(0xf6a1be3fca221307), UINT64_C(0x332a5e9f7bda1ebf), UINT64_C(0x0104dc01fe32352f),
    UINT64_C(0xb8cf341b6f8236c7), UINT64_C(0x4264dabcd528b651), UINT64_C(0xf4d3a02cebc93e0c),
    UINT64_C(0x81394ab6d8fd0efd), UINT64_C(0xeaa4a0899040ca4a), UINT64_C(0xf52f120f836e582e),
    UINT64_C(0xcb2a634331f3c84d), UINT64_C(0xc6d5a8a38bb7e9dc), UINT64_C(0x460abc722f7c4e33),
    UINT64_C(0xcab1bc911688458a), UINT64_C(0x53059c6011bc337b), UINT64_C(0xd2202e8742af1f4e),
    UINT64_C(0x780487363dfa2768), UINT64_C(0x0f74a85e439c7b4a), UINT64_C(0xa8b1fe6fdc83db39),
    UINT64_C(0x4afc83043ab8a2c3), UINT64_C(0xed17ac8583339915), UINT64_C(0x1d6f60ba893ba84c),
    UINT64_C(0x597d89b3754abe9f), UINT64_C(0xb504f333f9de6484),
};
// Width of the table above, 32 words of 64 bits. generate_once shifts by the difference between
// this and the prime size, so the two must change together.
constexpr int kRSAPrimeLowerBoundBits = 2048;

// Draws random odd candidates until one passes every test and leaves it in out. p is null for the
// first prime; the second call passes the first prime so that the distance can be checked.
// *out_too_many is set just when the try limit runs out, which lets the caller tell bad luck from
// a real failure.
int generate_prime(BIGNUM* out, int bits, const BIGNUM* e, const BIGNUM* p, const BIGNUM* sqrt2,
                   const BIGNUM* pow2_bits_100, BN_CTX* ctx, BN_GENCB* cb, bool* out_too_many) {
  // Holds callers to whole-word primes: 1024 bits pass, 1000 do not.
  if (bits % BN_BITS2 != 0) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  YWK_ASSERT(BN_is_pow2(pow2_bits_100));
  YWK_ASSERT(BN_is_bit_set(pow2_bits_100, bits - 100));
  // Keeps the limit below within int: the largest size let through, times 8, is 536870896.
  if (bits > 67108862) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  // FIPS 186-4 C.3 bounds the tries: 5·bits, or 8·bits for e = 3.
  const int limit = BN_is_word(e, 3) ? bits * 8 : bits * 5;
  // rand_tries counts every draw and feeds the progress callback; tries counts candidates that
  // passed the range checks, and the limit applies to it.
  int ret = 0, tries = 0, rand_tries = 0;
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) goto err;
  for (;;) {
    // The set top bit gives at least 2^(bits-1), so about two draws in five still fall under the
    // √2 bound further down.
    if (!BN_rand(out, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) || !BN_GENCB_call(cb, 0, rand_tries++)) goto err;
    if (p != nullptr) {
      // |p - q| must exceed 2^(bits - 100).
      if (!bn_abs_sub_consttime(tmp, out, p, ctx)) goto err;
      // This skips tries++, so draws discarded by the range checks do not use up the limit.
      if (BN_cmp(tmp, pow2_bits_100) <= 0) continue;
    }
    // Above floor(2^(bits-1)·√2), so that the product has exactly 2·bits bits.
    if (BN_cmp(out, sqrt2) <= 0) continue;
    // A cheap screen ahead of the costly coprimality and primality tests.
    if (!bn_odd_number_is_obviously_composite(out)) {
      int relatively_prime;
      // e needs an inverse modulo out - 1, or no d exists. With e = 3 the prime 31 is refused,
      // since 30 is divisible by 3.
      if (!bn_usub_consttime(tmp, out, BN_value_one()) || !bn_is_relatively_prime(&relatively_prime, tmp, e, ctx)) {
        goto err;
      }
      if (relatively_prime) {
        int is_probable_prime;
        if (!BN_primality_test(&is_probable_prime, out, 0, ctx, 0, cb)) goto err;
        if (is_probable_prime) {
          // Success leaves through err too, because the BN_CTX frame must be closed on each path.
          ret = 1;
          goto err;
        }
      }
    }
    tries++;
    if (tries >= limit) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_TOO_MANY_ITERATIONS);
      *out_too_many = true;
      goto err;
    }
    if (!BN_GENCB_call(cb, 2, tries)) goto err;
  }
err:
  BN_CTX_end(ctx);
  return ret;
}

// Makes one complete attempt in a fresh rsa. After a failure rsa may be partly filled, and the
// caller discards it.
int generate_once(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb, bool* out_too_many) {
  // Sizes are multiples of 128 so that each prime is a whole number of words.
  bits &= ~127;
  // Tested after the rounding: 300 becomes 256 and passes, 255 becomes 128 and fails. Primes thus
  // have at least 128 bits, which keeps prime_bits - 100 positive.
  if (bits < 256) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (BN_num_bits(e_value) > 32) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  int ret = 0;
  int prime_bits = bits / 2;
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(RSA, ERR_LIB_BN);
    return 0;
  }
  BN_CTX_start(ctx);
  BIGNUM* pm1 = BN_CTX_get(ctx);
  BIGNUM* qm1 = BN_CTX_get(ctx);
  BIGNUM* totient = BN_CTX_get(ctx);
  BIGNUM* pow2_prime_bits_100 = BN_CTX_get(ctx);
  BIGNUM* pow2_prime_bits = BN_CTX_get(ctx);
  BIGNUM* sqrt2 = BN_CTX_get(ctx);
  // Once one BN_CTX_get fails the later ones fail too, so testing the last covers all six.
  if (sqrt2 == nullptr || !BN_set_bit(pow2_prime_bits_100, prime_bits - 100) ||
      !BN_set_bit(pow2_prime_bits, prime_bits)) {
    goto bn_err;
  }
  // The bound for prime_bits from the 2048-bit constant: shifted down for
  // smaller primes, rounded up and shifted up for larger ones.
  if (!bn_set_words(sqrt2, kRSAPrimeLowerBound, 32)) goto bn_err;
  bn_set_minimal_width(sqrt2);
  if (prime_bits < kRSAPrimeLowerBoundBits) {
    if (!BN_rshift(sqrt2, sqrt2, kRSAPrimeLowerBoundBits - prime_bits)) goto bn_err;
  } else if (prime_bits > kRSAPrimeLowerBoundBits) {
    // The table holds a floor, which would land below the true bound when shifted up; adding 1
    // first puts it above. For 3072-bit primes the shift is 1024.
    if (!BN_add_word(sqrt2, 1) || !BN_lshift(sqrt2, sqrt2, prime_bits - kRSAPrimeLowerBoundBits)) goto bn_err;
  }
  YWK_ASSERT(prime_bits == static_cast<int>(BN_num_bits(sqrt2)));
  if ((rsa->n = BN_new()) == nullptr || (rsa->d = BN_new()) == nullptr || (rsa->e = BN_dup(e_value)) == nullptr ||
      (rsa->p = BN_new()) == nullptr || (rsa->q = BN_new()) == nullptr || (rsa->dmp1 = BN_new()) == nullptr ||
      (rsa->dmq1 = BN_new()) == nullptr) {
    goto bn_err;
  }
  // Both primes are drawn again if d comes out too small, reusing the numbers allocated above.
  do {
    if (!generate_prime(rsa->p, prime_bits, rsa->e, nullptr, sqrt2, pow2_prime_bits_100, ctx, cb, out_too_many) ||
        !BN_GENCB_call(cb, 3, 0) ||
        !generate_prime(rsa->q, prime_bits, rsa->e, rsa->p, sqrt2, pow2_prime_bits_100, ctx, cb, out_too_many) ||
        !BN_GENCB_call(cb, 3, 1)) {
      goto bn_err;
    }
    // Keeps p the larger prime by swapping pointers. They cannot be equal, since generate_prime
    // demands a minimum distance.
    if (BN_cmp(rsa->p, rsa->q) < 0) {
      BIGNUM* tmp = rsa->p;
      rsa->p = rsa->q;
      rsa->q = tmp;
    }
    // d = e^-1 mod lcm(p-1, q-1), computed without revealing p or q.
    int no_inverse;
    // Small example: p = 11, q = 7, e = 7 give lcm(10, 6) = 30 and d = 13, because 7·13 = 91 =
    // 3·30 + 1.
    if (!bn_usub_consttime(pm1, rsa->p, BN_value_one()) || !bn_usub_consttime(qm1, rsa->q, BN_value_one()) ||
        !bn_lcm_consttime(totient, pm1, qm1, ctx) ||
        !bn_mod_inverse_consttime(rsa->d, &no_inverse, rsa->e, totient, ctx)) {
      goto bn_err;
    }
    // FIPS 186-4 B.3.1 requires d > 2^(prime_bits); retry otherwise.
  } while (BN_cmp(rsa->d, pow2_prime_bits) <= 0);
  // p is odd and has its top bit set, so taking one away costs no bit. The divisions below are
  // told this width.
  YWK_ASSERT(BN_num_bits(pm1) == static_cast<unsigned>(prime_bits));
  YWK_ASSERT(BN_num_bits(qm1) == static_cast<unsigned>(prime_bits));
  // The CRT exponents are d reduced by each prime minus one; in the example above 13 mod 10 = 3
  // and 13 mod 6 = 1.
  if (!bn_mul_consttime(rsa->n, rsa->p, rsa->q, ctx) ||
      !bn_div_consttime(nullptr, rsa->dmp1, rsa->d, pm1, prime_bits, ctx) ||
      !bn_div_consttime(nullptr, rsa->dmq1, rsa->d, qm1, prime_bits, ctx)) {
    goto bn_err;
  }
  // n is public, so its width may be trimmed to the real value.
  bn_set_minimal_width(rsa->n);
  if (BN_num_bits(rsa->n) != static_cast<unsigned>(bits)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  if (!freeze_private_key(rsa, ctx)) goto bn_err;
  if (!RSA_check_key(rsa)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    goto err;
  }
  ret = 1;
bn_err:
  // Success falls through here as well, hence the test. Paths that queued a more specific error
  // jump to err instead.
  if (!ret) OPENSSL_PUT_ERROR(RSA, ERR_LIB_BN);
err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

// Moves ownership: the old value is freed, and the source is nulled so that freeing the temporary
// key leaves the moved number alone.
void replace_bignum(BIGNUM** out, BIGNUM** in) {
  BN_free(*out);
  *out = *in;
  *in = nullptr;
}

void replace_mont(BN_MONT_CTX** out, BN_MONT_CTX** in) {
  BN_MONT_CTX_free(*out);
  *out = *in;
  *in = nullptr;
}

}  // namespace

// Builds the key in a temporary and moves it into rsa after the checks, so a failed call leaves
// the caller's numbers in place. Running out of tries is the one failure that is retried, for four
// attempts in all.
int RSA_generate_key_ex_maybe_fips(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb, int check_fips) {
  RSA* tmp = nullptr;
  for (int attempt = 0;; attempt++) {
    // Errors queued before the call stay; only a retried attempt's are dropped.
    ERR_set_mark();
    tmp = RSA_new();
    if (tmp == nullptr) return 0;
    bool too_many = false;
    if (generate_once(tmp, bits, e_value, cb, &too_many)) {
      ERR_pop_to_mark();
      break;
    }
    RSA_free(tmp);
    if (!too_many || attempt == 3) return 0;
    ERR_pop_to_mark();
  }
  if (check_fips && !RSA_check_fips(tmp)) {
    RSA_free(tmp);
    return 0;
  }
  rsa_invalidate_key(rsa);
  replace_bignum(&rsa->n, &tmp->n);
  replace_bignum(&rsa->e, &tmp->e);
  replace_bignum(&rsa->d, &tmp->d);
  replace_bignum(&rsa->p, &tmp->p);
  replace_bignum(&rsa->q, &tmp->q);
  replace_bignum(&rsa->dmp1, &tmp->dmp1);
  replace_bignum(&rsa->dmq1, &tmp->dmq1);
  replace_bignum(&rsa->iqmp, &tmp->iqmp);
  // The Montgomery contexts and fixed-width values belong to the numbers of tmp and must move with
  // them; keeping old ones would pair them with the wrong modulus.
  replace_mont(&rsa->mont_n, &tmp->mont_n);
  replace_mont(&rsa->mont_p, &tmp->mont_p);
  replace_mont(&rsa->mont_q, &tmp->mont_q);
  replace_bignum(&rsa->d_fixed, &tmp->d_fixed);
  replace_bignum(&rsa->dmp1_fixed, &tmp->dmp1_fixed);
  replace_bignum(&rsa->dmq1_fixed, &tmp->dmq1_fixed);
  replace_bignum(&rsa->iqmp_mont, &tmp->iqmp_mont);
  rsa->private_key_frozen = tmp->private_key_frozen;
  RSA_free(tmp);
  return 1;
}

int RSA_generate_key_ex(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb) {
  return RSA_generate_key_ex_maybe_fips(rsa, bits, e_value, cb, /*check_fips=*/0);
}

// Fixes e at 65537 and wants an exact size: 3072 is accepted and 3000 refused, where
// RSA_generate_key_ex would round 3000 down to 2944.
int RSA_generate_key_fips(RSA* rsa, int bits, BN_GENCB* cb) {
  if (bits < 2048 || bits % 128 != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  BIGNUM* e = BN_new();
  const int ret = e != nullptr && BN_set_word(e, 65537) && RSA_generate_key_ex_maybe_fips(rsa, bits, e, cb, 1);
  // Generation works on its own copy of e, so this one is released on success and failure alike.
  BN_free(e);
  return ret;
}
