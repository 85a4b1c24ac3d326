// A host program on the system OpenSSL that loads the engine through the
// dynamic ENGINE, signs, and then waits for signals on its one thread, as a
// pre-forked server's child does. Run by signals_host_test.cpp, with the
// engine's configuration and PIN in the environment.
//
//   signals_host MODE ENGINE_PATH PUBLIC_KEY_DER KEY_HANDLE
//
// term   once it signed, its SIGTERM handler is in place and it writes
//        "ready" on standard output. Each run of the handler writes
//        "handler <thread id>" there, then waits for one byte on standard
//        input; the first run returns, the second exits (0), as a server's
//        child does on its stop.
// fork   once it signed, it forks a child that signs again and writes
//        "child <pid>" on standard output; both then wait to be killed.
//
// Exits 2 to 4 when it could not get there (standard error says why).
#include "tests/common/host_error_queue.hpp"
#include "tests/common/key_reference.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// exit() from a signal handler is what this program stands for, no fault of
// the engine's; a forked child goes on and its engine starts threads.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "die_after_fork=0 report_signal_unsafe=0 detect_deadlocks=0";
}

namespace {
using quillon::testing::drain_error_queue;

[[noreturn]] void fail(int code, const std::string& why) {
  std::fprintf(stderr, "signals_host: %s\n", why.c_str());
  std::fflush(stderr);
  ::_exit(code);
}

void say(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, text.data(), text.size());
}

EC_KEY* public_key(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  return d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
}

// The HSM key's public half with the key's reference as private value.
EC_KEY* engine_key(ENGINE* engine, const std::vector<unsigned char>& der, std::uint64_t handle) {
  EC_KEY* key = public_key(der);
  if (key == nullptr) return nullptr;
  const std::vector<unsigned char> reference = ::quillon::testing::hsm_key_reference(handle, 32);
  BIGNUM* d = BN_bin2bn(reference.data(), static_cast<int>(reference.size()), nullptr);
  EC_KEY_set_private_key(key, d);
  BN_free(d);
  EC_KEY_set_method(key, ENGINE_get_EC(engine));
  return key;
}

void sign_and_verify(EC_KEY* key, EC_KEY* verifier) {
  std::array<unsigned char, 32> digest{};
  digest.fill(0x5A);
  ECDSA_SIG* signature = ECDSA_do_sign(digest.data(), digest.size(), key);
  if (signature == nullptr) fail(4, "the signature failed: " + drain_error_queue());
  const bool verified = ECDSA_do_verify(digest.data(), digest.size(), signature, verifier) == 1;
  ECDSA_SIG_free(signature);
  if (!verified) fail(4, "the signature does not verify");
}

std::atomic<int> g_handler_runs{0};

// Only async-signal-safe calls: write, read, and the exit that the servers it
// stands for call.
void on_term(int) {
  const int run = ++g_handler_runs;
  char line[32] = "handler ";
  char digits[16];
  int n = 0;
  for (long tid = ::syscall(SYS_gettid); tid > 0 || n == 0; tid /= 10) digits[n++] = static_cast<char>('0' + tid % 10);
  std::size_t at = std::strlen(line);
  while (n > 0) line[at++] = digits[--n];
  line[at++] = '\n';
  [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, line, at);
  char go = 0;
  while (::read(STDIN_FILENO, &go, 1) < 0 && errno == EINTR) {
  }
  if (run >= 2) std::exit(0);
}

// pause(), not sigsuspend(): ThreadSanitizer runs a handler at once only for
// a signal that comes inside a call it knows to block, and a signal that came
// as sigsuspend() returned waited there for ever.
[[noreturn]] void wait_for_signals() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail(2, "usage: signals_host MODE ENGINE_PATH PUBLIC_KEY_DER KEY_HANDLE");
  const std::string mode = argv[1];
  std::ifstream file(argv[3], std::ios::binary);
  const std::vector<unsigned char> der{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (der.empty() || (mode != "term" && mode != "fork")) fail(2, "no public key, or an unknown mode");

  ENGINE* engine = ENGINE_by_id("dynamic");
  if (engine == nullptr || ENGINE_ctrl_cmd_string(engine, "SO_PATH", argv[2], 0) != 1 ||
      ENGINE_ctrl_cmd_string(engine, "ID", "quillon", 0) != 1 ||
      ENGINE_ctrl_cmd_string(engine, "LOAD", nullptr, 0) != 1) {
    fail(3, "the engine did not load: " + drain_error_queue());
  }
  // No ENGINE_init, whose trial start-up would only cost time: the first
  // signature starts the engine.
  EC_KEY* key = engine_key(engine, der, std::strtoull(argv[4], nullptr, 0));
  EC_KEY* verifier = public_key(der);
  if (key == nullptr || verifier == nullptr) fail(2, "the public key does not parse");
  sign_and_verify(key, verifier);

  if (mode == "term") {
    struct sigaction action {};
    action.sa_handler = on_term;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGTERM, &action, nullptr) != 0) fail(2, "no SIGTERM handler");
    say("ready");
    wait_for_signals();
  }
  const pid_t child = ::fork();
  if (child < 0) fail(2, "fork failed");
  if (child == 0) {
    sign_and_verify(key, verifier);
    say("child " + std::to_string(::getpid()));
  }
  wait_for_signals();
}
