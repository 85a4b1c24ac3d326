// Integer arithmetic of Ed25519 that is not point arithmetic: reduction modulo
// the group order n, the multiply-add k a + r mod n of signing, and negation
// modulo p. Branch-free; loop counts depend only on lengths.
#include "crypto/curve25519/field.h"
#include "crypto/curve25519/kernels.h"

namespace {

using namespace fe25519;

// n = 2^252 + n_low; a multiple q 2^252 is replaced by q n_low subtracted.
constexpr u64 kBit60 = u64{1} << 60;

// m - q n_low, then n added back when that went negative.
YWK_ALWAYS_INLINE void sub_q_nlow_correct(u64 m[4], const u64 lo[4], u64 q) {
  u128 t = static_cast<u128>(q) * kNLow[0];
  const u64 qn0 = static_cast<u64>(t);
  t = (t >> 64) + static_cast<u128>(q) * kNLow[1];
  const u64 qn[4] = {qn0, static_cast<u64>(t), static_cast<u64>(t >> 64), 0};
  u64 borrow = 0;
  for (int i = 0; i < 4; i++) {
    const u128 d = static_cast<u128>(lo[i]) - qn[i] - borrow;
    m[i] = static_cast<u64>(d);
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  const u64 back = mask_from_bit(borrow);
  const u64 n[4] = {kNLow[0] & back, kNLow[1] & back, 0, kBit60 & back};
  u128 c = 0;
  for (int i = 0; i < 4; i++) {
    c += static_cast<u128>(m[i]) + n[i];
    m[i] = static_cast<u64>(c);
    c >>= 64;
  }
}

// m in [0, 2^256): the top four bits as q, m - q n, corrected into [0, n).
YWK_ALWAYS_INLINE void reduce_top(u64 m[4]) {
  const u64 q = m[3] >> 60;
  const u64 lo[4] = {m[0], m[1], m[2], m[3] & (kBit60 - 1)};
  sub_q_nlow_correct(m, lo, q);
}

// (m 2^64 + w) mod n for m in [0, n). The quotient estimate
// floor(m / 2^188) is capped at 2^64 - 1, which happens only for m >= 2^252;
// the estimate is then the true quotient or one more, so one correction does.
YWK_ALWAYS_INLINE void reduce_step(u64 m[4], u64 w) {
  const u64 bit252 = (m[3] >> 60) & 1;
  const u64 q = ((m[3] << 4) | (m[2] >> 60)) - bit252;
  const u64 lo[4] = {w, m[0], m[1], (m[2] & (kBit60 - 1)) | (bit252 << 60)};
  sub_q_nlow_correct(m, lo, q);
}

// t = x y + c as eight words; then t mod n.
template <class P>
YWK_ALWAYS_INLINE void madd(u64 z[4], const u64 x[4], const u64 y[4], const u64 c[4]) {
  u64 t[8];
  P::mul_wide(t, x, y);
  u128 s = 0;
  for (int i = 0; i < 8; i++) {
    s += static_cast<u128>(t[i]) + (i < 4 ? c[i] : 0);
    t[i] = static_cast<u64>(s);
    s >>= 64;
  }
  u64 m[4] = {t[4], t[5], t[6], t[7]};
  reduce_top(m);
  for (int i = 3; i >= 0; i--) reduce_step(m, t[i]);
  copy(z, m);
  wipe(t, sizeof(t));
  wipe(m, sizeof(m));
}

}  // namespace

void bignum_mod_n25519(uint64_t z[4], uint64_t k, const uint64_t* x) {
  u64 m[4] = {0, 0, 0, 0};
  if (k < 4) {
    // Below 2^192, already reduced.
    for (u64 i = 0; i < k; i++) m[i] = x[i];
  } else {
    for (int i = 0; i < 4; i++) m[i] = x[k - 4 + i];
    reduce_top(m);
    for (u64 i = k - 4; i-- > 0;) reduce_step(m, x[i]);
  }
  copy(z, m);
  wipe(m, sizeof(m));
}

YWK_MULX_BUILD void bignum_madd_n25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], const uint64_t c[4]) {
  madd<MulxProducts>(z, x, y, c);
}

void bignum_madd_n25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], const uint64_t c[4]) {
  madd<PortableProducts>(z, x, y, c);
}

void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]) {
  const u64 nonzero = ~mask_is_zero(x[0] | x[1] | x[2] | x[3]);
  const u64 top[4] = {0xffffffffffffffed & nonzero, nonzero, nonzero, nonzero};
  u64 borrow = 0;
  u64 r[4];
  for (int i = 0; i < 4; i++) {
    const u128 d = static_cast<u128>(top[i]) - x[i] - borrow;
    r[i] = static_cast<u64>(d);
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  r[3] &= 0x7fffffffffffffff;
  copy(z, r);
}
