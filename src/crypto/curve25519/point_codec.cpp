// The 32-byte encoding of edwards25519 points: y in bits 0-254, the parity of
// x in bit 255. Decoding accepts only canonical encodings of curve points and
// does the same work whether it succeeds or not.
#include "crypto/curve25519/edwards.h"
#include "crypto/curve25519/kernels.h"

namespace {

using namespace fe25519;

constexpr u64 kD[4] = {0x75eb4dca135978a3, 0x00700a4d4141d8ab, 0x8cc740797779e898, 0x52036cee2b6ffe73};
constexpr u64 kSqrtM1[4] = {0xc4ee1b274a0ea0b0, 0x2f431806ad2fe478, 0x2b4d00993dfbd7a7, 0x2b8324804fc1df0b};
constexpr u64 kPMinus1[4] = {0xffffffffffffffec, 0xffffffffffffffff, 0xffffffffffffffff, 0x7fffffffffffffff};
constexpr u64 kOne[4] = {1, 0, 0, 0};

template <class P>
YWK_ALWAYS_INLINE void nsqr(u64 z[4], int k, const u64 a[4]) {
  sqr<P>(z, a);
  for (int i = 1; i < k; i++) sqr<P>(z, z);
}

YWK_ALWAYS_INLINE u64 mask_equal4(const u64 a[4], const u64 b[4]) {
  return mask_is_zero((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]));
}

// t = w^(2^252 - 3) = w^((p - 5)/8).
template <class P>
YWK_ALWAYS_INLINE void pow_p58(u64 t[4], const u64 w[4]) {
  u64 e2[4], e5[4], e10[4], e25[4], e50[4], e125[4], a[4];
  sqr<P>(a, w);
  mul<P>(e2, a, w);  // exponent 2^2 - 1
  nsqr<P>(a, 2, e2);
  mul<P>(a, a, e2);  // 2^4 - 1
  nsqr<P>(a, 1, a);
  mul<P>(e5, a, w);  // 2^5 - 1
  nsqr<P>(a, 5, e5);
  mul<P>(e10, a, e5);
  nsqr<P>(a, 10, e10);
  mul<P>(a, a, e10);  // 2^20 - 1
  nsqr<P>(a, 5, a);
  mul<P>(e25, a, e5);
  nsqr<P>(a, 25, e25);
  mul<P>(e50, a, e25);
  nsqr<P>(a, 50, e50);
  mul<P>(a, a, e50);  // 2^100 - 1
  nsqr<P>(a, 25, a);
  mul<P>(e125, a, e25);
  nsqr<P>(a, 125, e125);
  mul<P>(a, a, e125);  // 2^250 - 1
  nsqr<P>(a, 2, a);
  mul<P>(t, a, w);
}

// With u = y^2 - 1, v = d y^2 + 1 and w = u v, the candidate x = u w^((p-5)/8)
// satisfies x^2 v = c4 u for c4 = w^((p-1)/4), which is 0, 1, -1 or
// +-sqrt(-1): 0 or 1 means x is a root of x^2 = u/v, -1 means x sqrt(-1) is,
// and +-sqrt(-1) means u/v has no root.
template <class P>
YWK_ALWAYS_INLINE u64 decode(u64 z[8], const uint8_t c[32]) {
  u64 y[4];
  load_le(y, c);
  const u64 sign = y[3] >> 63;
  y[3] &= 0x7fffffffffffffff;

  // y >= p exactly when y + 19 reaches 2^255.
  u128 acc = static_cast<u128>(y[0]) + 19;
  for (int i = 1; i < 4; i++) acc = (acc >> 64) + y[i];
  u64 invalid = static_cast<u64>(acc) >> 63;

  u64 y2[4], u[4], v[4], w[4], t[4], c4[4], x[4], xi[4];
  sqr<P>(y2, y);
  canon(y2, y2);
  add(u, y2, kPMinus1);
  mul_canon<P>(v, kD, y2);
  add(v, v, kOne);
  mul<P>(w, u, v);
  pow_p58<P>(t, w);
  sqr<P>(c4, t);
  mul_canon<P>(c4, c4, w);
  mul_canon<P>(x, u, t);
  mul_canon<P>(xi, x, kSqrtM1);

  const u64 c4_zero = mask_is_zero(c4[0] | c4[1] | c4[2] | c4[3]);
  const u64 c4_one = mask_equal4(c4, kOne);
  const u64 c4_minus_one = mask_equal4(c4, kPMinus1);
  select(x, xi, x, c4_zero | c4_one);
  invalid |= 1 & ~(c4_zero | c4_one | c4_minus_one);

  const u64 x_zero = mask_is_zero(x[0] | x[1] | x[2] | x[3]);
  u64 neg[4];
  u64 borrow = 0;
  for (int i = 0; i < 4; i++) {
    const u128 d = static_cast<u128>(kP25519[i]) - x[i] - borrow;
    neg[i] = static_cast<u64>(d);
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  select(x, x, neg, ~x_zero & mask_from_bit((x[0] ^ sign) & 1));
  invalid |= x_zero & sign;

  copy(z, x);
  copy(z + 4, y);
  return invalid;
}

}  // namespace

void edwards25519_encode(uint8_t z[32], const uint64_t p[8]) {
  const u64 w[4] = {p[4], p[5], p[6], (p[7] & 0x7fffffffffffffff) | (p[0] << 63)};
  store_le(z, w);
}

YWK_MULX_BUILD uint64_t edwards25519_decode(uint64_t z[8], const uint8_t c[32]) {
  return decode<MulxProducts>(z, c);
}

uint64_t edwards25519_decode_alt(uint64_t z[8], const uint8_t c[32]) {
  return decode<PortableProducts>(z, c);
}
