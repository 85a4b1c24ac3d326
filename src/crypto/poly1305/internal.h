// Poly1305 arithmetic in three 64-bit limbs, shared by the incremental
// interface and the stitched ChaCha20-Poly1305 kernels. Products are reduced
// with 2^130 = 5 (mod 2^130 - 5); nothing branches on the key or the data.
#ifndef QUILLON_CRYPTO_POLY1305_INTERNAL_H
#define QUILLON_CRYPTO_POLY1305_INTERNAL_H

#include "crypto/base.h"

#include <string.h>

namespace {

__extension__ typedef unsigned __int128 poly_u128;

struct PolyAcc {
  uint64_t h0, h1, h2;
  uint64_t r0, r1, s1;  // clamped r; s1 = r1 + r1/4, folding 2^130 = 5
  uint64_t pad0, pad1;  // s
};

inline uint64_t poly_le64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// The carry out of a + b computed without a comparison the compiler could
// turn into a branch.
inline uint64_t poly_carry(uint64_t sum, uint64_t b) {
  return (sum ^ ((sum ^ b) | ((sum - b) ^ b))) >> 63;
}

inline void poly_init(PolyAcc& p, const uint8_t key[32]) {
  p.h0 = p.h1 = p.h2 = 0;
  p.r0 = poly_le64(key) & 0x0ffffffc0fffffff;
  p.r1 = poly_le64(key + 8) & 0x0ffffffc0ffffffc;
  p.s1 = p.r1 + (p.r1 >> 2);
  p.pad0 = poly_le64(key + 16);
  p.pad1 = poly_le64(key + 24);
}

// h = (h + m + hibit·2^128)·r, partly reduced.
inline void poly_block(PolyAcc& p, const uint8_t m[16], uint64_t hibit) {
  const uint64_t m0 = poly_le64(m), m1 = poly_le64(m + 8);
  uint64_t h0 = p.h0 + m0;
  uint64_t c = poly_carry(h0, m0);
  uint64_t h1 = p.h1 + c;
  c = poly_carry(h1, c);
  h1 += m1;
  c += poly_carry(h1, m1);
  uint64_t h2 = p.h2 + c + hibit;
  const poly_u128 d0 = static_cast<poly_u128>(h0) * p.r0 + static_cast<poly_u128>(h1) * p.s1;
  poly_u128 d1 =
      static_cast<poly_u128>(h0) * p.r1 + static_cast<poly_u128>(h1) * p.r0 + static_cast<poly_u128>(h2) * p.s1;
  h2 = h2 * p.r0;
  h0 = static_cast<uint64_t>(d0);
  d1 += d0 >> 64;
  h1 = static_cast<uint64_t>(d1);
  h2 += static_cast<uint64_t>(d1 >> 64);
  // Fold the bits above 2^130 back in as 4·c + c.
  c = (h2 >> 2) + (h2 & ~uint64_t{3});
  h2 &= 3;
  h0 += c;
  c = poly_carry(h0, c);
  h1 += c;
  c = poly_carry(h1, c);
  p.h0 = h0;
  p.h1 = h1;
  p.h2 = h2 + c;
}

// Final reduction and the addition of s, selecting with masks.
inline void poly_emit(const PolyAcc& p, uint8_t mac[16]) {
  uint64_t g0 = p.h0 + 5;
  uint64_t c = poly_carry(g0, 5);
  uint64_t g1 = p.h1 + c;
  c = poly_carry(g1, c);
  const uint64_t g2 = p.h2 + c;
  const uint64_t take_g = 0 - (g2 >> 2);  // h + 5 reached 2^130: h ≥ p
  uint64_t h0 = (g0 & take_g) | (p.h0 & ~take_g);
  uint64_t h1 = (g1 & take_g) | (p.h1 & ~take_g);
  h0 += p.pad0;
  c = poly_carry(h0, p.pad0);
  h1 += p.pad1 + c;
  memcpy(mac, &h0, 8);
  memcpy(mac + 8, &h1, 8);
}

}  // namespace

#endif
