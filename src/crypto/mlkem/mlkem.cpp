// ML-KEM (FIPS 203): one implementation instantiated for k = 2, 3 and 4.
#include "crypto/mlkem/mlkem.h"

#include "crypto/digest/keccak.h"
#include "crypto/mem/mem.h"
#include "crypto/mlkem/poly.h"
#include "crypto/rand/rand.h"

namespace ywk::mlkem {
namespace {

// 128 values per polynomial in the NTT domain: b[2i + 1] times the twiddle of
// the i-th degree-one product, so repeated products with b save a multiplication.
struct alignas(32) Cache {
  // Entry i belongs to the coefficient pair 2i and 2i + 1, the same index basemul_acc loops over.
  int16_t c[kN / 2];
};

// Callers size their buffers from the header's macros while the templates write by Sizes<K>, so a
// mismatch has to stop the build. For k = 3 the secret key is 1152 + 1184 + 32 + 32 = 2400 bytes.
static_assert(Sizes<2>::kPublicKey == MLKEM512_PUBLIC_KEY_BYTES && Sizes<2>::kSecretKey == MLKEM512_SECRET_KEY_BYTES &&
              Sizes<2>::kCiphertext == MLKEM512_CIPHERTEXT_BYTES);
static_assert(Sizes<3>::kPublicKey == MLKEM768_PUBLIC_KEY_BYTES && Sizes<3>::kSecretKey == MLKEM768_SECRET_KEY_BYTES &&
              Sizes<3>::kCiphertext == MLKEM768_CIPHERTEXT_BYTES);
static_assert(Sizes<4>::kPublicKey == MLKEM1024_PUBLIC_KEY_BYTES &&
              Sizes<4>::kSecretKey == MLKEM1024_SECRET_KEY_BYTES &&
              Sizes<4>::kCiphertext == MLKEM1024_CIPHERTEXT_BYTES);

// Inverse NTT; the prescale by 1441 = 2^25 mod q folds in 1/128 and the factor
// 2^16 that cancels the 2^-16 of the base multiplication.
void invntt_tomont(Poly& p) {
  for (int16_t& c : p.c) c = fqmul(c, 1441);
  // The forward table is walked backwards: 64 zetas (127 to 64) at len 2, 32 at len 4, down to
  // entry 1 at len 128. Entry 0 is not used.
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int16_t zeta = kZetas.v[k--];
      for (int j = start; j < start + len; j++) {
        // The old lower value must be saved first, because the next line overwrites it and the
        // difference still needs it.
        const int16_t t = p.c[j];
        p.c[j] = barrett_reduce(static_cast<int16_t>(t + p.c[j + len]));
        // The difference is upper minus lower, not the usual lower minus upper. Read in reverse,
        // the forward table yields negated inverse twiddles, and the swapped subtraction cancels
        // that sign.
        p.c[j + len] = fqmul(zeta, static_cast<int16_t>(p.c[j + len] - t));
      }
    }
  }
}

void compute_cache(Cache& cache, const Poly& b) {
  for (int j = 0; j < 64; j++) {
    // Each group of four coefficients holds two degree-one factors, taken modulo X^2 - zeta and
    // X^2 + zeta, hence the negated twiddle on the second. For j = 3, b[13] and b[15] give entries
    // 6 and 7.
    cache.c[2 * j] = fqmul(b.c[4 * j + 1], kZetas.v[64 + j]);
    cache.c[2 * j + 1] = fqmul(b.c[4 * j + 3], static_cast<int16_t>(-kZetas.v[64 + j]));
  }
}

// out = 2^-16 * sum over p of a[p] o b[p]. a holds values in [0, 4096) (a
// matrix row, t or s), so the 32-bit sums stay below 2^30.
template <int K>
void basemul_acc(Poly& out, const Poly* a, const Poly* b, const Cache* cache) {
  for (int i = 0; i < kN / 2; i++) {
    // Products are summed unreduced and reduced once per output. With K = 4 a sum has 8 products,
    // each below 2^12 * 2^15 = 2^27 in size, which gives the 2^30 bound.
    int32_t even = 0, odd = 0;
    for (int p = 0; p < K; p++) {
      const int32_t a0 = a[p].c[2 * i], a1 = a[p].c[2 * i + 1];
      const int32_t b0 = b[p].c[2 * i], b1 = b[p].c[2 * i + 1];
      even += a0 * b0 + a1 * cache[p].c[i];
      odd += a0 * b1 + a1 * b0;
    }
    out.c[2 * i] = montgomery_reduce(even);
    out.c[2 * i + 1] = montgomery_reduce(odd);
  }
}

// SampleNTT of rho || x || y.
void sample_ntt(Poly& p, const uint8_t rho[32], uint8_t x, uint8_t y) {
  uint8_t seed[34];
  memcpy(seed, rho, 32);
  seed[32] = x;
  seed[33] = y;
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
  SHAKE_Absorb(&ctx, seed, sizeof(seed));
  // Three blocks are 504 bytes, or 336 candidates of 12 bits. About 81% (3329 of 4096) are below
  // q, so roughly 273 are expected to pass and 256 are needed; further blocks are seldom squeezed.
  uint8_t buf[3 * SHAKE128_BLOCKSIZE];
  SHAKE_Squeeze(buf, &ctx, sizeof(buf));
  int n = rej_uniform(p, 0, buf, sizeof(buf));
  while (n < kN) {
    // Squeezing continues the same stream, and n carries the count already filled. A block of 168
    // bytes is a multiple of 3, so no pair of candidates straddles two calls.
    SHAKE_Squeeze(buf, &ctx, SHAKE128_BLOCKSIZE);
    n = rej_uniform(p, n, buf, SHAKE128_BLOCKSIZE);
  }
  wipe(buf);
  wipe(ctx);
  wipe(seed);
}

// Entry (i, j) at k*i + j: A[i][j] = SampleNTT(rho || j || i), or its
// transpose (rho || i || j) for encryption.
template <int K>
void gen_matrix(Poly* a, const uint8_t rho[32], bool transposed) {
  for (int i = 0; i < K; i++) {
    for (int j = 0; j < K; j++) {
      const auto bi = static_cast<uint8_t>(i), bj = static_cast<uint8_t>(j);
      // For K = 3, slot 1 is seeded with rho || 1 || 0 for key generation and rho || 0 || 1 for
      // encryption. Swapping the two bytes transposes the matrix without moving data, so
      // basemul_acc can read a contiguous row in both cases.
      sample_ntt(a[K * i + j], rho, transposed ? bi : bj, transposed ? bj : bi);
    }
  }
}

// CBD_eta(PRF_eta(seed, nonce)).
void get_noise(Poly& p, const uint8_t seed[32], uint8_t nonce, int eta) {
  uint8_t in[33];
  memcpy(in, seed, 32);
  in[32] = nonce;
  uint8_t buf[192];
  // A coefficient takes 2 * eta bits, so 256 of them need 128 bytes for eta 2 and 192 for eta 3,
  // the full buffer.
  SHAKE256(in, sizeof(in), buf, 64 * static_cast<size_t>(eta));
  if (eta == 2) {
    cbd2(p, buf);
  } else {
    cbd3(p, buf);
  }
  wipe(buf);
  wipe(in);
}

// Computes t = A o s + e entirely in the NTT domain and stores both s and t in that form, so no
// inverse transform is needed here. Only the s part of dk is written; keypair_deterministic
// appends the rest.
template <int K>
void indcpa_keypair(uint8_t* ek, uint8_t* dk, const uint8_t d[32]) {
  uint8_t g_in[33];
  memcpy(g_in, d, 32);
  // Hashing K along with d makes the same seed give unrelated keys in different parameter sets.
  g_in[32] = K;
  uint8_t g_out[64];
  SHA3_512(g_in, sizeof(g_in), g_out);
  const uint8_t* rho = g_out;
  const uint8_t* sigma = g_out + 32;

  Poly a[K * K], s[K], e[K], t[K];
  Cache s_cache[K];
  gen_matrix<K>(a, rho, false);
  for (int i = 0; i < K; i++) get_noise(s[i], sigma, static_cast<uint8_t>(i), Set<K>::kEta1);
  // Nonces continue after those of s, since a repeated nonce under one sigma would make two noise
  // polynomials equal. For K = 3, s uses 0 to 2 and e uses 3 to 5.
  for (int i = 0; i < K; i++) get_noise(e[i], sigma, static_cast<uint8_t>(K + i), Set<K>::kEta1);
  for (int i = 0; i < K; i++) {
    ntt(s[i]);
    ntt(e[i]);
    compute_cache(s_cache[i], s[i]);
  }
  for (int i = 0; i < K; i++) {
    basemul_acc<K>(t[i], &a[K * i], s, s_cache);
    for (int c = 0; c < kN; c++) {
      // fqmul by 2^32 mod q cancels the 2^-16 of the product.
      const int16_t v = fqmul(t[i].c[c], 1353);
      t[i].c[c] = reduce_to_unsigned(static_cast<int16_t>(v + e[i].c[c]));
      // Later rows still multiply by this s[i]. That works because the reduction changes only the
      // representative, not the residue, so s_cache also stays valid. encode12 has 12 bits per
      // value, so negative values must be gone by now.
      s[i].c[c] = reduce_to_unsigned(s[i].c[c]);
    }
    encode12(dk + 384 * i, s[i]);
    encode12(ek + 384 * i, t[i]);
  }
  memcpy(ek + 384 * K, rho, 32);
  wipe(g_out);
  wipe(g_in);
  wipe(a);
  wipe(e);
  wipe(s);
  wipe(s_cache);
}

// Computes u = A^T y + e1 and v = t y + e2 + msg, then compresses both into ct. The result depends
// only on m, ek and coins, which lets decapsulate repeat the encryption and compare.
template <int K>
void indcpa_enc(uint8_t* ct, const uint8_t m[32], const uint8_t* ek, const uint8_t coins[32]) {
  constexpr int kDu = Set<K>::kDu, kDv = Set<K>::kDv;
  Poly t[K];
  for (int i = 0; i < K; i++) decode12(t[i], ek + 384 * i);
  uint8_t rho[32];
  memcpy(rho, ek + 384 * K, 32);
  Poly msg;
  poly_from_msg(msg, m);
  Poly at[K * K], y[K], e1[K], e2, u[K], v;
  Cache y_cache[K];
  gen_matrix<K>(at, rho, true);
  for (int i = 0; i < K; i++) get_noise(y[i], coins, static_cast<uint8_t>(i), Set<K>::kEta1);
  for (int i = 0; i < K; i++) get_noise(e1[i], coins, static_cast<uint8_t>(K + i), 2);
  // One coins value feeds all the noise, so the nonces must not overlap: for K = 3, y takes 0 to
  // 2, e1 takes 3 to 5 and e2 takes 6. e1 and e2 use eta 2 for every K; only y follows kEta1.
  get_noise(e2, coins, static_cast<uint8_t>(2 * K), 2);
  for (int i = 0; i < K; i++) {
    ntt(y[i]);
    compute_cache(y_cache[i], y[i]);
  }
  for (int i = 0; i < K; i++) basemul_acc<K>(u[i], &at[K * i], y, y_cache);
  basemul_acc<K>(v, t, y, y_cache);
  for (int i = 0; i < K; i++) {
    // The inverse transform also removes the 2^-16 left by basemul_acc, so the 1353 step of key
    // generation is not needed. The noise is added afterwards because e1, e2 and msg were never
    // transformed.
    invntt_tomont(u[i]);
    for (int c = 0; c < kN; c++) u[i].c[c] = reduce_to_unsigned(static_cast<int16_t>(u[i].c[c] + e1[i].c[c]));
    poly_compress<kDu>(ct + 32 * kDu * i, u[i]);
  }
  invntt_tomont(v);
  for (int c = 0; c < kN; c++) v.c[c] = reduce_to_unsigned(static_cast<int16_t>(v.c[c] + e2.c[c] + msg.c[c]));
  // v follows the K compressed u polynomials of 32 * kDu bytes each. For K = 3 these take 3 * 320
  // = 960 bytes, and v fills the last 128 of 1088.
  poly_compress<kDv>(ct + Sizes<K>::kC1, v);
  wipe(rho);
  wipe(y);
  wipe(y_cache);
  wipe(u);
  wipe(v);
  wipe(at);
  wipe(msg);
  wipe(e1);
  wipe(e2);
}

// Recovers the message as v - s u: what remains is the encoded message plus small noise, which
// poly_to_msg rounds away. s is stored in the NTT domain, so only u needs the forward transform.
template <int K>
void indcpa_dec(uint8_t m[32], const uint8_t* ct, const uint8_t* dk) {
  constexpr int kDu = Set<K>::kDu, kDv = Set<K>::kDv;
  Poly u[K], s[K], v, w;
  Cache u_cache[K];
  for (int i = 0; i < K; i++) {
    poly_decompress<kDu>(u[i], ct + 32 * kDu * i);
    decode12(s[i], dk + 384 * i);
    ntt(u[i]);
    compute_cache(u_cache[i], u[i]);
  }
  poly_decompress<kDv>(v, ct + Sizes<K>::kC1);
  basemul_acc<K>(w, s, u, u_cache);
  invntt_tomont(w);
  for (int c = 0; c < kN; c++) v.c[c] = reduce_to_unsigned(static_cast<int16_t>(v.c[c] - w.c[c]));
  poly_to_msg(m, v);
  wipe(s);
  wipe(u);
  wipe(u_cache);
  wipe(v);
  wipe(w);
}

// FIPS 203 section 7.2: every 12-bit value of the key is below q. 0 or -1.
template <int K>
int check_public_key(const uint8_t* ek) {
  // A value of q or more changes when reduced, so its re-encoding differs: 3329 comes back as 0,
  // while 3328 survives. The trailing 32 bytes of rho are not compared, as any value is valid
  // there.
  Poly p[K];
  uint8_t reencoded[384 * K];
  for (int i = 0; i < K; i++) {
    decode12(p[i], ek + 384 * i);
    for (int16_t& c : p[i].c) c = reduce_to_unsigned(c);
    encode12(reencoded + 384 * i, p[i]);
  }
  const uint8_t differs = ct_differs(reencoded, ek, sizeof(reencoded));
  wipe(reencoded);
  wipe(p);
  return differs != 0 ? -1 : 0;
}

// Lays out dk as s, ek, H(ek), z. For K = 3 these start at 0, 1152, 2336 and 2368, and decapsulate
// relies on the same offsets. ek must be complete before it is copied and hashed. The seed's first
// half is d, its second half z.
template <int K>
int keypair_deterministic(uint8_t* ek, uint8_t* dk, const uint8_t seed[64]) {
  indcpa_keypair<K>(ek, dk, seed);
  memcpy(dk + 384 * K, ek, Sizes<K>::kPublicKey);
  SHA3_256(ek, Sizes<K>::kPublicKey, dk + 768 * K + 32);
  memcpy(dk + 768 * K + 64, seed + 32, 32);
  return 0;
}

template <int K>
int keypair(uint8_t* ek, uint8_t* dk) {
  uint8_t seed[64];
  RAND_bytes(seed, sizeof(seed));
  keypair_deterministic<K>(ek, dk, seed);
  wipe(seed);
  return 0;
}

template <int K>
int encapsulate_deterministic(uint8_t* ct, uint8_t* ss, const uint8_t* ek, const uint8_t m[32]) {
  // Runs before any output is touched, so a rejected key leaves ct and ss as they were.
  if (check_public_key<K>(ek) != 0) return -1;
  alignas(32) uint8_t m_h[64];
  memcpy(m_h, m, 32);
  SHA3_256(ek, Sizes<K>::kPublicKey, m_h + 32);
  alignas(32) uint8_t k_r[64];
  // Hashing m with H(ek) ties the result to this key. The first half of k_r is the shared secret,
  // the second the encryption coins.
  SHA3_512(m_h, sizeof(m_h), k_r);
  indcpa_enc<K>(ct, m_h, ek, k_r + 32);
  memcpy(ss, k_r, 32);
  wipe(m_h);
  wipe(k_r);
  return 0;
}

template <int K>
int encapsulate(uint8_t* ct, uint8_t* ss, const uint8_t* ek) {
  uint8_t m[32];
  RAND_bytes(m, sizeof(m));
  // The result is held so that m is wiped on the failure path too.
  const int ret = encapsulate_deterministic<K>(ct, ss, ek, m);
  wipe(m);
  return ret;
}

template <int K>
int decapsulate(uint8_t* ss, const uint8_t* ct, const uint8_t* dk) {
  constexpr size_t kCt = Sizes<K>::kCiphertext;
  const uint8_t* ek = dk + 384 * K;
  const uint8_t* h = dk + 768 * K + 32;
  const uint8_t* z = dk + 768 * K + 64;

  // FIPS 203 section 7.3: the key's stored H(ek) matches ek. Both are public.
  uint8_t h_check[32];
  SHA3_256(ek, Sizes<K>::kPublicKey, h_check);
  const bool key_ok = memcmp(h_check, h, 32) == 0;
  wipe(h_check);
  if (!key_ok) return -1;

  alignas(32) uint8_t g_in[64];
  indcpa_dec<K>(g_in, ct, dk);
  // The stored hash can be reused here because it was just checked against ek.
  memcpy(g_in + 32, h, 32);
  alignas(32) uint8_t g_out[64];
  SHA3_512(g_in, sizeof(g_in), g_out);

  // The buffer first holds the re-encryption, then z || c for the rejection key.
  alignas(32) uint8_t buf[32 + kCt];
  indcpa_enc<K>(buf, g_in, ek, g_out + 32);
  const uint8_t fail = ct_differs(ct, buf, kCt);
  // Overwrites the re-encryption, so the comparison above has to come first.
  memcpy(buf, z, 32);
  memcpy(buf + 32, ct, kCt);
  // The rejection key is computed even when the ciphertext matches, so the work done does not
  // reveal which case occurred.
  SHAKE256(buf, sizeof(buf), ss, 32);
  // Turns any nonzero byte into 0xFF without a branch: 1 becomes 0xFFFFFFFF and 0x80 becomes
  // 0xFFFFFF80, both 0xFF after the shift, while 0 stays 0. The loop then keeps ss for 0xFF and
  // takes the first half of g_out for 0.
  const auto select = static_cast<uint8_t>((-static_cast<uint32_t>(fail)) >> 24);
  for (int i = 0; i < 32; i++) ss[i] = static_cast<uint8_t>(g_out[i] ^ (select & (ss[i] ^ g_out[i])));
  wipe(g_in);
  wipe(g_out);
  wipe(buf);
  return 0;
}

}  // namespace
}  // namespace ywk::mlkem

// The name and k must be paired correctly here: the pointers carry no lengths, so a wrong k would
// still compile but read and write buffers of another set's size.
#define YWK_MLKEM_DEFINE(n, k)                                                                           \
  int ml_kem_##n##_keypair(uint8_t* public_key, uint8_t* secret_key) {                                   \
    return ywk::mlkem::keypair<k>(public_key, secret_key);                                               \
  }                                                                                                      \
  int ml_kem_##n##_encapsulate(uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key) { \
    return ywk::mlkem::encapsulate<k>(ciphertext, shared_secret, public_key);                            \
  }

YWK_MLKEM_DEFINE(512, 2)
YWK_MLKEM_DEFINE(768, 3)
YWK_MLKEM_DEFINE(1024, 4)
#undef YWK_MLKEM_DEFINE

int ml_kem_512_keypair_deterministic_no_self_test(uint8_t* public_key, uint8_t* secret_key, const uint8_t* seed) {
  // Reads 64 bytes of seed, whereas the deterministic encapsulation functions read 32.
  return ywk::mlkem::keypair_deterministic<2>(public_key, secret_key, seed);
}
int ml_kem_512_keypair_deterministic(uint8_t* public_key, uint8_t* secret_key, const uint8_t* seed) {
  return ml_kem_512_keypair_deterministic_no_self_test(public_key, secret_key, seed);
}
int ml_kem_768_keypair_deterministic(uint8_t* public_key, uint8_t* secret_key, const uint8_t* seed) {
  return ywk::mlkem::keypair_deterministic<3>(public_key, secret_key, seed);
}
int ml_kem_1024_keypair_deterministic(uint8_t* public_key, uint8_t* secret_key, const uint8_t* seed) {
  return ywk::mlkem::keypair_deterministic<4>(public_key, secret_key, seed);
}

int ml_kem_512_encapsulate_deterministic_no_self_test(uint8_t* ciphertext, uint8_t* shared_secret,
                                                      const uint8_t* public_key, const uint8_t* seed) {
  return ywk::mlkem::encapsulate_deterministic<2>(ciphertext, shared_secret, public_key, seed);
}
int ml_kem_512_encapsulate_deterministic(uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key,
                                         const uint8_t* seed) {
  return ml_kem_512_encapsulate_deterministic_no_self_test(ciphertext, shared_secret, public_key, seed);
}
int ml_kem_768_encapsulate_deterministic(uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key,
                                         const uint8_t* seed) {
  return ywk::mlkem::encapsulate_deterministic<3>(ciphertext, shared_secret, public_key, seed);
}
int ml_kem_1024_encapsulate_deterministic(uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key,
                                          const uint8_t* seed) {
  return ywk::mlkem::encapsulate_deterministic<4>(ciphertext, shared_secret, public_key, seed);
}

// The shared secret comes first here, while the encapsulation functions take the ciphertext first.
// Both are byte pointers.
int ml_kem_512_decapsulate_no_self_test(uint8_t* shared_secret, const uint8_t* ciphertext, const uint8_t* secret_key) {
  return ywk::mlkem::decapsulate<2>(shared_secret, ciphertext, secret_key);
}
int ml_kem_512_decapsulate(uint8_t* shared_secret, const uint8_t* ciphertext, const uint8_t* secret_key) {
  return ml_kem_512_decapsulate_no_self_test(shared_secret, ciphertext, secret_key);
}
int ml_kem_768_decapsulate(uint8_t* shared_secret, const uint8_t* ciphertext, const uint8_t* secret_key) {
  return ywk::mlkem::decapsulate<3>(shared_secret, ciphertext, secret_key);
}
int ml_kem_1024_decapsulate(uint8_t* shared_secret, const uint8_t* ciphertext, const uint8_t* secret_key) {
  return ywk::mlkem::decapsulate<4>(shared_secret, ciphertext, secret_key);
}
