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
//                [--count SIGNATURES] [--keys RSA-2048,RSA-PSS,P-256]
//                [--engine-option NAME=JSON] [--floor-only] [--slow-hsm MS] [--slow-every N]
//                [--slow-phases LATE_MS,ON_TIME_MS] [--cycles N] [--processes N]
//                [--start simulator|BUNDLE] [--system-ca on|off]
//                [--timeline "AT_MS COMMAND;AT_MS COMMAND..."] [--bucket-ms MS]
//
// Every signature is made as a host makes it: EVP_PKEY_sign on a fresh
// EVP_PKEY_CTX, SHA-256, with PKCS#1 v1.5 padding (RSA-2048), PSS with a salt
// of the digest's length as TLS 1.3 signs (RSA-PSS, the same key), or ECDSA
// (P-256); --keys picks some of them.
// --key-check sets the cluster option validate_key_at_init (on by default);
// --engine-option NAME=JSON adds another option of the cluster (repeatable),
// so that a check of the engine's own can be turned off for a row of its own.
// --slow-hsm makes the second HSM send every reply MS milliseconds late from
// the start (the simulator's control socket), the others as fast as ever:
// what one HSM that answers late costs the callers; --slow-every N makes only
// every N-th of its replies late (2: an HSM late on half its requests), and
// --slow-phases LATE_MS,ON_TIME_MS late in phases: MS late for LATE_MS, then
// on time for ON_TIME_MS, and so on.
// --cycles N makes each engine row N cycles of a fault-free phase and a slow
// phase (the form above; with no --slow-hsm, a fault-free phase again: the
// control), then a last fault-free one, each phase --seconds long, the fault
// set and lifted through the control socket at the phases' borders. Each slow
// phase's signatures per second are set against the mean of the two
// fault-free phases around it, and the row gives the mean of those ratios;
// the engine's log (INFO) says, per phase, how many signatures were sent a
// second time (hedges: "Signature left unanswered by", and races: "set aside
// as slow, raced with"), how often HSM 1 was set aside and taken back, and
// how often a healthy HSM was suspected ("has left a signature unanswered").
// Each cycled row starts from a taken-back HSM: before its first phase, a
// fault-free spell signs until the log shows no HSM set aside (its last
// set-aside followed by its take-back), so that no row is judged with an HSM
// still set aside from the row before; the spell's events are its own.
// --processes N runs a cycled row's callers in N processes of their own, each
// with its own engine and so its own balancer (as a server's worker processes
// are), --threads callers each, their signatures summed per phase; each
// process logs to a file of its own, and the spell waits for them all.
// --threads-of gives one key callers of its own.
// --timeline makes one row of the first key and the first count of callers,
// --seconds long, during which each COMMAND goes to the simulator's control
// socket AT_MS milliseconds after the callers began (`down 1`, `slow 0 100`,
// ...): the signatures per second of each --bucket-ms stretch (default 500),
// and the engine's lines about HSMs set aside, taken back, suspected or
// left, each with its time from the start.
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
// --floor-only loads no engine: the plain client alone, in a process of its
// own on the same CPUs, as many floors in a row as a row has around it, at
// each count of callers (--threads, --threads-of), so that the floor measured
// beside the engine can be checked against it. Every floor, alone or around
// a row, is measured alike (measured_floor): on one CPU, after a warm-up, the
// client thread's own CPU per request.
//
// --count turns the program into an instruction pass for callgrind
// (`valgrind --tool=callgrind --instr-atstart=no engine_bench ... --count N`):
// no timed rows; each engine row signs N times in all, the plain client sends
// --floor-requests requests at each row's callers in flight, and each is
// zeroed before and dumped after under the label "instructions NAME COUNT"
// (scripts/callgrind_counts.py reads them). Start-up, warm-up and the
// connections are not counted. Outside valgrind the requests do nothing.
//
// --start makes no rows: it measures the engine's start alone, from loading
// the library to ENGINE_init done and on to its first signature (P-256,
// checked with the public key afterwards), wall and process CPU
// (getrusage: every thread), and under callgrind the instructions of the two
// stretches (dumps "start_init" and "start_signature", the second from
// ENGINE_init done to the signature); the configuration's hsm_ca_file holds the
// simulator's CA alone ("simulator"), or the PEM file BUNDLE (the system's
// CA bundle, say) with the simulator's CA appended. Every connector the
// engine builds also loads the TLS library's default verification paths,
// which are the system's CA bundle and certificate folder; --system-ca off
// points them (SSL_CERT_FILE, SSL_CERT_DIR) at the simulator's CA and an
// empty folder instead, so that the start reads no system bundle at all.
// One start per process: scripts/bench.sh takes the median of several.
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
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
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
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;
using EcPtr = std::unique_ptr<EC_KEY, EcFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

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

std::string config_of(const SimulatorProcess& sim, bool key_check, const std::vector<std::string>& extra_options,
                      std::string_view log_level, const std::filesystem::path& hsm_ca_file = {},
                      std::string_view log_name = "engine.log") {
  std::string servers;
  for (const auto& address : sim.addresses()) {
    servers += fmt::format(R"({}{{"hostname": "{}", "port": {}, "enable": true}})", servers.empty() ? "" : ",", address,
                           sim.port());
  }
  const auto pki = sim.dir();
  std::string options;
  for (const auto& option : extra_options) {
    const auto equals = option.find('=');
    if (equals == std::string::npos) fail("--engine-option takes NAME=JSON, for example some_check=false");
    options += fmt::format(R"(, "{}": {})", option.substr(0, equals), option.substr(equals + 1));
  }
  return fmt::format(
      R"({{"clusters": [{{"type": "qv1", "cluster": {{"hsm_ca_file": "{}", "ca_cert_path": "{}", "client_cert_path": "{}",
      "client_key_path": "{}", "servers": [{}], "options": {{"validate_key_at_init": {}{}}}}}}}],
      "logging": {{"log_type": "file", "log_file": "{}", "log_level": "{}", "log_interval": "never"}}}})",
      (hsm_ca_file.empty() ? pki / "hsm-ca.pem" : hsm_ca_file).string(), (pki / "trust-anchors").string(),
      (pki / "client-cert.pem").string(), (pki / "client-key.pem").string(), servers, key_check, options,
      (pki / log_name).string(), log_level);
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

enum class Scheme { Pkcs1, Pss, Ecdsa };

// A key as a host holds it: the EVP_PKEY around the RSA or EC_KEY whose
// method is the engine's (or the host's own, for the software rows).
PkeyPtr host_key_of(RSA* rsa) {
  PkeyPtr key(EVP_PKEY_new());
  if (!key || EVP_PKEY_set1_RSA(key.get(), rsa) != 1) fail("no EVP_PKEY for the RSA key");
  return key;
}
PkeyPtr host_key_of(EC_KEY* ec) {
  PkeyPtr key(EVP_PKEY_new());
  if (!key || EVP_PKEY_set1_EC_KEY(key.get(), ec) != 1) fail("no EVP_PKEY for the EC key");
  return key;
}

// Sets `context` up for one scheme, signing or verifying, as a TLS library
// sets it up for each signature.
bool set_up_scheme(EVP_PKEY_CTX* context, Scheme scheme) {
  if (scheme != Scheme::Ecdsa &&
      EVP_PKEY_CTX_set_rsa_padding(context, scheme == Scheme::Pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) != 1)
    return false;
  if (EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) != 1) return false;
  return scheme != Scheme::Pss || EVP_PKEY_CTX_set_rsa_pss_saltlen(context, RSA_PSS_SALTLEN_DIGEST) == 1;
}

// One signature as a host makes it: a fresh context for the key, its
// padding and digest set, EVP_PKEY_sign. Its length in `length`.
bool host_sign(EVP_PKEY* key, Scheme scheme, unsigned char (&signature)[512], std::size_t& length) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  length = sizeof signature;
  const bool signed_it = context != nullptr && EVP_PKEY_sign_init(context) == 1 && set_up_scheme(context, scheme) &&
                         EVP_PKEY_sign(context, signature, &length, kDigest, sizeof kDigest) == 1;
  EVP_PKEY_CTX_free(context);
  return signed_it && length > 0;
}

bool host_sign_once(EVP_PKEY* key, Scheme scheme) {
  unsigned char signature[512];
  std::size_t length = 0;
  return host_sign(key, scheme, signature, length) && (scheme == Scheme::Ecdsa || length == 256);
}

// The public half alone, in the host's own code, for checking.
PkeyPtr public_half(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key, &der);
  if (size <= 0) fail("cannot encode the public key");
  const unsigned char* p = der;
  PkeyPtr out(d2i_PUBKEY(nullptr, &p, size));
  OPENSSL_free(der);
  if (!out) fail("cannot decode the public key");
  return out;
}

// Each scheme's signature is checked once with the host's own public-key
// code, so the figures are of real signatures.
void check_signature(EVP_PKEY* key, Scheme scheme, const char* what) {
  unsigned char signature[512];
  std::size_t length = 0;
  if (!host_sign(key, scheme, signature, length)) fail(fmt::format("{}: no signature", what));
  PkeyPtr verifier_key = public_half(key);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(verifier_key.get(), nullptr);
  const bool verified = context != nullptr && EVP_PKEY_verify_init(context) == 1 && set_up_scheme(context, scheme) &&
                        EVP_PKEY_verify(context, signature, length, kDigest, sizeof kDigest) == 1;
  EVP_PKEY_CTX_free(context);
  if (!verified) fail(fmt::format("{}: the signature does not verify", what));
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
  unsigned long slow_every = 1;    // every how many of its replies are late
  unsigned long slow_late_ms = 0;  // with slow_on_time_ms: late in phases
  unsigned long slow_on_time_ms = 0;
  std::size_t cycles = 0;     // 0: timed rows; else fault-free and slow phases in turn
  std::size_t processes = 0;  // 0: the cycled rows' callers in this process; else in N of their own
  std::set<std::string> keys{"RSA-2048", "RSA-PSS", "P-256"};
  std::vector<std::string> engine_options;  // NAME=JSON, into the cluster's options
  bool floor_only = false;
  std::string start;      // empty: the rows; "simulator" or a CA bundle: the start alone
  bool system_ca = true;  // the start's default verification paths: the system's
  // Empty: no timeline; else the control commands and when each is sent.
  std::vector<std::pair<std::int64_t, std::string>> timeline;
  std::chrono::milliseconds bucket{500};
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--floor-only") {
      o.floor_only = true;
      --i;  // takes no value
    } else if (arg == "--engine") {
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
    } else if (arg == "--slow-every") {
      o.slow_every = std::max<unsigned long>(1, std::stoul(value));
    } else if (arg == "--slow-phases") {
      const auto comma = value.find(',');
      if (comma == std::string::npos) fail("--slow-phases takes LATE_MS,ON_TIME_MS, for example 250,250");
      o.slow_late_ms = std::stoul(value.substr(0, comma));
      o.slow_on_time_ms = std::stoul(value.substr(comma + 1));
      if (o.slow_late_ms == 0 || o.slow_on_time_ms == 0) fail("--slow-phases takes two phases of 1 ms or more");
    } else if (arg == "--cycles") {
      o.cycles = std::stoul(value);
    } else if (arg == "--processes") {
      o.processes = std::stoul(value);
      if (o.processes == 0) fail("--processes takes 1 or more");
    } else if (arg == "--keys") {
      o.keys.clear();
      for (std::size_t start = 0; start <= value.size();) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string key = value.substr(start, comma - start);
        if (key != "RSA-2048" && key != "RSA-PSS" && key != "P-256") fail("--keys takes RSA-2048, RSA-PSS, P-256");
        o.keys.insert(key);
        start = comma + 1;
      }
    } else if (arg == "--engine-option") {
      o.engine_options.push_back(value);
    } else if (arg == "--start") {
      o.start = value;
    } else if (arg == "--timeline") {
      for (std::size_t from = 0; from < value.size();) {
        const std::size_t to = std::min(value.find(';', from), value.size());
        const std::string step = value.substr(from, to - from);
        const std::size_t space = step.find(' ');
        if (space == std::string::npos) fail("--timeline takes AT_MS COMMAND;..., for example \"5000 down 1\"");
        o.timeline.emplace_back(std::stoll(step.substr(0, space)), step.substr(space + 1));
        from = to + 1;
      }
    } else if (arg == "--bucket-ms") {
      o.bucket = std::chrono::milliseconds(std::max(1L, std::stol(value)));
    } else if (arg == "--system-ca") {
      if (value != "on" && value != "off") fail("--system-ca takes on or off");
      o.system_ca = value == "on";
    } else {
      fail("unknown option " + arg);
    }
  }
  if ((o.engine.empty() && !o.floor_only) || o.simulator.empty())
    fail(
        "usage: engine_bench --engine PATH --simulator PATH [--seconds S] [--threads 1,8,16] "
        "[--threads-of KEY=LIST] [--sim-cpus 3,4,5] [--results FILE] [--side engine|software] [--key-check on|off] "
        "[--label NAME] [--syscalls PER_CALLER] [--rounds R] [--floor-requests N] [--count SIGNATURES] "
        "[--keys RSA-2048,RSA-PSS,P-256] [--engine-option NAME=JSON] [--floor-only] [--slow-hsm MS] "
        "[--slow-every N] [--slow-phases LATE_MS,ON_TIME_MS] [--cycles N] [--processes N] [--start simulator|BUNDLE] "
        "[--system-ca on|off] [--timeline \"AT_MS COMMAND;...\"] [--bucket-ms MS]");
  if (o.slow_late_ms > 0 && o.slow_hsm_ms == 0) fail("--slow-phases needs --slow-hsm");
  if (o.slow_late_ms > 0 && o.slow_every > 1) fail("--slow-phases and --slow-every are two forms: one at a time");
  if (o.cycles > 0 && (o.count > 0 || o.floor_only || !o.start.empty() || o.syscall_signatures > 0))
    fail("--cycles makes timed phases of its own: no --count, --floor-only, --start or --syscalls");
  if (o.processes > 0 && (o.cycles == 0 || o.side == "software"))
    fail("--processes runs the engine's cycled rows: it needs --cycles and the engine's side");
  if (o.floor_only && o.floor_requests == 0) fail("--floor-only needs --floor-requests");
  if (o.count > 0 && o.side == "software") fail("--count measures the engine's rows only");
  if (!o.system_ca && o.start.empty()) fail("--system-ca off is for --start");
  if (!o.timeline.empty() &&
      (o.cycles > 0 || o.count > 0 || o.floor_only || !o.start.empty() || o.processes > 0 || o.slow_hsm_ms > 0))
    fail("--timeline makes one row of its own: no --cycles, --count, --floor-only, --start, --processes or --slow-hsm");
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

// The control command that gives HSM 1 the slow form of the options; with
// none, the one that lifts every delay (the control of a cycled row).
std::string slow_command(const Options& o) {
  if (o.slow_hsm_ms == 0) return "slow 1 0";
  if (o.slow_late_ms > 0)
    return fmt::format("slow-phases 1 {} {} {}", o.slow_hsm_ms, o.slow_late_ms, o.slow_on_time_ms);
  return fmt::format("slow 1 {} {}", o.slow_hsm_ms, o.slow_every);
}

std::string slow_form(const Options& o) {
  if (o.slow_hsm_ms == 0) return "no fault (the control)";
  if (o.slow_late_ms > 0)
    return fmt::format("HSM 1 {} ms late for {} ms, then on time for {} ms", o.slow_hsm_ms, o.slow_late_ms,
                       o.slow_on_time_ms);
  if (o.slow_every > 1) return fmt::format("HSM 1 {} ms late on 1 reply in {}", o.slow_hsm_ms, o.slow_every);
  return fmt::format("HSM 1 {} ms late", o.slow_hsm_ms);
}

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the engine's log says a slow HSM made it do, each with its time.
enum class LogEvent { Hedge, Race, SetAside, TakenBack, HealthySuspected };
constexpr std::size_t kLogEvents = 5;
struct TimedEvent {
  std::int64_t at_ms;
  LogEvent event;
};

// The engine's log lines begin with their UTC time, "2024-05-01T10:11:12.345Z"
// (the fraction's trailing zeros, or all of it, left out).
std::optional<std::int64_t> log_line_ms(std::string_view line) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, read = 0;
  const std::string head(line.substr(0, std::min<std::size_t>(line.size(), 32)));
  if (std::sscanf(head.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &read) != 6)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::int64_t ms = static_cast<std::int64_t>(::timegm(&tm)) * 1000;
  if (static_cast<std::size_t>(read) < head.size() && head[static_cast<std::size_t>(read)] == '.') {
    std::int64_t scale = 100;
    for (std::size_t i = static_cast<std::size_t>(read) + 1; i < head.size() && head[i] >= '0' && head[i] <= '9';
         ++i, scale /= 10)
      ms += (head[i] - '0') * scale;
  }
  return ms;
}

// Where a set-aside line names its HSM's end ("HSM X is set aside as slow:",
// or "... again:" as a build of the owed-answer take-back wrote a set-aside
// right after a take-back), npos in any other line.
std::size_t set_aside_marker(std::string_view line) {
  const std::size_t at = line.find(" is set aside as slow:");
  return at != std::string_view::npos ? at : line.find(" is set aside as slow again:");
}

// The log's events; `slow_hsm` is HSM 1's address, whose suspicions are
// the fault's, not a healthy HSM's.
std::vector<TimedEvent> log_events(const std::vector<std::filesystem::path>& logs, const std::string& slow_hsm) {
  std::vector<TimedEvent> events;
  for (const auto& log_file : logs) {
    std::ifstream log(log_file);
    for (std::string line; std::getline(log, line);) {
      std::optional<LogEvent> event;
      if (line.find("Signature left unanswered by") != std::string::npos) {
        event = LogEvent::Hedge;
      } else if (line.find(", set aside as slow, raced with ") != std::string::npos) {
        event = LogEvent::Race;
      } else if (set_aside_marker(line) != std::string::npos) {
        event = LogEvent::SetAside;
      } else if (line.find("it is no longer set aside as slow") != std::string::npos) {
        event = LogEvent::TakenBack;
      } else if (line.find("has left a signature unanswered") != std::string::npos &&
                 line.find("HSM " + slow_hsm + ":") == std::string::npos) {
        event = LogEvent::HealthySuspected;
      }
      if (!event) continue;
      if (const auto at = log_line_ms(line)) events.push_back({*at, *event});
    }
  }
  return events;
}

// One phase of a cycled row: its time on the wall clock (the log's), and
// its signatures.
struct Phase {
  bool slow = false;
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  LoadResult load;
  std::array<std::size_t, kLogEvents> events{};
};

struct CycledRow {
  std::string key;  // side_algorithm_threads, or side_algorithm_processesxthreads
  std::vector<Phase> phases;
  // The fault-free spell before the first phase, until no HSM was set aside.
  std::int64_t settle_from_ms = 0;
  std::int64_t settle_to_ms = 0;
  std::array<std::size_t, kLogEvents> settle_events{};
};

// What an engine's log says is set aside now: per process (the line's
// "[pid]") and HSM, whether the last of its set-asides and take-backs is a
// set-aside. Lines still in a log thread's queue are not counted: a spell
// that reads them one chunk late is one chunk longer.
std::size_t set_aside_now(const std::vector<std::filesystem::path>& logs) {
  std::map<std::string, bool> aside;
  for (const auto& path : logs) {
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);) {
      std::size_t marker = set_aside_marker(line);
      bool set = true;
      if (marker == std::string::npos) {
        if (line.find("it is no longer set aside as slow") == std::string::npos) continue;
        marker = line.find(" answered in ");
        set = false;
      }
      const std::size_t hsm = line.rfind("HSM ", marker);
      const std::size_t pid_from = line.find('[');
      const std::size_t pid_to = line.find(']', pid_from);
      if (marker == std::string::npos || hsm == std::string::npos || pid_to == std::string::npos) continue;
      aside[line.substr(pid_from, pid_to - pid_from) + " " + line.substr(hsm + 4, marker - hsm - 4)] = set;
    }
  }
  return static_cast<std::size_t>(std::count_if(aside.begin(), aside.end(), [](const auto& e) { return e.second; }));
}

// The timeline's row: `threads` callers sign for the options' duration while
// a thread of its own sends each control command at its time; then the
// signatures of each bucket, and the engine's lines about set-asides,
// take-backs and suspicions from the start on.
void run_timeline(const Options& options, const std::string& control_path, const Row& row, int threads,
                  const std::filesystem::path& log_path) {
  const std::size_t buckets = static_cast<std::size_t>(options.duration / options.bucket) + 1;
  std::vector<std::atomic<std::uint64_t>> signed_in(buckets);
  const auto start = quillon::bench::Clock::now();
  const std::int64_t wall_start = wall_ms();
  auto counted = [&] {
    if (!row.sign()) return false;
    const auto bucket = static_cast<std::size_t>((quillon::bench::Clock::now() - start) / options.bucket);
    if (bucket < buckets) signed_in[bucket].fetch_add(1, std::memory_order_relaxed);
    return true;
  };
  std::vector<std::int64_t> sent_at;
  std::thread steps([&] {
    for (const auto& [at_ms, command] : options.timeline) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(at_ms));  // the timeline's own times
      control_simulator(control_path, command);
      sent_at.push_back(wall_ms() - wall_start);
    }
  });
  const LoadResult load =
      quillon::bench::run_signing_load(counted, static_cast<std::size_t>(threads), options.duration);
  steps.join();
  if (load.failed) fail(fmt::format("{} signing failed in the timeline", row.algorithm));
  fmt::print("{} {}, {} callers, {:.1f} s: {:.0f} signatures/s in all\n", row.side, row.algorithm, threads,
             static_cast<double>(options.duration.count()) / 1000.0, load.figures.requests_per_second);
  for (std::size_t i = 0; i < options.timeline.size(); ++i)
    fmt::print("  at {:>6} ms (sent at {}): {}\n", options.timeline[i].first, sent_at[i], options.timeline[i].second);
  // The log's lines about the slow rule and the answer wait, and the sends
  // made twice (hedges and races), counted per bucket.
  std::vector<std::size_t> hedges(buckets), races(buckets);
  std::vector<std::string> told;
  std::ifstream log(log_path);
  for (std::string line; std::getline(log, line);) {
    const auto at = log_line_ms(line);
    if (!at || *at < wall_start) continue;
    const auto bucket = static_cast<std::size_t>((*at - wall_start) / options.bucket.count());
    if (line.find("Signature left unanswered by") != std::string::npos) {
      if (bucket < buckets) ++hedges[bucket];
      continue;
    }
    if (line.find(", set aside as slow, raced with ") != std::string::npos) {
      if (bucket < buckets) ++races[bucket];
      continue;
    }
    const bool tell = line.find("set aside as slow") != std::string::npos ||
                      line.find("has left a signature unanswered") != std::string::npos ||
                      line.find(" answered after ") != std::string::npos;
    if (!tell) continue;
    const std::size_t hsm = line.find("HSM ");
    told.push_back(
        fmt::format("  {:>6} ms {}", *at - wall_start, line.substr(hsm == std::string::npos ? 0 : hsm, 200)));
  }
  const double per_s = 1000.0 / static_cast<double>(options.bucket.count());
  fmt::print("  {:>13} {:>12} {:>7} {:>7}\n", "ms", "signatures/s", "hedges", "races");
  for (std::size_t i = 0; i + 1 < buckets; ++i) {
    fmt::print("  {:>6}-{:<6} {:>12.0f} {:>7} {:>7}\n", i * options.bucket.count(), (i + 1) * options.bucket.count(),
               static_cast<double>(signed_in[i].load()) * per_s, hedges[i], races[i]);
  }
  for (const auto& line : told) fmt::print("{}\n", line);
  std::fflush(stdout);
}

constexpr std::chrono::milliseconds kSettleChunk{500};
constexpr std::int64_t kSettleLimitMs = 60'000;

// One cycled row: the fault-free spell until no HSM is set aside, a
// fault-free phase, then --cycles of a slow phase and a fault-free one, the
// fault set and lifted through the control socket. `sign_for` signs with the
// row's callers for a time.
CycledRow run_cycled_row(const Options& options, const std::string& control_path, std::string key,
                         const std::function<LoadResult(std::chrono::milliseconds)>& sign_for,
                         const std::vector<std::filesystem::path>& logs) {
  CycledRow out;
  out.key = std::move(key);
  control_simulator(control_path, "slow 1 0");
  out.settle_from_ms = wall_ms();
  while (set_aside_now(logs) > 0) {
    if (wall_ms() - out.settle_from_ms > kSettleLimitMs)
      fail(fmt::format("{}: an HSM is still set aside after {} s without a fault", out.key, kSettleLimitMs / 1000));
    if (sign_for(kSettleChunk).failed) fail(fmt::format("{}: signing failed in the fault-free spell", out.key));
  }
  out.settle_to_ms = wall_ms();
  fmt::print("{}: no HSM set aside after a fault-free spell of {} ms\n", out.key,
             out.settle_to_ms - out.settle_from_ms);
  for (std::size_t i = 0; i <= 2 * options.cycles; ++i) {
    Phase phase;
    phase.slow = i % 2 == 1;
    control_simulator(control_path, phase.slow ? slow_command(options) : "slow 1 0");
    phase.from_ms = wall_ms();
    phase.load = sign_for(options.duration);
    phase.to_ms = wall_ms();
    if (phase.load.failed) fail(fmt::format("{}: signing failed in phase {}", out.key, i));
    fmt::print("{} phase {} ({}): {:.0f} signatures/s\n", out.key, i, phase.slow ? "slow" : "fault-free",
               phase.load.figures.requests_per_second);
    std::fflush(stdout);
    out.phases.push_back(std::move(phase));
  }
  control_simulator(control_path, "slow 1 0");
  return out;
}

// Each phase's share of the log's events (from its start to the next
// phase's), then per row: each cycle's ratio of its slow phase to the mean
// of the fault-free phases around it, their mean, and the signatures sent a
// second time as a share of the signatures, in the fault-free and in the slow
// phases.
void report_cycles(std::vector<CycledRow>& rows, const std::vector<TimedEvent>& events, const std::string& prefix,
                   const std::function<void(const std::string&, double)>& put) {
  // Each span's start and the events it collects: the phases and the spells before the rows.
  std::vector<std::pair<std::int64_t, std::array<std::size_t, kLogEvents>*>> in_time;
  for (auto& row : rows) {
    in_time.emplace_back(row.settle_from_ms, &row.settle_events);
    for (auto& phase : row.phases) in_time.emplace_back(phase.from_ms, &phase.events);
  }
  std::stable_sort(in_time.begin(), in_time.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [at, event] : events) {
    auto after = std::upper_bound(in_time.begin(), in_time.end(), at,
                                  [](std::int64_t t, const auto& span) { return t < span.first; });
    if (after == in_time.begin()) continue;  // before the first spell: the warm-up's
    ++(*std::prev(after)->second)[static_cast<std::size_t>(event)];
  }
  auto count = [](const Phase& p, LogEvent e) { return p.events[static_cast<std::size_t>(e)]; };
  fmt::print("\nper phase: signatures/s, signatures, hedges, races, set aside, taken back, healthy HSMs suspected\n");
  for (const auto& row : rows) {
    const auto& s = row.settle_events;
    fmt::print("{} spell {:<10} {:>8} ms {:>7} {:>5} {:>3} {:>3} {:>3}\n", row.key, "fault-free",
               row.settle_to_ms - row.settle_from_ms, s[static_cast<std::size_t>(LogEvent::Hedge)],
               s[static_cast<std::size_t>(LogEvent::Race)], s[static_cast<std::size_t>(LogEvent::SetAside)],
               s[static_cast<std::size_t>(LogEvent::TakenBack)],
               s[static_cast<std::size_t>(LogEvent::HealthySuspected)]);
    for (std::size_t i = 0; i < row.phases.size(); ++i) {
      const Phase& p = row.phases[i];
      fmt::print("{} phase {} {:<10} {:>8.0f} {:>7} {:>5} {:>5} {:>3} {:>3} {:>3}\n", row.key, i,
                 p.slow ? "slow" : "fault-free", p.load.figures.requests_per_second, p.load.signatures,
                 count(p, LogEvent::Hedge), count(p, LogEvent::Race), count(p, LogEvent::SetAside),
                 count(p, LogEvent::TakenBack), count(p, LogEvent::HealthySuspected));
    }
  }
  fmt::print(
      "\nper row: each cycle's slow phase over the mean of the fault-free phases around it; sent twice (hedges + "
      "races) as a share of the signatures\n");
  for (const auto& row : rows) {
    std::vector<double> ratios;
    double fast_rate = 0, slow_rate = 0;
    std::size_t signatures[2] = {0, 0}, hedges[2] = {0, 0}, races[2] = {0, 0};
    std::size_t most_set_aside = 0, most_taken_back = 0, fast_set_aside = 0, set_aside = 0, taken_back = 0,
                suspected = 0;
    for (std::size_t i = 0; i < row.phases.size(); ++i) {
      const Phase& p = row.phases[i];
      const std::size_t side = p.slow ? 1 : 0;
      signatures[side] += p.load.signatures;
      hedges[side] += count(p, LogEvent::Hedge);
      races[side] += count(p, LogEvent::Race);
      set_aside += count(p, LogEvent::SetAside);
      taken_back += count(p, LogEvent::TakenBack);
      suspected += count(p, LogEvent::HealthySuspected);
      if (!p.slow) {
        fast_rate += p.load.figures.requests_per_second;
        // A set-aside in a fault-free phase that follows no slow one is a
        // false one; after a slow phase it is that phase's, late.
        if (i == 0) fast_set_aside += count(p, LogEvent::SetAside);
        continue;
      }
      slow_rate += p.load.figures.requests_per_second;
      const Phase& next = row.phases[i + 1];
      const double around =
          (row.phases[i - 1].load.figures.requests_per_second + next.load.figures.requests_per_second) / 2;
      ratios.push_back(around > 0 ? p.load.figures.requests_per_second / around : 0);
      most_set_aside = std::max(most_set_aside, count(p, LogEvent::SetAside) + count(next, LogEvent::SetAside));
      most_taken_back = std::max(most_taken_back, count(p, LogEvent::TakenBack) + count(next, LogEvent::TakenBack));
    }
    const double cycles = static_cast<double>(ratios.size());
    double mean = 0;
    for (double r : ratios) mean += r / cycles;
    auto share = [](std::size_t n, std::size_t of) {
      return of == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(of);
    };
    fmt::print(
        "{}: ratios {} | mean {:.2f} | fault-free {:.0f}/s, slow {:.0f}/s | sent twice: fault-free {:.3f} "
        "(hedges {}, races {}), slow {:.3f} (hedges {}, races {}) | set aside {} (most in a cycle {}, in the first "
        "fault-free phase {}), taken back {} (most in a cycle {}) | healthy HSMs suspected {}\n",
        row.key, joined(ratios, 2), mean, fast_rate / (cycles + 1), slow_rate / cycles,
        share(hedges[0] + races[0], signatures[0]), hedges[0], races[0], share(hedges[1] + races[1], signatures[1]),
        hedges[1], races[1], set_aside, most_set_aside, fast_set_aside, taken_back, most_taken_back, suspected);
    const std::string key = prefix + row.key;
    put(key + "_cycle_ratio", mean);
    for (std::size_t c = 0; c < ratios.size(); ++c) put(fmt::format("{}_cycle_ratio_{}", key, c + 1), ratios[c]);
    put(key + "_fast_per_s", fast_rate / (cycles + 1));
    put(key + "_slow_per_s", slow_rate / cycles);
    put(key + "_fast_hedge_share", share(hedges[0], signatures[0]));
    put(key + "_fast_race_share", share(races[0], signatures[0]));
    put(key + "_slow_hedge_share", share(hedges[1], signatures[1]));
    put(key + "_slow_race_share", share(races[1], signatures[1]));
    put(key + "_set_aside", static_cast<double>(set_aside));
    put(key + "_taken_back", static_cast<double>(taken_back));
    put(key + "_most_set_aside", static_cast<double>(most_set_aside));
    put(key + "_most_taken_back", static_cast<double>(most_taken_back));
    put(key + "_first_set_aside", static_cast<double>(fast_set_aside));
    put(key + "_healthy_suspected", static_cast<double>(suspected));
    put(key + "_settle_ms", static_cast<double>(row.settle_to_ms - row.settle_from_ms));
  }
}

// Every HSM's socket address as strace shows a connected peer ("127.0.0.2:PORT").
std::vector<std::string> hsm_endpoints(const SimulatorProcess& sim) {
  std::vector<std::string> endpoints;
  for (const auto& address : sim.addresses()) endpoints.push_back(fmt::format("{}:{}", address, sim.port()));
  return endpoints;
}

// The callers of one key's rows.
const std::vector<int>& threads_of_key(const Options& options, const std::string& key) {
  const auto own = options.threads_of.find(key);
  return own == options.threads_of.end() ? options.threads : own->second;
}

// One floor as both processes measure it: on the first CPU the process may
// use, so that the client alone and the client beside the engine run where
// the other ran (left to the scheduler, the client beside the engine moves
// among the CPUs its engine's threads share), after a warm-up of its own (the
// first requests after a signing stretch find the caches and the HSM's thread
// cold), counting the client thread's own CPU.
quillon::bench::Figures measured_floor(quillon::bench::RawTlsClient& raw, std::size_t requests, int in_flight) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const bool pinned = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
  if (pinned) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    (void)sched_setaffinity(0, sizeof one, &one);
  }
  const auto n = static_cast<std::size_t>(in_flight);
  (void)raw.measure(std::max<std::size_t>(requests / 4, 10), n, false);
  auto figures = raw.measure(requests, n, in_flight == 1);
  if (pinned) (void)sched_setaffinity(0, sizeof allowed, &allowed);
  // The floor is the client thread's: the process's also counts whatever
  // its other threads (the engine's workers) did meanwhile.
  figures.cpu_per_request_us = figures.thread_cpu_per_request_us;
  return figures;
}

// The plain client alone in this process, no engine loaded: at each count in
// flight as many floors in a row as an engine row has around it.
void floors_alone(const Options& options, const SimulatorProcess& sim, quillon::bench::ResultsFile* results,
                  const std::string& prefix) {
  std::set<int> in_flight_counts;
  for (const auto& key : options.keys)
    for (int threads : threads_of_key(options, key)) in_flight_counts.insert(threads);
  quillon::bench::RawTlsClient raw(sim);
  (void)raw.measure(std::max<std::size_t>(options.floor_requests / 4, 10), 8, false);
  fmt::print(
      "the plain TLS client alone (no engine in the process), {} floors of {} requests at each count in flight\n",
      options.rounds + 1, options.floor_requests);
  for (int in_flight : in_flight_counts) {
    std::vector<double> cpu, p50, batch;
    for (std::size_t r = 0; r <= options.rounds; ++r) {
      const auto f = measured_floor(raw, options.floor_requests, in_flight);
      cpu.push_back(f.cpu_per_request_us);
      p50.push_back(f.p50_us);
      batch.push_back(f.thread_sleeps_per_request);
    }
    fmt::print(
        "raw alone {:>3} in flight: the client thread's CPU us / request {} | median {:.1f} | sleeps per request {}\n",
        in_flight, joined(cpu, 1), quillon::bench::median(cpu), joined(batch, 2));
    if (results) {
      const std::string key = fmt::format("{}raw_alone_{}", prefix, in_flight);
      results->put(key + "_thread_cpu_us", quillon::bench::median(cpu));
      if (in_flight == 1) results->put(key + "_p50_us", quillon::bench::median(p50));
    }
  }
}

// The hsm_ca_file of a start: the simulator's CA alone, or `bundle` with it
// appended, written beside the simulator's files. Its certificates counted.
std::filesystem::path start_ca_file(const SimulatorProcess& sim, const std::string& bundle, std::size_t& anchors) {
  const std::string own = quillon::bench::read_text(sim.file("hsm-ca.pem"));
  std::string text = own;
  std::filesystem::path path = sim.file("hsm-ca.pem");
  if (bundle != "simulator") {
    text = quillon::bench::read_text(bundle);
    if (text.empty()) fail("--start: no certificates in " + bundle);
    if (text.back() != '\n') text += '\n';
    text += own;
    path = sim.file("hsm-ca-bundle.pem");
    std::ofstream(path, std::ios::binary) << text;
  }
  anchors = 0;
  for (std::size_t at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = text.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++anchors;
  return path;
}

// One start of the engine, as a host starts it: the dynamic ENGINE loads the
// library, ENGINE_init, then the first signature (P-256, the simulator's
// key). Wall and process CPU from before the load to each point; the
// signature is checked against the public key once the clock has stopped.
void measure_start(const Options& options, const SimulatorProcess& sim, std::string& user, std::string& password,
                   quillon::bench::ResultsFile* results, const std::string& prefix) {
  std::size_t anchors = 0;
  const auto ca_file = start_ca_file(sim, options.start, anchors);
  const auto config = sim.file("engine.cfg");
  std::ofstream(config) << config_of(sim, options.key_check, options.engine_options, "error", ca_file);
  if (!options.system_ca) {
    // The engine's TLS library reads these each time a connector loads its
    // default verification paths.
    const auto empty = sim.file("no-system-certificates");
    std::filesystem::create_directories(empty);
    ::setenv("SSL_CERT_FILE", sim.file("hsm-ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", empty.c_str(), 1);
  }
  ::setenv("QUILLON_CONFIG_FILENAME", config.c_str(), 1);
  ::setenv("QUILLON_PIN", user.c_str(), 1);
  wipe(user);
  wipe(password);

  // Under callgrind (--instr-atstart=no) the same two stretches are dumps
  // of their own; outside it these requests do nothing.
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_ZERO_STATS;
  const auto loading = quillon::bench::Usage::now();
  ENGINE* engine = load_engine(options.engine);
  if (engine == nullptr) fail("the dynamic ENGINE refused to load " + options.engine);
  if (ENGINE_init(engine) != 1) fail("the engine did not start; see " + sim.file("engine.log").string());
  const auto initialised = quillon::bench::Usage::now();
  const std::string init_label = fmt::format("instructions {}start_init 1", prefix);
  CALLGRIND_DUMP_STATS_AT(init_label.c_str());
  EcPtr ec = hsm_ec_key(sim, engine);
  PkeyPtr key = host_key_of(ec.get());
  unsigned char signature[512];
  std::size_t length = 0;
  const bool signed_it = host_sign(key.get(), Scheme::Ecdsa, signature, length);
  const auto first = quillon::bench::Usage::now();
  const std::string first_label = fmt::format("instructions {}start_signature 1", prefix);
  CALLGRIND_DUMP_STATS_AT(first_label.c_str());
  if (!signed_it) fail("the engine's first signature failed; see " + sim.file("engine.log").string());
  if (char* pin = std::getenv("QUILLON_PIN")) OPENSSL_cleanse(pin, std::char_traits<char>::length(pin));
  ::unsetenv("QUILLON_PIN");

  PkeyPtr verifier_key = public_half(key.get());
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(verifier_key.get(), nullptr);
  const bool verified = context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
                        set_up_scheme(context, Scheme::Ecdsa) &&
                        EVP_PKEY_verify(context, signature, length, kDigest, sizeof kDigest) == 1;
  EVP_PKEY_CTX_free(context);
  if (!verified) fail("the engine's first signature does not verify");

  const auto to_init = quillon::bench::Spent::between(loading, initialised);
  const auto to_first = quillon::bench::Spent::between(loading, first);
  fmt::print(
      "engine start, system CA {}, hsm_ca_file {} ({} certificates): ENGINE_init done after {:.1f} ms wall, {:.1f} ms "
      "CPU; the "
      "first signature after {:.1f} ms wall, {:.1f} ms CPU\n",
      options.system_ca ? "on" : "off", ca_file.string(), anchors, to_init.seconds * 1e3, to_init.cpu_us / 1e3,
      to_first.seconds * 1e3, to_first.cpu_us / 1e3);
  if (results != nullptr) {
    results->put(prefix + "start_anchors", static_cast<double>(anchors));
    results->put(prefix + "start_init_wall_ms", to_init.seconds * 1e3);
    results->put(prefix + "start_init_cpu_ms", to_init.cpu_us / 1e3);
    results->put(prefix + "start_first_wall_ms", to_first.seconds * 1e3);
    results->put(prefix + "start_first_cpu_ms", to_first.cpu_us / 1e3);
  }
  key.reset();
  ec.reset();
  ENGINE_finish(engine);
  ENGINE_free(engine);
}

// What the engines' logs say: the cycled rows' phases, then how often the
// slow HSM was set aside and taken back, and how many signatures went to
// another HSM, over the whole run.
void report_logs(const Options& options, std::vector<CycledRow>& cycled, const std::vector<std::filesystem::path>& logs,
                 const std::string& slow_hsm, const std::string& prefix,
                 const std::function<void(const std::string&, double)>& put) {
  if (!cycled.empty()) report_cycles(cycled, log_events(logs, slow_hsm), prefix, put);
  if (options.slow_hsm_ms == 0) return;
  std::size_t set_aside = 0;
  std::size_t taken_back = 0;
  std::size_t sent_elsewhere = 0;
  for (const auto& path : logs) {
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);) {
      set_aside += line.find("is set aside as slow") != std::string::npos ? 1 : 0;
      taken_back += line.find("it is no longer set aside as slow") != std::string::npos ? 1 : 0;
      sent_elsewhere += line.find("Signature left unanswered by") != std::string::npos ? 1 : 0;
    }
  }
  fmt::print("slow HSM: set aside {} times, taken back {} times; signatures sent to another HSM: {}\n", set_aside,
             taken_back, sent_elsewhere);
  put(prefix + "set_aside", static_cast<double>(set_aside));
  put(prefix + "taken_back", static_cast<double>(taken_back));
  put(prefix + "sent_elsewhere", static_cast<double>(sent_elsewhere));
}

// The engine loaded, started and its two HSM keys as a host holds them.
struct HsmKeys {
  ENGINE* engine = nullptr;
  RsaPtr rsa;
  EcPtr ec;
  PkeyPtr rsa_pkey;
  PkeyPtr ec_pkey;

  EVP_PKEY* of(std::string_view algorithm) const { return algorithm == "P-256" ? ec_pkey.get() : rsa_pkey.get(); }
  // Back to the host's methods before the keys go, then the engine stops.
  void close() {
    rsa_pkey.reset();
    ec_pkey.reset();
    if (rsa) RSA_set_method(rsa.get(), RSA_get_default_method());
    rsa.reset();
    ec.reset();
    if (engine != nullptr) {
      ENGINE_finish(engine);
      ENGINE_free(engine);
    }
    engine = nullptr;
  }
};

HsmKeys open_hsm_keys(const Options& options, const SimulatorProcess& sim, const std::filesystem::path& log) {
  HsmKeys k;
  k.engine = load_engine(options.engine);
  if (k.engine == nullptr) fail("the dynamic ENGINE refused to load " + options.engine);
  if (ENGINE_init(k.engine) != 1) fail("the engine did not start; see " + log.string());
  k.rsa = hsm_rsa_key(k.engine);
  k.ec = hsm_ec_key(sim, k.engine);
  k.rsa_pkey = host_key_of(k.rsa.get());
  k.ec_pkey = host_key_of(k.ec.get());
  return k;
}

const std::vector<std::pair<const char*, Scheme>>& all_schemes() {
  static const std::vector<std::pair<const char*, Scheme>> schemes = {
      {"RSA-2048", Scheme::Pkcs1}, {"RSA-PSS", Scheme::Pss}, {"P-256", Scheme::Ecdsa}};
  return schemes;
}

// One signing process of --processes: an engine of its own, whose callers
// sign for as long as the parent asks ("sign ROW THREADS MS") and answer
// "done SIGNATURES PER_S FAILED"; "end" (or the parent gone) stops it. It
// leaves through _exit: the simulator and the results are the parent's.
[[noreturn]] void signing_process(const Options& options, const SimulatorProcess& sim, std::size_t index, int in_fd,
                                  int out_fd) {
  FILE* in = ::fdopen(in_fd, "r");
  FILE* out = ::fdopen(out_fd, "w");
  if (in == nullptr || out == nullptr) fail("a signing process has no pipe to its parent");
  const auto config = sim.file(fmt::format("engine-{}.cfg", index));
  ::setenv("QUILLON_CONFIG_FILENAME", config.c_str(), 1);
  HsmKeys keys = open_hsm_keys(options, sim, sim.file(fmt::format("engine-{}.log", index)));
  std::vector<std::pair<const char*, Scheme>> rows;
  for (const auto& [name, scheme] : all_schemes()) {
    if (options.keys.count(name) == 0) continue;
    check_signature(keys.of(name), scheme, "engine");
    rows.emplace_back(name, scheme);
  }
  // The first HSM operation read the PIN; this process's copy goes now.
  if (char* pin = std::getenv("QUILLON_PIN")) OPENSSL_cleanse(pin, std::char_traits<char>::length(pin));
  ::unsetenv("QUILLON_PIN");
  auto sign_of = [&](std::size_t row) {
    return [key = keys.of(rows.at(row).first), scheme = rows.at(row).second] { return host_sign_once(key, scheme); };
  };
  for (std::size_t r = 0; r < rows.size(); ++r)
    (void)quillon::bench::run_signing_load(sign_of(r), 2, std::chrono::milliseconds(300));
  std::fputs("ready\n", out);
  std::fflush(out);
  char line[128];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::size_t row = 0, threads = 0;
    long ms = 0;
    if (std::sscanf(line, "sign %zu %zu %ld", &row, &threads, &ms) != 3 || row >= rows.size()) break;
    const LoadResult r = quillon::bench::run_signing_load(sign_of(row), threads, std::chrono::milliseconds(ms));
    std::fprintf(out, "done %zu %.3f %d\n", r.signatures, r.figures.requests_per_second, r.failed ? 1 : 0);
    std::fflush(out);
  }
  keys.close();
  std::fflush(stdout);
  ::_exit(0);
}

// The cycled rows with each row's callers in --processes processes of their
// own; each phase asks every process at once and sums what they signed.
int run_in_processes(const Options& options, const SimulatorProcess& sim, std::string& user, std::string& password,
                     const std::string& control_path, const std::string& prefix) {
  std::vector<std::filesystem::path> logs;
  for (std::size_t i = 0; i < options.processes; ++i) {
    logs.push_back(sim.file(fmt::format("engine-{}.log", i)));
    std::ofstream(sim.file(fmt::format("engine-{}.cfg", i)))
        << config_of(sim, options.key_check, options.engine_options, "info", {}, logs.back().filename().string());
  }
  ::setenv("QUILLON_PIN", user.c_str(), 1);
  wipe(user);
  wipe(password);
  std::fflush(stdout);
  struct Worker {
    pid_t pid;
    FILE* to;
    FILE* from;
  };
  std::vector<Worker> workers;
  for (std::size_t i = 0; i < options.processes; ++i) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) fail("no pipe for a signing process");
    const pid_t pid = ::fork();
    if (pid < 0) fail("cannot fork a signing process");
    if (pid == 0) {
      for (const auto& w : workers) {
        std::fclose(w.to);
        std::fclose(w.from);
      }
      ::close(down[1]);
      ::close(up[0]);
      signing_process(options, sim, i, down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    workers.push_back({pid, ::fdopen(down[1], "w"), ::fdopen(up[0], "r")});
    // One start at a time: each makes its RSA key on the HSMs and signs with
    // it at once, and keys made side by side by several processes were seen
    // not yet on two HSMs at their first use.
    char ready[16];
    if (std::fgets(ready, sizeof ready, workers.back().from) == nullptr || std::string_view(ready) != "ready\n")
      fail("a signing process did not start; see " + sim.dir().string());
  }
  ::unsetenv("QUILLON_PIN");
  char line[128];

  std::unique_ptr<quillon::bench::ResultsFile> results;
  if (!options.results.empty()) results = std::make_unique<quillon::bench::ResultsFile>(options.results);
  auto put = [&](const std::string& name, double value) {
    if (results) results->put(name, value);
  };
  fmt::print("{} cycles of a fault-free phase and one with {}, then a fault-free one; {:.1f} s a phase; {} processes\n",
             options.cycles, slow_form(options), static_cast<double>(options.duration.count()) / 1000.0,
             options.processes);
  std::vector<CycledRow> cycled;
  std::size_t row = 0;
  for (const auto& [name, scheme] : all_schemes()) {
    if (options.keys.count(name) == 0) continue;
    for (int threads : threads_of_key(options, name)) {
      cycled.push_back(run_cycled_row(
          options, control_path, fmt::format("engine_{}_{}x{}", name, options.processes, threads),
          [&](std::chrono::milliseconds d) {
            for (const auto& w : workers) {
              std::fprintf(w.to, "sign %zu %d %lld\n", row, threads, static_cast<long long>(d.count()));
              std::fflush(w.to);
            }
            LoadResult sum;
            for (const auto& w : workers) {
              std::size_t signatures = 0;
              double per_s = 0;
              int failed = 1;
              if (std::fgets(line, sizeof line, w.from) == nullptr ||
                  std::sscanf(line, "done %zu %lf %d", &signatures, &per_s, &failed) != 3)
                fail("a signing process stopped; see " + sim.dir().string());
              sum.signatures += signatures;
              sum.figures.requests_per_second += per_s;
              sum.failed = sum.failed || failed != 0;
            }
            return sum;
          },
          logs));
    }
    ++row;
  }
  for (const auto& w : workers) {
    std::fputs("end\n", w.to);
    std::fclose(w.to);
    std::fclose(w.from);
  }
  for (const auto& w : workers) {
    int status = 0;
    if (::waitpid(w.pid, &status, 0) != w.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      fail("a signing process ended badly");
  }
  report_logs(options, cycled, logs, sim.addresses().at(1), prefix, put);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  std::string password = fresh_password();
  std::string user = "bench_user:" + password;
  std::vector<std::string> simulator_args{
      "--address-base", "127.0.0.2", "--crypto-user", user, "--ec-key", std::to_string(kEcKeyHandle)};
  const std::string control_path = fmt::format("/tmp/engine_bench_control_{}.sock", ::getpid());
  if (options.slow_hsm_ms > 0 || options.cycles > 0 || !options.timeline.empty()) {
    simulator_args.push_back("--control");
    simulator_args.push_back(control_path);
  }
  SimulatorProcess sim(options.simulator, kHsms, simulator_args, options.sim_cpus);
  // A cycled row sets the fault at its slow phases only.
  if (options.slow_hsm_ms > 0 && options.cycles == 0) control_simulator(control_path, slow_command(options));
  for (auto& arg : simulator_args) wipe(arg);
  const std::string prefix = options.label.empty() ? std::string() : options.label + "_";
  if (options.floor_only) {
    wipe(user);
    wipe(password);
    std::unique_ptr<quillon::bench::ResultsFile> results;
    if (!options.results.empty()) results = std::make_unique<quillon::bench::ResultsFile>(options.results);
    floors_alone(options, sim, results.get(), prefix);
    return 0;
  }
  if (!options.start.empty()) {
    std::unique_ptr<quillon::bench::ResultsFile> results;
    if (!options.results.empty()) results = std::make_unique<quillon::bench::ResultsFile>(options.results);
    measure_start(options, sim, user, password, results.get(), prefix);
    return 0;
  }
  if (options.processes > 0) return run_in_processes(options, sim, user, password, control_path, prefix);
  const auto config = sim.file("engine.cfg");
  // With a slow HSM the log says how the balancer and the hedge dealt with
  // it (INFO lines, one per event, none per signature).
  std::ofstream(config) << config_of(
      sim, options.key_check, options.engine_options,
      options.slow_hsm_ms > 0 || options.cycles > 0 || !options.timeline.empty() ? "info" : "error");
  ::setenv("QUILLON_CONFIG_FILENAME", config.c_str(), 1);
  ::setenv("QUILLON_PIN", user.c_str(), 1);
  wipe(user);
  wipe(password);

  HsmKeys hsm = open_hsm_keys(options, sim, sim.file("engine.log"));

  auto selected = [&](const char* side) { return options.side.empty() || options.side == side; };
  const bool software = selected("software") && options.count == 0;
  const auto& schemes = all_schemes();
  auto key_for = [](const char* name, EVP_PKEY* rsa, EVP_PKEY* ec) {
    return std::string_view(name) == "P-256" ? ec : rsa;
  };
  for (const auto& [name, scheme] : schemes)
    if (options.keys.count(name) != 0) check_signature(hsm.of(name), scheme, "engine");
  RsaPtr soft_rsa;
  EcPtr soft_ec;
  PkeyPtr soft_rsa_pkey, soft_ec_pkey;
  if (software) {
    soft_rsa = software_rsa_key();
    soft_ec = software_ec_key();
    soft_rsa_pkey = host_key_of(soft_rsa.get());
    soft_ec_pkey = host_key_of(soft_ec.get());
    for (const auto& [name, scheme] : schemes)
      if (options.keys.count(name) != 0)
        check_signature(key_for(name, soft_rsa_pkey.get(), soft_ec_pkey.get()), scheme, "software");
  }
  // ENGINE_init was a trial start-up; the first HSM operation started the
  // engine for good and read the PIN. The host's copy goes now.
  if (char* pin = std::getenv("QUILLON_PIN")) OPENSSL_cleanse(pin, std::char_traits<char>::length(pin));
  ::unsetenv("QUILLON_PIN");

  std::vector<Row> rows;
  for (const char* side : {"engine", "software"}) {
    const bool on_engine = std::string_view(side) == "engine";
    if (on_engine ? !selected("engine") : !software) continue;
    for (const auto& [name, scheme] : schemes) {
      if (options.keys.count(name) == 0) continue;
      EVP_PKEY* key = on_engine ? hsm.of(name) : key_for(name, soft_rsa_pkey.get(), soft_ec_pkey.get());
      rows.push_back({side, name, [key, scheme = scheme] { return host_sign_once(key, scheme); }});
    }
  }
  auto threads_of = [&](const Row& row) -> const std::vector<int>& { return threads_of_key(options, row.algorithm); };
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
  auto floor = [&](int in_flight) { return measured_floor(*raw, options.floor_requests, in_flight); };

  std::unique_ptr<quillon::bench::ResultsFile> results;
  if (!options.results.empty()) results = std::make_unique<quillon::bench::ResultsFile>(options.results);
  auto put = [&](const std::string& name, double value) {
    if (results) results->put(name, value);
  };

  std::vector<CycledRow> cycled;
  if (!options.timeline.empty()) {
    const auto engine_row =
        std::find_if(rows.begin(), rows.end(), [](const Row& r) { return std::string_view(r.side) == "engine"; });
    if (engine_row == rows.end()) fail("--timeline signs through the engine: no engine row");
    run_timeline(options, control_path, *engine_row, threads_of(*engine_row).front(), sim.file("engine.log"));
  } else if (options.cycles > 0) {
    fmt::print("{} cycles of a fault-free phase and one with {}, then a fault-free one; {:.1f} s a phase\n",
               options.cycles, slow_form(options), static_cast<double>(options.duration.count()) / 1000.0);
    for (const Row& row : rows) {
      if (std::string_view(row.side) != "engine") continue;
      for (int threads : threads_of(row)) {
        cycled.push_back(
            run_cycled_row(options, control_path, fmt::format("{}_{}_{}", row.side, row.algorithm, threads),
                           [&](std::chrono::milliseconds d) {
                             return quillon::bench::run_signing_load(row.sign, static_cast<std::size_t>(threads), d);
                           },
                           {sim.file("engine.log")}));
      }
    }
  } else if (options.count > 0) {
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
    fmt::print(
        "{:.1f} s per row{}; simulator with {} HSMs in its own process{}; key check {}; allocations: {}\n\n",
        static_cast<double>(options.duration.count()) / 1000.0,
        options.rounds > 1 ? fmt::format(" in {} rounds", options.rounds) : std::string(), kHsms,
        options.slow_hsm_ms > 0
            ? fmt::format(", HSM 1 {} ms late{}", options.slow_hsm_ms,
                          options.slow_every > 1 ? fmt::format(" on 1 reply in {}", options.slow_every) : std::string())
            : std::string(),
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
        std::vector<double> stretch_cpu, floor_cpu, floor_p50, floor_batch, ratios;
        for (std::size_t r = 0; r < parts.size(); ++r) {
          stretch_cpu.push_back(parts[r].figures.cpu_per_request_us);
          if (!around.empty()) {
            const double bracket = (around[r].cpu_per_request_us + around[r + 1].cpu_per_request_us) / 2;
            ratios.push_back(bracket > 0 ? parts[r].figures.cpu_per_request_us / bracket : 0);
          }
        }
        for (const auto& f : around) {
          floor_cpu.push_back(f.cpu_per_request_us);
          floor_batch.push_back(f.thread_sleeps_per_request);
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
          bracket_lines.push_back(
              fmt::format("{:<9} {:>3} callers: floor CPU us (the client thread's) {} | sleeps per request {} | "
                          "stretches' CPU us / "
                          "sig {} | ratios {} | median {:.2f}",
                          row.algorithm, threads, joined(floor_cpu, 1), joined(floor_batch, 2), joined(stretch_cpu, 1),
                          joined(ratios, 2), ratio_median));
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
          put(key + "_floor_thread_cpu_us", floor_median);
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
      fmt::print(
          "\nsystem calls per signature (strace -C -f on this process, {} signatures per caller; sends: the calls "
          "that wrote to an HSM's socket)\n",
          options.syscall_signatures);
      const std::vector<std::string> hsm_peers = hsm_endpoints(sim);
      for (const Row& row : rows) {
        if (std::string_view(row.side) != "engine") continue;
        for (int threads : threads_of(row)) {
          LoadResult r;
          const auto counts = quillon::bench::count_syscalls(
              [&] {
                r = quillon::bench::run_signing_count(row.sign, static_cast<std::size_t>(threads),
                                                      options.syscall_signatures);
              },
              hsm_peers);
          if (!counts.error.empty()) fail(counts.error);
          if (r.failed || r.signatures == 0) fail(fmt::format("{} signing failed under strace", row.algorithm));
          const double n = static_cast<double>(r.signatures);
          fmt::print("{:<9} {:>7} {:>8.2f} per signature, {:.2f} sends ({})\n", row.algorithm, threads,
                     static_cast<double>(counts.total) / n, static_cast<double>(counts.peer_sends) / n,
                     top_calls(counts, n, 6));
          std::fflush(stdout);
          const std::string key = fmt::format("{}{}_{}_{}", prefix, row.side, row.algorithm, threads);
          put(key + "_syscalls", static_cast<double>(counts.total) / n);
          put(key + "_sendto", calls_of(counts, {"sendto"}) / n);
          // Every way a request can leave: one call per request when the
          // caller is alone, so at one caller this counts round trips.
          put(key + "_sends", calls_of(counts, {"sendto", "sendmsg", "sendmmsg", "write", "writev"}) / n);
          put(key + "_futex", calls_of(counts, {"futex"}) / n);
          // Only what went to the HSMs: requests that met in one write count once.
          // Every signature sends at least one request, so none counted
          // means strace's lines were not read as they were written.
          if (counts.undecoded_sends > 0) {
            fmt::print(stderr, "{} {}: sends not counted: strace could not name the socket of {} writes\n",
                       row.algorithm, threads, counts.undecoded_sends);
          } else if (counts.peer_sends == 0) {
            fmt::print(stderr, "{} {}: sends not counted: strace's output showed no write to an HSM's socket\n",
                       row.algorithm, threads);
          } else {
            put(key + "_hsm_sends", static_cast<double>(counts.peer_sends) / n);
          }
        }
      }
      if (floors) {
        for (int in_flight : floor_in_flight) {
          const std::size_t requests = options.syscall_signatures * static_cast<std::size_t>(in_flight);
          const auto counts = quillon::bench::count_syscalls(
              [&] { (void)raw->measure(requests, static_cast<std::size_t>(in_flight), false); }, hsm_peers);
          if (!counts.error.empty()) fail(counts.error);
          const double n = static_cast<double>(requests);
          fmt::print("{:<9} {:>7} {:>8.2f} per request, {:.2f} sends, the plain TLS client ({})\n", "raw", in_flight,
                     static_cast<double>(counts.total) / n, static_cast<double>(counts.peer_sends) / n,
                     top_calls(counts, n, 4));
          put(fmt::format("{}raw_{}_syscalls", prefix, in_flight), static_cast<double>(counts.total) / n);
          put(fmt::format("{}raw_{}_hsm_sends", prefix, in_flight), static_cast<double>(counts.peer_sends) / n);
        }
      }
    }
  }

  raw.reset();
  hsm.close();
  report_logs(options, cycled, {sim.file("engine.log")}, sim.addresses().at(1), prefix, put);
  return 0;
}
