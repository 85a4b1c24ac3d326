// The Jacobi symbol and square roots modulo a prime (Tonelli-Shanks with the
// p ≡ 3 (mod 4) and p ≡ 5 (mod 8) short cases). Public inputs only.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"

// Computes the Jacobi symbol by a Euclid-like reduction and, building on it, a square root modulo
// an odd prime. The root search picks its method by how often 2 divides p - 1, and uses the symbol
// to find a non-residue when neither short formula applies. Whatever the method, the candidate is
// squared and compared before it is returned. The symbol function returns -1, 0 or 1, with -2
// reserved for errors; the root function returns null on failure.
int bn_jacobi(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  // (2/b) by b mod 8.
  static const int kTable[8] = {0, 1, 0, -1, 0, -1, 0, 1};
  if (!BN_is_odd(b)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return -2;
  }
  if (BN_is_negative(b)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return -2;
  }
  int ret = -2;
  BN_CTX_start(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  if (B == nullptr || !BN_copy(A, a) || !BN_copy(B, b)) goto end;
  ret = 1;
  // Handled apart because the loop below looks for a set bit and would not find one in zero.
  if (BN_is_zero(A)) {
    ret = BN_is_one(B) ? 1 : 0;
    goto end;
  }
  for (;;) {
    int i = 0;
    while (!BN_is_bit_set(A, i)) i++;
    if (!BN_rshift(A, A, i)) {
      ret = -2;
      goto end;
    }
    // Each factor 2 taken out of A contributes (2/B), and pairs cancel, so only an odd count
    // matters. For (2/3) the count is 1 and the table gives -1.
    if (i & 1) ret = ret * kTable[B->d[0] & 7];
    // Quadratic reciprocity: flip when A ≡ B ≡ 3 (mod 4), A read in two's complement.
    const BN_ULONG a_low = A->neg ? 0u - A->d[0] : A->d[0];
    if (a_low & B->d[0] & 2) ret = -ret;
    // B mod |A| is smaller than |A|, so the values shrink until B is 0. A is odd here, which keeps
    // the next B odd after the swap.
    if (!BN_nnmod(B, B, A, ctx)) {
      ret = -2;
      goto end;
    }
    A->neg = 0;
    if (BN_is_zero(B)) break;
    BIGNUM* swap = A;
    A = B;
    B = swap;
  }
  // A now holds the greatest common divisor; above 1 the symbol is 0. For (3/7) the sign flips
  // once, the remainders go 1 and 0, and the result is -1.
  ret = BN_is_one(A) ? ret : 0;
end:
  BN_CTX_end(ctx);
  return ret;
}

// With in null a new number is returned, owned by the caller. On failure a number allocated here
// is freed, while in stays with its owner. Either of the two roots may come back.
BIGNUM* BN_mod_sqrt(BIGNUM* in, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  BIGNUM* ret = in;
  if (!BN_is_odd(p) || BN_abs_is_word(p, 1)) {
    if (BN_abs_is_word(p, 2)) {
      if (ret == nullptr) ret = BN_new();
      // Modulo 2 a number is its own root, so the low bit of a is the answer.
      if (ret == nullptr || !BN_set_word(ret, BN_is_bit_set(a, 0))) {
        if (ret != in) BN_free(ret);
        return nullptr;
      }
      return ret;
    }
    OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
    return nullptr;
  }
  if (BN_is_zero(a) || BN_is_one(a)) {
    if (ret == nullptr) ret = BN_new();
    if (ret == nullptr || !BN_set_word(ret, BN_is_one(a))) {
      if (ret != in) BN_free(ret);
      return nullptr;
    }
    return ret;
  }

  bool ok = false;
  BN_CTX_start(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* q = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  if (y == nullptr) goto end;
  if (ret == nullptr) ret = BN_new();
  if (ret == nullptr || !BN_nnmod(A, a, p, ctx)) goto end;
  {
    // e becomes the number of times 2 divides p - 1, as p is odd and differs from p - 1 only in
    // bit 0. For 13 it is 2, for 17 it is 4.
    int e = 1;
    while (!BN_is_bit_set(p, e)) e++;
    if (e == 1) {
      // p ≡ 3 (mod 4): x = A^((p+1)/4).
      if (!BN_rshift(q, p, 2)) goto end;
      q->neg = 0;
      // (p >> 2) + 1 equals (p + 1) / 4 here. For p = 7 and A = 2 the exponent is 2 and x = 4, and
      // 16 mod 7 = 2.
      if (!BN_add_word(q, 1) || !BN_mod_exp_mont(x, A, q, p, ctx, nullptr)) goto end;
    } else if (e == 2) {
      // p ≡ 5 (mod 8): with t = 2A and b = t^((p-5)/8), t·b² is a square root of -1,
      // so x = A·b·(t·b² - 1).
      if (!bn_mod_lshift1_consttime(t, A, p, ctx) || !BN_rshift(q, p, 3)) goto end;
      q->neg = 0;
      // For p = 13 and A = 3: t = 6, b = 6, t·b² = 8, and x = 3·6·7 mod 13 = 9, whose square is 3.
      if (!BN_mod_exp_mont(b, t, q, p, ctx, nullptr) || !BN_mod_sqr(y, b, p, ctx) || !BN_mod_mul(t, t, y, p, ctx) ||
          !BN_sub_word(t, 1) || !BN_mod_mul(x, A, b, p, ctx) || !BN_mod_mul(x, x, t, p, ctx)) {
        goto end;
      }
    } else {
      if (!BN_copy(q, p)) goto end;
      q->neg = 0;
      int i = 2;
      int r;
      do {
        if (i < 22) {
          if (!BN_set_word(y, i)) goto end;
        } else {
          if (!BN_pseudo_rand(y, BN_num_bits(p), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY)) goto end;
          // Both numbers have the same bit length, so one subtraction brings y below p.
          if (BN_ucmp(y, p) >= 0 && !BN_usub(y, y, q)) goto end;
          if (BN_is_zero(y) && !BN_set_word(y, i)) goto end;
        }
        r = bn_jacobi(y, q, ctx);
        if (r < -1) goto end;
        // y shares a factor with p although it is smaller and not zero, which a prime rules out.
        if (r == 0) {
          OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
          goto end;
        }
      } while (r == 1 && ++i < 82);
      if (r != -1) {
        OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_ITERATIONS);
        goto end;
      }
      // q = (p-1)/2^e; y becomes a generator of the 2-Sylow subgroup.
      if (!BN_rshift(q, q, e) || !BN_mod_exp_mont(y, y, q, p, ctx, nullptr)) goto end;
      // For a prime p, a non-residue raised to q has order 2^e and cannot be 1.
      if (BN_is_one(y)) {
        OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
        goto end;
      }
      if (!BN_rshift1(t, q)) goto end;  // (q-1)/2, q odd
      if (BN_is_zero(t)) {
        // A can be 0 when a is a multiple of p. Its root is 0, but the loop below would never see
        // b reach 1 and would report a non-square.
        if (BN_is_zero(A)) {
          BN_zero(ret);
          ok = true;
          goto end;
        }
        if (!BN_one(x)) goto end;
      } else {
        if (!BN_mod_exp_mont(x, A, t, p, ctx, nullptr)) goto end;
        if (BN_is_zero(x)) {
          BN_zero(ret);
          ok = true;
          goto end;
        }
      }
      // b = A^q, x = A^((q+1)/2).
      if (!BN_mod_sqr(b, x, p, ctx) || !BN_mod_mul(b, b, A, p, ctx) || !BN_mod_mul(x, x, A, p, ctx)) goto end;
      // Held throughout: x² = A·b, and y has order 2^e. When b reaches 1, x is the root. For p =
      // 17 and A = 2, y = 3 and b = x = 2; k comes out as 3, so x = 2·3 = 6 and b = 2·9 mod 17 =
      // 1.
      while (!BN_is_one(b)) {
        int k = 1;
        if (!BN_mod_sqr(t, b, p, ctx)) goto end;
        while (!BN_is_one(t)) {
          k++;
          // The order of b would be 2^e, which happens for a non-square and not for a square.
          if (k == e) {
            OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
            goto end;
          }
          if (!BN_mod_sqr(t, t, p, ctx)) goto end;
        }
        if (!BN_copy(t, y)) goto end;
        for (int j = e - k - 1; j > 0; j--) {
          if (!BN_mod_sqr(t, t, p, ctx)) goto end;
        }
        if (!BN_mod_sqr(y, t, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) || !BN_mod_mul(b, b, y, p, ctx)) goto end;
        // The order of the new b is below 2^k, so e falls with each round and the loop ends.
        e = k;
      }
    }
    // Check the root: a non-square gives a wrong one on the short paths.
    if (!BN_mod_sqr(y, x, p, ctx)) goto end;
    if (BN_cmp(y, A) != 0) {
      OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
      goto end;
    }
    if (!BN_copy(ret, x)) goto end;
    ok = true;
  }
end:
  BN_CTX_end(ctx);
  if (!ok) {
    if (ret != in) BN_free(ret);
    return nullptr;
  }
  return ret;
}
