// What the engine's check of a returned signature costs, per key type: the
// key file's public half made into its verifying form once (as its cache
// entry does), then one check per iteration of a signature made by this
// process's OpenSSL. "allocations" counts every malloc-family call of a check
// (the check's own are none; what is counted is the library's).
//
// `--count N [--case NAME]` runs each check (or the one named) N times
// outside Google Benchmark instead, for bench.sh's check rows: under
// callgrind each stretch of N checks is zeroed before and dumped after under
// the label "instructions check_NAME N" (read by scripts/callgrind_counts.py),
// and one line per check gives the thread's CPU time and the allocations per
// check ("check_NAME_cpu_us X", "check_NAME_allocations X").

#include "common/figures.hpp"
#include "provider/keys/signature_check.hpp"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(label) (void)(label)
#endif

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
  RsaFixture(const RsaFixture&) = delete;
  RsaFixture& operator=(const RsaFixture&) = delete;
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

// One kind of check, set up: its key, its signature, the check itself.
struct Case {
  const char* name;
  std::function<std::function<bool()>()> prepare;
};

std::function<bool()> rsa_pkcs1() {
  auto key = std::make_shared<RsaFixture>();
  Bytes digest_info = kPrefix;
  digest_info.insert(digest_info.end(), kDigest.begin(), kDigest.end());
  auto signature = std::make_shared<Bytes>(key->encrypt(digest_info, RSA_PKCS1_PADDING));
  auto check = std::make_shared<SignatureCheck>(key->half);
  return [check, signature] { return check->pkcs1_carries(kPrefix, kDigest, *signature); };
}

// The raw private encrypt an RSA-PSS host asks for: the encoded block back.
std::function<bool()> rsa_raw() {
  auto key = std::make_shared<RsaFixture>();
  auto block = std::make_shared<Bytes>(256, 0xA5);
  (*block)[0] = 0;
  auto signature = std::make_shared<Bytes>(key->encrypt(*block, RSA_NO_PADDING));
  auto check = std::make_shared<SignatureCheck>(key->half);
  return [check, signature, block] { return check->below_modulus(*block) && check->raw_carries(*block, *signature); };
}

std::function<bool()> p256() {
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  EC_KEY_generate_key(key);
  Bytes point(EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED,
                                 nullptr, 0, nullptr));
  EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, point.data(),
                     point.size(), nullptr);
  ECDSA_SIG* signature = ECDSA_do_sign(kDigest.data(), static_cast<int>(kDigest.size()), key);
  auto r = std::make_shared<Bytes>(bytes_of(ECDSA_SIG_get0_r(signature)));
  auto s = std::make_shared<Bytes>(bytes_of(ECDSA_SIG_get0_s(signature)));
  ECDSA_SIG_free(signature);
  EC_KEY_free(key);
  auto check = std::make_shared<SignatureCheck>(quillon::core::EcPublicHalf{NID_X9_62_prime256v1, point});
  return [check, r, s] { return check->ecdsa_signs(kDigest, *r, *s); };
}

const std::vector<Case> kCases{{"rsa2048_pkcs1", rsa_pkcs1}, {"rsa2048_raw", rsa_raw}, {"p256", p256}};

void run(benchmark::State& state, const std::function<bool()>& check) {
  // Warm: the key's first uses set up what the check keeps for the next
  // (an EC key's table of its point is laid out at its 32nd check).
  for (int warm = 0; warm < 40; ++warm) {
    if (!check()) state.SkipWithError("the signature does not verify");
  }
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
  run(state, rsa_pkcs1());
}
BENCHMARK(BM_SignatureCheckRsa2048Pkcs1);

void BM_SignatureCheckRsa2048Raw(benchmark::State& state) {
  run(state, rsa_raw());
}
BENCHMARK(BM_SignatureCheckRsa2048Raw);

void BM_SignatureCheckP256(benchmark::State& state) {
  run(state, p256());
}
BENCHMARK(BM_SignatureCheckP256);

// Each check `count` times: one callgrind dump per check, and its CPU time
// and allocations per check on standard output.
double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

int count_checks(long count, const char* only) {
  if (count <= 0) return 2;
  CALLGRIND_START_INSTRUMENTATION;
  int failed = 0;
  for (const Case& each : kCases) {
    if (only != nullptr && std::strcmp(only, each.name) != 0) continue;
    const std::function<bool()> check = each.prepare();
    for (int warm = 0; warm < 40; ++warm) failed += check() ? 0 : 1;
    const std::string label = "instructions check_" + std::string(each.name) + " " + std::to_string(count);
    const std::uint64_t allocations = quillon::bench::allocation_count();
    const double cpu = thread_cpu_us();
    CALLGRIND_DUMP_STATS_AT("set-up");
    CALLGRIND_ZERO_STATS;
    for (long n = 0; n < count; ++n) failed += check() ? 0 : 1;
    CALLGRIND_DUMP_STATS_AT(label.c_str());
    const double per = static_cast<double>(count);
    std::printf("check_%s_cpu_us %.2f\n", each.name, (thread_cpu_us() - cpu) / per);
    std::printf("check_%s_allocations %.2f\n", each.name,
                static_cast<double>(quillon::bench::allocation_count() - allocations) / per);
  }
  if (failed != 0) std::fprintf(stderr, "signature_check_bench: %d checks did not verify\n", failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 0;
  const char* only = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0) count = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--case") == 0) only = argv[i + 1];
  }
  if (count != 0) return count_checks(count, only);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
