// ECDSA signing and verification over a digest and ECDH on the NIST curves,
// ours and the system OpenSSL's in the same run, both through their EVP
// interfaces with keys and contexts prepared once.
#include "crypto/ec_key/ec_key.h"
#include "crypto/evp/pkey.h"
#include "openssl_ec.hpp"

#include <benchmark/benchmark.h>

namespace {

// Curve identifiers handed unchanged to both libraries' key generation, so the values must name
// the same curve in each.
constexpr int kP256 = 415, kP384 = 715, kP521 = 716;
// Sized for the longest case: P-521 reads all 64 bytes, P-384 the first 48 and P-256 the first 32.
const uint8_t kDigest[64] = {0x3c, 0x11, 0x95};

// The digest as long as the curve's hash would make it.
size_t digest_len(int nid) {
  return nid == kP256 ? 32 : nid == kP384 ? 48 : 64;
}

// Holds the keys and contexts for one curve and offers the same constructor, sign, verify and
// derive as EcKeyPair, so the templates below can time either one.
class OurPair {
 public:
  explicit OurPair(int nid) {
    own_ = generate(nid);
    peer_ = generate(nid);
    // A context is set up for one operation at a time, so signing, verifying and deriving each get
    // their own and none has to be initialised again inside a loop.
    sign_ = EVP_PKEY_CTX_new(own_, nullptr);
    EVP_PKEY_sign_init(sign_);
    verify_ = EVP_PKEY_CTX_new(own_, nullptr);
    EVP_PKEY_verify_init(verify_);
    derive_ = EVP_PKEY_CTX_new(own_, nullptr);
    EVP_PKEY_derive_init(derive_);
    EVP_PKEY_derive_set_peer(derive_, peer_);
  }
  ~OurPair() {
    EVP_PKEY_CTX_free(derive_);
    EVP_PKEY_CTX_free(verify_);
    EVP_PKEY_CTX_free(sign_);
    EVP_PKEY_free(peer_);
    EVP_PKEY_free(own_);
  }
  // Returns the length actually written, or 0 on failure. DER-encoded ECDSA signatures vary in
  // length, so a later verify must be given this value and not the buffer size.
  size_t sign(const uint8_t* digest, size_t len, uint8_t* sig, size_t max_sig) {
    size_t sig_len = max_sig;
    return EVP_PKEY_sign(sign_, sig, &sig_len, digest, len) == 1 ? sig_len : 0;
  }
  bool verify(const uint8_t* digest, size_t len, const uint8_t* sig, size_t sig_len) {
    return EVP_PKEY_verify(verify_, sig, sig_len, digest, len) == 1;
  }
  size_t derive(uint8_t* out, size_t max_out) {
    size_t len = max_out;
    return EVP_PKEY_derive(derive_, out, &len) == 1 ? len : 0;
  }

 private:
  static EVP_PKEY* generate(int nid) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx);
    // The curve has to be chosen after keygen_init and before keygen, since an EC context made
    // from the type alone has no curve.
    EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
  }
  EVP_PKEY *own_, *peer_;
  EVP_PKEY_CTX *sign_, *verify_, *derive_;
};

template <typename Pair>
void sign(benchmark::State& state, int nid) {
  Pair pair(nid);
  // A P-521 signature takes at most 139 bytes in DER: two integers of 68 bytes with their headers,
  // plus 3 for the sequence header.
  uint8_t sig[160];
  for (auto _ : state) {
    if (pair.sign(kDigest, digest_len(nid), sig, sizeof(sig)) == 0) state.SkipWithError("signing failed");
    benchmark::DoNotOptimize(sig);
  }
}

template <typename Pair>
void verify(benchmark::State& state, int nid) {
  Pair pair(nid);
  uint8_t sig[160];
  // If signing fails, len is 0 and the verification in the loop reports the error.
  const size_t len = pair.sign(kDigest, digest_len(nid), sig, sizeof(sig));
  for (auto _ : state) {
    if (!pair.verify(kDigest, digest_len(nid), sig, len)) state.SkipWithError("verification failed");
  }
}

template <typename Pair>
void derive(benchmark::State& state, int nid) {
  Pair pair(nid);
  // Fits the largest shared secret, a P-521 coordinate: 521 bits round up to 66 bytes.
  uint8_t out[66];
  for (auto _ : state) {
    if (pair.derive(out, sizeof(out)) == 0) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(out);
  }
}

using Theirs = bench_openssl::EcKeyPair;

// Defines and registers a pair of plain functions, because each benchmark needs its own name. With
// sign and p256 it makes ours_p256_sign and openssl_p256_sign; op is both the template called and
// the suffix. The last line has no semicolon, so the use supplies it.
#define YWK_EC_BENCH(op, curve, nid)                     \
  void ours_##curve##_##op(benchmark::State& state) {    \
    op<OurPair>(state, nid);                             \
  }                                                      \
  void openssl_##curve##_##op(benchmark::State& state) { \
    op<Theirs>(state, nid);                              \
  }                                                      \
  BENCHMARK(ours_##curve##_##op);                        \
  BENCHMARK(openssl_##curve##_##op)

YWK_EC_BENCH(sign, p256, kP256);
YWK_EC_BENCH(verify, p256, kP256);
YWK_EC_BENCH(derive, p256, kP256);
YWK_EC_BENCH(sign, p384, kP384);
YWK_EC_BENCH(sign, p521, kP521);

}  // namespace
