// The simulator's compute bound: its own signing code (the functions its
// sign commands call, with the key decoded once as its key store keeps it)
// in a loop, with no network, TLS or request decoding in front. Each HSM of
// the simulator signs on a thread of its own, so one thread here is one HSM's
// bound, and as many threads as HSMs (on the simulator's CPUs) the cluster's.
//
//   simulator_sign_bench [--seconds S] [--threads T] [--results FILE]

#include "common/results_file.hpp"
#include "common/simulator_process.hpp"
#include "engine/signing_load.hpp"
#include "simulator/objects/crypto.hpp"

#include <fmt/format.h>
#include <openssl/obj_mac.h>

#include <array>
#include <memory>
#include <string>

namespace {

namespace objects = quillon::simulator::objects;
namespace crypto = objects::crypto;
using quillon::bench::fail;

// The DigestInfo of a SHA-256 digest: what the engine sends for a
// PKCS#1 v1.5 signature of a SHA-256 digest.
objects::Bytes sha256_digest_info() {
  objects::Bytes info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  for (int i = 0; i < 32; ++i) info.push_back(static_cast<std::uint8_t>(0x5A + i));
  return info;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::milliseconds duration{5000};
  std::size_t threads = 1;
  std::string results;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--seconds") {
      duration = std::chrono::milliseconds(static_cast<long>(std::stod(value) * 1000));
    } else if (arg == "--threads") {
      threads = std::stoul(value);
    } else if (arg == "--results") {
      results = value;
    } else {
      fail("unknown option " + arg);
    }
  }

  const objects::Bytes exponent = {0x01, 0x00, 0x01};
  const auto rsa = crypto::generate_rsa(2048, exponent);
  const auto ec = crypto::generate_ec(NID_X9_62_prime256v1);
  // Decoded as the key store decodes a key when it is created.
  const crypto::HeldKey rsa_key = crypto::hold_private_key(rsa.private_key);
  const crypto::HeldKey ec_key = crypto::hold_private_key(ec.private_key);
  if (!rsa_key || !ec_key) fail("the generated keys do not decode");
  const objects::Bytes info = sha256_digest_info();
  const objects::View digest = objects::View(info).last(32);

  struct Row {
    const char* name;
    quillon::bench::SignOnce sign;
  };
  const Row rows[] = {
      {"RSA-2048", [&] { return crypto::rsa_pkcs1_sign(rsa_key.get(), info).size() == 256; }},
      {"P-256", [&] { return crypto::ecdsa_sign(ec_key.get(), digest).first.size() == 32; }},
  };
  std::unique_ptr<quillon::bench::ResultsFile> out;
  if (!results.empty()) out = std::make_unique<quillon::bench::ResultsFile>(results);
  fmt::print("simulator signing code, {} thread(s), {:.1f} s per row\n\n", threads,
             static_cast<double>(duration.count()) / 1000.0);
  fmt::print("{:<9} {:>12} {:>10} {:>14}\n", "key", "signatures/s", "p50 us", "CPU us / sig");
  for (const Row& row : rows) {
    const auto r = quillon::bench::run_signing_load(row.sign, threads, duration);
    if (r.failed) fail(fmt::format("{}: the simulator's signing failed", row.name));
    fmt::print("{:<9} {:>12.0f} {:>10.1f} {:>14.1f}\n", row.name, r.figures.requests_per_second, r.figures.p50_us,
               r.figures.cpu_per_request_us);
    if (out) {
      const std::string key = fmt::format("simulator_{}_{}", row.name, threads);
      out->put(key + "_per_s", r.figures.requests_per_second);
      out->put(key + "_p50_us", r.figures.p50_us);
      out->put(key + "_cpu_us", r.figures.cpu_per_request_us);
    }
  }
  return 0;
}
