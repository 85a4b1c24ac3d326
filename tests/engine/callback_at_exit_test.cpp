// A host thread that still signs while its process exits: the engine is
// loaded, not started, and the exit mark is set, so each HSM-backed callback
// must fail without a start-up. The host is still told why (its error queue);
// the log tells no fault, only a DEBUG line naming the exit.
//
// The host is this process's own OpenSSL, found by the engine the way a
// host's is, and the callbacks are the ones the engine's methods hand it.
#include "engine/context.hpp"
#include "engine/entry_points.hpp"
#include "engine/runtime/event_loop.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

// OpenSSL 3 defines it as a macro, which would rename the host table's entry
// wherever a later file names it.
#undef ERR_put_error

// The keys are the low-level objects every host generation signs with,
// deprecated in OpenSSL 3.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quillon::engine {
namespace callback_at_exit {
namespace {

constexpr std::string_view kExitReason = "The process is exiting, the engine is not started";

struct QueuedError {
  int lib;
  std::string data;
};

std::vector<QueuedError> take_queued_errors() {
  std::vector<QueuedError> errors;
  const char* data = nullptr;
  int flags = 0;
  while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    errors.push_back({ERR_GET_LIB(code), (flags & ERR_TXT_STRING) != 0 && data != nullptr ? data : ""});
  }
  return errors;
}

struct Keys {
  ::RSA* rsa = RSA_new();
  ::EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  ::BIGNUM* e = BN_new();
  Keys() {
    BN_set_word(e, RSA_F4);
    RSA_generate_key_ex(rsa, 1024, e, nullptr);
    EC_KEY_generate_key(ec);
  }
  ~Keys() {
    RSA_free(rsa);
    EC_KEY_free(ec);
    BN_free(e);
  }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
};

struct CallbackCase {
  const char* name;
  int lib;  // the host library of the callback's error-queue entry
  // True when the callback returned its failure value.
  std::function<bool(Keys&)> failed;
};

const unsigned char kDigest[32] = {1, 2, 3};

const std::vector<CallbackCase>& callback_cases() {
  static const std::vector<CallbackCase> cases{
      {"RSA sign", ERR_LIB_RSA,
       [](Keys& keys) {
         std::vector<unsigned char> out(RSA_size(keys.rsa));
         unsigned int length = 0;
         return rsa_sign(NID_sha256, kDigest, sizeof kDigest, out.data(), &length, keys.rsa) == 0;
       }},
      {"RSA private encrypt", ERR_LIB_RSA,
       [](Keys& keys) {
         std::vector<unsigned char> out(RSA_size(keys.rsa));
         return rsa_private_encrypt(sizeof kDigest, kDigest, out.data(), keys.rsa, RSA_PKCS1_PADDING) == -1;
       }},
      {"RSA key generation", ERR_LIB_RSA,
       [](Keys& keys) {
         ::RSA* generated = RSA_new();
         const bool failed = rsa_key_pair_generation(generated, 2048, keys.e, nullptr) == 0;
         RSA_free(generated);
         return failed;
       }},
      {"EC sign", ERR_LIB_EC,
       [](Keys& keys) {
         std::vector<unsigned char> der(ECDSA_size(keys.ec));
         unsigned int length = 0;
         return ec_sign(0, kDigest, sizeof kDigest, der.data(), &length, nullptr, nullptr, keys.ec) == 0;
       }},
      {"EC sign set-up", ERR_LIB_EC,
       [](Keys& keys) {
         ::BIGNUM* kinv = nullptr;
         ::BIGNUM* r = nullptr;
         return ec_sign_setup(keys.ec, nullptr, &kinv, &r) == 0;
       }},
      {"EC signature", ERR_LIB_EC,
       [](Keys& keys) { return ec_sign_sig(kDigest, sizeof kDigest, nullptr, nullptr, keys.ec) == nullptr; }},
  };
  return cases;
}

// The engine loaded on this process's OpenSSL, not started, and the exit
// mark set; empty when so.
std::string load_and_mark_the_exit() {
  auto& context = openssl_context();
  if (!context.set_version(OpenSslVersionType::V3)) return "the host's generation was refused\n";
  if (auto loaded = context.load(); !loaded) return "the engine did not load: " + loaded.error().to_string() + "\n";
  note_process_exit();
  return {};
}

// What went wrong, one line each, or nothing.
std::string call_back_at_exit(const CallbackCase& c) {
  Keys keys;
  if (auto loaded = load_and_mark_the_exit(); !loaded.empty()) return loaded;
  testing::LogCapture capture;
  ERR_clear_error();

  std::string faults;
  if (!c.failed(keys)) faults += "the callback did not fail\n";
  if (openssl_context().is_initialized()) faults += "the exit started the engine\n";
  const auto errors = take_queued_errors();
  if (errors.size() != 1) faults += "the host's error queue holds " + std::to_string(errors.size()) + " entries\n";
  for (const auto& error : errors) {
    if (error.lib != c.lib) faults += "an entry of library " + std::to_string(error.lib) + "\n";
    if (error.data.find(kExitReason) == std::string::npos)
      faults += "an entry without the reason: " + error.data + "\n";
  }
  bool exit_named = false;
  for (const auto& event : capture.events()) {
    if (event.level >= log::Level::Warn) faults += "logged as a fault: " + event.message + "\n";
    if (event.level == log::Level::Debug && event.message.find(kExitReason) != std::string::npos) exit_named = true;
  }
  if (!exit_named) faults += "no DEBUG line names the exit\n";
  return faults;
}

// Runs `check` in a child, since the exit mark stays, and gives what it
// found wrong.
std::string in_child(const std::function<std::string()>& check) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    const std::string faults = check();
    std::size_t written = 0;
    while (written < faults.size()) {
      const ssize_t n = ::write(pipe_ends[1], faults.data() + written, faults.size() - written);
      if (n <= 0) ::_exit(2);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  if (pid < 0) {
    ::close(pipe_ends[0]);
    return "no child";
  }
  std::string faults;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) faults.append(buffer, buffer + n);
  ::close(pipe_ends[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return faults + "the child was lost";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) faults += "the child ended with status " + std::to_string(status);
  return faults;
}

TEST(CallbackAtExit, FailsWithoutAStartUpTellingTheHostWhyAndLoggingNoFault) {
  for (const auto& c : callback_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(in_child([&] { return call_back_at_exit(c); }), "");
  }
}

// An export's own failure on the thread whose callback just failed for the
// exit is still told as a fault.
TEST(CallbackAtExit, TheNextExportsOwnFailureIsStillAFault) {
  const auto check = [] {
    Keys keys;
    if (auto loaded = load_and_mark_the_exit(); !loaded.empty()) return loaded;
    testing::LogCapture capture;
    std::vector<unsigned char> out(RSA_size(keys.rsa));
    unsigned int length = 0;
    if (rsa_sign(NID_sha256, kDigest, sizeof kDigest, out.data(), &length, keys.rsa) != 0) {
      return std::string("the signature did not fail\n");
    }
    capture.clear();
    if (rsa_private_decrypt(RSA_size(keys.rsa), out.data(), out.data(), keys.rsa, RSA_PKCS1_PADDING) != -1) {
      return std::string("the decryption did not fail\n");
    }
    ERR_clear_error();
    if (!capture.contains(log::Level::Error, "quillon_rsa_private_decrypt failed, returning -1")) {
      return std::string("the decryption's failure was not logged as a fault\n");
    }
    return std::string();
  };
  EXPECT_EQ(in_child(check), "");
}

// The host's own ENGINE_init while its process exits: no start-up, and the
// host's error queue says why, but the log tells no fault (no "init_engine
// failed" at ERROR) and its standard error no start-up failure.
TEST(CallbackAtExit, AnEngineInitAtExitFailsWithoutTellingAFault) {
  const auto check = [] {
    if (auto loaded = load_and_mark_the_exit(); !loaded.empty()) return loaded;
    testing::LogCapture capture;
    ERR_clear_error();
    std::string faults;
    if (init_engine(nullptr) != 0) faults += "ENGINE_init did not fail\n";
    if (openssl_context().is_initialized()) faults += "the exit started the engine\n";
    bool reason_queued = false;
    for (const auto& error : take_queued_errors()) {
      reason_queued = reason_queued || error.data.find(kExitReason) != std::string::npos;
    }
    if (!reason_queued) faults += "the host's error queue does not say why\n";
    for (const auto& event : capture.events()) {
      if (event.level >= log::Level::Warn) faults += "logged as a fault: " + event.message + "\n";
    }
    return faults;
  };
  EXPECT_EQ(in_child(check), "");
}

}  // namespace
}  // namespace callback_at_exit
}  // namespace quillon::engine
