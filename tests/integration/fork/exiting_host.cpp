// A host program on the system OpenSSL that loads the engine through the
// dynamic ENGINE, signs, and then ends in one of the ways a server's process
// ends. Run by forking_host_test.cpp, with the engine's configuration and
// PIN in the environment; it exits 0 when all went as it should, or with a
// code telling what did not (standard error says more).
//
//   exiting_host MODE ENGINE_PATH PUBLIC_KEY_DER KEY_HANDLE [SIMULATOR_PID]
//
// fork-at-exit        an exit handler, registered once the engine signed,
//                     forks a child that exits in turn, and waits for it
// fork-after-finish   the same handler, registered before OpenSSL was first
//                     used: it forks after OpenSSL's own exit handler and
//                     the engine's finish and destroy
// exit-in-signal      threads sign until the HSMs (the simulator, stopped
//                     here) leave them inside their signatures; then one
//                     of them gets SIGTERM, whose handler calls exit(), as
//                     a pre-forked server's child does
// exit-during-start-up  a thread runs ENGINE_init against HSMs that answer
//                     nothing (the test stalled or stopped them); once the
//                     process holds a connection to each of them and that
//                     thread sleeps, the main thread exits.
//                     An exit handler registered before OpenSSL was first
//                     used, so run after the engine's and OpenSSL's own,
//                     prints "exit handlers ran" on standard output
// sign-at-exit        signs once, finishes the engine (ENGINE_finish) and
//                     returns; an exit handler run after the engine's and
//                     before OpenSSL's signs again, which would need a new
//                     start-up, and prints whether it signed
#include "tests/common/engine_ec_key.hpp"
#include "tests/common/thread_state.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// A child of a multi-threaded parent that starts threads is stopped by
// ThreadSanitizer unless told otherwise (the child's exit may start the
// engine's shut-down). And exit() from a signal handler, which this program
// calls on purpose as the servers it stands for do, is no fault of the
// engine's, nor is the lock order it makes: the exit's handlers take the
// host OpenSSL's locks on a thread that still holds the runtime's, which
// the engine's start-up takes under those of the host.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "die_after_fork=0 report_signal_unsafe=0 detect_deadlocks=0";
}

namespace {

using ::quillon::testing::poll_until;
using ::quillon::testing::thread_state;

// How long a thread may take to reach the state a step waits for.
constexpr std::chrono::minutes kPatience{1};

enum Failure : int {
  kUsage = 2,
  kEngine = 3,
  kSignature = 4,
  kChild = 5,
  kNeverInside = 6,
};

[[noreturn]] void fail(int code, const std::string& why) {
  std::fprintf(stderr, "exiting_host: %s\n", why.c_str());
  std::fflush(stderr);
  ::_exit(code);
}

ENGINE* g_engine = nullptr;
EC_KEY* g_key = nullptr;

EC_KEY* public_key(const char* der_path) {
  std::ifstream file(der_path, std::ios::binary);
  const std::vector<unsigned char> der{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const unsigned char* p = der.data();
  return d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
}

// The HSM key's public half with the key's reference as private value
// (forking_host_test.cpp tells the layout).
EC_KEY* engine_key(const char* der_path, std::uint64_t handle) {
  return ::quillon::testing::as_engine_ec_key(public_key(der_path), g_engine, handle);
}

// Loads the engine and, unless told not to, starts it (the trial start-up).
void load_engine(const char* engine_path, bool init = true) {
  g_engine = ENGINE_by_id("dynamic");
  if (g_engine == nullptr || ENGINE_ctrl_cmd_string(g_engine, "SO_PATH", engine_path, 0) != 1 ||
      ENGINE_ctrl_cmd_string(g_engine, "ID", "quillon", 0) != 1 ||
      ENGINE_ctrl_cmd_string(g_engine, "LOAD", nullptr, 0) != 1 || (init && ENGINE_init(g_engine) != 1)) {
    fail(kEngine, "the engine did not load");
  }
}

bool sign_once(EC_KEY* key) {
  std::array<unsigned char, 32> digest{};
  digest.fill(0x5A);
  ECDSA_SIG* signature = ECDSA_do_sign(digest.data(), digest.size(), key);
  if (signature == nullptr) return false;
  ECDSA_SIG_free(signature);
  return true;
}

void fork_and_wait_for_child() {
  const pid_t pid = ::fork();
  if (pid < 0) fail(kChild, "fork failed");
  // The child ends as a process does, running what is left of the exit
  // handlers and the library's unload.
  if (pid == 0) std::exit(0);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(kChild, "the child forked at exit ended with status " + std::to_string(status));
  }
}

// The signing threads: how many signatures each began and ended, and its
// thread id.
struct Signer {
  std::atomic<unsigned> began{0};
  std::atomic<unsigned> ended{0};
  std::atomic<pid_t> tid{0};
  pthread_t thread{};
};

void exit_in_signal(pid_t simulator) {
  struct sigaction action {};
  action.sa_handler = [](int) { std::exit(0); };
  ::sigaction(SIGTERM, &action, nullptr);
  std::array<Signer, 3> signers;
  for (Signer& signer : signers) {
    std::thread([&signer] {
      signer.thread = ::pthread_self();
      signer.tid = static_cast<pid_t>(::syscall(SYS_gettid));
      for (;;) {
        ++signer.began;
        sign_once(g_key);
        ++signer.ended;
      }
    }).detach();
  }
  for (Signer& signer : signers) {
    if (!poll_until([&] { return signer.ended.load() > 0; }, kPatience)) fail(kSignature, "a thread never signed");
  }
  // With the HSMs stopped, a signature begun from now on does not end
  // before its request's time limit, seconds away.
  if (::kill(simulator, SIGSTOP) != 0) fail(kUsage, "cannot stop the simulator");
  // Asleep twice, 10 ms apart, in the same signature: waiting for a reply
  // that does not come, not for a lock on its way (the exit would need that
  // lock too).
  for (Signer& signer : signers) {
    const auto waits_for_reply = [&] {
      const unsigned began = signer.began.load();
      if (signer.ended.load() >= began || thread_state(signer.tid) != 'S') return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return signer.began.load() == began && signer.ended.load() < began && thread_state(signer.tid) == 'S';
    };
    if (!poll_until(waits_for_reply, kPatience)) fail(kNeverInside, "a thread was never asleep inside a signature");
  }
  ::pthread_kill(signers[0].thread, SIGTERM);
}

void tell_exit_handlers_ran() {
  static constexpr char kRan[] = "exiting_host: exit handlers ran\n";
  [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, kRan, sizeof kRan - 1);
}

// How many of this process's descriptors are TCP connections to an address
// of the HSMs (127.0.0.2 and the two after it).
int hsm_connections() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = std::atoi(entry.path().filename().c_str());
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) continue;
    const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
    if (address >= 0x7F000002 && address <= 0x7F000004) ++count;
  }
  return count;
}

void sign_at_exit() {
  const bool signed_at_exit = sign_once(g_key);
  const std::string told = signed_at_exit ? "exiting_host: signed at exit\n" : "exiting_host: no signature at exit\n";
  [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, told.data(), told.size());
}

// The start-up cannot end before a time limit seconds away: the HSMs take
// the connections and answer nothing on them.
[[noreturn]] void exit_during_start_up() {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
  std::thread([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    ENGINE_init(g_engine);
    returned = true;
  }).detach();
  // Asleep inside ENGINE_init once it is connected to every HSM: waiting
  // for answers that do not come.
  const auto inside = [&] {
    return hsm_connections() >= 3 && tid.load() != 0 && !returned.load() && thread_state(tid) == 'S';
  };
  if (!poll_until(inside, kPatience)) fail(kNeverInside, "the thread was never asleep inside the start-up");
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) fail(kUsage, "usage: exiting_host MODE ENGINE_PATH PUBLIC_KEY_DER KEY_HANDLE [SIMULATOR_PID]");
  const std::string mode = argv[1];
  if (mode == "fork-after-finish") std::atexit(fork_and_wait_for_child);
  if (mode == "exit-during-start-up") {
    std::atexit(tell_exit_handlers_ran);
    load_engine(argv[2], false);
    exit_during_start_up();
  }
  if (mode == "sign-at-exit") {
    // OpenSSL registers its exit handler as it first sets itself up; the
    // engine registers its own once loaded.
    OPENSSL_init_crypto(0, nullptr);
    std::atexit(sign_at_exit);
  }
  load_engine(argv[2]);
  g_key = engine_key(argv[3], std::strtoull(argv[4], nullptr, 0));
  if (g_key == nullptr || !sign_once(g_key)) fail(kSignature, "the first signature failed");
  if (mode == "fork-at-exit") {
    std::atexit(fork_and_wait_for_child);
    return 0;
  }
  if (mode == "fork-after-finish") {
    EC_KEY_free(g_key);
    ENGINE_finish(g_engine);
    ENGINE_free(g_engine);
    return 0;
  }
  if (mode == "sign-at-exit") {
    ENGINE_finish(g_engine);
    return 0;
  }
  if (mode == "exit-in-signal" && argc > 5) {
    exit_in_signal(static_cast<pid_t>(std::atoi(argv[5])));
    // The signal's handler ends the process.
    for (;;) ::pause();
  }
  fail(kUsage, "unknown mode " + mode);
}
