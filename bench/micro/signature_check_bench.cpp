// What the engine's check of a returned signature costs, per key type: the
// key file's public half made into a public key once (as its cache entry
// does), then one check per iteration of a signature made by this process's
// OpenSSL. "allocations" counts every malloc-family call of a check (the
// check's own are none; what is counted is the library's).

#include "common/figures.hpp"
#include "provider/keys/signature_check.hpp"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <vector>

// The low-level keys sign as a host's would; deprecated in OpenSSL 3.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quillon::provider::SignatureCheck;

Bytes bytes_of(const BIGNUM* number) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, out.data());
  return out;
}

struct RsaFixture {
  RsaFixture() {
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    RSA_generate_key_ex(rsa, 2048, e, nullptr);
    BN_free(e);
    half = quillon::core::RsaPublicHalf{bytes_of(RSA_get0_n(rsa)), bytes_of(RSA_get0_e(rsa))};
  }
  ~RsaFixture() { RSA_free(rsa); }
  Bytes encrypt(const Bytes& input, int padding) const {
    Bytes out(static_cast<std::size_t>(RSA_size(rsa)));
    RSA_private_encrypt(static_cast<int>(input.size()), input.data(), out.data(), rsa, padding);
    return out;
  }
  RSA* rsa = RSA_new();
  quillon::core::RsaPublicHalf half;
};

const Bytes kPrefix{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const Bytes kDigest(32, 0x3C);

template <class Check>
void run(benchmark::State& state, Check check) {
  // Warm: the key's first use sets up what OpenSSL caches in it.
  if (!check()) state.SkipWithError("the signature does not verify");
  const std::uint64_t before = quillon::bench::allocation_count();
  std::uint64_t checks = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(check());
    ++checks;
  }
  state.counters["allocations"] =
      static_cast<double>(quillon::bench::allocation_count() - before) / static_cast<double>(checks);
}

void BM_SignatureCheckRsa2048Pkcs1(benchmark::State& state) {
  const RsaFixture key;
  Bytes digest_info = kPrefix;
  digest_info.insert(digest_info.end(), kDigest.begin(), kDigest.end());
  const Bytes signature = key.encrypt(digest_info, RSA_PKCS1_PADDING);
  const SignatureCheck check(key.half);
  run(state, [&] { return check.pkcs1_carries(kPrefix, kDigest, signature); });
}
BENCHMARK(BM_SignatureCheckRsa2048Pkcs1);

// The raw private encrypt an RSA-PSS host asks for: the encoded block back.
void BM_SignatureCheckRsa2048Raw(benchmark::State& state) {
  const RsaFixture key;
  Bytes block(256, 0xA5);
  block[0] = 0;
  const Bytes signature = key.encrypt(block, RSA_NO_PADDING);
  const SignatureCheck check(key.half);
  run(state, [&] { return check.below_modulus(block) && check.raw_carries(block, signature); });
}
BENCHMARK(BM_SignatureCheckRsa2048Raw);

void BM_SignatureCheckP256(benchmark::State& state) {
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  EC_KEY_generate_key(key);
  Bytes point(EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED,
                                 nullptr, 0, nullptr));
  EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, point.data(),
                     point.size(), nullptr);
  ECDSA_SIG* signature = ECDSA_do_sign(kDigest.data(), static_cast<int>(kDigest.size()), key);
  const Bytes r = bytes_of(ECDSA_SIG_get0_r(signature));
  const Bytes s = bytes_of(ECDSA_SIG_get0_s(signature));
  ECDSA_SIG_free(signature);
  EC_KEY_free(key);
  const SignatureCheck check(quillon::core::EcPublicHalf{NID_X9_62_prime256v1, point});
  run(state, [&] { return check.ecdsa_signs(kDigest, r, s); });
}
BENCHMARK(BM_SignatureCheckP256);

}  // namespace

BENCHMARK_MAIN();
