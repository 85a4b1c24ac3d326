// Signing through the engine as a host does it: the system OpenSSL 3 loads
// the engine through the dynamic ENGINE and signs with the ENGINE API from
// N threads, against three simulated HSMs in a process of their own. Beside
// it, on the same machine and in the same run, the host's own software
// signing with keys of the same sizes: the compute bound of this machine.
//
//   engine_bench --engine PATH --simulator PATH [--seconds S] [--threads 1,8,16]
//                [--threads-of KEY=1,8,16] [--sim-cpus 3,4,5] [--results FILE]
//                [--side engine|software] [--key-check on|off] [--label NAME]
//                [--syscalls PER_CALLER] [--rounds R] [--floor-requests N]
//                [--count SIGNATURES] [--slow-hsm MS]
//
// --key-check sets the cluster option validate_key_at_init (on by default).
// --slow-hsm makes the second HSM send every reply MS milliseconds late from
// the start (the simulator's control socket), the others as fast as ever:
// what one HSM that answers late costs the callers.
// --threads-of gives one key (RSA-2048 or P-256) callers of its own.
// --syscalls adds a pass per engine row under strace (attached to this
// process only, not the simulator) with PER_CALLER signatures per caller:
// system calls per signature. --label prefixes every name in the results file.
//
// The floor: with --floor-requests, a plain blocking mutual-TLS client in
// this process (common/raw_tls_client.hpp) sends N requests to the first HSM
// with as many in flight as the row has callers, before every engine row and
// after each of its --rounds stretches (floor, stretch, floor, stretch, ...,
// floor), so that each stretch's CPU per signature is set against the floors
// measured right around it; the row reports the median of those ratios.
//
// --count turns the program into an instruction pass for callgrind
// (`valgrind --tool=callgrind --instr-atstart=no engine_bench ... --count N`):
// no timed rows; each engine row signs N times in all, the plain client sends
// --floor-requests requests at each row's callers in flight, and each is
// zeroed before and dumped after under the label "instructions NAME COUNT"
// (scripts/callgrind_counts.py reads them). Start-up, warm-up and the
// connections are not counted. Outside valgrind the requests do nothing.
//
// The engine is reached only through OpenSSL's ENGINE API; the plain client
// beside it uses the link module's TLS set-up, so that both speak the same TLS.

#include "common/figures.hpp"
#include "common/raw_tls_client.hpp"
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
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(label) (void)(label)
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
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
  std::map<std::string, std::vector<int>> threads_of;  // by key name
  std::vector<int> sim_cpus;
  std::string results;
  // "engine", "software" or both (empty): one side alone, for a profiler.
  std::string side;
  bool key_check = true;
  std::string label;
  std::size_t syscall_signatures = 0;  // per caller; 0: no strace pass
  std::size_t rounds = 1;
  std::size_t floor_requests = 0;  // 0: no floor
  std::size_t count = 0;           // 0: timed rows; else the instruction pass
  unsigned long slow_hsm_ms = 0;   // 0: every HSM answers at once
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
    } else if (arg == "--threads-of") {
      const auto equals = value.find('=');
      if (equals == std::string::npos) fail("--threads-of takes KEY=LIST, for example P-256=1,8,16");
      o.threads_of[value.substr(0, equals)] = quillon::bench::parse_cpus(value.substr(equals + 1));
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
    } else if (arg == "--rounds") {
      o.rounds = std::max<std::size_t>(1, std::stoul(value));
    } else if (arg == "--floor-requests") {
      o.floor_requests = std::stoul(value);
    } else if (arg == "--count") {
      o.count = std::stoul(value);
    } else if (arg == "--slow-hsm") {
      o.slow_hsm_ms = std::stoul(value);
    } else {
      fail("unknown option " + arg);
    }
  }
  if (o.engine.empty() || o.simulator.empty())
    fail(
        "usage: engine_bench --engine PATH --simulator PATH [--seconds S] [--threads 1,8,16] "
        "[--threads-of KEY=LIST] [--sim-cpus 3,4,5] [--results FILE] [--side engine|software] [--key-check on|off] "
        "[--label NAME] [--syscalls PER_CALLER] [--rounds R] [--floor-requests N] [--count SIGNATURES] "
        "[--slow-hsm MS]");
  if (o.count > 0 && o.side == "software") fail("--count measures the engine's rows only");
  return o;
}

struct Row {
  const char* side;
  const char* algorithm;
  std::function<bool()> sign;
};

std::string joined(const std::vector<double>& values, int digits) {
  std::string out;
  for (double v : values) out += fmt::format("{}{:.{}f}", out.empty() ? "" : " ", v, digits);
  return out;
}

// The top `shown` system calls of a strace table, per `per` requests.
std::string top_calls(const quillon::bench::SyscallCounts& counts, double per, std::size_t shown) {
  std::vector<std::pair<std::uint64_t, std::string>> top;
  for (const auto& [name, calls] : counts.by_name) top.emplace_back(calls, name);
  std::sort(top.rbegin(), top.rend());
  std::string listed;
  for (std::size_t i = 0; i < top.size() && i < shown; ++i)
    listed +=
        fmt::format("{}{} {:.2f}", listed.empty() ? "" : ", ", top[i].second, static_cast<double>(top[i].first) / per);
  return listed;
}

double calls_of(const quillon::bench::SyscallCounts& counts, std::initializer_list<const char*> names) {
  double total = 0;
  for (const char* name : names) {
    const auto found = counts.by_name.find(name);
    if (found != counts.by_name.end()) total += static_cast<double>(found->second);
  }
  return total;
}

// One command on the simulator's control socket; fails unless it answers ok.
void control_simulator(const std::string& socket_path, const std::string& command) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) fail("no control socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) fail("control socket path too long: " + socket_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fail("cannot reach the simulator's control socket " + socket_path);
  }
  const std::string line = command + "\n";
  std::string answer;
  bool sent = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  char c = 0;
  while (sent && ::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
  ::close(fd);
  if (answer != "ok") fail(fmt::format("the simulator refused \"{}\": {}", command, answer));
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  std::string password = fresh_password();
  std::string user = "bench_user:" + password;
  std::vector<std::string> simulator_args{
      "--address-base", "127.0.0.2", "--crypto-user", user, "--ec-key", std::to_string(kEcKeyHandle)};
  const std::string control_path = fmt::format("/tmp/engine_bench_control_{}.sock", ::getpid());
  if (options.slow_hsm_ms > 0) {
    simulator_args.push_back("--control");
    simulator_args.push_back(control_path);
  }
  SimulatorProcess sim(options.simulator, kHsms, simulator_args, options.sim_cpus);
  if (options.slow_hsm_ms > 0) control_simulator(control_path, fmt::format("slow 1 {}", options.slow_hsm_ms));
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

  auto selected = [&](const char* side) { return options.side.empty() || options.side == side; };
  const bool software = selected("software") && options.count == 0;
  RsaPtr hsm_rsa = hsm_rsa_key(engine);
  EcPtr hsm_ec = hsm_ec_key(sim, engine);
  check_signatures(hsm_rsa.get(), hsm_ec.get(), "engine");
  RsaPtr soft_rsa;
  EcPtr soft_ec;
  if (software) {
    soft_rsa = software_rsa_key();
    soft_ec = software_ec_key();
    check_signatures(soft_rsa.get(), soft_ec.get(), "software");
  }
  // ENGINE_init was a trial start-up; the first HSM operation started the
  // engine for good and read the PIN. The host's copy goes now.
  if (char* pin = std::getenv("QUILLON_PIN")) OPENSSL_cleanse(pin, std::char_traits<char>::length(pin));
  ::unsetenv("QUILLON_PIN");

  std::vector<Row> rows;
  if (selected("engine")) {
    rows.push_back({"engine", "RSA-2048", [&] { return rsa_sign(hsm_rsa.get()); }});
    rows.push_back({"engine", "P-256", [&] { return ecdsa_sign(hsm_ec.get()); }});
  }
  if (software) {
    rows.push_back({"software", "RSA-2048", [&] { return rsa_sign(soft_rsa.get()); }});
    rows.push_back({"software", "P-256", [&] { return ecdsa_sign(soft_ec.get()); }});
  }
  auto threads_of = [&](const Row& row) -> const std::vector<int>& {
    const auto own = options.threads_of.find(row.algorithm);
    return own == options.threads_of.end() ? options.threads : own->second;
  };
  const bool floors = options.floor_requests > 0;
  // The plain client's rows: one per count of callers of an engine row.
  std::set<int> floor_in_flight;
  for (const Row& row : rows)
    if (std::string_view(row.side) == "engine")
      for (int threads : threads_of(row)) floor_in_flight.insert(threads);

  // Warm-up: connections, the engine's key cache, allocator pools.
  for (const Row& row : rows) (void)quillon::bench::run_signing_load(row.sign, 2, std::chrono::milliseconds(300));
  std::unique_ptr<quillon::bench::RawTlsClient> raw;
  if (floors) {
    raw = std::make_unique<quillon::bench::RawTlsClient>(sim);
    (void)raw->measure(std::max<std::size_t>(options.floor_requests / 4, 10), 8, false);
  }
  auto floor = [&](int in_flight) {
    return raw->measure(options.floor_requests, static_cast<std::size_t>(in_flight), in_flight == 1);
  };

  std::unique_ptr<quillon::bench::ResultsFile> results;
  if (!options.results.empty()) results = std::make_unique<quillon::bench::ResultsFile>(options.results);
  const std::string prefix = options.label.empty() ? std::string() : options.label + "_";
  auto put = [&](const std::string& name, double value) {
    if (results) results->put(name, value);
  };

  if (options.count > 0) {
    // Instructions: each measured stretch is a callgrind dump of its own,
    // named with what it measured and its count.
    CALLGRIND_START_INSTRUMENTATION;
    fmt::print("instruction pass (callgrind dumps): key check {}\n", options.key_check ? "on" : "off");
    if (floors) {
      for (int in_flight : floor_in_flight) {
        (void)raw->measure(20, static_cast<std::size_t>(in_flight), false);
        CALLGRIND_ZERO_STATS;
        (void)raw->measure(options.floor_requests, static_cast<std::size_t>(in_flight), false);
        const std::string label = fmt::format("instructions {}raw_{} {}", prefix, in_flight, options.floor_requests);
        CALLGRIND_DUMP_STATS_AT(label.c_str());
        fmt::print("{}\n", label);
      }
    }
    for (const Row& row : rows) {
      for (int threads : threads_of(row)) {
        const auto callers = static_cast<std::size_t>(threads);
        const std::size_t per_caller = std::max<std::size_t>(1, options.count / callers);
        const std::string label =
            fmt::format("instructions {}{}_{}_{} {}", prefix, row.side, row.algorithm, threads, per_caller * callers);
        const LoadResult r = quillon::bench::run_signing_count(
            row.sign, callers, per_caller,
            {2, [] { CALLGRIND_ZERO_STATS; }, [&] { CALLGRIND_DUMP_STATS_AT(label.c_str()); }});
        if (r.failed) fail(fmt::format("{} signing failed with {} threads", row.algorithm, threads));
        fmt::print("{}\n", label);
        std::fflush(stdout);
      }
    }
  } else {
    fmt::print("{:.1f} s per row{}; simulator with {} HSMs in its own process{}; key check {}; allocations: {}\n\n",
               static_cast<double>(options.duration.count()) / 1000.0,
               options.rounds > 1 ? fmt::format(" in {} rounds", options.rounds) : std::string(), kHsms,
               options.slow_hsm_ms > 0 ? fmt::format(", HSM 1 {} ms late", options.slow_hsm_ms) : std::string(),
               options.key_check ? "on" : "off",
               quillon::bench::allocations_cover_malloc() ? "every malloc-family call" : "operator new only");
    fmt::print("{:<9} {:<9} {:>7} {:>12} {:>9} {:>9} {:>8} {:>7} {:>7} {:>8} {:>6} {:>9} {:>8} {:>9} {:>6}\n", "side",
               "key", "threads", "signatures/s", "p50 us", "p99 us", "CPU us", "switch", "vol sw", "mallocs", "new",
               "sim CPU us", "sim busy", "floor us", "/floor");
    std::vector<std::string> bracket_lines;
    for (const Row& row : rows) {
      const bool engine_row = std::string_view(row.side) == "engine";
      for (int threads : threads_of(row)) {
        const auto callers = static_cast<std::size_t>(threads);
        const std::size_t rounds = engine_row ? options.rounds : 1;
        const auto stretch = options.duration / static_cast<long>(rounds);
        std::vector<quillon::bench::Figures> around;  // the floors, before the first stretch and after each
        std::vector<LoadResult> parts;
        double sim_cpu_us = 0;
        if (engine_row && floors) around.push_back(floor(threads));
        for (std::size_t r = 0; r < rounds; ++r) {
          const double sim_before = sim.cpu_us();
          parts.push_back(quillon::bench::run_signing_load(row.sign, callers, stretch));
          sim_cpu_us += sim.cpu_us() - sim_before;
          if (parts.back().failed)
            fail(fmt::format("{} {} signing failed with {} threads", row.side, row.algorithm, threads));
          if (engine_row && floors) around.push_back(floor(threads));
        }
        std::vector<double> stretch_cpu, floor_cpu, floor_p50, ratios;
        for (std::size_t r = 0; r < parts.size(); ++r) {
          stretch_cpu.push_back(parts[r].figures.cpu_per_request_us);
          if (!around.empty()) {
            const double bracket = (around[r].cpu_per_request_us + around[r + 1].cpu_per_request_us) / 2;
            ratios.push_back(bracket > 0 ? parts[r].figures.cpu_per_request_us / bracket : 0);
          }
        }
        for (const auto& f : around) {
          floor_cpu.push_back(f.cpu_per_request_us);
          floor_p50.push_back(f.p50_us);
        }
        const LoadResult r = quillon::bench::combined(std::move(parts));
        const auto& f = r.figures;
        // The simulator's CPU per signature, and how busy it was: the share of
        // its HSMs' time it spent working (1.0: every HSM thread busy throughout).
        const double sim_cpu = r.signatures == 0 ? 0.0 : sim_cpu_us / static_cast<double>(r.signatures);
        const double sim_busy = f.requests_per_second * sim_cpu / 1e6 / static_cast<double>(kHsms);
        const double floor_median = quillon::bench::median(floor_cpu);
        const double ratio_median = quillon::bench::median(ratios);
        fmt::print(
            "{:<9} {:<9} {:>7} {:>12.0f} {:>9.1f} {:>9.1f} {:>8.1f} {:>7.2f} {:>7.2f} {:>8.1f} {:>6.1f} {:>9.1f} "
            "{:>8.2f} "
            "{:>9} {:>6}\n",
            row.side, row.algorithm, threads, f.requests_per_second, f.p50_us, f.p99_us, f.cpu_per_request_us,
            f.switches_per_request, f.voluntary_switches_per_request, f.allocations_per_request, f.new_per_request,
            sim_cpu, sim_busy, around.empty() ? std::string("-") : fmt::format("{:.1f}", floor_median),
            around.empty() ? std::string("-") : fmt::format("{:.2f}", ratio_median));
        std::fflush(stdout);
        if (!around.empty()) {
          bracket_lines.push_back(fmt::format(
              "{:<9} {:>3} callers: floor CPU us {} | stretches' CPU us / sig {} | ratios {} | median {:.2f}",
              row.algorithm, threads, joined(floor_cpu, 1), joined(stretch_cpu, 1), joined(ratios, 2), ratio_median));
        }
        const std::string key = fmt::format("{}{}_{}_{}", prefix, row.side, row.algorithm, threads);
        put(key + "_per_s", f.requests_per_second);
        put(key + "_p50_us", f.p50_us);
        put(key + "_p99_us", f.p99_us);
        put(key + "_cpu_us", f.cpu_per_request_us);
        put(key + "_switches", f.switches_per_request);
        put(key + "_vswitches", f.voluntary_switches_per_request);
        put(key + "_allocs", f.allocations_per_request);
        put(key + "_new", f.new_per_request);
        put(key + "_sim_cpu_us", sim_cpu);
        put(key + "_sim_busy", sim_busy);
        if (!around.empty()) {
          put(key + "_floor_cpu_us", floor_median);
          if (threads == 1) put(key + "_floor_p50_us", quillon::bench::median(floor_p50));
          put(key + "_cpu_ratio", ratio_median);
        }
      }
    }
    if (!bracket_lines.empty()) {
      fmt::print(
          "\nthe floor around each row: the plain TLS client's CPU per request (as many in flight as callers) "
          "before and after each stretch; each stretch's CPU per signature over the mean of its two floors\n");
      for (const auto& line : bracket_lines) fmt::print("{}\n", line);
    }

    if (options.syscall_signatures > 0) {
      fmt::print("\nsystem calls per signature (strace -c -f on this process, {} signatures per caller)\n",
                 options.syscall_signatures);
      for (const Row& row : rows) {
        if (std::string_view(row.side) != "engine") continue;
        for (int threads : threads_of(row)) {
          LoadResult r;
          const auto counts = quillon::bench::count_syscalls([&] {
            r = quillon::bench::run_signing_count(row.sign, static_cast<std::size_t>(threads),
                                                  options.syscall_signatures);
          });
          if (!counts.error.empty()) fail(counts.error);
          if (r.failed || r.signatures == 0) fail(fmt::format("{} signing failed under strace", row.algorithm));
          const double n = static_cast<double>(r.signatures);
          fmt::print("{:<9} {:>7} {:>8.2f} per signature ({})\n", row.algorithm, threads,
                     static_cast<double>(counts.total) / n, top_calls(counts, n, 6));
          std::fflush(stdout);
          const std::string key = fmt::format("{}{}_{}_{}", prefix, row.side, row.algorithm, threads);
          put(key + "_syscalls", static_cast<double>(counts.total) / n);
          put(key + "_sendto", calls_of(counts, {"sendto"}) / n);
          // Every way a request can leave: one call per request when the
          // caller is alone, so at one caller this counts round trips.
          put(key + "_sends", calls_of(counts, {"sendto", "sendmsg", "sendmmsg", "write", "writev"}) / n);
          put(key + "_futex", calls_of(counts, {"futex"}) / n);
        }
      }
      if (floors) {
        for (int in_flight : floor_in_flight) {
          const std::size_t requests = options.syscall_signatures * static_cast<std::size_t>(in_flight);
          const auto counts = quillon::bench::count_syscalls(
              [&] { (void)raw->measure(requests, static_cast<std::size_t>(in_flight), false); });
          if (!counts.error.empty()) fail(counts.error);
          const double n = static_cast<double>(requests);
          fmt::print("{:<9} {:>7} {:>8.2f} per request, the plain TLS client ({})\n", "raw", in_flight,
                     static_cast<double>(counts.total) / n, top_calls(counts, n, 4));
          put(fmt::format("{}raw_{}_syscalls", prefix, in_flight), static_cast<double>(counts.total) / n);
        }
      }
    }
  }

  // Back to the host's methods before the keys go, then the engine stops.
  raw.reset();
  RSA_set_method(hsm_rsa.get(), RSA_get_default_method());
  hsm_rsa.reset();
  hsm_ec.reset();
  ENGINE_finish(engine);
  ENGINE_free(engine);
  return 0;
}
