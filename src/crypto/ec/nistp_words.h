// Fixed-width word loops for the P-384 and P-521 kernels: carries through
// 128-bit sums, choices through masks, never a branch on the values. Only
// the kernel sources include this.
#ifndef QUILLON_CRYPTO_EC_NISTP_WORDS_H
#define QUILLON_CRYPTO_EC_NISTP_WORDS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace nistp_words {

__extension__ typedef unsigned __int128 u128;

// Hides a mask from the optimiser, so selections stay selections.
inline uint64_t barrier(uint64_t v) {
  __asm__("" : "+r"(v));
  return v;
}

inline uint64_t is_zero_mask(uint64_t v) {
  return 0u - (((~v & (v - 1)) >> 63) & 1);
}

template <size_t N>
inline uint64_t or_words(const uint64_t* a) {
  uint64_t acc = 0;
  for (size_t i = 0; i < N; i++) acc |= a[i];
  return acc;
}

// out = mask ? a : b.
template <size_t N>
inline void select(uint64_t* out, uint64_t mask, const uint64_t* a, const uint64_t* b) {
  const uint64_t m = barrier(mask);
  for (size_t i = 0; i < N; i++) out[i] = (a[i] & m) | (b[i] & ~m);
}

// r = a + b, returns the carry out.
template <size_t N>
inline uint64_t add(uint64_t* r, const uint64_t* a, const uint64_t* b, uint64_t carry = 0) {
  for (size_t i = 0; i < N; i++) {
    const u128 v = static_cast<u128>(a[i]) + b[i] + carry;
    r[i] = static_cast<uint64_t>(v);
    carry = static_cast<uint64_t>(v >> 64);
  }
  return carry;
}

// r = a - b, returns the borrow out.
template <size_t N>
inline uint64_t sub(uint64_t* r, const uint64_t* a, const uint64_t* b, uint64_t borrow = 0) {
  for (size_t i = 0; i < N; i++) {
    const u128 v = static_cast<u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<uint64_t>(v);
    borrow = static_cast<uint64_t>(v >> 64) & 1;
  }
  return borrow;
}

// table[a - 1] (points of 3·N words) into out, all zeros for a = 0; every
// entry is read.
template <size_t N>
inline void select_multiple(uint64_t* out, const uint64_t (*table)[3 * N], uint64_t a) {
  memset(out, 0, 3 * N * sizeof(uint64_t));
  for (uint64_t k = 1; k <= 16; k++) {
    const uint64_t mask = barrier(is_zero_mask(a ^ k));
    for (size_t i = 0; i < 3 * N; i++) out[i] |= table[k - 1][i] & mask;
  }
}

// The sum (x3, y3, z3) of p1 and p2 into out, unless exactly one of them is at
// infinity: then the other one, word for word.
template <size_t N>
inline void choose_sum(uint64_t* out, const uint64_t* p1, const uint64_t* p2, const uint64_t* x3, const uint64_t* y3,
                       const uint64_t* z3) {
  const uint64_t z1_inf = is_zero_mask(or_words<N>(p1 + 2 * N));
  const uint64_t z2_inf = is_zero_mask(or_words<N>(p2 + 2 * N));
  const uint64_t take_p2 = z1_inf & ~z2_inf, take_p1 = z2_inf & ~z1_inf;
  const uint64_t* computed[3] = {x3, y3, z3};
  for (int c = 0; c < 3; c++) {
    select<N>(out + c * N, take_p2, p2 + c * N, computed[c]);
    select<N>(out + c * N, take_p1, p1 + c * N, out + c * N);
  }
}

// Stack copies of secrets are wiped before their frame ends.
inline void wipe(void* p, size_t len) {
  memset(p, 0, len);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace nistp_words

#endif
