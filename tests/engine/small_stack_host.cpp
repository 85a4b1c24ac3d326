// A host program that gives OpenSSL a thread with a small stack, as servers
// give their connection threads one: everything it asks of OpenSSL runs on a
// thread of STACK bytes with a guard area of 1 MiB below it, so that a frame
// that overruns the stack faults there instead of writing into another
// thread's stack. OpenSSL reads OPENSSL_CONF on that thread (with the engine's
// section, this loads and starts the engine there), then the thread generates
// an RSA-2048 key pair and signs with it (PKCS#1 v1.5, PSS, a raw private
// encryption) and with a P-256 key (ECDSA), verifying each signature with the
// key's public half. With --fork it forks on that thread and the child does
// the same again on its copy of the thread, its first signature starting the
// engine anew. The thread then calls exit(), so the host's exit handlers
// (OpenSSL's clean-up, which finishes and destroys the engine) run on it too.
//
//   small_stack_host hsm EC_KEY_PEM STACK [--fork]
//   small_stack_host software - STACK [--fork]
//
// hsm: the RSA key pair must come from the HSMs (its private exponent is an
// HSM key's reference) and EC_KEY_PEM is an HSM key's key file; software:
// both keys are generated in software, the control that shows what OpenSSL
// alone needs of the stack. One line per step on standard output ("ok STEP";
// "child ok STEP" in the child, "parent ok STEP" after the fork), "ok done"
// last; exit status 0 when every step
// went through, else 1 with the reason on standard error (a fault ends the
// process by its signal).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kGuardSize = std::size_t{1} << 20;

struct Options {
  bool hsm = false;
  const char* ec_key_file = nullptr;
  std::size_t stack = 0;
  bool fork = false;
};
Options options;
// "child " in a forked child and "parent " in the parent after the fork, so
// that their lines are told apart.
const char* who = "";

std::string drained_errors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    text += (text.empty() ? "" : " | ") + std::string(line);
  }
  return text.empty() ? "nothing on the error queue" : text;
}

bool failed(const std::string& step, const std::string& why) {
  std::fprintf(stderr, "%s%s failed: %s\n", who, step.c_str(), why.c_str());
  return false;
}

bool done(const std::string& step) {
  std::printf("%sok %s\n", who, step.c_str());
  std::fflush(stdout);
  return true;
}

// Signs the SHA-256 of a message with `key` through EVP (the RSA padding
// `padding`, or none for EC) and verifies it with the key's public half.
bool digest_sign_and_verify(const std::string& step, EVP_PKEY* key, int padding) {
  static const unsigned char kMessage[] = "signed on a small stack";
  EVP_MD_CTX* sign = EVP_MD_CTX_new();
  EVP_MD_CTX* verify = EVP_MD_CTX_new();
  EVP_PKEY_CTX* sign_key = nullptr;
  EVP_PKEY_CTX* verify_key = nullptr;
  std::vector<unsigned char> signature(EVP_PKEY_get_size(key));
  std::size_t length = signature.size();
  bool ok = sign != nullptr && verify != nullptr &&
            EVP_DigestSignInit(sign, &sign_key, EVP_sha256(), nullptr, key) == 1 &&
            (padding == 0 || EVP_PKEY_CTX_set_rsa_padding(sign_key, padding) == 1);
  if (ok) ok = EVP_DigestSign(sign, signature.data(), &length, kMessage, sizeof kMessage) == 1;
  if (!ok) {
    EVP_MD_CTX_free(sign);
    EVP_MD_CTX_free(verify);
    return failed(step, "no signature: " + drained_errors());
  }
  ok = EVP_DigestVerifyInit(verify, &verify_key, EVP_sha256(), nullptr, key) == 1 &&
       (padding == 0 || EVP_PKEY_CTX_set_rsa_padding(verify_key, padding) == 1) &&
       EVP_DigestVerify(verify, signature.data(), length, kMessage, sizeof kMessage) == 1;
  EVP_MD_CTX_free(sign);
  EVP_MD_CTX_free(verify);
  return ok ? done(step) : failed(step, "the signature does not verify: " + drained_errors());
}

// RSA_private_encrypt of a DigestInfo-sized block, as older hosts sign,
// checked by the public decryption.
bool private_encrypt_and_check(EVP_PKEY* key) {
  const char* step = "rsa private encrypt";
  const RSA* rsa = EVP_PKEY_get0_RSA(key);
  if (rsa == nullptr) return failed(step, "no RSA key: " + drained_errors());
  unsigned char block[51];
  for (std::size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
  std::vector<unsigned char> encrypted(RSA_size(rsa));
  std::vector<unsigned char> decrypted(RSA_size(rsa));
  const int length =
      RSA_private_encrypt(sizeof block, block, encrypted.data(), const_cast<RSA*>(rsa), RSA_PKCS1_PADDING);
  if (length != RSA_size(rsa)) return failed(step, "no encryption: " + drained_errors());
  const int recovered =
      RSA_public_decrypt(length, encrypted.data(), decrypted.data(), const_cast<RSA*>(rsa), RSA_PKCS1_PADDING);
  if (recovered != static_cast<int>(sizeof block) || std::memcmp(decrypted.data(), block, sizeof block) != 0) {
    return failed(step, "the public decryption does not give the block back: " + drained_errors());
  }
  return done(step);
}

// An HSM key file's private value is the HSM key's reference, which begins
// with the marker EA FC FC EE.
bool holds_hsm_reference(EVP_PKEY* key) {
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) != 1) return false;
  std::vector<unsigned char> bytes(BN_num_bytes(d));
  BN_bn2bin(d, bytes.data());
  BN_free(d);
  static const unsigned char kMarker[] = {0xEA, 0xFC, 0xFC, 0xEE};
  return bytes.size() >= sizeof kMarker && std::memcmp(bytes.data(), kMarker, sizeof kMarker) == 0;
}

EVP_PKEY* p256_key() {
  if (!options.hsm) return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  FILE* file = std::fopen(options.ec_key_file, "r");
  if (file == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return key;
}

bool sign_each_kind() {
  EVP_PKEY* rsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048});
  if (rsa == nullptr) return failed("rsa key generation", drained_errors());
  if (options.hsm && !holds_hsm_reference(rsa)) {
    EVP_PKEY_free(rsa);
    return failed("rsa key generation", "the key pair was not made on the HSMs: its private value is no reference");
  }
  bool ok = done("rsa key generation") && digest_sign_and_verify("rsa pkcs1", rsa, RSA_PKCS1_PADDING) &&
            digest_sign_and_verify("rsa pss", rsa, RSA_PKCS1_PSS_PADDING) && private_encrypt_and_check(rsa);
  EVP_PKEY_free(rsa);
  if (!ok) return false;
  EVP_PKEY* ec = p256_key();
  if (ec == nullptr) return failed("ecdsa", "no P-256 key: " + drained_errors());
  ok = digest_sign_and_verify("ecdsa", ec, 0);
  EVP_PKEY_free(ec);
  return ok;
}

// The engine is the default for RSA keys once the configuration loaded it.
bool configuration_loaded() {
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) return failed("configuration", drained_errors());
  ENGINE* engine = ENGINE_get_default_RSA();
  const bool ours = engine != nullptr && std::strcmp(ENGINE_get_id(engine), "quillon") == 0;
  if (engine != nullptr) ENGINE_finish(engine);
  if (options.hsm && !ours) return failed("configuration", "the engine is not the default for RSA keys");
  if (!options.hsm && engine != nullptr) return failed("configuration", "an engine is the default for RSA keys");
  return done("configuration");
}

bool forked_child_signs() {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return failed("fork", std::strerror(errno));
  if (child == 0) {
    who = "child ";
    // On this thread's copy, the child's only thread.
    std::exit(sign_each_kind() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return failed("fork", std::strerror(errno));
  if (WIFSIGNALED(status)) return failed("fork", "the child ended by signal " + std::to_string(WTERMSIG(status)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed("fork", "the child failed");
  return done("fork");
}

// The parent signs again after the fork, on the engine it kept.
bool fork_and_sign_again() {
  if (!forked_child_signs()) return false;
  who = "parent ";
  return sign_each_kind();
}

void* small_stack_thread(void*) {
  const bool ok = configuration_loaded() && sign_each_kind() && (!options.fork || fork_and_sign_again());
  who = "";
  if (ok) done("done");
  std::exit(ok ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (std::strcmp(argv[1], "hsm") != 0 && std::strcmp(argv[1], "software") != 0) ||
      (argc == 5 && std::strcmp(argv[4], "--fork") != 0)) {
    std::fprintf(stderr, "usage: small_stack_host hsm|software EC_KEY_PEM|- STACK [--fork]\n");
    return 2;
  }
  options.hsm = std::strcmp(argv[1], "hsm") == 0;
  options.ec_key_file = argv[2];
  options.stack = std::strtoul(argv[3], nullptr, 10);
  options.fork = argc == 5;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (pthread_attr_setstacksize(&attributes, options.stack) != 0 ||
      pthread_attr_setguardsize(&attributes, kGuardSize) != 0) {
    std::fprintf(stderr, "a stack of %zu bytes cannot be asked for\n", options.stack);
    return 2;
  }
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, small_stack_thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "no thread: %s\n", std::strerror(created));
    return 2;
  }
  // The thread ends the process.
  pthread_join(thread, nullptr);
  return 1;
}
