// ML-KEM-768 key generation, encapsulation and decapsulation and ML-DSA-65
// signing and verification; bench/crypto/pq_compare.sh runs these beside
// @noble/post-quantum under Node and prints the table.
#include "crypto/mldsa/mldsa.h"
#include "crypto/mlkem/mlkem.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Sets up a complete exchange: the constructor makes a key pair and then encapsulates to it, in
// that order because encapsulation reads pk. Each benchmark can then time one step with its inputs
// ready.
struct MlKemKeys {
  std::vector<uint8_t> pk = std::vector<uint8_t>(MLKEM768_PUBLIC_KEY_BYTES);
  std::vector<uint8_t> sk = std::vector<uint8_t>(MLKEM768_SECRET_KEY_BYTES);
  std::vector<uint8_t> ct = std::vector<uint8_t>(MLKEM768_CIPHERTEXT_BYTES);
  uint8_t ss[32];
  MlKemKeys() {
    ml_kem_768_keypair(pk.data(), sk.data());
    ml_kem_768_encapsulate(ct.data(), ss, pk.data());
  }
};

void mlkem768_keygen(benchmark::State& state) {
  MlKemKeys k;
  for (auto _ : state) {
    // Overwrites the same buffers each time, so no allocation for the keys is measured.
    ml_kem_768_keypair(k.pk.data(), k.sk.data());
    benchmark::DoNotOptimize(k.sk.data());
  }
}

void mlkem768_encaps(benchmark::State& state) {
  MlKemKeys k;
  for (auto _ : state) {
    // Reuses one public key while ct and ss are replaced on each pass.
    ml_kem_768_encapsulate(k.ct.data(), k.ss, k.pk.data());
    benchmark::DoNotOptimize(k.ss);
  }
}

void mlkem768_decaps(benchmark::State& state) {
  MlKemKeys k;
  for (auto _ : state) {
    // Decapsulates the ciphertext made in the constructor for this same key, so each pass repeats
    // the ordinary matching case.
    ml_kem_768_decapsulate(k.ss, k.ct.data(), k.sk.data());
    benchmark::DoNotOptimize(k.ss);
  }
}

struct MlDsaKeys {
  // The lengths of an ML-DSA-65 public key, secret key and signature, written out as numbers; they
  // must stay in step with the parameter set.
  std::vector<uint8_t> pk = std::vector<uint8_t>(1952);
  std::vector<uint8_t> sk = std::vector<uint8_t>(4032);
  std::vector<uint8_t> sig = std::vector<uint8_t>(3309);
  std::vector<uint8_t> msg = std::vector<uint8_t>(32, 0x5a);
  size_t sig_len = 0;
  MlDsaKeys() {
    uint8_t seed[32];
    ml_dsa_65_keypair(pk.data(), sk.data(), seed);
    // Gives the verify benchmark a signature and its length to work on; the key pair has to exist
    // first.
    ml_dsa_65_sign(sk.data(), sig.data(), &sig_len, msg.data(), msg.size(), nullptr, 0);
  }
};

void mldsa65_sign(benchmark::State& state) {
  MlDsaKeys k;
  for (auto _ : state) {
    // ML-DSA signing retries until a candidate passes its bounds, so the work varies between
    // signatures and the figure is an average over many.
    ml_dsa_65_sign(k.sk.data(), k.sig.data(), &k.sig_len, k.msg.data(), k.msg.size(), nullptr, 0);
    benchmark::DoNotOptimize(k.sig.data());
  }
}

void mldsa65_verify(benchmark::State& state) {
  MlDsaKeys k;
  for (auto _ : state) {
    // Verification has no output buffer, so its return value is passed on to stop the call from
    // being optimised away.
    benchmark::DoNotOptimize(
        ml_dsa_65_verify(k.pk.data(), k.sig.data(), k.sig_len, k.msg.data(), k.msg.size(), nullptr, 0));
  }
}

}  // namespace

// The explicit names replace the function names and share a prefix, so a filter on pq/ selects
// this group.
BENCHMARK(mlkem768_keygen)->Name("pq/mlkem768_keygen");
BENCHMARK(mlkem768_encaps)->Name("pq/mlkem768_encaps");
BENCHMARK(mlkem768_decaps)->Name("pq/mlkem768_decaps");
BENCHMARK(mldsa65_sign)->Name("pq/mldsa65_sign");
BENCHMARK(mldsa65_verify)->Name("pq/mldsa65_verify");
