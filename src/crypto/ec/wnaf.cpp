// Variable-time multiplication for public scalars (signature verification):
// width-4 non-adjacent forms over tables of odd multiples. It branches and
// indexes on the scalars' digits, so it never sees a secret.
#include "crypto/ec/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

constexpr int kWindow = 4;
// Digits are odd and below 16 in magnitude, so eight odd multiples cover them. The size follows
// kWindow, which also sets the digit range.
constexpr size_t kTableSize = size_t{1} << (kWindow - 1);  // P, 3P, ..., 15P

// Adds 2P at each step, so table[i] = (2i + 1)·P and table[7] = 15P.
void odd_multiples(const EC_GROUP* group, EC_JACOBIAN_POINT* table, const EC_JACOBIAN_POINT* p) {
  table[0] = *p;
  EC_JACOBIAN_POINT twice;
  ec_GFp_mont_dbl(group, &twice, p);
  for (size_t i = 1; i < kTableSize; i++) ec_GFp_mont_add(group, &table[i], &table[i - 1], &twice);
}

// Halving maps an odd digit to its entry: 7 gives index 3, which is 7P, and -7 takes the same
// entry and negates it. Digit 0 would select P, so the caller must skip zeros.
void wnaf_lookup(const EC_GROUP* group, EC_JACOBIAN_POINT* out, const EC_JACOBIAN_POINT* table, int8_t digit) {
  if (digit < 0) {
    *out = table[(-digit) >> 1];
    ec_GFp_simple_invert(group, out);
  } else {
    *out = table[digit >> 1];
  }
}

}  // namespace

// Writes bits + 1 signed digits, least significant first, so out needs room for that many. An odd
// window_val yields a digit that leaves a multiple of 2^w, so the next w - 1 digits are zero. With
// w = 4 and scalar 23, bit 16 is set, the digit is 23 - 32 = -9 and 32 stays in the window;
// shifted down, it gives digit 1 at position 5, and 32 - 9 = 23.
void ec_compute_wNAF(int8_t* out, const EC_SCALAR_VALUE* scalar, size_t bits, int w) {
  YWK_ASSERT(0 < w && w <= 7 && bits != 0);
  const int bit = 1 << w;
  const int next_bit = bit << 1;
  const int mask = next_bit - 1;
  const size_t words = (bits + 63) / 64;
  int window_val = static_cast<int>(scalar->words[0] & static_cast<BN_ULONG>(mask));
  for (size_t j = 0; j < bits + 1; j++) {
    YWK_ASSERT(0 <= window_val && window_val <= next_bit);
    int digit = 0;
    if (window_val & 1) {
      YWK_ASSERT(0 < window_val && window_val < next_bit);
      // Close to the top the digit stays positive instead: 23 gives 7 and leaves 16, which becomes
      // digit 1 four positions higher.
      if (window_val & bit) {
        // At the top a negative digit would need a carry past position bits.
        digit = j + w + 1 >= bits ? window_val & (bit - 1) : window_val - next_bit;
      } else {
        digit = window_val;
      }
      window_val -= digit;
      YWK_ASSERT(window_val == 0 || window_val == bit || window_val == next_bit);
      YWK_ASSERT(-bit < digit && digit < bit && (digit & 1));
    }
    out[j] = static_cast<int8_t>(digit);
    window_val >>= 1;
    // Brings in the next scalar bit at weight 2^w, on top of whatever the digit left behind.
    window_val += bit * bn_is_bit_set_words(scalar->words, words, j + w + 1);
  }
  YWK_ASSERT(window_val == 0);
}

// Computes g_scalar·G plus the sum of scalars[i]·points[i], sharing one chain of doublings. A null
// g_scalar drops the first term, and if all digits are zero the result is infinity. Returns 0 only
// when a heap allocation fails, before r is written.
int ec_GFp_mont_mul_public_batch(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* g_scalar,
                                 const EC_JACOBIAN_POINT* points, const EC_SCALAR_VALUE* scalars, size_t num) {
  const size_t bits = static_cast<size_t>(EC_GROUP_order_bits(group));
  YWK_ASSERT(bits + 1 <= EC_WNAF_MAX_DIGITS);

  int8_t g_wNAF[EC_WNAF_MAX_DIGITS];
  EC_JACOBIAN_POINT g_table[kTableSize];
  int8_t stack_wNAFs[EC_WNAF_STACK_POINTS][EC_WNAF_MAX_DIGITS];
  EC_JACOBIAN_POINT stack_tables[EC_WNAF_STACK_POINTS][kTableSize];
  int8_t(*wNAFs)[EC_WNAF_MAX_DIGITS] = stack_wNAFs;
  EC_JACOBIAN_POINT(*tables)[kTableSize] = stack_tables;
  int8_t(*heap_wNAFs)[EC_WNAF_MAX_DIGITS] = nullptr;
  EC_JACOBIAN_POINT(*heap_tables)[kTableSize] = nullptr;
  if (num > EC_WNAF_STACK_POINTS) {
    heap_wNAFs = static_cast<int8_t(*)[EC_WNAF_MAX_DIGITS]>(OPENSSL_calloc(num, sizeof(*heap_wNAFs)));
    heap_tables = static_cast<EC_JACOBIAN_POINT(*)[kTableSize]>(OPENSSL_calloc(num, sizeof(*heap_tables)));
    // One allocation may have succeeded without the other, so both pointers are released;
    // OPENSSL_free ignores null.
    if (heap_wNAFs == nullptr || heap_tables == nullptr) {
      OPENSSL_free(heap_wNAFs);
      OPENSSL_free(heap_tables);
      return 0;
    }
    wNAFs = heap_wNAFs;
    tables = heap_tables;
  }

  if (g_scalar != nullptr) {
    ec_compute_wNAF(g_wNAF, g_scalar, bits, kWindow);
    odd_multiples(group, g_table, &group->generator.coords);
  }
  for (size_t i = 0; i < num; i++) {
    ec_compute_wNAF(wNAFs[i], &scalars[i], bits, kWindow);
    odd_multiples(group, tables[i], &points[i]);
  }

  bool r_is_at_infinity = true;
  EC_JACOBIAN_POINT tmp;
  for (size_t k = bits + 1; k-- > 0;) {
    if (!r_is_at_infinity) ec_GFp_mont_dbl(group, r, r);
    for (size_t i = 0; i <= num; i++) {
      // Index 0 is the generator's digits, then each point's.
      const int8_t digit = i == 0 ? (g_scalar != nullptr ? g_wNAF[k] : 0) : wNAFs[i - 1][k];
      if (digit == 0) continue;
      wnaf_lookup(group, &tmp, i == 0 ? g_table : tables[i - 1], digit);
      if (r_is_at_infinity) {
        *r = tmp;
        r_is_at_infinity = false;
      } else {
        ec_GFp_mont_add(group, r, r, &tmp);
      }
    }
  }
  if (r_is_at_infinity) ec_GFp_simple_point_init(r);
  // Both are still null when the stack arrays were used.
  OPENSSL_free(heap_wNAFs);
  OPENSSL_free(heap_tables);
  return 1;
}
