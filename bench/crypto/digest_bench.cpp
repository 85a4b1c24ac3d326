// SHA-256, SHA-512, SHA3-256 and HMAC-SHA-256 over 16 B, 1 KiB and 16 KiB, ours
// and the system OpenSSL's in the same run. Both sides keep a prepared context
// and hash one whole message per iteration.
#include "crypto/digest/digest.h"
#include "crypto/hmac/hmac.h"
#include "openssl_side.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Both sides hash the same fill pattern, built before the loop so that its allocation is not
// timed.
std::vector<uint8_t> message(size_t len) {
  return std::vector<uint8_t>(len, 0x5a);
}

// Takes the getter rather than a digest object, so one body serves all three algorithms; the
// getter call is inside the timed loop.
void ours_digest(benchmark::State& state, const EVP_MD* (*getter)()) {
  const auto msg = message(static_cast<size_t>(state.range(0)));
  uint8_t out[EVP_MAX_MD_SIZE];
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  for (auto _ : state) {
    // Initialising again starts a new message in the same context. EVP_DigestFinal_ex leaves the
    // context reusable, so one cleanup after the loop is enough.
    EVP_DigestInit_ex(&ctx, getter(), nullptr);
    EVP_DigestUpdate(&ctx, msg.data(), msg.size());
    EVP_DigestFinal_ex(&ctx, out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_cleanup(&ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void openssl_digest(benchmark::State& state, const char* name) {
  const auto msg = message(static_cast<size_t>(state.range(0)));
  // Large enough for the longest digest measured, the 64 bytes of SHA-512; the other two write 32.
  uint8_t out[64];
  bench_openssl::Digest digest(name);
  for (auto _ : state) {
    digest.run(msg.data(), msg.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ours_hmac(benchmark::State& state) {
  const auto msg = message(static_cast<size_t>(state.range(0)));
  const uint8_t key[32] = {1, 2, 3};
  uint8_t out[EVP_MAX_MD_SIZE];
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  // Absorbs the key once, before timing starts.
  HMAC_Init_ex(&ctx, key, sizeof(key), EVP_sha256(), nullptr);
  for (auto _ : state) {
    // A null key and digest keep those given earlier and only rewind to the keyed starting state.
    // Without this call, the next update would follow a finished MAC.
    HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr);
    HMAC_Update(&ctx, msg.data(), msg.size());
    HMAC_Final(&ctx, out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  HMAC_CTX_cleanup(&ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void openssl_hmac(benchmark::State& state) {
  const auto msg = message(static_cast<size_t>(state.range(0)));
  const uint8_t key[32] = {1, 2, 3};
  uint8_t out[64];
  bench_openssl::Hmac mac("SHA256", key, sizeof(key));
  for (auto _ : state) {
    mac.run(msg.data(), msg.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Expands to the rest of a call chain, so each use must supply the arrow before it.
#define YWK_SIZES Arg(16)->Arg(1024)->Arg(16384)

// Ours is captured as a getter and OpenSSL's as a fetch name, so both must be changed together
// when an algorithm is added. The shared label gives adjacent rows such as ours_digest/sha256/16
// and openssl_digest/sha256/16.
BENCHMARK_CAPTURE(ours_digest, sha256, EVP_sha256)->YWK_SIZES;
BENCHMARK_CAPTURE(openssl_digest, sha256, "SHA256")->YWK_SIZES;
BENCHMARK_CAPTURE(ours_digest, sha512, EVP_sha512)->YWK_SIZES;
BENCHMARK_CAPTURE(openssl_digest, sha512, "SHA512")->YWK_SIZES;
BENCHMARK_CAPTURE(ours_digest, sha3_256, EVP_sha3_256)->YWK_SIZES;
BENCHMARK_CAPTURE(openssl_digest, sha3_256, "SHA3-256")->YWK_SIZES;
BENCHMARK(ours_hmac)->YWK_SIZES;
BENCHMARK(openssl_hmac)->YWK_SIZES;

}  // namespace

// Supplies main() for the executable. Benchmarks register themselves during static initialisation,
// so those in other sources linked into the same program run too, and none of those may define
// main() again.
BENCHMARK_MAIN();
