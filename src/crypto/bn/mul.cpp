// Products and squares: schoolbook loops, column-wise (comba) kernels for 4
// and 8 words, and subtractive Karatsuba from 16 words up. Every kernel's
// instruction sequence depends only on the sizes.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Multiplies and squares arrays of words stored lowest first, and wraps those kernels for BIGNUM.
// The wrappers choose a kernel from the operand widths, take larger scratch from the BN_CTX, and
// compute into a temporary when the result aliases an input, since kernels write r while still
// reading their operands. Karatsuba splits operands in half, forms three half-size products and
// merges them, dropping to comba or schoolbook loops at small sizes. BN_mul and BN_sqr then trim
// leading zero words, which makes the width depend on the value; the consttime forms skip that
// step.
typedef bn_u128 u128;

// Three-word column accumulator (c2:c1:c0).
struct Acc {
  BN_ULONG c0 = 0, c1 = 0, c2 = 0;
  // Carries ripple from c0 through c1 into c2. A column of the 8-word kernel sums at most eight
  // products plus the carried words, far below 2^192, so c2 cannot overflow.
  inline void add(BN_ULONG a, BN_ULONG b) {
    const u128 t = static_cast<u128>(a) * b;
    const u128 s = static_cast<u128>(c0) + static_cast<BN_ULONG>(t);
    c0 = static_cast<BN_ULONG>(s);
    const u128 s1 = static_cast<u128>(c1) + static_cast<BN_ULONG>(t >> 64) + static_cast<BN_ULONG>(s >> 64);
    c1 = static_cast<BN_ULONG>(s1);
    c2 += static_cast<BN_ULONG>(s1 >> 64);
  }
  inline void add2(BN_ULONG a, BN_ULONG b) {
    add(a, b);
    add(a, b);
  }
  // Emits the finished column and moves the remainder down one word, to the weight of the next
  // column.
  inline BN_ULONG shift() {
    const BN_ULONG out = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
    return out;
  }
};

template <int N>
inline void comba_mul(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  Acc acc;
  for (int k = 0; k < 2 * N - 1; k++) {
    // These bounds keep both indices within N words. For N = 4 and k = 4, i runs from 1 to 3 and
    // pairs a[1]b[3], a[2]b[2] and a[3]b[1].
    const int lo = k < N ? 0 : k - N + 1;
    const int hi = k < N ? k : N - 1;
    for (int i = lo; i <= hi; i++) acc.add(a[i], b[k - i]);
    r[k] = acc.shift();
  }
  r[2 * N - 1] = acc.c0;
}

template <int N>
inline void comba_sqr(BN_ULONG* r, const BN_ULONG* a) {
  Acc acc;
  for (int k = 0; k < 2 * N - 1; k++) {
    const int lo = k < N ? 0 : k - N + 1;
    // Each pair with i < k - i stands for both orders, hence add2, while an even column also has
    // one square. For N = 4 and k = 4, a[1]a[3] counts twice and a[2]^2 once.
    for (int i = lo; i < k - i; i++) acc.add2(a[i], a[k - i]);
    if ((k & 1) == 0) acc.add(a[k / 2], a[k / 2]);
    r[k] = acc.shift();
  }
  r[2 * N - 1] = acc.c0;
}

// r = |a - b| over cl + |dl| words; returns all-ones when a < b.
BN_ULONG abs_sub_part_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int cl, int dl, BN_ULONG* tmp) {
  // dl is a's length minus b's, so the reversed subtraction negates it. Both differences are
  // computed and the borrow mask picks the non-negative one, which avoids branching on the
  // comparison.
  BN_ULONG borrow = bn_sub_part_words(tmp, a, b, cl, dl);
  bn_sub_part_words(r, b, a, cl, -dl);
  const int r_len = cl + (dl < 0 ? -dl : dl);
  borrow = 0 - borrow;
  bn_select_words(r, borrow, r, tmp, r_len);
  return borrow;
}

// Adds the Karatsuba middle term into r and propagates the carry; t holds
// a0*b0 + a1*b1 scratch at t[0..n2) and |(a0-a1)(b1-b0)| at t[n2..2n2).
void karatsuba_combine(BN_ULONG* r, BN_ULONG* t, int n, int n2, BN_ULONG neg) {
  // The middle term a0·b1 + a1·b0 equals a0·b0 + a1·b1 + (a0-a1)(b1-b0). In decimal, 23·45 has a0
  // = 3, a1 = 2, b0 = 5, b1 = 4: 15 + 8 - 1 = 22, and 800 + 220 + 15 = 1035.
  BN_ULONG c = bn_add_words(t, r, &r[n2], n2);
  // The subtraction has to come before the addition, which overwrites the product at t[n2]. Both
  // are computed so that the sign in neg only drives a selection.
  const BN_ULONG c_neg = c - bn_sub_words(&t[n2 * 2], t, &t[n2], n2);
  const BN_ULONG c_pos = c + bn_add_words(&t[n2], t, &t[n2], n2);
  bn_select_words(&t[n2], neg, &t[n2 * 2], &t[n2], n2);
  c = constant_time_select_w(neg, c_neg, c_pos);
  c += bn_add_words(&r[n], &r[n], &t[n2], n2);
  // The loop runs to the top word even once c is zero, so its length does not reveal the carry.
  // The full product fits in 2·n2 words, so nothing may remain at the end.
  for (int i = n + n2; i < n2 + n2; i++) {
    const BN_ULONG old = r[i];
    r[i] = old + c;
    c = constant_time_lt_w(r[i], old) & 1;
  }
  YWK_ASSERT(constant_time_declassify_int(static_cast<int>(c)) == 0);
}

}  // namespace

void bn_mul_comba4(BN_ULONG r[8], const BN_ULONG a[4], const BN_ULONG b[4]) {
  comba_mul<4>(r, a, b);
}
void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]) {
  comba_mul<8>(r, a, b);
}
void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) {
  comba_sqr<4>(r, a);
}
void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) {
  comba_sqr<8>(r, a);
}

void bn_mul_normal(BN_ULONG* r, const BN_ULONG* a, size_t na, const BN_ULONG* b, size_t nb) {
  if (na < nb) {
    const size_t itmp = na;
    na = nb;
    nb = itmp;
    const BN_ULONG* ltmp = a;
    a = b;
    b = ltmp;
  }
  // With no words in b there is no first row to initialise r, so it is zeroed here.
  if (nb == 0) {
    memset(r, 0, na * sizeof(BN_ULONG));
    return;
  }
  // The first row sets r and each later row stores its carry in r[na + i], a word not yet written,
  // so r needs no clearing beforehand.
  r[na] = bn_mul_words(r, a, na, b[0]);
  for (size_t i = 1; i < nb; i++) r[na + i] = bn_mul_add_words(r + i, a, na, b[i]);
}

// Sums the products of distinct words once, doubles them, then adds the squares. n must be at
// least 1, and tmp needs 2n words.
void bn_sqr_normal(BN_ULONG* r, const BN_ULONG* a, size_t n, BN_ULONG* tmp) {
  const size_t max = n * 2;
  // The cross products cover r[1] to r[2n-2] only, yet the doubling reads all 2n words.
  r[0] = r[max - 1] = 0;
  if (n > 1) {
    r[n] = bn_mul_words(&r[1], &a[1], n - 1, a[0]);
    for (size_t i = 1; i + 1 < n; i++) {
      r[n + i] = bn_mul_add_words(&r[2 * i + 1], &a[i + 1], n - i - 1, a[i]);
    }
  }
  // Doubling cannot carry out, because twice the cross products is at most the square itself,
  // which fits in 2n words.
  bn_add_words(r, r, r, max);
  bn_sqr_words(tmp, a, n);
  bn_add_words(r, r, tmp, max);
}

// Subtracts operands that share cl words; a has dl extra words when dl is positive, b has -dl
// extra when it is negative. Returns the final borrow as 0 or 1.
BN_ULONG bn_sub_part_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int cl, int dl) {
  YWK_ASSERT(cl >= 0);
  BN_ULONG borrow = bn_sub_words(r, a, b, cl);
  if (dl == 0) return borrow;
  r += cl;
  a += cl;
  b += cl;
  if (dl < 0) {
    // b is longer: a reads as zero.
    for (int i = 0; i < -dl; i++) {
      const BN_ULONG bi = b[i];
      r[i] = 0 - bi - borrow;
      // Subtracting from zero borrows unless both the word and the incoming borrow are zero.
      borrow = ~constant_time_is_zero_w(bi | borrow) & 1;
    }
  } else {
    for (int i = 0; i < dl; i++) {
      const BN_ULONG ai = a[i];
      r[i] = ai - borrow;
      borrow = constant_time_lt_w(ai, borrow) & 1;
    }
  }
  return borrow;
}

// a has n2 + dna words and b has n2 + dnb, while r always receives 2·n2. t needs 4·n2 words: the
// lower half holds the differences and their product, the upper half serves the recursion, whose
// own need is 4·(n2/2).
void bn_mul_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n2, int dna, int dnb, BN_ULONG* t) {
  YWK_ASSERT(n2 != 0 && (n2 & (n2 - 1)) == 0);
  YWK_ASSERT(-BN_MUL_RECURSIVE_SIZE_NORMAL / 2 <= dna && dna <= 0);
  YWK_ASSERT(-BN_MUL_RECURSIVE_SIZE_NORMAL / 2 <= dnb && dnb <= 0);
  if (n2 == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(r, a, b);
    return;
  }
  if (n2 < BN_MUL_RECURSIVE_SIZE_NORMAL) {
    bn_mul_normal(r, a, n2 + dna, b, n2 + dnb);
    // Callers read all 2·n2 words. With n2 = 8, dna = -1 and dnb = -2 the product fills 13 words
    // and the last three are cleared.
    if (dna + dnb < 0) memset(&r[2 * n2 + dna + dnb], 0, sizeof(BN_ULONG) * -(dna + dnb));
    return;
  }
  const int n = n2 / 2, tna = n + dna, tnb = n + dnb;
  // Leaves |a0-a1| in t[0..n) and |b1-b0| in t[n..n2). XOR of the two masks gives the sign of
  // their product.
  BN_ULONG neg = abs_sub_part_words(t, a, &a[n], tna, n - tna, &t[n2]);
  neg ^= abs_sub_part_words(&t[n], &b[n], b, tnb, tnb - n, &t[n2]);
  if (n == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(&t[n2], t, &t[n]);
    bn_mul_comba8(r, a, b);
    bn_mul_comba8(&r[n2], &a[n], &b[n]);
  } else {
    BN_ULONG* p = &t[n2 * 2];
    bn_mul_recursive(&t[n2], t, &t[n], n, 0, 0, p);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    bn_mul_recursive(&r[n2], &a[n], &b[n], n, dna, dnb, p);
  }
  karatsuba_combine(r, t, n, n2, neg);
}

// Multiplies operands of n + tna and n + tnb words whose upper parts are shorter than n. r needs
// 4n words and t needs 8n.
void bn_mul_part_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n, int tna, int tnb, BN_ULONG* t) {
  YWK_ASSERT(n >= BN_MUL_RECURSIVE_SIZE_NORMAL && (n & (n - 1)) == 0);
  YWK_ASSERT(0 <= tna && tna < n && 0 <= tnb && tnb < n);
  YWK_ASSERT(-1 <= tna - tnb && tna - tnb <= 1);
  const int n2 = n * 2;
  BN_ULONG neg = abs_sub_part_words(t, a, &a[n], tna, n - tna, &t[n2]);
  neg ^= abs_sub_part_words(&t[n], &b[n], b, tnb, tnb - n, &t[n2]);
  BN_ULONG* p = &t[n2 * 2];
  bn_mul_recursive(&t[n2], t, &t[n], n, 0, 0, p);
  bn_mul_recursive(r, a, b, n, 0, 0, p);
  // The upper product fills only tna + tnb words, but karatsuba_combine reads n2 words there, so
  // the rest must be zero.
  memset(&r[n2], 0, sizeof(BN_ULONG) * n2);
  if (tna < BN_MUL_RECURSIVE_SIZE_NORMAL && tnb < BN_MUL_RECURSIVE_SIZE_NORMAL) {
    bn_mul_normal(&r[n2], &a[n], tna, &b[n], tnb);
  } else {
    // Looks for the split that suits the upper parts. With n = 32, tna = 21 and tnb = 20, i = 16
    // is below both and the call continues with tails of 5 and 4. Since the tails differ by at
    // most one, neither goes negative in that call.
    for (int i = n / 2;; i /= 2) {
      if (i < tna || i < tnb) {
        bn_mul_part_recursive(&r[n2], &a[n], &b[n], i, tna - i, tnb - i, p);
        break;
      }
      if (i == tna || i == tnb) {
        bn_mul_recursive(&r[n2], &a[n], &b[n], i, tna - i, tnb - i, p);
        break;
      }
    }
  }
  karatsuba_combine(r, t, n, n2, neg);
}

void bn_sqr_recursive(BN_ULONG* r, const BN_ULONG* a, size_t n2, BN_ULONG* t) {
  YWK_ASSERT(n2 != 0 && (n2 & (n2 - 1)) == 0);
  if (n2 == 4) {
    bn_sqr_comba4(r, a);
    return;
  }
  if (n2 == 8) {
    bn_sqr_comba8(r, a);
    return;
  }
  if (n2 < BN_MUL_RECURSIVE_SIZE_NORMAL) {
    bn_sqr_normal(r, a, n2, t);
    return;
  }
  const size_t n = n2 / 2;
  BN_ULONG* t_recursive = &t[n2 * 2];
  // The sign is dropped because the difference gets squared: 2·a0·a1 = a0^2 + a1^2 - (a0-a1)^2.
  // For decimal 23 that is 9 + 4 - 1 = 12.
  abs_sub_part_words(t, a, &a[n], static_cast<int>(n), 0, &t[n2]);
  bn_sqr_recursive(&t[n2], t, n, t_recursive);
  bn_sqr_recursive(r, a, n, t_recursive);
  bn_sqr_recursive(&r[n2], &a[n], n, t_recursive);
  BN_ULONG c = bn_add_words(t, r, &r[n2], n2);
  c -= bn_sub_words(&t[n2], t, &t[n2], n2);
  c += bn_add_words(&r[n], &r[n], &t[n2], n2);
  for (size_t i = n + n2; i < n2 + n2; i++) {
    const BN_ULONG old = r[i];
    r[i] = old + c;
    c = constant_time_lt_w(r[i], old) & 1;
  }
  YWK_ASSERT(constant_time_declassify_int(static_cast<int>(c)) == 0);
}

// Takes the difference of magnitudes and keeps the wider operand's width, even if the leading
// words come out zero.
int bn_abs_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  const int cl = a->width < b->width ? a->width : b->width;
  const int dl = a->width - b->width;
  const int r_len = a->width < b->width ? b->width : a->width;
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  const int ok = tmp != nullptr && bn_wexpand(r, r_len) && bn_wexpand(tmp, r_len);
  if (ok) {
    abs_sub_part_words(r->d, a->d, b->d, cl, dl, tmp->d);
    r->width = r_len;
  }
  BN_CTX_end(ctx);
  return ok;
}

namespace {

int bn_mul_impl(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  const int al = a->width;
  const int bl = b->width;
  if (al == 0 || bl == 0) {
    BN_zero(r);
    return 1;
  }
  int ret = 0;
  BIGNUM* rr;
  BN_CTX_start(ctx);
  if (r == a || r == b) {
    rr = BN_CTX_get(ctx);
    if (rr == nullptr) goto err;
  } else {
    rr = r;
  }
  rr->neg = a->neg ^ b->neg;

  if (al == 8 && bl == 8) {
    if (!bn_wexpand(rr, 16)) goto err;
    rr->width = 16;
    bn_mul_comba8(rr->d, a->d, b->d);
  } else if (al >= BN_MUL_RECURSIVE_SIZE_NORMAL && bl >= BN_MUL_RECURSIVE_SIZE_NORMAL && al - bl <= 1 && bl - al <= 1) {
    const int max = al > bl ? al : bl;
    // j is the largest power of two not above max. Widths 20 and 19 give j = 16 with tails 4 and
    // 3; widths 16 and 15 give j = 16 = max, and the shorter operand is passed as dnb = -1.
    const int j = 1 << (BN_num_bits_word(static_cast<BN_ULONG>(max)) - 1);
    BIGNUM* t = BN_CTX_get(ctx);
    if (t == nullptr) goto err;
    if (j < max) {
      if (!bn_wexpand(t, j * 8) || !bn_wexpand(rr, j * 4)) goto err;
      bn_mul_part_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    } else {
      if (!bn_wexpand(t, j * 4) || !bn_wexpand(rr, j * 2)) goto err;
      bn_mul_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    }
    // The recursive kernels fill rr beyond this width, 64 words against 39 for widths 20 and 19.
    // The excess is zero because the product fits in al + bl words.
    rr->width = al + bl;
  } else {
    if (!bn_wexpand(rr, al + bl)) goto err;
    rr->width = al + bl;
    bn_mul_normal(rr->d, a->d, al, b->d, bl);
  }
  if (r != rr && !BN_copy(r, rr)) goto err;
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

}  // namespace

int BN_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  if (!bn_mul_impl(r, a, b, ctx)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

// Negative operands are an error here, whereas BN_mul combines their signs.
int bn_mul_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  if (a->neg || b->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return bn_mul_impl(r, a, b, ctx);
}

int bn_sqr_consttime(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  const int al = a->width;
  if (al <= 0) {
    r->width = 0;
    r->neg = 0;
    return 1;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* rr = (a != r) ? r : BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (rr == nullptr || tmp == nullptr) goto err;
  {
    // The enclosing braces end max's scope before err, since C++ does not let goto jump past an
    // initialised variable into its scope.
    const int max = 2 * al;
    if (!bn_wexpand(rr, max)) goto err;
    if (al == 4) {
      bn_sqr_comba4(rr->d, a->d);
    } else if (al == 8) {
      bn_sqr_comba8(rr->d, a->d);
    } else if (al < BN_MUL_RECURSIVE_SIZE_NORMAL) {
      BN_ULONG t[BN_MUL_RECURSIVE_SIZE_NORMAL * 2];
      bn_sqr_normal(rr->d, a->d, al, t);
      OPENSSL_cleanse(t, sizeof(t));
    } else if ((al & (al - 1)) == 0) {
      // The recursion halves evenly, so it needs a power of two; a 24-word input takes the
      // schoolbook branch below. Scratch is four times the input width, against twice for
      // schoolbook.
      if (!bn_wexpand(tmp, al * 4)) goto err;
      bn_sqr_recursive(rr->d, a->d, al, tmp->d);
    } else {
      if (!bn_wexpand(tmp, max)) goto err;
      bn_sqr_normal(rr->d, a->d, al, tmp->d);
    }
    rr->neg = 0;
    rr->width = max;
    if (rr != r && !BN_copy(r, rr)) goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_sqr(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (!bn_sqr_consttime(r, a, ctx)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

// r must not overlap a or b, because its low words are written while the operands are still being
// read.
void bn_mul_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a, const BN_ULONG* b, size_t num_b) {
  YWK_ASSERT(num_r == num_a + num_b);
  if (num_a == 8 && num_b == 8) {
    bn_mul_comba8(r, a, b);
  } else {
    bn_mul_normal(r, a, num_a, b, num_b);
  }
}

void bn_sqr_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a) {
  YWK_ASSERT(num_r == 2 * num_a && num_a <= BN_SMALL_MAX_WORDS);
  if (num_a == 4) {
    bn_sqr_comba4(r, a);
  } else if (num_a == 8) {
    bn_sqr_comba8(r, a);
  } else {
    BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS];
    bn_sqr_normal(r, a, num_a, tmp);
    // tmp holds the squares of the input words, so the part that was used is wiped.
    OPENSSL_cleanse(tmp, 2 * num_a * sizeof(BN_ULONG));
  }
}
