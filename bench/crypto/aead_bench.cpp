// AES-128/256-GCM and ChaCha20-Poly1305 seal and open, AES-256-CTR and GHASH
// alone over 16 B, 1 KiB, 8 KiB and 16 KiB, ours and the system OpenSSL's in
// the same run. Keys are set up once; each iteration handles one message with
// a 13-byte AD, as a TLS record would.
#include "crypto/aead/aead.h"
#include "crypto/aes/aes.h"
#include "crypto/modes/gcm.h"
#include "openssl_side.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Both sides read this one array. AES-256 and ChaCha20-Poly1305 take all 32 bytes and AES-128 the
// first 16, so each pairing works with the same key.
constexpr uint8_t kKey[32] = {7, 6, 5, 4, 3, 2, 1};
constexpr uint8_t kNonce[12] = {9, 8, 7};
constexpr uint8_t kAd[13] = {1, 1, 2, 3, 5, 8};

// The index has to mean the same algorithm here and in openssl_aead: 0 and 1 are the two AES-GCM
// sizes, and any other value falls through to ChaCha20-Poly1305.
const EVP_AEAD* our_aead(int which) {
  return which == 0 ? EVP_aead_aes_128_gcm() : which == 1 ? EVP_aead_aes_256_gcm() : EVP_aead_chacha20_poly1305();
}
const char* openssl_aead(int which) {
  return which == 0 ? "AES-128-GCM" : which == 1 ? "AES-256-GCM" : "ChaCha20-Poly1305";
}

// Times sealing or, when open is true, opening. One message is sealed before the loop in either
// case, which gives the open path an input whose nonce, AD and tag match.
void ours_seal(benchmark::State& state, int which, bool open) {
  const size_t len = static_cast<size_t>(state.range(0));
  // A sealed message is the ciphertext plus a 16-byte tag, so 1024 bytes become 1040. out has the
  // same size because the seal path writes its tag there too.
  std::vector<uint8_t> in(len, 0x5a), sealed(len + 16), out(len + 16);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  const EVP_AEAD* aead = our_aead(which);
  // The key length comes from the algorithm, which cuts kKey to 16 or 32 bytes. The 0 asks for the
  // default tag length; open is later given all of sealed, so that tag must fill the 16 spare
  // bytes.
  EVP_AEAD_CTX_init(&ctx, aead, kKey, aead->key_len, 0, nullptr);
  size_t out_len = 0;
  EVP_AEAD_CTX_seal(&ctx, sealed.data(), &out_len, sealed.size(), kNonce, 12, in.data(), len, kAd, sizeof(kAd));
  for (auto _ : state) {
    if (open) {
      if (!EVP_AEAD_CTX_open(&ctx, out.data(), &out_len, out.size(), kNonce, 12, sealed.data(), sealed.size(), kAd,
                             sizeof(kAd))) {
        // Makes a failed open appear in the report as an error instead of as a plausible timing.
        state.SkipWithError("open failed");
      }
    } else {
      EVP_AEAD_CTX_seal(&ctx, out.data(), &out_len, out.size(), kNonce, 12, in.data(), len, kAd, sizeof(kAd));
    }
    benchmark::DoNotOptimize(out.data());
  }
  EVP_AEAD_CTX_cleanup(&ctx);
  // Only message bytes count towards throughput, not the AD or tag: 1000 iterations at 8192 report
  // 8,192,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void openssl_seal(benchmark::State& state, int which, bool open) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0x5a), sealed(len + 16), out(len + 16);
  bench_openssl::Aead aead(openssl_aead(which), kKey);
  aead.seal(kNonce, kAd, sizeof(kAd), in.data(), len, sealed.data());
  for (auto _ : state) {
    if (open) {
      if (!aead.open(kNonce, kAd, sizeof(kAd), sealed.data(), sealed.size(), out.data())) {
        state.SkipWithError("open failed");
      }
    } else {
      aead.seal(kNonce, kAd, sizeof(kAd), in.data(), len, out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ours_ctr(benchmark::State& state) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0x5a), out(len);
  AES_KEY ks;
  // The returned routine belongs with the key schedule written to ks, so the two must be used
  // together.
  const aes_ctr32_f ctr = aes_ctr_set_key(&ks, nullptr, nullptr, kKey, 32);
  uint8_t iv[16] = {1, 2, 3};
  for (auto _ : state) {
    // The length is in 16-byte blocks, so 16384 bytes become 1024. With a size that is not a
    // multiple of 16, the tail would be counted as processed but not encrypted.
    ctr(in.data(), out.data(), len / 16, &ks, iv);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void openssl_ctr(benchmark::State& state) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0x5a), out(len);
  const uint8_t iv[16] = {1, 2, 3};
  // The IV is set once here, and each run continues the keystream where the last one stopped.
  bench_openssl::Stream stream("AES-256-CTR", kKey, iv);
  for (auto _ : state) {
    stream.run(in.data(), len, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ours_ghash(benchmark::State& state) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0x5a);
  AES_KEY ks;
  GCM128_KEY key;
  // A 16-byte key selects AES-128, as in the GMAC counterpart; this call also fills the hash table
  // and routine that the loop takes from key.
  aes_ctr_set_key(&ks, &key, nullptr, kKey, 16);
  uint8_t xi[16] = {0};
  for (auto _ : state) {
    key.ghash(xi, key.htable, in.data(), len);
    benchmark::DoNotOptimize(xi);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void openssl_gmac(benchmark::State& state) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0x5a);
  uint8_t out[16];
  bench_openssl::Gmac mac(kKey);
  for (auto _ : state) {
    mac.run(in.data(), len, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Starts without an arrow because it is pasted after one; all four sizes are whole numbers of AES
// blocks, as the CTR and GHASH loops need.
#define YWK_AEAD_SIZES Arg(16)->Arg(1024)->Arg(8192)->Arg(16384)

// The captured arguments are the algorithm index and the open flag, so
// ours_seal/aes128gcm_open/1024 is the opening path despite its function name.
BENCHMARK_CAPTURE(ours_seal, aes128gcm_seal, 0, false)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(openssl_seal, aes128gcm_seal, 0, false)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(ours_seal, aes128gcm_open, 0, true)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(openssl_seal, aes128gcm_open, 0, true)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(ours_seal, aes256gcm_seal, 1, false)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(openssl_seal, aes256gcm_seal, 1, false)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(ours_seal, aes256gcm_open, 1, true)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(openssl_seal, aes256gcm_open, 1, true)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(ours_seal, chacha20poly1305_seal, 2, false)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(openssl_seal, chacha20poly1305_seal, 2, false)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(ours_seal, chacha20poly1305_open, 2, true)->YWK_AEAD_SIZES;
BENCHMARK_CAPTURE(openssl_seal, chacha20poly1305_open, 2, true)->YWK_AEAD_SIZES;
BENCHMARK(ours_ctr)->YWK_AEAD_SIZES;
BENCHMARK(openssl_ctr)->YWK_AEAD_SIZES;
BENCHMARK(ours_ghash)->YWK_AEAD_SIZES;
BENCHMARK(openssl_gmac)->YWK_AEAD_SIZES;

}  // namespace
