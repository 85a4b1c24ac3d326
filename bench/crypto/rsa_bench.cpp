// RSA-2048/3072/4096 PKCS#1 v1.5 SHA-256 signing and verification through the
// key framework, and modular exponentiation (constant-time with a full-size
// exponent, and with e = 65537), ours and the system OpenSSL's on the same keys
// and operands in one run.
#include "crypto/bn/bn.h"
#include "crypto/rsa/rsa.h"
#include "rsa_side.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

namespace {

const uint8_t kDigest[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Creates the key for a size on first use and keeps it until the program ends. Generating RSA keys
// is slow and a benchmark function can be entered several times, so the cache avoids repeats and
// lets both libraries use the same key. The reference stays valid when other sizes are added.
bench_openssl::RsaKey& shared_key(int bits) {
  static std::map<int, std::unique_ptr<bench_openssl::RsaKey>> keys;
  auto& key = keys[bits];
  if (!key) key = std::make_unique<bench_openssl::RsaKey>(bits);
  return *key;
}

struct OurKey {
  EVP_PKEY* pkey;
  EVP_PKEY_CTX* sign;
  EVP_PKEY_CTX* verify;
  explicit OurKey(int bits) {
    // Moves the shared key across as DER. The bytes need to stay alive while cbs is parsed,
    // because a CBS only points into them.
    const std::vector<uint8_t> der = shared_key(bits).der();
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    pkey = EVP_PKEY_new();
    // The EVP_PKEY takes ownership of the parsed RSA key, so the destructor frees pkey alone.
    EVP_PKEY_assign_RSA(pkey, RSA_parse_private_key(&cbs));
    sign = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_sign_init(sign);
    // Must follow sign_init. It tells PKCS#1 v1.5 which hash identifier to put in the padding and
    // fixes the digest length at 32 bytes.
    EVP_PKEY_CTX_set_signature_md(sign, EVP_sha256());
    verify = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_verify_init(verify);
    EVP_PKEY_CTX_set_signature_md(verify, EVP_sha256());
  }
  ~OurKey() {
    EVP_PKEY_CTX_free(sign);
    EVP_PKEY_CTX_free(verify);
    EVP_PKEY_free(pkey);
  }
};

void ours_sign(benchmark::State& state) {
  OurKey key(static_cast<int>(state.range(0)));
  // An RSA signature is as long as the modulus, so 4096 bits need all 512 bytes and 2048 bits use
  // 256.
  uint8_t sig[512];
  for (auto _ : state) {
    size_t len = sizeof(sig);
    if (!EVP_PKEY_sign(key.sign, sig, &len, kDigest, sizeof(kDigest))) state.SkipWithError("sign failed");
    benchmark::DoNotOptimize(sig);
  }
}

void openssl_sign(benchmark::State& state) {
  auto& key = shared_key(static_cast<int>(state.range(0)));
  uint8_t sig[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.sign(kDigest, sig));
  }
}

void ours_verify(benchmark::State& state) {
  OurKey key(static_cast<int>(state.range(0)));
  uint8_t sig[512];
  // OpenSSL makes the signature that our side verifies, so this also checks that the two agree on
  // the key and padding.
  const size_t len = shared_key(static_cast<int>(state.range(0))).sign(kDigest, sig);
  for (auto _ : state) {
    if (EVP_PKEY_verify(key.verify, sig, len, kDigest, sizeof(kDigest)) != 1) state.SkipWithError("verify failed");
  }
}

void openssl_verify(benchmark::State& state) {
  auto& key = shared_key(static_cast<int>(state.range(0)));
  uint8_t sig[512];
  const size_t len = key.sign(kDigest, sig);
  for (auto _ : state) {
    if (!key.verify(kDigest, sig, len)) state.SkipWithError("verify failed");
  }
}

// Holds the operands for one modulus size: p is the full-size exponent, e the short public one,
// and r receives the result.
struct OurModExp {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* a = BN_new();
  BIGNUM* p = BN_new();
  BIGNUM* m = BN_new();
  BIGNUM* e = BN_new();
  BIGNUM* r = BN_new();
  BN_MONT_CTX* mont;
  explicit OurModExp(int bits) {
    // Setting the top bit gives the modulus exactly the requested length, and Montgomery
    // arithmetic requires it to be odd.
    BN_rand(m, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    // Keeps the base between 1 and m - 1, already reduced as the exponentiation expects; m must
    // therefore be chosen first.
    BN_rand_range_ex(a, 1, m);
    BN_rand(p, bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_set_word(e, 65537);
    // Precomputed from m so that the loops time only the exponentiation; a changed modulus would
    // need a new one.
    mont = BN_MONT_CTX_new_for_modulus(m, ctx);
  }
  ~OurModExp() {
    BN_MONT_CTX_free(mont);
    for (BIGNUM* bn : {a, p, m, e, r}) BN_free(bn);
    BN_CTX_free(ctx);
  }
};

void ours_modexp(benchmark::State& state) {
  OurModExp op(static_cast<int>(state.range(0)));
  // Uses the random exponent p, with a memory access pattern meant not to depend on its bits.
  for (auto _ : state) BN_mod_exp_mont_consttime(op.r, op.a, op.p, op.m, op.ctx, op.mont);
}

void openssl_modexp(benchmark::State& state) {
  bench_openssl::ModExp op(static_cast<int>(state.range(0)));
  for (auto _ : state) op.consttime();
}

void ours_modexp_e65537(benchmark::State& state) {
  OurModExp op(static_cast<int>(state.range(0)));
  // Uses the public exponent 65537, which is 2^16 + 1. With just two bits set, it costs far less
  // than the full-size case.
  for (auto _ : state) BN_mod_exp_mont(op.r, op.a, op.e, op.m, op.ctx, op.mont);
}

void openssl_modexp_e65537(benchmark::State& state) {
  bench_openssl::ModExp op(static_cast<int>(state.range(0)));
  for (auto _ : state) op.public_exponent();
}

}  // namespace

// The arguments are modulus sizes in bits. Results are shown in microseconds to keep both signing
// and the much quicker verification readable.
BENCHMARK(ours_sign)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_sign)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(ours_verify)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_verify)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(ours_modexp)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_modexp)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(ours_modexp_e65537)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_modexp_e65537)->Arg(2048)->Unit(benchmark::kMicrosecond);
