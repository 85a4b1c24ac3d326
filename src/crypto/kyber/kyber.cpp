// Round-3 Kyber: the IND-CPA scheme and its Fujisaki-Okamoto transform, one
// implementation instantiated for k = 2, 3 and 4. Its arithmetic differs from
// ML-KEM's where the round-3 scheme does (every base product reduced, the
// inverse NTT scaled last, a Barrett pass after the forward NTT) and shares the
// rest (poly.h). Hashing goes through its own sponge (fips202.cpp).
#include "crypto/kyber/kyber.h"

#include "crypto/mem/mem.h"
#include "crypto/mlkem/poly.h"
#include "crypto/rand/rand.h"

namespace ywk::kyber {
namespace {

using mlkem::barrett_reduce;
using mlkem::fqmul;
using mlkem::kN;
using mlkem::kQ;
using mlkem::kZetas;
using mlkem::Poly;
using mlkem::Set;
using mlkem::Sizes;
using mlkem::wipe;

// Builds Kyber key generation, encapsulation and decapsulation from polynomials modulo q, with K
// selecting the parameter set. The outer functions hash their inputs into a pre-key and coins, and
// the indcpa functions expand seeds into matrix and noise, multiply in the NTT domain and pack the
// result. dec runs indcpa_dec and then indcpa_enc again, so encryption must depend on nothing but
// its arguments. Coefficients are signed 16-bit values that need Barrett passes between steps and
// to_positive before packing. Each fqmul brings in a factor 2^-16 that a later step has to cancel.
void poly_reduce(Poly& p) {
  for (int16_t& c : p.c) c = barrett_reduce(c);
}

// Magnitude below q to [0, q).
inline int16_t to_positive(int16_t x) {
  // The shift turns the sign into a mask, so q is added without a branch on a secret value: -1
  // becomes 3328 and 5 stays 5.
  return static_cast<int16_t>(x + ((x >> 15) & kQ));
}

void poly_ntt(Poly& p) {
  mlkem::ntt(p);
  // Key generation packs s straight after this pass, and to_positive is correct only for
  // magnitudes below q.
  poly_reduce(p);
}

// 2^16 times the inverse NTT; inputs in [-1664, 1664].
void poly_invntt_tomont(Poly& p) {
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      // One zeta serves each group, taken from the table's end: 64 + 32 + ... + 1 = 127 groups use
      // entries 127 down to 1.
      const int16_t zeta = kZetas.v[k--];
      for (int j = start; j < start + len; j++) {
        const int16_t t = p.c[j];
        // Reducing the sum in every layer keeps the values small enough for 16 bits; the
        // difference is reduced by fqmul instead.
        p.c[j] = barrett_reduce(static_cast<int16_t>(t + p.c[j + len]));
        p.c[j + len] = fqmul(zeta, static_cast<int16_t>(p.c[j + len] - t));
      }
    }
  }
  // 1441 is 2^32 / 128 modulo q. Since fqmul divides by 2^16, this removes the 128 gathered over
  // seven layers and leaves a factor 2^16, which cancels the 2^-16 of a preceding base product.
  for (int16_t& c : p.c) c = fqmul(c, 1441);
}

void basemul(int16_t r[2], const int16_t a[2], const int16_t b[2], int16_t zeta) {
  // Multiplies two linear polynomials modulo X^2 - zeta. zeta carries a factor 2^16, so the triple
  // product ends at the same 2^-16 scale as the plain ones and the two can be added.
  r[0] = static_cast<int16_t>(fqmul(fqmul(a[1], b[1]), zeta) + fqmul(a[0], b[0]));
  r[1] = static_cast<int16_t>(fqmul(a[0], b[1]) + fqmul(a[1], b[0]));
}

void poly_basemul_montgomery(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN / 4; i++) {
    // Neighbouring coefficient pairs use zeta and -zeta, so 64 table entries cover the 128 pairs.
    const int16_t zeta = kZetas.v[64 + i];
    basemul(&r.c[4 * i], &a.c[4 * i], &b.c[4 * i], zeta);
    basemul(&r.c[4 * i + 2], &a.c[4 * i + 2], &b.c[4 * i + 2], static_cast<int16_t>(-zeta));
  }
}

template <int K>
void polyvec_basemul_acc(Poly& r, const Poly* a, const Poly* b) {
  Poly t;
  poly_basemul_montgomery(r, a[0], b[0]);
  for (int i = 1; i < K; i++) {
    poly_basemul_montgomery(t, a[i], b[i]);
    // Reduction can wait until after the loop: a base product stays below 2q = 6658 in magnitude,
    // and four of them stay below 26632, within 16 bits.
    for (int c = 0; c < kN; c++) r.c[c] = static_cast<int16_t>(r.c[c] + t.c[c]);
  }
  poly_reduce(r);
  wipe(t);
}

void poly_tobytes(uint8_t out[384], const Poly& a) {
  Poly t;
  // Works on a copy, so the caller's polynomial keeps its signed form. 256 coefficients of 12 bits
  // fill the 384 bytes.
  for (int c = 0; c < kN; c++) t.c[c] = to_positive(a.c[c]);
  mlkem::encode12(out, t);
  wipe(t);
}

void poly_tomsg(uint8_t msg[32], const Poly& a) {
  Poly t;
  for (int c = 0; c < kN; c++) t.c[c] = to_positive(a.c[c]);
  mlkem::poly_to_msg(msg, t);
  wipe(t);
}

// Packing 256 coefficients of D bits writes 32 * D bytes, the stride callers use to place the
// parts of u; D = 10 gives 320.
template <int D>
void compress_signed(uint8_t* out, const Poly& a) {
  Poly t;
  for (int c = 0; c < kN; c++) t.c[c] = to_positive(a.c[c]);
  mlkem::poly_compress<D>(out, t);
}

void prf(uint8_t* out, size_t out_len, const uint8_t key[32], uint8_t nonce) {
  uint8_t in[33];
  memcpy(in, key, 32);
  // The nonce is the only thing that separates outputs under one key, so polynomials drawn from
  // the same seed need different nonces.
  in[32] = nonce;
  pqcrystals_kyber_fips202_ref_shake256(out, out_len, in, sizeof(in));
  wipe(in);
}

void get_noise(Poly& p, const uint8_t seed[32], uint8_t nonce, int eta) {
  // Sized for eta 3, which takes 192 bytes; eta 2 uses the first 128.
  uint8_t buf[192];
  prf(buf, 64 * static_cast<size_t>(eta), seed, nonce);
  if (eta == 2) {
    mlkem::cbd2(p, buf);
  } else {
    mlkem::cbd3(p, buf);
  }
  wipe(buf);
}

// Entry (i, j) from SHAKE128(rho || j || i), or rho || i || j when transposed.
template <int K>
void gen_matrix(Poly* a, const uint8_t rho[32], bool transposed) {
  uint8_t seed[34];
  memcpy(seed, rho, 32);
  // Three blocks hold 504 bytes, or 336 twelve-bit candidates. About 81 percent fall below q, some
  // 273 on average, so the 256 needed usually come from this first squeeze.
  uint8_t buf[3 * 168];
  keccak_sponge_state state;
  for (int i = 0; i < K; i++) {
    for (int j = 0; j < K; j++) {
      // Swapping the index bytes produces the transpose directly: transposed entry (0, 1) and
      // plain entry (1, 0) both hash rho || 0 || 1.
      seed[32] = static_cast<uint8_t>(transposed ? i : j);
      seed[33] = static_cast<uint8_t>(transposed ? j : i);
      pqcrystals_kyber_fips202_ref_shake128_absorb_once(&state, seed, sizeof(seed));
      pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(buf, 3, &state);
      int n = mlkem::rej_uniform(a[K * i + j], 0, buf, sizeof(buf));
      // Tops up one block at a time. Both 504 and 168 are multiples of 3, so no candidate pair
      // straddles two buffers. The iteration count depends on rho, which is public.
      while (n < kN) {
        pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(buf, 1, &state);
        n = mlkem::rej_uniform(a[K * i + j], n, buf, 168);
      }
    }
  }
}

template <int K>
void indcpa_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t d[32]) {
  uint8_t g[64];
  pqcrystals_kyber_fips202_ref_sha3_512(g, d, 32);
  const uint8_t* rho = g;
  const uint8_t* sigma = g + 32;
  Poly a[K * K], s[K], e[K], t[K];
  gen_matrix<K>(a, rho, false);
  for (int i = 0; i < K; i++) get_noise(s[i], sigma, static_cast<uint8_t>(i), Set<K>::kEta1);
  // Nonces continue from K so that e never repeats the noise of s: for K = 2, s takes 0 and 1, and
  // e takes 2 and 3.
  for (int i = 0; i < K; i++) get_noise(e[i], sigma, static_cast<uint8_t>(K + i), Set<K>::kEta1);
  for (int i = 0; i < K; i++) {
    poly_ntt(s[i]);
    poly_ntt(e[i]);
  }
  for (int i = 0; i < K; i++) {
    polyvec_basemul_acc<K>(t[i], &a[K * i], s);
    for (int c = 0; c < kN; c++) {
      // 1353 is 2^32 modulo q, so this fqmul multiplies by 2^16 and cancels the base product's
      // 2^-16. Without it, t and e would be added at different scales.
      t[i].c[c] = barrett_reduce(static_cast<int16_t>(fqmul(t[i].c[c], 1353) + e[i].c[c]));
    }
    // s is stored in the NTT domain, which is why indcpa_dec transforms u but not s.
    poly_tobytes(sk + 384 * i, s[i]);
    poly_tobytes(pk + 384 * i, t[i]);
  }
  memcpy(pk + 384 * K, rho, 32);
  wipe(g);
  wipe(s);
  wipe(e);
}

template <int K>
void indcpa_enc(uint8_t* ct, const uint8_t m[32], const uint8_t* pk, const uint8_t coins[32]) {
  Poly t[K], at[K * K], r[K], e1[K], u[K], e2, v, mp;
  for (int i = 0; i < K; i++) mlkem::decode12(t[i], pk + 384 * i);
  mlkem::poly_from_msg(mp, m);
  gen_matrix<K>(at, pk + 384 * K, true);
  for (int i = 0; i < K; i++) get_noise(r[i], coins, static_cast<uint8_t>(i), Set<K>::kEta1);
  for (int i = 0; i < K; i++) get_noise(e1[i], coins, static_cast<uint8_t>(K + i), 2);
  // Nonce 2K follows the K used for r and the K used for e1, so the three draws from coins stay
  // distinct.
  get_noise(e2, coins, static_cast<uint8_t>(2 * K), 2);
  for (int i = 0; i < K; i++) poly_ntt(r[i]);
  for (int i = 0; i < K; i++) polyvec_basemul_acc<K>(u[i], &at[K * i], r);
  polyvec_basemul_acc<K>(v, t, r);
  for (int i = 0; i < K; i++) {
    // No separate scaling is needed here: the 2^16 left by the inverse transform cancels the base
    // product's factor before the noise is added.
    poly_invntt_tomont(u[i]);
    for (int c = 0; c < kN; c++) u[i].c[c] = barrett_reduce(static_cast<int16_t>(u[i].c[c] + e1[i].c[c]));
    compress_signed<Set<K>::kDu>(ct + 32 * Set<K>::kDu * i, u[i]);
  }
  poly_invntt_tomont(v);
  for (int c = 0; c < kN; c++) v.c[c] = barrett_reduce(static_cast<int16_t>(v.c[c] + e2.c[c] + mp.c[c]));
  compress_signed<Set<K>::kDv>(ct + Sizes<K>::kC1, v);
  wipe(r);
  wipe(e1);
  wipe(e2);
  wipe(u);
  wipe(v);
  wipe(mp);
}

template <int K>
void indcpa_dec(uint8_t m[32], const uint8_t* ct, const uint8_t* sk) {
  Poly u[K], s[K], v, w;
  for (int i = 0; i < K; i++) {
    mlkem::poly_decompress<Set<K>::kDu>(u[i], ct + 32 * Set<K>::kDu * i);
    mlkem::decode12(s[i], sk + 384 * i);
    poly_ntt(u[i]);
  }
  mlkem::poly_decompress<Set<K>::kDv>(v, ct + Sizes<K>::kC1);
  polyvec_basemul_acc<K>(w, s, u);
  poly_invntt_tomont(w);
  // Subtracting s times u from v leaves the encoded message plus small noise, which poly_tomsg
  // rounds away.
  for (int c = 0; c < kN; c++) w.c[c] = barrett_reduce(static_cast<int16_t>(v.c[c] - w.c[c]));
  poly_tomsg(m, w);
  wipe(u);
  wipe(s);
  wipe(v);
  wipe(w);
}

// 0 when equal, 1 otherwise; every byte is read.
int verify(const uint8_t* a, const uint8_t* b, size_t len) {
  uint8_t r = 0;
  for (size_t i = 0; i < len; i++) r |= static_cast<uint8_t>(a[i] ^ b[i]);
  // Widened to 64 bits, a nonzero r negates to a value with the top bit set: 5 becomes 2^64 - 5
  // and gives 1, while 0 stays 0.
  return static_cast<int>((-static_cast<uint64_t>(r)) >> 63);
}

// r = x when b != 0, by mask.
void cmov(uint8_t* r, const uint8_t* x, size_t len, uint8_t b) {
  // The barrier keeps the compiler from reasoning about b and turning the mask into a branch on
  // the secret comparison result.
  b = mlkem::value_barrier(b);
  // Any nonzero b gives 1: for b = 1, 1 | 255 is 255, and shifting by 7 leaves 1, so take becomes
  // 0xff.
  const auto nonzero = static_cast<uint8_t>((b | static_cast<uint8_t>(-b)) >> 7);
  const auto take = static_cast<uint8_t>(-nonzero);
  for (size_t i = 0; i < len; i++) r[i] = static_cast<uint8_t>((r[i] & ~take) | (x[i] & take));
}

template <int K>
int keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t seed[64]) {
  indcpa_keypair_derand<K>(pk, sk, seed);
  // The secret key is s, then the public key, its hash and the 32-byte rejection value from the
  // seed's second half; for K = 3 that is 1152 + 1184 + 32 + 32 = 2400 bytes. dec finds the parts
  // by these offsets.
  memcpy(sk + Sizes<K>::kVector, pk, Sizes<K>::kPublicKey);
  pqcrystals_kyber_fips202_ref_sha3_256(sk + Sizes<K>::kSecretKey - 64, pk, Sizes<K>::kPublicKey);
  memcpy(sk + Sizes<K>::kSecretKey - 32, seed + 32, 32);
  return 0;
}

template <int K>
int keypair(uint8_t* pk, uint8_t* sk) {
  uint8_t seed[64];
  RAND_bytes(seed, 32);
  RAND_bytes(seed + 32, 32);
  keypair_derand<K>(pk, sk, seed);
  wipe(seed);
  return 0;
}

template <int K>
int enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t coins[32]) {
  uint8_t buf[64], kr[64];
  // The message is the hash of the coins, so the raw random bytes are not what the recipient
  // recovers.
  pqcrystals_kyber_fips202_ref_sha3_256(buf, coins, 32);
  pqcrystals_kyber_fips202_ref_sha3_256(buf + 32, pk, Sizes<K>::kPublicKey);
  pqcrystals_kyber_fips202_ref_sha3_512(kr, buf, sizeof(buf));
  indcpa_enc<K>(ct, buf, pk, kr + 32);
  // Overwrites the encryption coins with the ciphertext hash, which is possible only once
  // indcpa_enc has consumed them.
  pqcrystals_kyber_fips202_ref_sha3_256(kr + 32, ct, Sizes<K>::kCiphertext);
  pqcrystals_kyber_fips202_ref_shake256(ss, 32, kr, sizeof(kr));
  wipe(buf);
  wipe(kr);
  return 0;
}

template <int K>
int enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {
  uint8_t coins[32];
  RAND_bytes(coins, sizeof(coins));
  enc_derand<K>(ct, ss, pk, coins);
  wipe(coins);
  return 0;
}

template <int K>
int dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {
  const uint8_t* pk = sk + Sizes<K>::kVector;
  uint8_t buf[64], kr[64], cmp[Sizes<K>::kCiphertext];
  indcpa_dec<K>(buf, ct, sk);
  // The stored hash stands in for hashing the public key again; it must equal what enc_derand
  // computed, or kr would differ for a genuine ciphertext.
  memcpy(buf + 32, sk + Sizes<K>::kSecretKey - 64, 32);
  pqcrystals_kyber_fips202_ref_sha3_512(kr, buf, sizeof(buf));
  indcpa_enc<K>(cmp, buf, pk, kr + 32);
  const int fail = verify(ct, cmp, sizeof(cmp));
  pqcrystals_kyber_fips202_ref_sha3_256(kr + 32, ct, Sizes<K>::kCiphertext);
  // On a mismatch the pre-key is replaced by the stored rejection value, so the secret becomes a
  // hash of that value and the ciphertext. This has to happen before the final SHAKE256, and the
  // return value is 0 either way.
  cmov(kr, sk + Sizes<K>::kSecretKey - 32, 32, static_cast<uint8_t>(fail));
  pqcrystals_kyber_fips202_ref_shake256(ss, 32, kr, sizeof(kr));
  wipe(buf);
  wipe(kr);
  wipe(cmp);
  return 0;
}

}  // namespace
}  // namespace ywk::kyber

#define YWK_KYBER_DEFINE(n, k)                                                                                  \
  int pqcrystals_kyber##n##_ref_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {                 \
    return ywk::kyber::keypair_derand<k>(pk, sk, seed);                                                         \
  }                                                                                                             \
  int pqcrystals_kyber##n##_ref_keypair(uint8_t* pk, uint8_t* sk) {                                             \
    return ywk::kyber::keypair<k>(pk, sk);                                                                      \
  }                                                                                                             \
  int pqcrystals_kyber##n##_ref_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t* coins) { \
    return ywk::kyber::enc_derand<k>(ct, ss, pk, coins);                                                        \
  }                                                                                                             \
  int pqcrystals_kyber##n##_ref_enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {                              \
    return ywk::kyber::enc<k>(ct, ss, pk);                                                                      \
  }                                                                                                             \
  int pqcrystals_kyber##n##_ref_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {                        \
    return ywk::kyber::dec<k>(ss, ct, sk);                                                                      \
  }

// n only forms the names, while k selects the template, so the pair must agree: n is 256 * k.
YWK_KYBER_DEFINE(512, 2)
YWK_KYBER_DEFINE(768, 3)
YWK_KYBER_DEFINE(1024, 4)
