// ML-DSA (FIPS 204): one implementation driven by a parameter record, with every
// vector sized for the largest set.
#include "crypto/digest/keccak.h"
#include "crypto/mem/mem.h"
#include "crypto/mldsa/internal.h"
#include "crypto/rand/rand.h"

#include <string.h>

namespace {

// Generates ML-DSA keys, signs and verifies, with sizes and bounds read from a parameter record
// that fill_params completes. Seeds are stretched with SHAKE into a matrix and short vectors,
// products are taken coefficient by coefficient in the NTT domain, and the results are brought
// back, rounded and packed into bytes. Additions do not reduce, so the reduce and caddq steps
// between them keep values inside 32 bits and inside the range that the rounding routines expect.
// The routines that take a parameter record report success as 0, while the per-set entry points at
// the end report it as 1.
constexpr int32_t kQ = ML_DSA_Q;
constexpr int kMldsaN = ML_DSA_N;
// Number of low bits split off from t. As q has 23 bits, the high part t1 fits in 10 bits and is
// the only part published in the key.
constexpr int kMldsaD = 13;
constexpr size_t kTrBytes = 64;
constexpr size_t kCrhBytes = 64;

using DsaPoly = ml_dsa_poly;
using DsaPolyVecL = ml_dsa_polyvecl;
using DsaPolyVecK = ml_dsa_polyveck;
static_assert(sizeof(DsaPoly) == 1024 && sizeof(DsaPolyVecL) == 7 * 1024 && sizeof(DsaPolyVecK) == 8 * 1024);

// Entry i is 1753^BitRev8(i) * 2^32 mod q, centred; entry 0 is unused.
struct ZetaTable {
  int32_t v[256];
};

// Runs at compile time. The bit reversal puts the roots in the order the NTT loops consume them: i
// = 1 gives rev = 128, so entry 1 comes from 1753^128. The extra factor 2^32 cancels the 2^-32
// that fqmul introduces.
constexpr ZetaTable make_zetas() {
  ZetaTable t{};
  for (int i = 1; i < 256; i++) {
    int rev = 0;
    for (int b = 0; b < 8; b++) rev |= ((i >> b) & 1) << (7 - b);
    int64_t z = 1;
    for (int e = 0; e < rev; e++) z = z * 1753 % kQ;
    int64_t m = (z << 32) % kQ;
    if (m > (kQ - 1) / 2) m -= kQ;
    t.v[i] = static_cast<int32_t>(m);
  }
  return t;
}

constexpr ZetaTable ml_dsa_zetas = make_zetas();
static_assert(ml_dsa_zetas.v[1] == 25847);

// Takes a reference so that sizeof covers the whole object or array; given a pointer, it would
// clear only the pointer itself.
template <typename T>
void mldsa_wipe(T& object) {
  OPENSSL_cleanse(&object, sizeof(object));
}

// a * b * 2^-32 mod q, magnitude below q for |a * b| < q * 2^31.
inline int32_t fqmul(int32_t a, int32_t b) {
  // Montgomery reduction: the constant is the inverse of q modulo 2^32, so t * q agrees with p in
  // its low 32 bits and the shift drops only zeros. The product for t is formed in unsigned
  // arithmetic because it is meant to wrap.
  const int64_t p = static_cast<int64_t>(a) * b;
  const auto t = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p)) * 58728449u);
  return static_cast<int32_t>((p - static_cast<int64_t>(t) * kQ) >> 32);
}

inline int32_t reduce32(int32_t a) {
  const int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// Decomposition treats whatever is not (q-1)/32 as (q-1)/88, so another value has to be stopped
// here rather than give wrong high bits.
void check_gamma2(const ml_dsa_param_set* p) {
  YWK_ASSERT_TEXT(p->gamma2 == (kQ - 1) / 32 || p->gamma2 == (kQ - 1) / 88,
                  "(params->gamma2 == (ML_DSA_Q-1)/32) || (params->gamma2 == (ML_DSA_Q-1)/88)");
}

void check_eta(const ml_dsa_param_set* p) {
  YWK_ASSERT_TEXT(p->eta == 2 || p->eta == 4, "(params->eta == 2) || (params->eta == 4)");
}

void check_gamma1(const ml_dsa_param_set* p) {
  YWK_ASSERT_TEXT(p->gamma1 == (1 << 17) || p->gamma1 == (1 << 19),
                  "(params->gamma1 == (1 << 17)) || (params->gamma1 == (1 << 19))");
}

// --- polynomial and vector arithmetic ---

void poly_add(DsaPoly& c, const DsaPoly& a, const DsaPoly& b) {
  // Sums are left unreduced; callers must track how large the coefficients get and call a
  // reduction before 32 bits run out.
  for (int i = 0; i < kMldsaN; i++) c.coeffs[i] = a.coeffs[i] + b.coeffs[i];
}
void poly_sub(DsaPoly& c, const DsaPoly& a, const DsaPoly& b) {
  for (int i = 0; i < kMldsaN; i++) c.coeffs[i] = a.coeffs[i] - b.coeffs[i];
}
void dsa_poly_reduce(DsaPoly& a) {
  for (int32_t& c : a.coeffs) c = reduce32(c);
}
void poly_caddq(DsaPoly& a) {
  for (int32_t& c : a.coeffs) c = ml_dsa_caddq(c);
}
// Multiplies by 2^13 to put t1 back at its original scale. The detour through unsigned avoids
// shifting a signed value, and a 10-bit input stays below 2^23.
void poly_shiftl(DsaPoly& a) {
  for (int32_t& c : a.coeffs) c = static_cast<int32_t>(static_cast<uint32_t>(c) << kMldsaD);
}

// sum over j < l of u[j] o v[j].
void pointwise_acc(const ml_dsa_param_set* p, DsaPoly& w, const DsaPolyVecL& u, const DsaPolyVecL& v) {
  DsaPoly t;
  ml_dsa_poly_pointwise_montgomery(&w, &u.vec[0], &v.vec[0]);
  // At most seven products are summed, each below q in magnitude, so the total stays under 7q,
  // about 58.7 million, without reducing in between.
  for (int j = 1; j < p->l; j++) {
    ml_dsa_poly_pointwise_montgomery(&t, &u.vec[j], &v.vec[j]);
    poly_add(w, w, t);
  }
  mldsa_wipe(t);
}

// Both operands must already be in the NTT domain; the matrix is sampled there directly. The
// result carries a factor 2^-32 that ml_dsa_poly_invntt_tomont later removes.
void matrix_mul(const ml_dsa_param_set* p, DsaPolyVecK& t, const DsaPolyVecL mat[ML_DSA_K_MAX], const DsaPolyVecL& v) {
  for (int i = 0; i < p->k; i++) pointwise_acc(p, t.vec[i], mat[i], v);
}

template <typename V>
void vec_ntt(int n, V& v) {
  for (int i = 0; i < n; i++) ml_dsa_poly_ntt(&v.vec[i]);
}
template <typename V>
void vec_invntt(int n, V& v) {
  for (int i = 0; i < n; i++) ml_dsa_poly_invntt_tomont(&v.vec[i]);
}
template <typename V>
void vec_reduce(int n, V& v) {
  for (int i = 0; i < n; i++) dsa_poly_reduce(v.vec[i]);
}
template <typename V>
void vec_caddq(int n, V& v) {
  for (int i = 0; i < n; i++) poly_caddq(v.vec[i]);
}
template <typename V>
int vec_chknorm(int n, const V& v, int32_t bound) {
  for (int i = 0; i < n; i++) {
    if (ml_dsa_poly_chknorm(&v.vec[i], bound)) return 1;
  }
  return 0;
}
// out[i] = c o v[i].
template <typename V>
void vec_pointwise_poly(int n, V& out, const DsaPoly& c, const V& v) {
  // out may be v itself, as verification does with t1, because each coefficient is read before its
  // slot is written.
  for (int i = 0; i < n; i++) ml_dsa_poly_pointwise_montgomery(&out.vec[i], &c, &v.vec[i]);
}

// --- bit packing, least significant bit first ---

// Writes 256 fields of `width` bits, field i holding value(coefficient i).
template <typename F>
void mldsa_pack(uint8_t* out, int width, F value) {
  // Each value must fit in width bits, since a stray higher bit would be ORed into the next field.
  // At most 7 bits wait in acc when a field of up to 20 arrives. The total, 256 * width bits, is
  // exactly 32 * width bytes, so nothing is left to flush after the loop.
  uint64_t acc = 0;
  int bits = 0;
  for (int i = 0; i < kMldsaN; i++) {
    acc |= static_cast<uint64_t>(value(i)) << bits;
    bits += width;
    while (bits >= 8) {
      *out++ = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

// Reads 256 fields of `width` bits and stores set(i, field).
template <typename F>
void mldsa_unpack(const uint8_t* in, int width, F set) {
  uint64_t acc = 0;
  int bits = 0;
  const uint64_t mask = (uint64_t{1} << width) - 1;
  for (int i = 0; i < kMldsaN; i++) {
    // Bytes are fetched only when the next field needs them, so exactly 32 * width bytes are read
    // and never one beyond.
    while (bits < width) {
      acc |= static_cast<uint64_t>(*in++) << bits;
      bits += 8;
    }
    set(i, static_cast<uint32_t>(acc & mask));
    acc >>= width;
    bits -= width;
  }
}

void polyt1_pack(uint8_t* r, const DsaPoly& a) {
  mldsa_pack(r, 10, [&](int i) { return static_cast<uint32_t>(a.coeffs[i]); });
}
void polyt1_unpack(DsaPoly& a, const uint8_t* r) {
  mldsa_unpack(r, 10, [&](int i, uint32_t v) { a.coeffs[i] = static_cast<int32_t>(v); });
}
// Coefficients lie in (-4096, 4096], so subtracting from 4096 gives an unsigned 13-bit field: 4096
// becomes 0 and -4095 becomes 8191.
void polyt0_pack(uint8_t* r, const DsaPoly& a) {
  mldsa_pack(r, 13, [&](int i) { return static_cast<uint32_t>((1 << (kMldsaD - 1)) - a.coeffs[i]); });
}
void polyt0_unpack(DsaPoly& a, const uint8_t* r) {
  mldsa_unpack(r, 13, [&](int i, uint32_t v) { a.coeffs[i] = (1 << (kMldsaD - 1)) - static_cast<int32_t>(v); });
}
// The range -eta to eta maps to 0 to 2 * eta: up to 4 in 3 bits for eta 2, up to 8 in 4 bits for
// eta 4.
void polyeta_pack(const ml_dsa_param_set* p, uint8_t* r, const DsaPoly& a) {
  check_eta(p);
  const auto eta = static_cast<int32_t>(p->eta);
  mldsa_pack(r, p->eta == 2 ? 3 : 4, [&](int i) { return static_cast<uint32_t>(eta - a.coeffs[i]); });
}
void polyeta_unpack(const ml_dsa_param_set* p, DsaPoly& a, const uint8_t* r) {
  check_eta(p);
  const auto eta = static_cast<int32_t>(p->eta);
  mldsa_unpack(r, p->eta == 2 ? 3 : 4, [&](int i, uint32_t v) { a.coeffs[i] = eta - static_cast<int32_t>(v); });
}
// Maps (-gamma1, gamma1] to [0, 2 * gamma1), which fills the field exactly. With gamma1 = 2^17,
// the coefficient 2^17 becomes 0 and -(2^17 - 1) becomes 2^18 - 1.
void polyz_pack(const ml_dsa_param_set* p, uint8_t* r, const DsaPoly& a) {
  check_gamma1(p);
  const auto g1 = static_cast<int32_t>(p->gamma1);
  mldsa_pack(r, p->gamma1 == (1 << 17) ? 18 : 20, [&](int i) { return static_cast<uint32_t>(g1 - a.coeffs[i]); });
}
void polyz_unpack(const ml_dsa_param_set* p, DsaPoly& a, const uint8_t* r) {
  check_gamma1(p);
  const auto g1 = static_cast<int32_t>(p->gamma1);
  mldsa_unpack(r, p->gamma1 == (1 << 17) ? 18 : 20,
               [&](int i, uint32_t v) { a.coeffs[i] = g1 - static_cast<int32_t>(v); });
}
void polyveck_pack_w1(const ml_dsa_param_set* p, uint8_t* r, const DsaPolyVecK& w1) {
  // High parts run from 0 to 43 for (q-1)/88 and from 0 to 15 for (q-1)/32, hence 6 or 4 bits.
  const int width = p->gamma2 == (kQ - 1) / 88 ? 6 : 4;
  if (p->gamma2 != (kQ - 1) / 88 && p->gamma2 != (kQ - 1) / 32) return;
  for (int i = 0; i < p->k; i++) {
    mldsa_pack(r + i * p->w1_packed_bytes, width, [&](int j) { return static_cast<uint32_t>(w1.vec[i].coeffs[j]); });
  }
}

void pack_pk(const ml_dsa_param_set* p, uint8_t* pk, const uint8_t rho[32], const DsaPolyVecK& t1) {
  memcpy(pk, rho, 32);
  for (int i = 0; i < p->k; i++) polyt1_pack(pk + 32 + 320 * i, t1.vec[i]);
}

void unpack_pk(const ml_dsa_param_set* p, uint8_t rho[32], DsaPolyVecK& t1, const uint8_t* pk) {
  memcpy(rho, pk, 32);
  for (int i = 0; i < p->k; i++) polyt1_unpack(t1.vec[i], pk + 32 + 320 * i);
}

void pack_sk(const ml_dsa_param_set* p, uint8_t* sk, const uint8_t rho[32], const uint8_t tr[64], const uint8_t key[32],
             const DsaPolyVecK& t0, const DsaPolyVecL& s1, const DsaPolyVecK& s2) {
  // The stored order is rho, key, tr, which differs from the parameter order; unpack_sk relies on
  // it. The vectors follow as s1, s2, t0. For the 65 set that makes 128 + 11 * 128 + 6 * 416 =
  // 4032 bytes.
  memcpy(sk, rho, 32);
  memcpy(sk + 32, key, 32);
  memcpy(sk + 64, tr, kTrBytes);
  uint8_t* at = sk + 128;
  for (int i = 0; i < p->l; i++, at += p->eta_packed_bytes) polyeta_pack(p, at, s1.vec[i]);
  for (int i = 0; i < p->k; i++, at += p->eta_packed_bytes) polyeta_pack(p, at, s2.vec[i]);
  for (int i = 0; i < p->k; i++, at += 416) polyt0_pack(at, t0.vec[i]);
}

void unpack_sk(const ml_dsa_param_set* p, uint8_t rho[32], uint8_t tr[64], uint8_t key[32], DsaPolyVecK& t0,
               DsaPolyVecL& s1, DsaPolyVecK& s2, const uint8_t* sk) {
  memcpy(rho, sk, 32);
  memcpy(key, sk + 32, 32);
  memcpy(tr, sk + 64, kTrBytes);
  const uint8_t* at = sk + 128;
  for (int i = 0; i < p->l; i++, at += p->eta_packed_bytes) polyeta_unpack(p, s1.vec[i], at);
  for (int i = 0; i < p->k; i++, at += p->eta_packed_bytes) polyeta_unpack(p, s2.vec[i], at);
  for (int i = 0; i < p->k; i++, at += 416) polyt0_unpack(t0.vec[i], at);
}

// --- sampling ---

void poly_uniform(DsaPoly& a, const uint8_t rho[32], uint16_t nonce) {
  uint8_t seed[34];
  memcpy(seed, rho, 32);
  seed[32] = static_cast<uint8_t>(nonce);
  seed[33] = static_cast<uint8_t>(nonce >> 8);
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
  SHAKE_Absorb(&ctx, seed, sizeof(seed));
  // Five blocks of 168 bytes give 280 candidates for 256 places, so a further squeeze is seldom
  // needed. A block is 56 whole triples, so no bytes are left over between squeezes.
  uint8_t buf[5 * SHAKE128_BLOCKSIZE];
  size_t len = sizeof(buf);
  SHAKE_Squeeze(buf, &ctx, len);
  int n = 0;
  for (;;) {
    for (size_t i = 0; i + 3 <= len && n < kMldsaN; i += 3) {
      // Takes 23 bits and drops values of q or more, about one in 1024. Reducing them modulo q
      // instead would make small coefficients more likely.
      const uint32_t t = buf[i] | (uint32_t{buf[i + 1]} << 8) | (static_cast<uint32_t>(buf[i + 2] & 0x7f) << 16);
      if (t < static_cast<uint32_t>(kQ)) a.coeffs[n++] = static_cast<int32_t>(t);
    }
    if (n == kMldsaN) break;
    len = SHAKE128_BLOCKSIZE;
    SHAKE_Squeeze(buf, &ctx, len);
  }
  mldsa_wipe(buf);
  mldsa_wipe(ctx);
}

void matrix_expand(const ml_dsa_param_set* p, DsaPolyVecL mat[ML_DSA_K_MAX], const uint8_t rho[32]) {
  for (int i = 0; i < p->k; i++) {
    // The column goes into the low nonce byte and the row into the high one, giving each matrix
    // entry its own stream. Key generation, signing and verification must all use this order to
    // get the same matrix.
    for (int j = 0; j < p->l; j++) poly_uniform(mat[i].vec[j], rho, static_cast<uint16_t>((i << 8) + j));
  }
}

// Turns each half byte into at most one coefficient and returns how many were stored. For eta 2
// the value 15 is dropped, so that the remaining 15 values split evenly modulo 5; 13, for example,
// gives 2 - 3 = -1. For eta 4 only 0 to 8 are kept.
int rej_eta(const ml_dsa_param_set* p, int32_t* a, int want, const uint8_t* buf, size_t len) {
  check_eta(p);
  int n = 0;
  for (size_t pos = 0; pos < len && n < want; pos++) {
    const uint32_t t0 = buf[pos] & 0x0f;
    const uint32_t t1 = buf[pos] >> 4;
    if (p->eta == 2) {
      if (t0 < 15) a[n++] = 2 - static_cast<int32_t>(t0 % 5);
      // The count is tested again because the low half may just have filled the last free slot.
      if (t1 < 15 && n < want) a[n++] = 2 - static_cast<int32_t>(t1 % 5);
    } else {
      if (t0 < 9) a[n++] = 4 - static_cast<int32_t>(t0);
      if (t1 < 9 && n < want) a[n++] = 4 - static_cast<int32_t>(t1);
    }
  }
  return n;
}

// rho || nonce (little-endian), the input of the secret and mask samplers.
void seed_with_nonce(uint8_t seed[66], const uint8_t rho[64], uint16_t nonce) {
  memcpy(seed, rho, 64);
  seed[64] = static_cast<uint8_t>(nonce);
  seed[65] = static_cast<uint8_t>(nonce >> 8);
}

void poly_uniform_eta(const ml_dsa_param_set* p, DsaPoly& a, const uint8_t rho_prime[64], uint16_t nonce) {
  uint8_t seed[66];
  seed_with_nonce(seed, rho_prime, nonce);
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  SHAKE_Absorb(&ctx, seed, sizeof(seed));
  // 272 bytes hold 544 half bytes, of which on average 510 are accepted for eta 2 and 306 for eta
  // 4, so the loop below rarely runs.
  uint8_t buf[2 * SHAKE256_BLOCKSIZE];
  SHAKE_Squeeze(buf, &ctx, sizeof(buf));
  int n = rej_eta(p, a.coeffs, kMldsaN, buf, sizeof(buf));
  while (n < kMldsaN) {
    SHAKE_Squeeze(buf, &ctx, SHAKE256_BLOCKSIZE);
    n += rej_eta(p, a.coeffs + n, kMldsaN - n, buf, SHAKE256_BLOCKSIZE);
  }
  mldsa_wipe(buf);
  mldsa_wipe(ctx);
  mldsa_wipe(seed);
}

void poly_uniform_gamma1(const ml_dsa_param_set* p, DsaPoly& a, const uint8_t rho2[64], uint16_t nonce) {
  uint8_t seed[66];
  seed_with_nonce(seed, rho2, nonce);
  // No rejection is needed because every 18-bit or 20-bit field is a valid coefficient. The 680
  // bytes cover the larger encoding of 640; the surplus is ignored.
  uint8_t buf[5 * SHAKE256_BLOCKSIZE];
  SHAKE256(seed, sizeof(seed), buf, sizeof(buf));
  polyz_unpack(p, a, buf);
  mldsa_wipe(buf);
  mldsa_wipe(seed);
}

// SampleInBall: tau coefficients of +-1.
void poly_challenge(const ml_dsa_param_set* p, DsaPoly& c, const uint8_t* c_tilde) {
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  SHAKE_Absorb(&ctx, c_tilde, p->c_tilde_bytes);
  uint8_t buf[SHAKE256_BLOCKSIZE];
  SHAKE_Squeeze(buf, &ctx, sizeof(buf));
  // The first 8 bytes supply one sign bit per non-zero coefficient, enough because tau is at most
  // 60 in the sets defined here. Positions are read from byte 8 onward.
  uint64_t signs = 0;
  for (int i = 0; i < 8; i++) signs |= static_cast<uint64_t>(buf[i]) << (8 * i);
  size_t pos = 8;
  memset(c.coeffs, 0, sizeof(c.coeffs));
  // An inside-out shuffle: the value at b moves to the new slot i, then b receives +1 or -1. Each
  // round adds exactly one non-zero entry, even when b equals i, so tau rounds leave tau of them.
  // With tau = 39 the loop starts at i = 217.
  for (size_t i = kMldsaN - p->tau; i < static_cast<size_t>(kMldsaN); i++) {
    size_t b;
    do {
      if (pos >= sizeof(buf)) {
        SHAKE_Squeeze(buf, &ctx, sizeof(buf));
        pos = 0;
      }
      b = buf[pos++];
    } while (b > i);
    c.coeffs[i] = c.coeffs[b];
    c.coeffs[b] = 1 - 2 * static_cast<int32_t>(signs & 1);
    signs >>= 1;
  }
  mldsa_wipe(signs);
  mldsa_wipe(buf);
  mldsa_wipe(ctx);
}

// t = A * NTT(s1) + s2 with coefficients in [0, q), split by Power2Round.
void compute_t(const ml_dsa_param_set* p, DsaPolyVecK& t1, DsaPolyVecK& t0, const DsaPolyVecL mat[ML_DSA_K_MAX],
               const DsaPolyVecL& s1, const DsaPolyVecK& s2, DsaPolyVecL& s1hat) {
  // Works on a copy because key generation still has to pack s1 in its ordinary form afterwards.
  s1hat = s1;
  vec_ntt(p->l, s1hat);
  matrix_mul(p, t1, mat, s1hat);
  // The inverse transform lets sums double in each of its eight layers, so its input must first be
  // brought below q; seven unreduced products would overflow 32 bits there.
  vec_reduce(p->k, t1);
  vec_invntt(p->k, t1);
  for (int i = 0; i < p->k; i++) poly_add(t1.vec[i], t1.vec[i], s2.vec[i]);
  // The inverse transform leaves values only slightly above q/2 in magnitude, so even with s2
  // added they lie in (-q, q), where a single conditional addition reaches [0, q).
  vec_caddq(p->k, t1);
  for (int i = 0; i < p->k; i++) {
    for (int j = 0; j < kMldsaN; j++)
      t1.vec[i].coeffs[j] = ml_dsa_power2round(&t0.vec[i].coeffs[j], t1.vec[i].coeffs[j]);
  }
}

// Hashes up to three parts as one message; omitted parts are absorbed with length 0. Input is
// fully absorbed before any output is written, which signing depends on when it passes one buffer
// as both.
int shake256(uint8_t* out, size_t out_len, const uint8_t* a, size_t a_len, const uint8_t* b = nullptr, size_t b_len = 0,
             const uint8_t* c = nullptr, size_t c_len = 0) {
  KECCAK1600_CTX ctx;
  const int ok = SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE) && SHAKE_Absorb(&ctx, a, a_len) && SHAKE_Absorb(&ctx, b, b_len) &&
                 SHAKE_Absorb(&ctx, c, c_len) && SHAKE_Final(out, &ctx, out_len);
  mldsa_wipe(ctx);
  return ok;
}

// The ML-DSA working set, kept together so that one mldsa_wipe clears it.
struct SignState {
  // The parts take 32 + 64 + 32 + 64 + 64 bytes, which fills the array exactly; signing finds them
  // by pointer offsets in this order.
  uint8_t seeds[256];  // rho, tr, key, mu, rho''
  // With 56 KB for the matrix, the whole state comes to about 118 KB of stack.
  DsaPolyVecL mat[ML_DSA_K_MAX];
  DsaPolyVecL s1, y, z;
  DsaPolyVecK t0, s2, w1, w0, h;
  DsaPoly cp;
};

}  // namespace

// --- scalar routines ---

int32_t ml_dsa_caddq(int32_t a) {
  // The shift yields all ones for a negative value and zero otherwise, so q is added without a
  // branch on a possibly secret sign.
  return a + ((a >> 31) & kQ);
}

int32_t ml_dsa_power2round(int32_t* a0, int32_t a) {
  // Rounds so that the low part falls in (-4096, 4096]: a = 4096 gives a1 = 0 and a0 = 4096, while
  // a = 4097 gives a1 = 1 and a0 = -4095. The input must be in [0, q).
  const int32_t a1 = (a + (1 << (kMldsaD - 1)) - 1) >> kMldsaD;
  *a0 = a - (a1 << kMldsaD);
  return a1;
}

int32_t ml_dsa_decompose(const ml_dsa_param_set* p, int32_t* a0, int32_t a) {
  check_gamma2(p);
  // Divides by 2 * gamma2 with rounding, using a multiplication and shifts so that timing does not
  // depend on the value. Expects a in [0, q).
  int32_t a1 = (a + 127) >> 7;
  if (p->gamma2 == (kQ - 1) / 32) {
    a1 = (a1 * 1025 + (1 << 21)) >> 22;
    // Wraps the topmost interval to 0. For a = q - 1 the quotient is 16 and becomes 0; a0 starts
    // as q - 1 and the final correction turns it into -1.
    a1 &= 15;
  } else {
    a1 = (a1 * 11275 + (1 << 23)) >> 24;
    // The same wrap for 44 intervals: a quotient of 44 makes the mask all ones and cancels itself
    // to 0, while 0 to 43 pass unchanged.
    a1 ^= ((43 - a1) >> 31) & a1;
  }
  *a0 = a - a1 * 2 * p->gamma2;
  *a0 -= (((kQ - 1) / 2 - *a0) >> 31) & kQ;
  return a1;
}

int32_t ml_dsa_make_hint(const ml_dsa_param_set* p, int32_t a0, int32_t a1) {
  // Signals that the low part has left its interval, so the high part would change. The value
  // -gamma2 is allowed only with a1 = 0, because the wrapped top interval is shifted down by one.
  return a0 > p->gamma2 || a0 < -p->gamma2 || (a0 == -p->gamma2 && a1 != 0);
}

int32_t ml_dsa_use_hint(const ml_dsa_param_set* p, int32_t a, int32_t hint) {
  int32_t a0;
  const int32_t a1 = ml_dsa_decompose(p, &a0, a);
  if (hint == 0) return a1;
  // The sign of the low part tells which neighbouring interval is meant. Neighbours are cyclic: 15
  // steps up to 0 here, and 43 steps up to 0 for the other gamma2.
  if (p->gamma2 == (kQ - 1) / 32) return a0 > 0 ? (a1 + 1) & 15 : (a1 - 1) & 15;
  if (a0 > 0) return a1 == 43 ? 0 : a1 + 1;
  return a1 == 0 ? 43 : a1 - 1;
}

int ml_dsa_poly_chknorm(const ml_dsa_poly* a, int32_t bound) {
  // Inputs come from reduce32 and may exceed q/2, but such a value has a centred magnitude of at
  // least about 2.09 million. That is also above this limit, so the comparison below gives the
  // right answer without centring first.
  if (bound > (kQ - 1) / 8) return 1;
  for (int i = 0; i < kMldsaN; i++) {
    // The magnitude without a branch on the sign; which coefficient fails may show.
    int32_t t = a->coeffs[i] >> 31;
    t = a->coeffs[i] - (t & 2 * a->coeffs[i]);
    if (t >= bound) return 1;
  }
  return 0;
}

void ml_dsa_poly_ntt(ml_dsa_poly* a) {
  // Incremented before use, so the roots run from entry 1 to 255. Each of the eight layers adds
  // less than q to the magnitude, so input below q ends below 9q and needs no reduction on the
  // way.
  int k = 0;
  for (int len = 128; len > 0; len >>= 1) {
    for (int start = 0; start < kMldsaN; start += 2 * len) {
      const int32_t zeta = ml_dsa_zetas.v[++k];
      for (int j = start; j < start + len; j++) {
        const int32_t t = fqmul(zeta, a->coeffs[j + len]);
        a->coeffs[j + len] = a->coeffs[j] - t;
        a->coeffs[j] = a->coeffs[j] + t;
      }
    }
  }
}

void ml_dsa_poly_invntt_tomont(ml_dsa_poly* a) {
  // Walks the same roots backwards, negated, to undo the forward layers in reverse order.
  int k = 256;
  for (int len = 1; len < kMldsaN; len <<= 1) {
    for (int start = 0; start < kMldsaN; start += 2 * len) {
      const int32_t zeta = -ml_dsa_zetas.v[--k];
      for (int j = start; j < start + len; j++) {
        const int32_t t = a->coeffs[j];
        // The sum is not reduced and may double per layer; 256 * q is still just under 2^31, which
        // is why inputs must be below q in magnitude.
        a->coeffs[j] = t + a->coeffs[j + len];
        a->coeffs[j + len] = fqmul(zeta, t - a->coeffs[j + len]);
      }
    }
  }
  // The factor 41978 is 2^64 / 256 modulo q. It divides by the transform length, makes up for the
  // 2^-32 of this multiplication, and cancels the 2^-32 left by an earlier pointwise product.
  for (int32_t& c : a->coeffs) c = fqmul(41978, c);
}

void ml_dsa_poly_pointwise_montgomery(ml_dsa_poly* c, const ml_dsa_poly* a, const ml_dsa_poly* b) {
  for (int i = 0; i < kMldsaN; i++) c->coeffs[i] = fqmul(a->coeffs[i], b->coeffs[i]);
}

void ml_dsa_pack_sig(const ml_dsa_param_set* p, uint8_t* sig, const uint8_t* c, const ml_dsa_polyvecl* z,
                     const ml_dsa_polyveck* h) {
  // Signing passes the same buffer as sig and c, which memcpy does not permit.
  for (size_t i = 0; i < p->c_tilde_bytes; i++) sig[i] = c[i];
  uint8_t* at = sig + p->c_tilde_bytes;
  for (int i = 0; i < p->l; i++, at += p->z_packed_bytes) polyz_pack(p, at, z->vec[i]);
  // Clears the unused position slots, since ml_dsa_unpack_sig refuses non-zero padding. The caller
  // must have made sure that at most omega hints are set, or the positions would run into the
  // counts.
  memset(at, 0, p->omega + p->k);
  size_t pos = 0;
  for (int i = 0; i < p->k; i++) {
    for (int j = 0; j < kMldsaN; j++) {
      if (h->vec[i].coeffs[j] != 0) at[pos++] = static_cast<uint8_t>(j);
    }
    // Stores the running total, not the count per polynomial. Hints at 3 and 7 in the first, none
    // in the second and one at 0 in the third give positions 3, 7, 0 and totals 2, 2, 3.
    at[p->omega + i] = static_cast<uint8_t>(pos);
  }
}

int ml_dsa_unpack_sig(const ml_dsa_param_set* p, uint8_t* c, ml_dsa_polyvecl* z, ml_dsa_polyveck* h,
                      const uint8_t* sig) {
  memcpy(c, sig, p->c_tilde_bytes);
  const uint8_t* at = sig + p->c_tilde_bytes;
  for (int i = 0; i < p->l; i++, at += p->z_packed_bytes) polyz_unpack(p, z->vec[i], at);
  size_t prev = 0;
  for (int i = 0; i < p->k; i++) {
    memset(h->vec[i].coeffs, 0, sizeof(h->vec[i].coeffs));
    const size_t count = at[p->omega + i];
    // Totals may not fall or exceed omega; this also keeps the position reads below inside their
    // area.
    if (count < prev || count > p->omega) return 1;
    for (size_t j = prev; j < count; j++) {
      // Positions strictly increase within a polynomial, so each hint has one encoding.
      if (j > prev && at[j] <= at[j - 1]) return 1;
      h->vec[i].coeffs[at[j]] = 1;
    }
    prev = count;
  }
  // Slots after the last hint must be zero, otherwise the same signature could be written in
  // several ways.
  for (size_t j = prev; j < p->omega; j++) {
    if (at[j] != 0) return 1;
  }
  return 0;
}

// --- parameter sets ---

namespace {
void fill_params(ml_dsa_param_set* p, uint8_t k, uint8_t l, size_t eta, size_t tau, size_t gamma1, int32_t gamma2,
                 size_t omega, size_t c_tilde) {
  p->k = k;
  p->l = l;
  p->eta = eta;
  p->tau = tau;
  // The largest magnitude a coefficient of the challenge times a secret polynomial can reach: tau
  // terms of at most eta each, for instance 49 * 4 = 196.
  p->beta = tau * eta;
  p->gamma1 = gamma1;
  p->gamma2 = gamma2;
  p->omega = omega;
  p->c_tilde_bytes = c_tilde;
  p->hint_bytes = omega + k;
  // Packed sizes are 32 bytes per bit of field width: 18 or 20 bits here, 6 or 4 for w1, 3 or 4
  // for eta. They must agree with the widths chosen in the packing routines.
  p->z_packed_bytes = gamma1 == (1 << 17) ? 576 : 640;
  p->w1_packed_bytes = gamma2 == (kQ - 1) / 88 ? 192 : 128;
  p->eta_packed_bytes = eta == 2 ? 96 : 128;
  p->public_key_bytes = 32 + 320 * size_t{k};
  p->secret_key_bytes = 128 + p->eta_packed_bytes * (size_t{k} + l) + 416 * size_t{k};
  // For the 65 set this is 48 + 5 * 640 + 61 = 3309 bytes.
  p->signature_bytes = c_tilde + l * p->z_packed_bytes + p->hint_bytes;
}
}  // namespace

void ml_dsa_44_params_init(ml_dsa_param_set* p) {
  fill_params(p, 4, 4, 2, 39, 1 << 17, (kQ - 1) / 88, 80, 32);
}
void ml_dsa_65_params_init(ml_dsa_param_set* p) {
  fill_params(p, 6, 5, 4, 49, 1 << 19, (kQ - 1) / 32, 55, 48);
}
void ml_dsa_87_params_init(ml_dsa_param_set* p) {
  fill_params(p, 8, 7, 2, 60, 1 << 19, (kQ - 1) / 32, 75, 64);
}

// --- key generation, signing, verification ---

int ml_dsa_keypair_internal(const ml_dsa_param_set* p, uint8_t* pk, uint8_t* sk, const uint8_t seed[32]) {
  struct {
    uint8_t in[34];
    uint8_t expanded[128];  // rho, rho', key
    uint8_t tr[kTrBytes];
    DsaPolyVecL mat[ML_DSA_K_MAX];
    DsaPolyVecL s1, s1hat;
    DsaPolyVecK s2, t1, t0;
  } st;
  memcpy(st.in, seed, 32);
  // Mixing in the dimensions makes one seed expand to unrelated keys under different parameter
  // sets.
  st.in[32] = p->k;
  st.in[33] = p->l;
  SHAKE256(st.in, sizeof(st.in), st.expanded, sizeof(st.expanded));
  const uint8_t* rho = st.expanded;
  const uint8_t* rho_prime = st.expanded + 32;
  const uint8_t* key = st.expanded + 96;
  matrix_expand(p, st.mat, rho);
  for (int i = 0; i < p->l; i++) poly_uniform_eta(p, st.s1.vec[i], rho_prime, static_cast<uint16_t>(i));
  // Nonces continue after those of s1, so no two secret polynomials share a stream.
  for (int i = 0; i < p->k; i++) poly_uniform_eta(p, st.s2.vec[i], rho_prime, static_cast<uint16_t>(p->l + i));
  compute_t(p, st.t1, st.t0, st.mat, st.s1, st.s2, st.s1hat);
  pack_pk(p, pk, rho, st.t1);
  // tr is a hash of the packed public key, so the key must be packed first, and the secret key,
  // which contains tr, last.
  SHAKE256(pk, p->public_key_bytes, st.tr, sizeof(st.tr));
  pack_sk(p, sk, rho, st.tr, key, st.t0, st.s1, st.s2);
  mldsa_wipe(st);
  return 0;
}

// Fills seed with fresh random bytes and hands it back. The caller must guard it like the secret
// key, because the seed alone reproduces the pair. Returns -1 if no randomness is available.
int ml_dsa_keypair(const ml_dsa_param_set* p, uint8_t* pk, uint8_t* sk, uint8_t seed[32]) {
  if (!RAND_bytes(seed, 32)) return -1;
  return ml_dsa_keypair_internal(p, pk, sk, seed);
}

int ml_dsa_pack_pk_from_sk(const ml_dsa_param_set* p, uint8_t* pk, const uint8_t* sk) {
  struct {
    uint8_t rho[32], key[32], tr[kTrBytes], tr_check[kTrBytes];
    DsaPolyVecL mat[ML_DSA_K_MAX];
    DsaPolyVecL s1, s1hat;
    DsaPolyVecK s2, t1, t0, t0_unused;
  } st;
  unpack_sk(p, st.rho, st.tr, st.key, st.t0, st.s1, st.s2, sk);
  matrix_expand(p, st.mat, st.rho);
  compute_t(p, st.t1, st.t0_unused, st.mat, st.s1, st.s2, st.s1hat);
  pack_pk(p, pk, st.rho, st.t1);
  SHAKE256(pk, p->public_key_bytes, st.tr_check, sizeof(st.tr_check));
  // The stored tr must match the hash of the rebuilt key, which exposes a damaged secret key. pk
  // has already been written by then, so callers must not use it when the result is non-zero.
  const int differs = CRYPTO_memcmp(st.tr, st.tr_check, kTrBytes) != 0;
  mldsa_wipe(st);
  return differs;
}

int ml_dsa_sign_internal(const ml_dsa_param_set* p, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len,
                         const uint8_t* prefix, size_t prefix_len, const uint8_t rnd[32], const uint8_t* sk,
                         int external_mu) {
  if (external_mu && msg_len != ML_DSA_MU_BYTES) return -1;
  SignState st;
  uint8_t* rho = st.seeds;
  uint8_t* tr = rho + 32;
  uint8_t* key = tr + kTrBytes;
  uint8_t* mu = key + 32;
  uint8_t* rho2 = mu + kCrhBytes;
  unpack_sk(p, rho, tr, key, st.t0, st.s1, st.s2, sk);
  if (external_mu) {
    memcpy(mu, msg, ML_DSA_MU_BYTES);
  } else {
    shake256(mu, kCrhBytes, tr, kTrBytes, prefix, prefix_len, msg, msg_len);
  }
  // The mask seed depends on the key, the random input and the message, so a repeated rnd does not
  // repeat masks across different messages.
  shake256(rho2, kCrhBytes, key, 32, rnd, 32, mu, kCrhBytes);
  matrix_expand(p, st.mat, rho);
  // Transformed once here, because every attempt multiplies these vectors by a new challenge.
  vec_ntt(p->l, st.s1);
  vec_ntt(p->k, st.s2);
  vec_ntt(p->k, st.t0);

  int ret = -1;
  // Each rejected attempt restarts with new masks. If the limit is reached, ret is still -1, and
  // sig then holds leftover data from the last attempt.
  for (uint16_t kappa = 0; kappa < ML_DSA_MAX_SIGN_ATTEMPTS; kappa++) {
    for (int i = 0; i < p->l; i++) {
      // Advancing by l per attempt gives every mask polynomial a nonce of its own; two signatures
      // sharing a mask would reveal s1.
      poly_uniform_gamma1(p, st.y.vec[i], rho2, static_cast<uint16_t>(p->l * kappa + i));
    }
    // y is kept in ordinary form for z = y + c * s1; z serves meanwhile as the transformed copy.
    st.z = st.y;
    vec_ntt(p->l, st.z);
    matrix_mul(p, st.w1, st.mat, st.z);
    vec_reduce(p->k, st.w1);
    vec_invntt(p->k, st.w1);
    vec_caddq(p->k, st.w1);
    for (int i = 0; i < p->k; i++) {
      for (int j = 0; j < kMldsaN; j++) {
        st.w1.vec[i].coeffs[j] = ml_dsa_decompose(p, &st.w0.vec[i].coeffs[j], st.w1.vec[i].coeffs[j]);
      }
    }
    // The signature buffer holds the encoded w1 until c~ overwrites its start.
    polyveck_pack_w1(p, sig, st.w1);
    shake256(sig, p->c_tilde_bytes, mu, kCrhBytes, sig, p->k * p->w1_packed_bytes);
    poly_challenge(p, st.cp, sig);
    ml_dsa_poly_ntt(&st.cp);

    vec_pointwise_poly(p->l, st.z, st.cp, st.s1);
    vec_invntt(p->l, st.z);
    for (int i = 0; i < p->l; i++) poly_add(st.z.vec[i], st.z.vec[i], st.y.vec[i]);
    vec_reduce(p->l, st.z);
    // A larger z would have a distribution that depends on s1, so it is thrown away. Verification
    // applies the same bound.
    if (vec_chknorm(p->l, st.z, static_cast<int32_t>(p->gamma1 - p->beta))) continue;

    vec_pointwise_poly(p->k, st.h, st.cp, st.s2);
    vec_invntt(p->k, st.h);
    for (int i = 0; i < p->k; i++) poly_sub(st.w0.vec[i], st.w0.vec[i], st.h.vec[i]);
    vec_reduce(p->k, st.w0);
    // Staying below gamma2 - beta ensures that subtracting c * s2 does not alter the high bits w1,
    // and hides s2 in the low bits.
    if (vec_chknorm(p->k, st.w0, p->gamma2 - static_cast<int32_t>(p->beta))) continue;

    vec_pointwise_poly(p->k, st.h, st.cp, st.t0);
    vec_invntt(p->k, st.h);
    vec_reduce(p->k, st.h);
    if (vec_chknorm(p->k, st.h, p->gamma2)) continue;

    size_t ones = 0;
    for (int i = 0; i < p->k; i++) {
      // w0 now holds the low part of w - c * s2 + c * t0. The verifier lacks t0, so hints mark
      // where adding it crosses into another interval.
      poly_add(st.w0.vec[i], st.w0.vec[i], st.h.vec[i]);
      for (int j = 0; j < kMldsaN; j++) {
        st.h.vec[i].coeffs[j] = ml_dsa_make_hint(p, st.w0.vec[i].coeffs[j], st.w1.vec[i].coeffs[j]);
        ones += static_cast<size_t>(st.h.vec[i].coeffs[j]);
      }
    }
    // Must come before packing, which has room for only omega positions.
    if (ones > p->omega) continue;
    ml_dsa_pack_sig(p, sig, sig, &st.z, &st.h);
    *sig_len = p->signature_bytes;
    ret = 0;
    break;
  }
  mldsa_wipe(st);
  return ret;
}

int ml_dsa_sign(const ml_dsa_param_set* p, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len,
                const uint8_t* ctx, size_t ctx_len, const uint8_t* sk) {
  // The length has to fit in the single prefix byte; 2 + 255 also gives the size of the buffer.
  if (ctx_len > 255) return -1;
  uint8_t prefix[257];
  // The zero byte marks a message signed directly rather than pre-hashed. The length byte keeps
  // the boundary between context and message unambiguous.
  prefix[0] = 0;
  prefix[1] = static_cast<uint8_t>(ctx_len);
  if (ctx_len > 0) memcpy(prefix + 2, ctx, ctx_len);
  uint8_t rnd[32];
  int ret = -1;
  if (RAND_bytes(rnd, sizeof(rnd))) {
    ret = ml_dsa_sign_internal(p, sig, sig_len, msg, msg_len, prefix, 2 + ctx_len, rnd, sk, 0);
  }
  mldsa_wipe(prefix);
  mldsa_wipe(rnd);
  return ret;
}

int ml_dsa_extmu_sign(const ml_dsa_param_set* p, uint8_t* sig, size_t* sig_len, const uint8_t* mu, size_t mu_len,
                      const uint8_t* sk) {
  uint8_t rnd[32];
  int ret = -1;
  // No prefix is passed, since the caller has already bound any context into mu. A mu of the wrong
  // length is refused by ml_dsa_sign_internal.
  if (RAND_bytes(rnd, sizeof(rnd))) ret = ml_dsa_sign_internal(p, sig, sig_len, mu, mu_len, nullptr, 0, rnd, sk, 1);
  mldsa_wipe(rnd);
  return ret;
}

int ml_dsa_verify_internal(const ml_dsa_param_set* p, const uint8_t* sig, size_t sig_len, const uint8_t* msg,
                           size_t msg_len, const uint8_t* prefix, size_t prefix_len, const uint8_t* pk,
                           int external_mu) {
  // An exact length match must come first, because unpacking reads the full signature size without
  // further checks.
  if (sig_len != p->signature_bytes) return -1;
  if (external_mu && msg_len != ML_DSA_MU_BYTES) return -1;
  struct {
    uint8_t rho[32], mu[kCrhBytes], tr[kTrBytes], c[64], c2[64];
    // Sized for the largest dimension combined with the wider 6-bit encoding.
    uint8_t w1_packed[ML_DSA_K_MAX * 192];
    DsaPolyVecL mat[ML_DSA_K_MAX];
    DsaPolyVecL z;
    DsaPolyVecK t1, w1, h;
    DsaPoly cp;
  } st;
  unpack_pk(p, st.rho, st.t1, pk);
  if (ml_dsa_unpack_sig(p, st.c, &st.z, &st.h, sig) != 0 ||
      vec_chknorm(p->l, st.z, static_cast<int32_t>(p->gamma1 - p->beta))) {
    return -1;
  }
  if (external_mu) {
    memcpy(st.mu, msg, ML_DSA_MU_BYTES);
  } else {
    SHAKE256(pk, p->public_key_bytes, st.tr, kTrBytes);
    shake256(st.mu, kCrhBytes, st.tr, kTrBytes, prefix, prefix_len, msg, msg_len);
  }
  poly_challenge(p, st.cp, st.c);
  matrix_expand(p, st.mat, st.rho);
  vec_ntt(p->l, st.z);
  matrix_mul(p, st.w1, st.mat, st.z);
  ml_dsa_poly_ntt(&st.cp);
  // Computes A * z - c * t1 * 2^13. The scaling must be done before t1 is transformed, while its
  // coefficients are still small enough to shift.
  for (int i = 0; i < p->k; i++) poly_shiftl(st.t1.vec[i]);
  vec_ntt(p->k, st.t1);
  vec_pointwise_poly(p->k, st.t1, st.cp, st.t1);
  for (int i = 0; i < p->k; i++) poly_sub(st.w1.vec[i], st.w1.vec[i], st.t1.vec[i]);
  vec_reduce(p->k, st.w1);
  vec_invntt(p->k, st.w1);
  vec_caddq(p->k, st.w1);
  for (int i = 0; i < p->k; i++) {
    for (int j = 0; j < kMldsaN; j++) {
      // Applies the hints to recover the signer's w1 without knowing t0; a valid signature then
      // hashes to the same challenge.
      st.w1.vec[i].coeffs[j] = ml_dsa_use_hint(p, st.w1.vec[i].coeffs[j], st.h.vec[i].coeffs[j]);
    }
  }
  polyveck_pack_w1(p, st.w1_packed, st.w1);
  shake256(st.c2, p->c_tilde_bytes, st.mu, kCrhBytes, st.w1_packed, p->k * p->w1_packed_bytes);
  // Everything compared here is public.
  return memcmp(st.c, st.c2, p->c_tilde_bytes) == 0 ? 0 : -1;
}

int ml_dsa_verify(const ml_dsa_param_set* p, const uint8_t* sig, size_t sig_len, const uint8_t* msg, size_t msg_len,
                  const uint8_t* ctx, size_t ctx_len, const uint8_t* pk) {
  if (ctx_len > 255) return -1;
  uint8_t prefix[257];
  // Must be built exactly as in ml_dsa_sign, or the two sides derive a different mu and valid
  // signatures fail.
  prefix[0] = 0;
  prefix[1] = static_cast<uint8_t>(ctx_len);
  if (ctx_len > 0) memcpy(prefix + 2, ctx, ctx_len);
  return ml_dsa_verify_internal(p, sig, sig_len, msg, msg_len, prefix, 2 + ctx_len, pk, 0);
}

// Defines the entry points of one parameter set. Each fills a record on the stack, moves the key
// argument into the order the general routine takes, and turns its 0 for success into 1, so
// callers here must test for non-zero.
#define YWK_ML_DSA_DEFINE(n)                                                                                         \
  int ml_dsa_##n##_keypair(uint8_t* pk, uint8_t* sk, uint8_t* seed) {                                                \
    ml_dsa_param_set p;                                                                                              \
    ml_dsa_##n##_params_init(&p);                                                                                    \
    return ml_dsa_keypair(&p, pk, sk, seed) == 0;                                                                    \
  }                                                                                                                  \
  int ml_dsa_##n##_pack_pk_from_sk(uint8_t* pk, const uint8_t* sk) {                                                 \
    ml_dsa_param_set p;                                                                                              \
    ml_dsa_##n##_params_init(&p);                                                                                    \
    return ml_dsa_pack_pk_from_sk(&p, pk, sk) == 0;                                                                  \
  }                                                                                                                  \
  int ml_dsa_##n##_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len,        \
                        const uint8_t* ctx, size_t ctx_len) {                                                        \
    ml_dsa_param_set p;                                                                                              \
    ml_dsa_##n##_params_init(&p);                                                                                    \
    return ml_dsa_sign(&p, sig, sig_len, msg, msg_len, ctx, ctx_len, sk) == 0;                                       \
  }                                                                                                                  \
  int ml_dsa_extmu_##n##_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len, const uint8_t* mu, size_t mu_len) {  \
    ml_dsa_param_set p;                                                                                              \
    ml_dsa_##n##_params_init(&p);                                                                                    \
    return ml_dsa_extmu_sign(&p, sig, sig_len, mu, mu_len, sk) == 0;                                                 \
  }                                                                                                                  \
  int ml_dsa_##n##_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len, const uint8_t* msg, size_t msg_len, \
                          const uint8_t* ctx, size_t ctx_len) {                                                      \
    ml_dsa_param_set p;                                                                                              \
    ml_dsa_##n##_params_init(&p);                                                                                    \
    return ml_dsa_verify(&p, sig, sig_len, msg, msg_len, ctx, ctx_len, pk) == 0;                                     \
  }                                                                                                                  \
  int ml_dsa_extmu_##n##_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len, const uint8_t* mu,            \
                                size_t mu_len) {                                                                     \
    ml_dsa_param_set p;                                                                                              \
    ml_dsa_##n##_params_init(&p);                                                                                    \
    return ml_dsa_verify_internal(&p, sig, sig_len, mu, mu_len, nullptr, 0, pk, 1) == 0;                             \
  }

YWK_ML_DSA_DEFINE(44)
YWK_ML_DSA_DEFINE(65)
YWK_ML_DSA_DEFINE(87)
#undef YWK_ML_DSA_DEFINE

int ml_dsa_44_keypair_internal_no_self_test(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
  ml_dsa_param_set p;
  ml_dsa_44_params_init(&p);
  return ml_dsa_keypair_internal(&p, pk, sk, seed) == 0;
}
// Deterministic, like the two functions below: the same seed gives the same key pair. The result
// is 1 on success.
int ml_dsa_44_keypair_internal(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
  return ml_dsa_44_keypair_internal_no_self_test(pk, sk, seed);
}
int ml_dsa_65_keypair_internal(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
  ml_dsa_param_set p;
  ml_dsa_65_params_init(&p);
  return ml_dsa_keypair_internal(&p, pk, sk, seed) == 0;
}
int ml_dsa_87_keypair_internal(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
  ml_dsa_param_set p;
  ml_dsa_87_params_init(&p);
  return ml_dsa_keypair_internal(&p, pk, sk, seed) == 0;
}
