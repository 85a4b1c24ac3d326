// GCD, LCM and modular inverses: binary forms with fixed iteration counts for
// secrets, a variable-time inverse for public odd moduli and its blinded use.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"

namespace {

void maybe_rshift1_words(BN_ULONG* a, BN_ULONG mask, BN_ULONG* tmp, size_t num) {
  maybe_rshift1_words_carry(a, 0, mask, tmp, num);
}

// Spreads the low bit over a whole word: 5 gives all-ones, 4 gives zero. Higher bits are dropped,
// so a d[0] can be passed as it is to test for oddness.
BN_ULONG word_mask(BN_ULONG bit) {
  return 0u - (bit & 1);
}

}  // namespace

// Binary GCD with the powers of two kept apart: the GCD is r · 2^out_shift. For 12 and 18 the
// pairs run (6, 9) with shift 1, (3, 9), (3, 3), (0, 3), so r is 3 and out_shift is 1.
int bn_gcd_consttime(BIGNUM* r, unsigned* out_shift, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) {
  size_t width = x->width > y->width ? x->width : y->width;
  if (width == 0) {
    *out_shift = 0;
    BN_zero(r);
    return 1;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (u == nullptr || v == nullptr || tmp == nullptr || !BN_copy(u, x) || !BN_copy(v, y) ||
      !bn_resize_words(u, width) || !bn_resize_words(v, width) || !bn_resize_words(tmp, width)) {
    goto err;
  }
  {
    // Each round shrinks u·v by at least a factor of two until one is zero.
    const unsigned num_iters = static_cast<unsigned>(x->width + y->width) * BN_BITS2;
    unsigned shift = 0;
    for (unsigned i = 0; i < num_iters; i++) {
      const BN_ULONG both_odd = word_mask(u->d[0] & v->d[0]);
      // The borrow of u - v is 1 when u < v; as a mask it decides which number the difference
      // replaces. Equal values count as not less, so u becomes zero and v keeps the GCD.
      const BN_ULONG u_less_than_v = 0u - bn_sub_words(tmp->d, u->d, v->d, width);
      bn_select_words(u->d, both_odd & ~u_less_than_v, tmp->d, u->d, width);
      // If u was just replaced, this difference uses the new u, but the mask on the next line is
      // then zero and discards it.
      bn_sub_words(tmp->d, v->d, u->d, width);
      bn_select_words(v->d, both_odd & u_less_than_v, tmp->d, v->d, width);
      const BN_ULONG u_is_even = word_mask(~u->d[0]);
      const BN_ULONG v_is_even = word_mask(~v->d[0]);
      maybe_rshift1_words(u->d, u_is_even, tmp->d, width);
      maybe_rshift1_words(v->d, v_is_even, tmp->d, width);
      // A two is common only if both numbers halve in the same round. Once just one of them is
      // zero the other is odd, so the remaining rounds leave shift alone.
      shift += 1 & static_cast<unsigned>(u_is_even & v_is_even);
    }
    // One of the two is zero by now, so OR yields the other without a branch on which it is.
    for (size_t i = 0; i < width; i++) v->d[i] |= u->d[i];
    *out_shift = shift;
    u->neg = v->neg = 0;
    if (!BN_copy(r, v)) goto err;
    r->neg = 0;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_gcd(BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) {
  unsigned shift;
  return bn_gcd_consttime(r, &shift, x, y, ctx) && BN_lshift(r, r, static_cast<int>(shift));
}

int bn_is_relatively_prime(int* out_relatively_prime, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  unsigned shift;
  BIGNUM* gcd = BN_CTX_get(ctx);
  if (gcd == nullptr || !bn_gcd_consttime(gcd, &shift, x, y, ctx)) goto err;
  {
    // The GCD is one exactly when shift is zero, the low word is 1 and the higher words are zero;
    // every deviation is ORed into mask.
    BN_ULONG mask = shift | (gcd->width == 0 ? 1 : 0);
    if (gcd->width > 0) {
      mask |= gcd->d[0] ^ 1;
      for (int i = 1; i < gcd->width; i++) mask |= gcd->d[i];
    }
    *out_relatively_prime = mask == 0;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

// Divides the product by the odd part of the GCD, then shifts: for 12 and 18, 216 / 3 = 72 and 72
// >> 1 = 36. r must be neither a nor b, because the product overwrites it before bn_gcd_consttime
// reads them.
int bn_lcm_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  unsigned shift;
  BIGNUM* gcd = BN_CTX_get(ctx);
  ret = gcd != nullptr && bn_mul_consttime(r, a, b, ctx) && bn_gcd_consttime(gcd, &shift, a, b, ctx) &&
        bn_div_consttime(r, nullptr, r, gcd, 0, ctx) && bn_rshift_secret_shift(r, r, shift, ctx);
  BN_CTX_end(ctx);
  return ret;
}

// Extended binary GCD. For a = 3, n = 7 the pair (u, v) goes (3, 2), (3, 1), (1, 1), (1, 0) and A
// ends at 5: 3 · 5 = 15 ≡ 1 (mod 7). r is written after the last read of a and n.
int bn_mod_inverse_consttime(BIGNUM* r, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  *out_no_inverse = 0;
  if (BN_is_negative(a) || constant_time_declassify_int(BN_ucmp(a, n)) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  // Zero has an inverse only modulo one, where every number is congruent to zero.
  if (constant_time_declassify_int(BN_is_zero(a))) {
    if (BN_is_one(n)) {
      BN_zero(r);
      return 1;
    }
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }
  // Two even numbers share the factor two. Turning them away also gives the loop what its halving
  // step needs: at least one of a and n is odd.
  if (!constant_time_declassify_int(BN_is_odd(a) | BN_is_odd(n))) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }
  const size_t n_width = n->width;
  // C and D never exceed a, so a short a makes the work on them cheaper.
  const size_t a_width = static_cast<size_t>(a->width) < n_width ? a->width : n_width;
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  BIGNUM* C = BN_CTX_get(ctx);
  BIGNUM* D = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* tmp2 = BN_CTX_get(ctx);
  if (u == nullptr || v == nullptr || A == nullptr || B == nullptr || C == nullptr || D == nullptr || tmp == nullptr ||
      tmp2 == nullptr || !BN_copy(u, a) || !BN_copy(v, n) || !BN_one(A) || !BN_one(D) || !bn_resize_words(u, n_width) ||
      !bn_resize_words(v, n_width) || !bn_resize_words(A, n_width) || !bn_resize_words(C, a_width) ||
      !bn_resize_words(B, n_width) || !bn_resize_words(D, a_width) || !bn_resize_words(tmp, n_width) ||
      !bn_resize_words(tmp2, n_width)) {
    goto err;
  }
  {
    // Invariants: u = A·a - C·n and v = D·n - B·a, with 0 <= A, B < n and 0 <= C, D <= a.
    const size_t num_iters = (a_width + n_width) * BN_BITS2;
    for (size_t i = 0; i < num_iters; i++) {
      const BN_ULONG both_odd = word_mask(u->d[0] & v->d[0]);
      // On a tie v is the one reduced, so v reaches zero and u is left holding the GCD.
      const BN_ULONG v_less_than_u = 0u - bn_sub_words(tmp->d, v->d, u->d, n_width);
      bn_select_words(v->d, both_odd & ~v_less_than_u, tmp->d, v->d, n_width);
      bn_sub_words(tmp->d, u->d, v->d, n_width);
      bn_select_words(u->d, both_odd & v_less_than_u, tmp->d, u->d, n_width);

      // Whichever of u and v was reduced takes the sum of both coefficient pairs.
      BN_ULONG carry = bn_add_words(tmp->d, A->d, B->d, n_width);
      // carry becomes a mask: all-ones when A + B < n (no carry, a borrow), zero when n must come
      // off. A carry without a borrow cannot occur, since A + B < 2n.
      carry -= bn_sub_words(tmp2->d, tmp->d, n->d, n_width);
      bn_select_words(tmp->d, carry, tmp->d, tmp2->d, n_width);
      bn_select_words(A->d, both_odd & v_less_than_u, tmp->d, A->d, n_width);
      bn_select_words(B->d, both_odd & ~v_less_than_u, tmp->d, B->d, n_width);
      bn_add_words(tmp->d, C->d, D->d, a_width);
      bn_sub_words(tmp2->d, tmp->d, a->d, a_width);
      // The choice made for A + B is reused, because n may leave one coefficient only if a leaves
      // the other: (A - n)·a - (C - a)·n equals A·a - C·n.
      bn_select_words(tmp->d, carry, tmp->d, tmp2->d, a_width);
      bn_select_words(C->d, both_odd & v_less_than_u, tmp->d, C->d, a_width);
      bn_select_words(D->d, both_odd & ~v_less_than_u, tmp->d, D->d, a_width);

      // Exactly one of u and v is now even; halve it and its coefficients.
      const BN_ULONG u_is_even = word_mask(~u->d[0]);
      const BN_ULONG v_is_even = word_mask(~v->d[0]);
      maybe_rshift1_words(u->d, u_is_even, tmp->d, n_width);
      // An even u means A·a - C·n is even. If either coefficient is odd, adding n to A and a to C
      // makes both even and leaves u unchanged: with a = 3, n = 7, A = 3 and C = 1 become 10 and
      // 4, then 5 and 2.
      BN_ULONG A_or_C_odd = word_mask(A->d[0] | C->d[0]);
      BN_ULONG A_carry = maybe_add_words(A->d, A_or_C_odd & u_is_even, n->d, tmp->d, n_width);
      BN_ULONG C_carry = maybe_add_words(C->d, A_or_C_odd & u_is_even, a->d, tmp->d, a_width);
      // The carry of the addition comes back as the top bit, so a sum that outgrew the last word
      // is still halved correctly.
      maybe_rshift1_words_carry(A->d, A_carry, u_is_even, tmp->d, n_width);
      maybe_rshift1_words_carry(C->d, C_carry, u_is_even, tmp->d, a_width);

      maybe_rshift1_words(v->d, v_is_even, tmp->d, n_width);
      BN_ULONG B_or_D_odd = word_mask(B->d[0] | D->d[0]);
      BN_ULONG B_carry = maybe_add_words(B->d, B_or_D_odd & v_is_even, n->d, tmp->d, n_width);
      BN_ULONG D_carry = maybe_add_words(D->d, B_or_D_odd & v_is_even, a->d, tmp->d, a_width);
      maybe_rshift1_words_carry(B->d, B_carry, v_is_even, tmp->d, n_width);
      maybe_rshift1_words_carry(D->d, D_carry, v_is_even, tmp->d, a_width);
    }
    YWK_ASSERT(constant_time_declassify_int(BN_is_zero(v)));
    // Whether an inverse exists is public.
    if (!constant_time_declassify_int(BN_abs_is_word(u, 1))) {
      *out_no_inverse = 1;
      OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
      goto err;
    }
    ret = BN_copy(r, A) != nullptr;
  }
err:
  BN_CTX_end(ctx);
  return ret;
}

// Loop lengths depend on the values of a and n. For a = 3, n = 7 the loop ends with A = 1 and Y =
// 2, giving 7 - 2 = 5. out is written last, so it may be a.
int BN_mod_inverse_odd(BIGNUM* out, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  *out_no_inverse = 0;
  if (!BN_is_odd(n)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (BN_is_negative(a) || BN_cmp(a, n) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  BIGNUM* X = BN_CTX_get(ctx);
  BIGNUM* Y = BN_CTX_get(ctx);
  if (Y == nullptr || !BN_copy(A, n) || !BN_copy(B, a) || !BN_one(X)) goto err;
  A->neg = 0;
  BN_zero(Y);
  // Invariants: B ≡ X·a and A ≡ -Y·a (mod n).
  while (!BN_is_zero(B)) {
    int shift = 0;
    while (!BN_is_bit_set(B, shift)) {
      shift++;
      // n is odd, so adding it makes an odd X even without changing it modulo n. Each halving of X
      // matches one bit of the shift of B below.
      if (BN_is_odd(X) && !BN_uadd(X, X, n)) goto err;
      if (!BN_rshift1(X, X)) goto err;
    }
    if (shift > 0 && !BN_rshift(B, B, shift)) goto err;
    shift = 0;
    while (!BN_is_bit_set(A, shift)) {
      shift++;
      if (BN_is_odd(Y) && !BN_uadd(Y, Y, n)) goto err;
      if (!BN_rshift1(Y, Y)) goto err;
    }
    if (shift > 0 && !BN_rshift(A, A, shift)) goto err;
    // Both are odd here, so the difference is even and the next round has something to shift out.
    // A is reduced only when larger than B, so it never reaches zero and its bit scan ends.
    if (BN_ucmp(B, A) >= 0) {
      if (!BN_uadd(X, X, Y) || !BN_usub(B, B, A)) goto err;
    } else {
      if (!BN_uadd(Y, Y, X) || !BN_usub(A, A, B)) goto err;
    }
  }
  if (!BN_is_one(A)) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    goto err;
  }
  // -Y·a ≡ A = 1 (mod n), so the inverse is n - Y.
  if (!BN_sub(Y, n, Y)) goto err;
  // Y is not reduced inside the loop, so n - Y may be negative; for n = 1, a = 0 it is 1, which
  // must become 0.
  if (Y->neg || BN_ucmp(Y, n) >= 0) {
    if (!BN_nnmod(Y, Y, n, ctx)) goto err;
  }
  if (!BN_copy(out, Y)) goto err;
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

// Returns out, or a new number owned by the caller if out is null. On failure the result is null
// and only a number allocated here is freed.
BIGNUM* BN_mod_inverse(BIGNUM* out, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  BIGNUM* new_out = nullptr;
  if (out == nullptr) {
    new_out = BN_new();
    if (new_out == nullptr) return nullptr;
    out = new_out;
  }
  int ok = 0;
  int no_inverse;
  BN_CTX_start(ctx);
  const BIGNUM* reduced = a;
  if (a->neg || BN_ucmp(a, n) >= 0) {
    BIGNUM* tmp = BN_CTX_get(ctx);
    if (tmp == nullptr || !BN_nnmod(tmp, a, n, ctx)) goto end;
    reduced = tmp;
  }
  // BN_mod_inverse_odd refuses even moduli, so those take the other routine, which needs just one
  // odd number among the two.
  if (BN_is_odd(n)) {
    ok = BN_mod_inverse_odd(out, &no_inverse, reduced, n, ctx);
  } else {
    ok = bn_mod_inverse_consttime(out, &no_inverse, reduced, n, ctx);
  }
end:
  BN_CTX_end(ctx);
  if (!ok) {
    BN_free(new_out);
    return nullptr;
  }
  return out;
}

// The Montgomery factors cancel: the first product is a·b·R^-1, its inverse a^-1·b^-1·R, and
// multiplying by b with another R^-1 leaves a^-1. So a goes in and its inverse comes out in
// ordinary form.
int BN_mod_inverse_blinded(BIGNUM* out, int* out_no_inverse, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  *out_no_inverse = 0;
  if (BN_is_negative(a) || constant_time_declassify_int(BN_cmp(a, &mont->N)) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  int ret = 0;
  BIGNUM blinding_factor;
  BN_init(&blinding_factor);
  // The variable-time inverse only ever sees a·b for a fresh random b, which
  // reveals nothing of a.
  if (BN_rand_range_ex(&blinding_factor, 1, &mont->N) && BN_mod_mul_montgomery(out, &blinding_factor, a, mont, ctx) &&
      (CONSTTIME_DECLASSIFY(out->d, out->width * sizeof(BN_ULONG)), 1) &&
      BN_mod_inverse_odd(out, out_no_inverse, out, &mont->N, ctx) &&
      BN_mod_mul_montgomery(out, &blinding_factor, out, mont, ctx)) {
    ret = 1;
  }
  BN_free(&blinding_factor);
  return ret;
}
