// A host program on the system OpenSSL that loads the engine through the
// dynamic ENGINE and signs with it on several threads until its standard
// input ends, so that a test can stop and resume the whole process (SIGSTOP,
// SIGCONT) as the system does with a paused or starved server. Run by
// paused_host_test.cpp, with the engine's configuration and PIN in the
// environment.
//
//   paused_host ENGINE_PATH PUBLIC_KEY_DER KEY_HANDLE THREADS
//
// Every signature writes one byte on standard output as it ends: '+' when
// it verified, '-' when it failed (with the reason on standard error). It
// exits 0 once the threads stopped and it let go of the engine, 2 or 3 when it
// could not begin (standard error says why).
#include "tests/common/engine_ec_key.hpp"
#include "tests/common/host_error_queue.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {
using quillon::testing::drain_error_queue;

[[noreturn]] void fail(int code, const std::string& why) {
  std::fprintf(stderr, "paused_host: %s\n", why.c_str());
  std::fflush(stderr);
  ::_exit(code);
}

EC_KEY* public_key(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  return d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
}

// The HSM key's public half with the key's reference as private value.
EC_KEY* engine_key(ENGINE* engine, const std::vector<unsigned char>& der, std::uint64_t handle) {
  return ::quillon::testing::as_engine_ec_key(public_key(der), engine, handle);
}

void tell(char outcome) {
  [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, &outcome, 1);
}

void sign_until_stopped(ENGINE* engine, const std::vector<unsigned char>& der, std::uint64_t handle, unsigned char who,
                        const std::atomic<bool>& stop) {
  EC_KEY* key = engine_key(engine, der, handle);
  EC_KEY* verifier = public_key(der);
  std::array<unsigned char, 32> digest{};
  digest[0] = who;
  for (std::uint64_t n = 0; !stop.load(); ++n) {
    for (int i = 0; i < 8; ++i) digest[1 + i] = static_cast<unsigned char>(n >> (8 * i));
    ECDSA_SIG* signature = key != nullptr ? ECDSA_do_sign(digest.data(), digest.size(), key) : nullptr;
    const bool verified =
        signature != nullptr && ECDSA_do_verify(digest.data(), digest.size(), signature, verifier) == 1;
    if (!verified) {
      const std::string why = signature == nullptr ? drain_error_queue() : "the signature does not verify";
      std::fprintf(stderr, "paused_host: signature %llu of thread %u failed: %s\n", static_cast<unsigned long long>(n),
                   static_cast<unsigned>(who), why.c_str());
    }
    ECDSA_SIG_free(signature);
    ERR_clear_error();
    tell(verified ? '+' : '-');
  }
  EC_KEY_free(verifier);
  EC_KEY_free(key);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail(2, "usage: paused_host ENGINE_PATH PUBLIC_KEY_DER KEY_HANDLE THREADS");
  std::ifstream file(argv[2], std::ios::binary);
  const std::vector<unsigned char> der{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::uint64_t handle = std::strtoull(argv[3], nullptr, 0);
  const int threads = std::atoi(argv[4]);
  if (der.empty() || threads < 1) fail(2, "no public key or no threads");

  ENGINE* engine = ENGINE_by_id("dynamic");
  if (engine == nullptr || ENGINE_ctrl_cmd_string(engine, "SO_PATH", argv[1], 0) != 1 ||
      ENGINE_ctrl_cmd_string(engine, "ID", "quillon", 0) != 1 ||
      ENGINE_ctrl_cmd_string(engine, "LOAD", nullptr, 0) != 1) {
    fail(3, "the engine did not load: " + drain_error_queue());
  }

  // No ENGINE_init: its trial start-up would leave links that end before
  // the test looks. The first signature starts the engine.
  std::atomic<bool> stop{false};
  std::vector<std::thread> signers;
  for (int t = 0; t < threads; ++t) {
    signers.emplace_back([&, t] { sign_until_stopped(engine, der, handle, static_cast<unsigned char>(t), stop); });
  }
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  stop = true;
  for (auto& signer : signers) signer.join();
  ENGINE_free(engine);
  return 0;
}
