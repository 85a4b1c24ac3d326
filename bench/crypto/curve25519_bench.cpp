// X25519 (shared secret and key generation) and Ed25519 (signing and
// verifying a 64-byte message), ours and the system OpenSSL's in the same
// run, both through their EVP interfaces with contexts and keys prepared once.
#include "crypto/evp/pkey.h"
#include "openssl_curve25519.hpp"

#include <benchmark/benchmark.h>

namespace {

// Leaving key null makes keygen allocate a new one, which the caller owns and must free. The
// context is only needed for the generation itself.
EVP_PKEY* generate(int type) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// Both libraries build their Ed25519 key from this seed. Ed25519 signing is deterministic, so the
// same seed and message give the same signature on each side.
const uint8_t kSeed[32] = {7, 1, 2, 3};
const uint8_t kMessage[64] = {0x5a};

void ours_x25519_derive(benchmark::State& state) {
  EVP_PKEY* own = generate(EVP_PKEY_X25519);
  EVP_PKEY* peer = generate(EVP_PKEY_X25519);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  EVP_PKEY_derive_init(ctx);
  // The peer can only be set once the context has been initialised for derivation; after that the
  // loop repeats the derivation alone.
  EVP_PKEY_derive_set_peer(ctx, peer);
  uint8_t out[32];
  for (auto _ : state) {
    // The length goes in as the buffer's capacity and comes back as the bytes written, so it is
    // set again for each call.
    size_t len = sizeof(out);
    EVP_PKEY_derive(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
}

void openssl_x25519_derive(benchmark::State& state) {
  bench_openssl::X25519Pair pair;
  uint8_t out[32];
  for (auto _ : state) {
    pair.derive(out);
    benchmark::DoNotOptimize(out);
  }
}

void ours_x25519_keygen(benchmark::State& state) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  for (auto _ : state) {
    // Must be null each time round, so that a fresh key is allocated; the measured time therefore
    // includes allocation and release.
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_free(key);
  }
  EVP_PKEY_CTX_free(ctx);
}

void openssl_x25519_keygen(benchmark::State& state) {
  // Building the pair also generates two keys and a derivation context, but that happens before
  // the loop and is not timed.
  bench_openssl::X25519Pair pair;
  for (auto _ : state) pair.keygen();
}

EVP_PKEY* ours_ed25519_key() {
  EVP_PKEY* key = EVP_PKEY_new();
  // Setting the type comes first because the next line reaches the raw-key setter through the
  // method table that the type selects.
  EVP_PKEY_set_type(key, EVP_PKEY_ED25519);
  key->asn1_method->set_priv_raw(key, kSeed, sizeof(kSeed), nullptr, 0);
  return key;
}

void ours_ed25519_sign(benchmark::State& state) {
  EVP_PKEY* key = ours_ed25519_key();
  uint8_t sig[64];
  for (auto _ : state) {
    // The context is created and cleaned up inside the loop, so its setup is part of each measured
    // signature.
    EVP_MD_CTX ctx;
    EVP_MD_CTX_init(&ctx);
    size_t len = sizeof(sig);
    // No digest is named because Ed25519 does its own SHA-512 hashing and takes the message whole.
    EVP_DigestSignInit(&ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(&ctx, sig, &len, kMessage, sizeof(kMessage));
    EVP_MD_CTX_cleanup(&ctx);
    benchmark::DoNotOptimize(sig);
  }
  EVP_PKEY_free(key);
}

void openssl_ed25519_sign(benchmark::State& state) {
  bench_openssl::Ed25519Key key(kSeed);
  uint8_t sig[64];
  for (auto _ : state) {
    key.sign(kMessage, sizeof(kMessage), sig);
    benchmark::DoNotOptimize(sig);
  }
}

void ours_ed25519_verify(benchmark::State& state) {
  EVP_PKEY* key = ours_ed25519_key();
  uint8_t sig[64];
  size_t len = sizeof(sig);
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  EVP_DigestSignInit(&ctx, nullptr, nullptr, nullptr, key);
  // Signs once outside the loop, so that the timed part verifies a known good signature.
  EVP_DigestSign(&ctx, sig, &len, kMessage, sizeof(kMessage));
  EVP_MD_CTX_cleanup(&ctx);
  for (auto _ : state) {
    EVP_MD_CTX_init(&ctx);
    EVP_DigestVerifyInit(&ctx, nullptr, nullptr, nullptr, key);
    // The result is kept so that the context is cleaned up before it is tested, on failure as well
    // as success.
    const int ok = EVP_DigestVerify(&ctx, sig, sizeof(sig), kMessage, sizeof(kMessage));
    EVP_MD_CTX_cleanup(&ctx);
    if (ok != 1) state.SkipWithError("verification failed");
  }
  EVP_PKEY_free(key);
}

void openssl_ed25519_verify(benchmark::State& state) {
  bench_openssl::Ed25519Key key(kSeed);
  uint8_t sig[64];
  key.sign(kMessage, sizeof(kMessage), sig);
  for (auto _ : state) {
    if (!key.verify(kMessage, sizeof(kMessage), sig)) state.SkipWithError("verification failed");
  }
}

}  // namespace

BENCHMARK(ours_x25519_derive);
BENCHMARK(openssl_x25519_derive);
BENCHMARK(ours_x25519_keygen);
BENCHMARK(openssl_x25519_keygen);
BENCHMARK(ours_ed25519_sign);
BENCHMARK(openssl_ed25519_sign);
BENCHMARK(ours_ed25519_verify);
BENCHMARK(openssl_ed25519_verify);
