// Signing through the engine as a host does it: the system OpenSSL 3 loads
// the engine through the dynamic ENGINE and signs with the ENGINE API from
// N threads, against three simulated HSMs in a process of their own. Beside
// it, on the same machine and in the same run, the host's own software
// signing with keys of the same sizes: the compute bound of this machine.
//
//   engine_bench --engine PATH --simulator PATH [--seconds S] [--threads 1,8,16]
//                [--sim-cpus 3,4,5] [--results FILE] [--side engine|software]
//                [--key-check on|off] [--label NAME] [--syscalls PER_CALLER]
//
// --key-check sets the cluster option validate_key_at_init (on by default).
// --syscalls adds a pass per engine row under strace (attached to this
// process only, not the simulator) with PER_CALLER signatures per caller:
// system calls per signature. --label prefixes every name in the results file.
//
// Nothing of ours is linked into this program but the benchmark helpers: the
// engine is reached only through OpenSSL's ENGINE API.

#include "common/figures.hpp"
#include "common/results_file.hpp"
#include "common/simulator_process.hpp"
#include "common/syscall_count.hpp"
#include "engine/signing_load.hpp"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(label) (void)(label)
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using quillon::bench::fail;
using quillon::bench::LoadResult;
using quillon::bench::SimulatorProcess;

constexpr std::uint64_t kEcKeyHandle = 0x300;
constexpr std::size_t kHsms = 3;

struct RsaFree {
  void operator()(RSA* r) const { RSA_free(r); }
};
struct EcFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;
using EcPtr = std::unique_ptr<EC_KEY, EcFree>;

// A fresh password for the simulated crypto user, so that no password is
// built in; it reaches the engine the way a host's operator gives it.
std::string fresh_password() {
  std::array<unsigned char, 12> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) fail("no random bytes");
  // Written in place into room reserved up front: no temporary or reallocated
  // copy of the password is left behind.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * raw.size());
  for (unsigned char b : raw) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
  }
  OPENSSL_cleanse(raw.data(), raw.size());
  return text;
}

void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

std::string config_of(const SimulatorProcess& sim, bool key_check) {
  std::string servers;
  for (const auto& address : sim.addresses()) {
    servers += fmt::format(R"({}{{"hostname": "{}", "port": {}, "enable": true}})", servers.empty() ? "" : ",", address,
                           sim.port());
  }
  const auto pki = sim.dir();
  return fmt::format(
      R"({{"clusters": [{{"type": "qv1", "cluster": {{"hsm_ca_file": "{}", "ca_cert_path": "{}", "client_cert_path": "{}",
      "client_key_path": "{}", "servers": [{}], "options": {{"validate_key_at_init": {}}}}}}}],
      "logging": {{"log_type": "file", "log_file": "{}", "log_level": "error", "log_interval": "never"}}}})",
      (pki / "hsm-ca.pem").string(), (pki / "trust-anchors").string(), (pki / "client-cert.pem").string(),
      (pki / "client-key.pem").string(), servers, key_check, (pki / "engine.log").string());
}

ENGINE* load_engine(const std::string& path) {
  ENGINE* e = ENGINE_by_id("dynamic");
  if (e == nullptr) return nullptr;
  if (ENGINE_ctrl_cmd_string(e, "SO_PATH", path.c_str(), 0) != 1 ||
      ENGINE_ctrl_cmd_string(e, "ID", "quillon", 0) != 1 || ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0) != 1) {
    ENGINE_free(e);
    return nullptr;
  }
  return e;
}

// An RSA-2048 key pair made on the HSMs through the engine; its private
// value is the HSM key's reference, and the engine keeps it in its cache.
RsaPtr hsm_rsa_key(ENGINE* engine) {
  RsaPtr rsa(RSA_new());
  RSA_set_method(rsa.get(), ENGINE_get_RSA(engine));
  BIGNUM* e = BN_new();
  BN_set_word(e, RSA_F4);
  const int made = RSA_generate_key_ex(rsa.get(), 2048, e, nullptr);
  BN_free(e);
  if (made != 1) fail("the engine could not generate an RSA-2048 key on the HSMs");
  return rsa;
}

// The simulator's P-256 key at kEcKeyHandle as a host holds it: its public
// key, and as private value the reference (marker, handle as 8 little-endian
// bytes, markers up to 32 bytes).
EcPtr hsm_ec_key(const SimulatorProcess& sim, ENGINE* engine) {
  std::ifstream file(sim.file(fmt::format("ec-key-{}.der", kEcKeyHandle)), std::ios::binary);
  std::vector<unsigned char> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const unsigned char* p = der.data();
  EcPtr key(d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key) fail("cannot read the simulator's EC public key");
  const unsigned char marker[4] = {0xEA, 0xFC, 0xFC, 0xEE};
  std::vector<unsigned char> reference(marker, marker + 4);
  for (int i = 0; i < 8; ++i) reference.push_back(static_cast<unsigned char>(kEcKeyHandle >> (8 * i)));
  while (reference.size() < 32) reference.insert(reference.end(), marker, marker + 4);
  BIGNUM* d = BN_bin2bn(reference.data(), static_cast<int>(reference.size()), nullptr);
  EC_KEY_set_private_key(key.get(), d);
  BN_free(d);
  EC_KEY_set_method(key.get(), ENGINE_get_EC(engine));
  return key;
}

RsaPtr software_rsa_key() {
  RsaPtr rsa(RSA_new());
  BIGNUM* e = BN_new();
  BN_set_word(e, RSA_F4);
  const int made = RSA_generate_key_ex(rsa.get(), 2048, e, nullptr);
  BN_free(e);
  if (made != 1) fail("no software RSA key");
  return rsa;
}

EcPtr software_ec_key() {
  EcPtr key(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  if (!key || EC_KEY_generate_key(key.get()) != 1) fail("no software EC key");
  return key;
}

constexpr unsigned char kDigest[32] = {0x5A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                       0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                       0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

bool rsa_sign(RSA* rsa) {
  unsigned char signature[512];
  unsigned int length = 0;
  return RSA_sign(NID_sha256, kDigest, sizeof kDigest, signature, &length, rsa) == 1 && length == 256;
}

bool ecdsa_sign(EC_KEY* key) {
  ECDSA_SIG* sig = ECDSA_do_sign(kDigest, sizeof kDigest, key);
  ECDSA_SIG_free(sig);
  return sig != nullptr;
}

// The signatures are checked once with the host's own public-key code, so
// the figures are of real signatures.
void check_signatures(RSA* rsa, EC_KEY* ec, const char* what) {
  unsigned char signature[512];
  unsigned int length = 0;
  if (RSA_sign(NID_sha256, kDigest, sizeof kDigest, signature, &length, rsa) != 1)
    fail(fmt::format("{}: RSA sign", what));
  RsaPtr verifier(RSA_new());
  RSA_set0_key(verifier.get(), BN_dup(RSA_get0_n(rsa)), BN_dup(RSA_get0_e(rsa)), nullptr);
  if (RSA_verify(NID_sha256, kDigest, sizeof kDigest, signature, length, verifier.get()) != 1)
    fail(fmt::format("{}: the RSA signature does not verify", what));
  ECDSA_SIG* sig = ECDSA_do_sign(kDigest, sizeof kDigest, ec);
  if (sig == nullptr) fail(fmt::format("{}: ECDSA sign", what));
  EcPtr public_only(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  EC_KEY_set_public_key(public_only.get(), EC_KEY_get0_public_key(ec));
  const int verified = ECDSA_do_verify(kDigest, sizeof kDigest, sig, public_only.get());
  ECDSA_SIG_free(sig);
  if (verified != 1) fail(fmt::format("{}: the ECDSA signature does not verify", what));
}

struct Options {
  std::string engine;
  std::string simulator;
  std::chrono::milliseconds duration{5000};
  std::vector<int> threads{1, 8, 16};
  std::vector<int> sim_cpus;
  std::string results;
  // "engine", "software" or both (empty): one side alone, for a profiler.
  std::string side;
  bool key_check = true;
  std::string label;
  std::size_t syscall_signatures = 0;  // per caller; 0: no strace pass
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--engine") {
      o.engine = value;
    } else if (arg == "--simulator") {
      o.simulator = value;
    } else if (arg == "--seconds") {
      o.duration = std::chrono::milliseconds(static_cast<long>(std::stod(value) * 1000));
    } else if (arg == "--threads") {
      o.threads = quillon::bench::parse_cpus(value);
    } else if (arg == "--sim-cpus") {
      o.sim_cpus = quillon::bench::parse_cpus(value);
    } else if (arg == "--results") {
      o.results = value;
    } else if (arg == "--side") {
      o.side = value;
    } else if (arg == "--key-check") {
      if (value != "on" && value != "off") fail("--key-check takes on or off");
      o.key_check = value == "on";
    } else if (arg == "--label") {
      o.label = value;
    } else if (arg == "--syscalls") {
      o.syscall_signatures = std::stoul(value);
    } else {
      fail("unknown option " + arg);
    }
  }
  if (o.engine.empty() || o.simulator.empty())
    fail(
        "usage: engine_bench --engine PATH --simulator PATH [--seconds S] [--threads 1,8,16] [--sim-cpus 3,4,5] "
        "[--results FILE] [--side engine|software] [--key-check on|off] [--label NAME] [--syscalls PER_CALLER]");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  std::string password = fresh_password();
  std::string user = "bench_user:" + password;
  std::vector<std::string> simulator_args{
      "--address-base", "127.0.0.2", "--crypto-user", user, "--ec-key", std::to_string(kEcKeyHandle)};
  SimulatorProcess sim(options.simulator, kHsms, simulator_args, options.sim_cpus);
  for (auto& arg : simulator_args) wipe(arg);
  const auto config = sim.file("engine.cfg");
  std::ofstream(config) << config_of(sim, options.key_check);
  ::setenv("QUILLON_CONFIG_FILENAME", config.c_str(), 1);
  ::setenv("QUILLON_PIN", user.c_str(), 1);
  wipe(user);
  wipe(password);

  ENGINE* engine = load_engine(options.engine);
  if (engine == nullptr) fail("the dynamic ENGINE refused to load " + options.engine);
  if (ENGINE_init(engine) != 1) fail("the engine did not start; see " + sim.file("engine.log").string());

  RsaPtr hsm_rsa = hsm_rsa_key(engine);
  EcPtr hsm_ec = hsm_ec_key(sim, engine);
  RsaPtr soft_rsa = software_rsa_key();
  EcPtr soft_ec = software_ec_key();
  check_signatures(hsm_rsa.get(), hsm_ec.get(), "engine");
  check_signatures(soft_rsa.get(), soft_ec.get(), "software");
  // ENGINE_init was a trial start-up; the first HSM operation started the
  // engine for good and read the PIN. The host's copy goes now.
  if (char* pin = std::getenv("QUILLON_PIN")) OPENSSL_cleanse(pin, std::char_traits<char>::length(pin));
  ::unsetenv("QUILLON_PIN");

  struct Row {
    const char* side;
    const char* algorithm;
    std::function<bool()> sign;
  };
  const Row rows[] = {
      {"engine", "RSA-2048", [&] { return rsa_sign(hsm_rsa.get()); }},
      {"engine", "P-256", [&] { return ecdsa_sign(hsm_ec.get()); }},
      {"software", "RSA-2048", [&] { return rsa_sign(soft_rsa.get()); }},
      {"software", "P-256", [&] { return ecdsa_sign(soft_ec.get()); }},
  };

  // Warm-up: connections, the engine's key cache, allocator pools.
  auto selected = [&](const Row& row) { return options.side.empty() || options.side == row.side; };
  for (const Row& row : rows)
    if (selected(row)) (void)quillon::bench::run_signing_load(row.sign, 2, std::chrono::milliseconds(300));

  std::unique_ptr<quillon::bench::ResultsFile> results;
  if (!options.results.empty()) results = std::make_unique<quillon::bench::ResultsFile>(options.results);
  const std::string prefix = options.label.empty() ? std::string() : options.label + "_";
  fmt::print("{:.1f} s per row; simulator with {} HSMs in its own process; key check {}\n\n",
             static_cast<double>(options.duration.count()) / 1000.0, kHsms, options.key_check ? "on" : "off");
  fmt::print("{:<9} {:<9} {:>7} {:>12} {:>10} {:>10} {:>14} {:>15} {:>14} {:>16} {:>10}\n", "side", "key", "threads",
             "signatures/s", "p50 us", "p99 us", "CPU us / sig", "switches / sig", "allocs / sig", "sim CPU us / sig",
             "sim busy");
  for (const Row& row : rows) {
    if (!selected(row)) continue;
    for (int threads : options.threads) {
      const double sim_cpu_before = sim.cpu_us();
      CALLGRIND_ZERO_STATS;
      const LoadResult r =
          quillon::bench::run_signing_load(row.sign, static_cast<std::size_t>(threads), options.duration);
      // Under callgrind each row's costs are a dump of their own, named with
      // its count of signatures: instructions per signature without a PMU.
      const std::string row_label =
          fmt::format("{} {} {} threads {} signatures", row.side, row.algorithm, threads, r.signatures);
      CALLGRIND_DUMP_STATS_AT(row_label.c_str());
      if (r.failed) fail(fmt::format("{} {} signing failed with {} threads", row.side, row.algorithm, threads));
      const auto& f = r.figures;
      // The simulator's CPU per signature, and how busy it was: the share of
      // its HSMs' time it spent working (1.0: every HSM thread busy throughout).
      const double sim_cpu =
          r.signatures == 0 ? 0.0 : (sim.cpu_us() - sim_cpu_before) / static_cast<double>(r.signatures);
      const double sim_busy = f.requests_per_second * sim_cpu / 1e6 / static_cast<double>(kHsms);
      fmt::print("{:<9} {:<9} {:>7} {:>12.0f} {:>10.1f} {:>10.1f} {:>14.1f} {:>15.1f} {:>14.1f} {:>16.1f} {:>10.2f}\n",
                 row.side, row.algorithm, threads, f.requests_per_second, f.p50_us, f.p99_us, f.cpu_per_request_us,
                 f.switches_per_request, f.allocations_per_request, sim_cpu, sim_busy);
      std::fflush(stdout);
      if (results) {
        const std::string key = fmt::format("{}{}_{}_{}", prefix, row.side, row.algorithm, threads);
        results->put(key + "_per_s", f.requests_per_second);
        results->put(key + "_p50_us", f.p50_us);
        results->put(key + "_p99_us", f.p99_us);
        results->put(key + "_cpu_us", f.cpu_per_request_us);
        results->put(key + "_switches", f.switches_per_request);
        results->put(key + "_allocs", f.allocations_per_request);
        results->put(key + "_sim_cpu_us", sim_cpu);
        results->put(key + "_sim_busy", sim_busy);
      }
    }
  }

  if (options.syscall_signatures > 0) {
    fmt::print("\nsystem calls per signature (strace -c -f on this process, {} signatures per caller)\n",
               options.syscall_signatures);
    for (const Row& row : rows) {
      if (std::string_view(row.side) != "engine" || !selected(row)) continue;
      for (int threads : options.threads) {
        LoadResult r;
        const auto counts = quillon::bench::count_syscalls([&] {
          r = quillon::bench::run_signing_count(row.sign, static_cast<std::size_t>(threads),
                                                options.syscall_signatures);
        });
        if (!counts.error.empty()) fail(counts.error);
        if (r.failed || r.signatures == 0) fail(fmt::format("{} signing failed under strace", row.algorithm));
        const double n = static_cast<double>(r.signatures);
        std::vector<std::pair<std::uint64_t, std::string>> top;
        for (const auto& [name, calls] : counts.by_name) top.emplace_back(calls, name);
        std::sort(top.rbegin(), top.rend());
        std::string listed;
        for (std::size_t i = 0; i < top.size() && i < 6; ++i) {
          listed += fmt::format("{}{} {:.2f}", listed.empty() ? "" : ", ", top[i].second,
                                static_cast<double>(top[i].first) / n);
        }
        fmt::print("{:<9} {:>7} {:>8.2f} per signature ({})\n", row.algorithm, threads,
                   static_cast<double>(counts.total) / n, listed);
        std::fflush(stdout);
        if (results) {
          const std::string key = fmt::format("{}{}_{}_{}", prefix, row.side, row.algorithm, threads);
          results->put(key + "_syscalls", static_cast<double>(counts.total) / n);
          const auto sends = counts.by_name.find("sendto");
          results->put(key + "_sendto", sends == counts.by_name.end() ? 0.0 : static_cast<double>(sends->second) / n);
        }
      }
    }
  }

  // Back to the host's methods before the keys go, then the engine stops.
  RSA_set_method(hsm_rsa.get(), RSA_get_default_method());
  hsm_rsa.reset();
  hsm_ec.reset();
  ENGINE_finish(engine);
  ENGINE_free(engine);
  return 0;
}
