// A host program on the system OpenSSL that loads the engine through the
// dynamic ENGINE and makes RSA-2048 keys with it on several threads, as a
// server's workers or provisioning jobs do beside other such processes. Run
// by engine_key_generation_test.cpp, with the engine's configuration and PIN
// in the environment.
//
//   keygen_host ENGINE_PATH THREADS KEYS_PER_THREAD [free [BITS]]
//
// Every key made signs at once (PKCS#1 v1.5 over SHA-256, verified with the
// host's own RSA over the modulus the key came with). With KEYS_PER_THREAD 0
// the threads make keys until a line comes on standard input. Once every
// thread is done the host says so and waits for a line on standard input,
// then signs with every key it made once more and exits 0 (2 or 3: it could
// not begin). With "free", each key (of BITS bits, 2048 unless given) is
// freed once it signed, as a provisioning job that hands its keys on does,
// and nothing is signed at the end: what the process keeps per key shows in
// its resident memory and its live heap, read once every thread has freed its
// key and before any begins the next, so that no call in flight is counted
// (on a slow host one nearly always was, and its buffers moved the readings
// by more than the keys did). One line on standard output per
// event, fields split by one blank:
//
//   made HANDLE MODULUS_HEX MS   a key the engine handed out, its call's milliseconds
//   failed REASON...             a generation that failed (the host's error queue)
//   now HANDLE ok|REASON...      the signature right after the key was made
//   freed HANDLE RSS_KB HEAP     with "free": the key freed; the process's resident KiB and
//                                live heap bytes then
//   done                         every thread has ended
//   end HANDLE ok|REASON...      the signature after the test's line
#include <malloc.h>
#include <openssl/bn.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLON_KEYGEN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLON_KEYGEN_SANITIZED 1
#endif
#endif
#ifndef QUILLON_KEYGEN_SANITIZED
#define QUILLON_KEYGEN_SANITIZED 0
#endif
#if QUILLON_KEYGEN_SANITIZED
// The sanitizers' common allocator interface (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

[[noreturn]] void fail(int code, const std::string& why) {
  std::fprintf(stderr, "keygen_host: %s\n", why.c_str());
  std::fflush(stderr);
  ::_exit(code);
}

std::mutex output;
void tell(const std::string& line) {
  std::lock_guard lock(output);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The calling thread's error queue, with the texts the engine added.
std::string error_queue() {
  std::string text;
  const char* data = nullptr;
  int flags = 0;
  while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += " | ";
    text += line;
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0) text += std::string(": ") + data;
  }
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text.empty() ? "no error on the host's queue" : text;
}

std::string hex_of(const BIGNUM* number) {
  char* hex = BN_bn2hex(number);
  std::string text = hex != nullptr ? hex : "";
  OPENSSL_free(hex);
  return text;
}

struct Made {
  RSA* key = nullptr;
  std::uint64_t handle = 0;
};

// The handle a key's private exponent names: two markers, then the handle
// little-endian.
std::uint64_t handle_of(const BIGNUM* d) {
  std::vector<unsigned char> reference(BN_num_bytes(d));
  BN_bn2bin(d, reference.data());
  std::uint64_t handle = 0;
  if (reference.size() >= 16) {
    for (int i = 0; i < 8; ++i) handle |= std::uint64_t{reference[8 + i]} << (8 * i);
  }
  return handle;
}

// "ok", or why the key did not sign or its signature did not verify.
std::string sign_and_verify(RSA* key, unsigned char who) {
  unsigned char digest[SHA256_DIGEST_LENGTH] = {who, 0x5E};
  std::vector<unsigned char> signature(RSA_size(key));
  unsigned int length = 0;
  if (RSA_sign(NID_sha256, digest, sizeof digest, signature.data(), &length, key) != 1) return error_queue();
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  RSA_get0_key(key, &n, &e, nullptr);
  RSA* verifier = RSA_new();
  RSA_set0_key(verifier, BN_dup(n), BN_dup(e), nullptr);
  const bool verified = RSA_verify(NID_sha256, digest, sizeof digest, signature.data(), length, verifier) == 1;
  RSA_free(verifier);
  ERR_clear_error();
  return verified ? "ok" : "the signature does not verify";
}

// The process's resident memory in KiB, from /proc; 0 when unreadable.
long process_resident_kib() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The bytes the process's allocations hold now: the sanitizer's count where
// one owns the allocator (its quarantine holds freed blocks), else the C
// library's.
std::size_t live_heap_bytes() {
#if QUILLON_KEYGEN_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Set once the line that ends an open-ended run came.
std::atomic<bool> stop_making{false};

// With "free": the memory read while every thread stood between two keys.
struct Between {
  std::atomic<long> resident{0};
  std::atomic<std::size_t> heap{0};
  void operator()() noexcept {
    resident.store(process_resident_kib(), std::memory_order_relaxed);
    heap.store(live_heap_bytes(), std::memory_order_relaxed);
  }
};
Between between;
std::barrier<std::reference_wrapper<Between>>* all_between = nullptr;

// Reads standard input up to its next line's end (or its end).
void read_line() {
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') {
  }
}

void make_keys(ENGINE* engine, int keys, int bits, unsigned char who, bool free_each, std::vector<Made>& made) {
  for (int k = 0; keys == 0 ? !stop_making.load() : k < keys; ++k) {
    const auto began = std::chrono::steady_clock::now();
    // The method alone, as a key file's: RSA_new_method would run
    // ENGINE_init, whose trial start-up leaves links behind.
    RSA* rsa = RSA_new();
    if (rsa != nullptr) RSA_set_method(rsa, ENGINE_get_RSA(engine));
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    const bool generated = rsa != nullptr && RSA_generate_key_ex(rsa, bits, e, nullptr) == 1;
    BN_free(e);
    if (!generated) {
      tell("failed " + error_queue());
      RSA_free(rsa);
      if (free_each) all_between->arrive_and_wait();
      continue;
    }
    const BIGNUM* n = nullptr;
    const BIGNUM* d = nullptr;
    RSA_get0_key(rsa, &n, nullptr, &d);
    const std::uint64_t handle = handle_of(d);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    tell("made " + std::to_string(handle) + " " + hex_of(n) + " " + std::to_string(took.count()));
    tell("now " + std::to_string(handle) + " " + sign_and_verify(rsa, who));
    if (free_each) {
      RSA_free(rsa);
      all_between->arrive_and_wait();
      tell("freed " + std::to_string(handle) + " " + std::to_string(between.resident.load()) + " " +
           std::to_string(between.heap.load()));
    } else {
      made.push_back(Made{rsa, handle});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool free_each = (argc == 5 || argc == 6) && std::string(argv[4]) == "free";
  if (argc != 4 && !free_each) fail(2, "usage: keygen_host ENGINE_PATH THREADS KEYS_PER_THREAD [free [BITS]]");
  const int threads = std::atoi(argv[2]);
  const int keys = std::atoi(argv[3]);
  const int bits = argc == 6 ? std::atoi(argv[5]) : 2048;
  if (threads < 1 || keys < 0 || bits < 1) fail(2, "no threads, a count of keys below 0 or no bits");
  // Its threads meet between keys, so each makes as many.
  if (free_each && keys == 0) fail(2, "\"free\" needs a count of keys");

  ENGINE* engine = ENGINE_by_id("dynamic");
  if (engine == nullptr || ENGINE_ctrl_cmd_string(engine, "SO_PATH", argv[1], 0) != 1 ||
      ENGINE_ctrl_cmd_string(engine, "ID", "quillon", 0) != 1 ||
      ENGINE_ctrl_cmd_string(engine, "LOAD", nullptr, 0) != 1) {
    fail(3, "the engine did not load: " + error_queue());
  }

  std::barrier<std::reference_wrapper<Between>> together(threads, std::ref(between));
  all_between = &together;
  std::vector<std::vector<Made>> made(threads);
  std::vector<std::thread> makers;
  for (int t = 0; t < threads; ++t) {
    makers.emplace_back([&, t] { make_keys(engine, keys, bits, static_cast<unsigned char>(t), free_each, made[t]); });
  }
  if (keys == 0) {
    read_line();
    stop_making = true;
  }
  for (auto& maker : makers) maker.join();
  tell("done");

  read_line();
  for (auto& own : made) {
    for (auto& key : own) {
      tell("end " + std::to_string(key.handle) + " " + sign_and_verify(key.key, 0xEE));
      RSA_free(key.key);
    }
  }
  ENGINE_free(engine);
  return 0;
}
