// A host program as an application would write it: the system OpenSSL 3
// loads the engine through the dynamic ENGINE with SO_PATH, ID and LOAD, and
// uses it through the ENGINE API only. Configurations come from files named
// by QUILLON_CONFIG_FILENAME, as in production.
#include "tests/common/key_reference.hpp"
#include "tests/common/simulator_program.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/engine/engine_exports.hpp"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kHostProgramEnginePath = QUILLON_ENGINE_PATH;

// A scratch folder with one log file that every configuration of this
// program names, so the log level is the same whichever test comes first.
struct Scratch {
  quillon::testing::TempDir temp{"quillon-engine-host"};
  fs::path dir = temp.path();
  fs::path log_file() const { return dir / "engine.log"; }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// Its one server is disabled, so connecting it fails at once, off the network.
std::string cluster(const std::string& type) {
  return R"({"type": ")" + type +
         R"(", "cluster": {"hsm_ca_file": "/nonexistent/customerCA.crt",
            "servers": [{"hostname": "127.0.0.2", "port": 2223, "enable": false}]}})";
}

std::string config_with(const std::vector<std::string>& clusters) {
  std::string list;
  for (const auto& c : clusters) list += (list.empty() ? "" : ",") + c;
  return R"({"clusters": [)" + list + R"(], "logging": {"log_type": "file", "log_file": ")" +
         scratch().log_file().string() + R"(", "log_level": "debug", "log_interval": "never"}})";
}

fs::path write_file(const std::string& name, const std::string& text) {
  fs::path path = scratch().dir / name;
  std::ofstream(path) << text;
  return path;
}

struct PushedError {
  int lib;
  int reason;
  std::string function;
  std::string data;  // the text attached to the entry
};

std::vector<PushedError> drain_errors() {
  std::vector<PushedError> errors;
  const char* file = nullptr;
  const char* func = nullptr;
  const char* data = nullptr;
  int line = 0;
  int flags = 0;
  while (unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags)) {
    errors.push_back({ERR_GET_LIB(code), ERR_GET_REASON(code), func ? func : "",
                      (flags & ERR_TXT_STRING) != 0 && data != nullptr ? data : ""});
  }
  return errors;
}

// Loads the engine the way `openssl engine dynamic -pre ...` does.
ENGINE* load_engine() {
  ENGINE* e = ENGINE_by_id("dynamic");
  if (e == nullptr) return nullptr;
  if (ENGINE_ctrl_cmd_string(e, "SO_PATH", kHostProgramEnginePath, 0) != 1 ||
      ENGINE_ctrl_cmd_string(e, "ID", "quillon", 0) != 1 || ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0) != 1) {
    ENGINE_free(e);
    return nullptr;
  }
  return e;
}

class HostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ERR_clear_error();
    engine_ = load_engine();
    ASSERT_NE(engine_, nullptr) << "the dynamic ENGINE refused to load " << kHostProgramEnginePath;
  }
  void TearDown() override {
    if (engine_) ENGINE_free(engine_);
    ::unsetenv("QUILLON_CONFIG_FILENAME");
    ERR_clear_error();
  }
  ENGINE* engine_ = nullptr;
};

TEST_F(HostProgram, BindsUnderTheHostsIdWithMethodsCopiedFromTheDefaults) {
  EXPECT_STREQ(ENGINE_get_id(engine_), "quillon");
  EXPECT_STREQ(ENGINE_get_name(engine_), "Quillon OpenSSL Engine");
  // v_check's mark on the error queue was popped again by bind_engine.
  EXPECT_EQ(ERR_pop_to_mark(), 0);
  EXPECT_EQ(ERR_peek_error(), 0UL);

  const RSA_METHOD* rsa = ENGINE_get_RSA(engine_);
  ASSERT_NE(rsa, nullptr);
  EXPECT_STREQ(RSA_meth_get0_name(rsa), "Quillon RSA method");
  EXPECT_EQ(RSA_meth_get_flags(rsa), 0x400);
  const RSA_METHOD* host_default = RSA_get_default_method();
  EXPECT_EQ(RSA_meth_get_pub_enc(rsa), RSA_meth_get_pub_enc(host_default));
  EXPECT_EQ(RSA_meth_get_verify(rsa), RSA_meth_get_verify(host_default));
  EXPECT_NE(RSA_meth_get_priv_dec(rsa), RSA_meth_get_priv_dec(host_default));

  const EC_KEY_METHOD* ec = ENGINE_get_EC(engine_);
  ASSERT_NE(ec, nullptr);
  int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*, const BIGNUM*, EC_KEY*) =
      nullptr;
  int (*sign_setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
  ECDSA_SIG* (*sign_sig)(const unsigned char*, int, const BIGNUM*, const BIGNUM*, EC_KEY*) = nullptr;
  EC_KEY_METHOD_get_sign(ec, &sign, &sign_setup, &sign_sig);
  void* library = ::dlopen(kHostProgramEnginePath, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(sign), ::dlsym(library, quillon::engine::export_name::quillon_ec_sign.data()));
  EXPECT_EQ(reinterpret_cast<void*>(sign_setup),
            ::dlsym(library, quillon::engine::export_name::quillon_ec_sign_setup.data()));
  EXPECT_EQ(reinterpret_cast<void*>(sign_sig),
            ::dlsym(library, quillon::engine::export_name::quillon_ec_sign_sig.data()));
  ::dlclose(library);
}

TEST_F(HostProgram, PublicOperationsStayTheHostsAndPrivateDecryptionIsRefused) {
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  ASSERT_EQ(BN_set_word(e, RSA_F4), 1);
  ASSERT_EQ(RSA_generate_key_ex(rsa, 1024, e, nullptr), 1);
  BN_free(e);
  ASSERT_EQ(RSA_set_method(rsa, ENGINE_get_RSA(engine_)), 1);

  unsigned char message[16] = "engine test";
  std::vector<unsigned char> cipher(RSA_size(rsa));
  EXPECT_EQ(RSA_public_encrypt(sizeof message, message, cipher.data(), rsa, RSA_PKCS1_PADDING), RSA_size(rsa));

  std::vector<unsigned char> plain(RSA_size(rsa), 0xAB);
  ::testing::internal::CaptureStderr();
  int decrypted = RSA_private_decrypt(RSA_size(rsa), cipher.data(), plain.data(), rsa, RSA_PKCS1_PADDING);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(decrypted, -1);
  EXPECT_EQ(err, "RSA private decrypt is not supported by Quillon OpenSSL Engine\n");
  EXPECT_EQ(plain, std::vector<unsigned char>(RSA_size(rsa), 0xAB));

  ::testing::internal::CaptureStderr();
  BIGNUM* out = BN_new();
  int exp = RSA_meth_get_mod_exp(ENGINE_get_RSA(engine_))(out, RSA_get0_n(rsa), rsa, nullptr);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(exp, 0);
  EXPECT_EQ(err, "rsa_mod_exp is not supported by Quillon OpenSSL Engine\n");
  BN_free(out);
  // The host default's finish releases the caches its public operations made.
  RSA_set_method(rsa, RSA_get_default_method());
  RSA_free(rsa);
}

// Until the engine can reach its HSM keys, every HSM-backed callback must
// still come back to the host with its failure value: first the start-up it
// runs itself fails (no cluster connection yet), and nothing crashes.
TEST_F(HostProgram, HsmBackedCallbacksReturnTheirFailureValues) {
  ::setenv("QUILLON_CONFIG_FILENAME", write_file("one.cfg", config_with({cluster("qv1")})).c_str(), 1);
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  ASSERT_EQ(BN_set_word(e, RSA_F4), 1);
  ASSERT_EQ(RSA_generate_key_ex(rsa, 1024, e, nullptr), 1);
  ASSERT_EQ(RSA_set_method(rsa, ENGINE_get_RSA(engine_)), 1);
  unsigned char digest[32] = {1, 2, 3};
  std::vector<unsigned char> out(RSA_size(rsa), 0xAB);
  unsigned int signature_length = 7;

  ERR_clear_error();
  EXPECT_EQ(RSA_sign(NID_sha256, digest, sizeof digest, out.data(), &signature_length, rsa), 0);
  auto errors = drain_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().lib, 4);
  EXPECT_EQ(RSA_private_encrypt(sizeof digest, digest, out.data(), rsa, RSA_PKCS1_PADDING), -1);
  EXPECT_EQ(out, std::vector<unsigned char>(RSA_size(rsa), 0xAB));

  RSA* generated = RSA_new();
  ASSERT_EQ(RSA_set_method(generated, ENGINE_get_RSA(engine_)), 1);
  EXPECT_EQ(RSA_generate_key_ex(generated, 2048, e, nullptr), 0);
  EXPECT_EQ(RSA_get0_n(generated), nullptr);
  RSA_set_method(generated, RSA_get_default_method());
  RSA_free(generated);
  BN_free(e);
  RSA_set_method(rsa, RSA_get_default_method());
  RSA_free(rsa);

  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_EQ(EC_KEY_generate_key(ec), 1);
  ASSERT_EQ(EC_KEY_set_method(ec, ENGINE_get_EC(engine_)), 1);
  EXPECT_EQ(ECDSA_do_sign(digest, sizeof digest, ec), nullptr);
  std::vector<unsigned char> der(ECDSA_size(ec));
  unsigned int der_length = 0;
  EXPECT_EQ(ECDSA_sign(0, digest, sizeof digest, der.data(), &der_length, ec), 0);
  EC_KEY_free(ec);
  ERR_clear_error();
}

struct InitCase {
  const char* name;
  std::string (*make_config_path)();
  const char* expected_error;
};

const InitCase kInitCases[] = {
    {"missing file", [] { return (scratch().dir / "absent.cfg").string(); }, "Error when initializing configuration"},
    {"folder instead of file", [] { return scratch().dir.string(); }, "Error when initializing configuration"},
    {"not a configuration", [] { return write_file("broken.cfg", R"({"clusters": )").string(); },
     "Error when initializing configuration"},
    {"no cluster", [] { return write_file("none.cfg", config_with({})).string(); },
     "Expect exactly one cluster to be provided, but found 0 clusters"},
    {"two clusters",
     [] {
       return write_file("two.cfg", config_with({cluster("qv1"), cluster("qv2m")})).string();
     },
     "Expect exactly one cluster to be provided, but found 2 clusters"},
    {"unknown cluster type", [] { return write_file("capital.cfg", config_with({cluster("Qv1")})).string(); },
     "Unknown cluster type 'Qv1'. Supported cluster types: 'qv1, qv2m'"},
    {"one cluster", [] { return write_file("one.cfg", config_with({cluster("qv1")})).string(); },
     "Need at least 1 HSMs, but 0 HSMs provided (the one server in the configuration is disabled)"},
};

TEST_F(HostProgram, InitFailsWithTheReasonOnStandardErrorAndTheHostsErrorQueue) {
  // Credentials are checked before any cluster is connected: these cases
  // have them, so that the configuration's fault is the one told.
  ::setenv("QUILLON_PIN", "host_user:host-pass", 1);
  for (const InitCase& c : kInitCases) {
    SCOPED_TRACE(c.name);
    ::setenv("QUILLON_CONFIG_FILENAME", c.make_config_path().c_str(), 1);
    ERR_clear_error();
    ::testing::internal::CaptureStderr();
    int initialised = ENGINE_init(engine_);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(initialised, 0);
    EXPECT_THAT(
        err, HasSubstr(std::string("Failed to initialize OpenSSL engine, Internal Error: ") + c.expected_error + "\n"));
    auto errors = drain_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().lib, 38);
    EXPECT_EQ(errors.front().reason, 109);
    EXPECT_EQ(errors.front().function, "(quillon_openssl_dynamic_engine:119)");
    // The host's own print of the entry shows the reason too, on one line.
    EXPECT_THAT(errors.front().data,
                HasSubstr(std::string("Failed to initialize OpenSSL engine, Internal Error: ") + c.expected_error));
    EXPECT_THAT(errors.front().data, Not(HasSubstr("\n")));
  }
  ::unsetenv("QUILLON_PIN");
}

TEST_F(HostProgram, FinishAndDestroyLeaveTheEngineUnloadedAndTheLogWritten) {
  ::setenv("QUILLON_CONFIG_FILENAME", write_file("one.cfg", config_with({cluster("qv1")})).c_str(), 1);
  // Twice: the first start-up fixes the log level, so the second one's DEBUG
  // events are written too.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ENGINE_init(engine_), 0);
  EXPECT_EQ(ENGINE_init(engine_), 0);
  ::testing::internal::GetCapturedStderr();

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ENGINE_get_finish_function(engine_)(engine_), 1);
  EXPECT_EQ(ENGINE_get_destroy_function(engine_)(engine_), 1);
  EXPECT_EQ(ENGINE_get_destroy_function(engine_)(engine_), 0);
  EXPECT_EQ(ENGINE_get_finish_function(engine_)(engine_), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Engine is not loaded\n");

  std::ifstream log(scratch().log_file());
  std::stringstream text;
  text << log.rdbuf();
  const std::regex failure_line(
      R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z ERROR \[\d+\] ThreadId\(\d+\) )"
      R"(\[quillon_openssl_engine::bind::binding_function\]\[\]\[\] init_engine failed, returning 0\n)");
  const std::regex debug_line(
      R"(\n\S+ DEBUG \[\d+\] ThreadId\(\d+\) \[quillon_openssl_engine::bind::binding_function\]\[\]\[\] )"
      R"(init_engine is invoked\n)");
  EXPECT_TRUE(std::regex_search(text.str(), failure_line)) << text.str();
  EXPECT_TRUE(std::regex_search(text.str(), debug_line)) << text.str();
  // destroy_engine stops logging itself: its last written line is its start.
  EXPECT_THAT(text.str(), HasSubstr("] destroy_engine is invoked\n"));
}

// The handles of the two P-256 key pairs every simulated HSM holds.
constexpr std::uint64_t kEcKeyHandle = 0x300;
constexpr std::uint64_t kOtherEcKeyHandle = 0x310;

// Three simulated HSMs in a child process, each on a loopback address of its
// own and one common port, knowing the crypto user "host_user". Started on
// first use; the lines it prints once it listens are what the tests wait on.
class SimulatedCluster {
 public:
  static SimulatedCluster& shared() {
    static SimulatedCluster cluster;
    return cluster;
  }
  bool started() const { return program_.started(); }
  const std::string& start_failure() const { return program_.start_failure(); }

  // A configuration naming the three HSMs, or `servers` instead.
  std::string config(std::optional<std::string> servers = std::nullopt) const {
    const fs::path pki = scratch().dir / "pki";
    return R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": ")" + (pki / "hsm-ca.pem").string() +
           R"(", "ca_cert_path": ")" + (pki / "trust-anchors").string() + R"(", "client_cert_path": ")" +
           (pki / "client-cert.pem").string() + R"(", "client_key_path": ")" + (pki / "client-key.pem").string() +
           R"(", "servers": [)" + servers.value_or(program_.servers()) +
           R"(]}}], "logging": {"log_type": "file", "log_file": ")" + scratch().log_file().string() +
           R"(", "log_level": "debug", "log_interval": "never"}})";
  }
  const std::vector<std::string>& addresses() const { return program_.addresses(); }
  int port() const { return program_.port(); }

 private:
  SimulatedCluster()
      : program_(QUILLON_SIMULATOR_PATH, 3,
                 {"--dir", (scratch().dir / "pki").string(), "--address-base", "127.0.0.2", "--crypto-user",
                  "host_user:host-pass", "--ec-key", std::to_string(kEcKeyHandle), "--ec-key",
                  std::to_string(kOtherEcKeyHandle)}) {}

  quillon::testing::SimulatorProgram program_;
};

std::string log_text() {
  std::ifstream log(scratch().log_file());
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The log written since `before`, once it holds `expected` (`times` times):
// the engine's logging thread writes after the call that logged has
// returned, so the file is watched for writes until the lines are there (or
// a minute has gone, and the caller's assertion shows what was written).
std::string logged_after(std::size_t before, std::string_view expected, std::size_t times = 1) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch >= 0) ::inotify_add_watch(watch, scratch().log_file().c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string written;
  for (;;) {
    const std::string text = log_text();
    written = text.size() > before ? text.substr(before) : std::string();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (count_of(written, std::string(expected)) >= times || watch < 0 || left.count() <= 0) break;
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      [[maybe_unused]] const auto drained = ::read(watch, events, sizeof events);
    }
  }
  if (watch >= 0) ::close(watch);
  return written;
}

// Keys the configuration does not define are skipped, and each is named on
// standard error with its place: once for a trial start-up and the start-ups
// signatures run after it, again once a start-up found other keys.
TEST_F(HostProgram, MisspeltConfigurationKeysAreNamedOnStandardErrorOnce) {
  ::setenv("QUILLON_PIN", "host_user:host-pass", 1);
  std::string misspelt = config_with({R"({"type": "qv1", "serverz": [], "cluster": {"hsm_ca_file": "/nonexistent/ca",
      "servers": [{"hostname": "127.0.0.2", "port": 2223, "enable": false}],
      "options": {"validate_key_at_inti": false, "disable_key_availabilty_check": true}}})"});
  misspelt.insert(1, R"("loging": {"log_type": "term"}, )");
  const fs::path misspelt_path = write_file("misspelt.cfg", misspelt);
  const fs::path clean_path = write_file("one.cfg", config_with({cluster("qv1")}));
  // "line L column C" of the key's closing quote in the file.
  auto where = [&](const std::string& key) {
    const std::size_t end = misspelt.find('"' + key + '"') + key.size() + 2;
    const std::size_t line_start = misspelt.rfind('\n', end) == std::string::npos ? 0 : misspelt.rfind('\n', end) + 1;
    return "line " + std::to_string(1 + std::count(misspelt.begin(), misspelt.begin() + end, '\n')) + " column " +
           std::to_string(end - line_start);
  };
  std::vector<std::string> lines;
  for (const auto& [place, key] : std::vector<std::pair<std::string, std::string>>{
           {"loging", "loging"},
           {"clusters[0].serverz", "serverz"},
           {"clusters[0].cluster.options.validate_key_at_inti", "validate_key_at_inti"},
           {"clusters[0].cluster.options.disable_key_availabilty_check", "disable_key_availabilty_check"}}) {
    lines.push_back("Unknown key " + place + " in configuration file " + misspelt_path.string() + " at " + where(key) +
                    ": it is ignored\n");
  }
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  ASSERT_EQ(BN_set_word(e, RSA_F4), 1);
  ASSERT_EQ(RSA_generate_key_ex(rsa, 1024, e, nullptr), 1);
  BN_free(e);
  ASSERT_EQ(RSA_set_method(rsa, ENGINE_get_RSA(engine_)), 1);
  auto start_ups = [&](const fs::path& config) {
    ::setenv("QUILLON_CONFIG_FILENAME", config.c_str(), 1);
    ::testing::internal::CaptureStderr();
    // Two trial start-ups, then two signatures that start the engine.
    EXPECT_EQ(ENGINE_init(engine_), 0);
    EXPECT_EQ(ENGINE_init(engine_), 0);
    const unsigned char digest[32] = {7};
    std::vector<unsigned char> out(RSA_size(rsa));
    unsigned int length = 0;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(RSA_sign(NID_sha256, digest, sizeof digest, out.data(), &length, rsa), 0);
    ERR_clear_error();
    return ::testing::internal::GetCapturedStderr();
  };
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "after a start-up with none" : "first");
    const std::string told = start_ups(misspelt_path);
    for (const std::string& line : lines) EXPECT_EQ(count_of(told, line), 1U) << told;
    EXPECT_EQ(count_of(told, "Unknown key "), lines.size()) << told;
    EXPECT_EQ(count_of(start_ups(clean_path), "Unknown key "), 0U);
  }
  RSA_set_method(rsa, RSA_get_default_method());
  RSA_free(rsa);
  ::unsetenv("QUILLON_PIN");
}

class LoggingIn : public HostProgram {
 protected:
  void SetUp() override {
    HostProgram::SetUp();
    ASSERT_TRUE(cluster().started()) << cluster().start_failure();
  }
  void TearDown() override {
    ::unsetenv("QUILLON_PIN");
    HostProgram::TearDown();
  }
  static SimulatedCluster& cluster() { return SimulatedCluster::shared(); }
  // The engine's start-up against the cluster: the reason on standard error
  // when it fails.
  std::pair<int, std::string> initialise(const std::string& config, const char* pin) {
    ::setenv("QUILLON_CONFIG_FILENAME", write_file("cluster.cfg", config).c_str(), 1);
    ::setenv("QUILLON_PIN", pin, 1);
    ::testing::internal::CaptureStderr();
    const int initialised = ENGINE_init(engine_);
    return {initialised, ::testing::internal::GetCapturedStderr()};
  }
};

TEST_F(LoggingIn, ConnectsToEveryHsmAndLogsInOnEach) {
  const std::size_t before = log_text().size();
  auto [initialised, err] = initialise(cluster().config(), "host_user:host-pass");
  ASSERT_EQ(initialised, 1) << err;
  EXPECT_EQ(err, "");
  const std::string written = logged_after(before, "Successfully logged in\n");
  for (const auto& address : cluster().addresses()) {
    EXPECT_THAT(written,
                HasSubstr("HSM " + address + ":" + std::to_string(cluster().port()) + " is connected and ready"));
  }
  EXPECT_THAT(written, HasSubstr("Successfully logged in\n"));
  EXPECT_THAT(written, ::testing::Not(HasSubstr("Failed to login to HSM")));
  EXPECT_EQ(ENGINE_finish(engine_), 1);
}

TEST_F(LoggingIn, RefusedLoginsFailTheStartUpWithTheirReason) {
  const std::string unreachable = R"({"hostname": "127.0.0.2", "port": 1, "enable": true})";
  struct Case {
    const char* name;
    std::string config;
    const char* pin;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"wrong password", cluster().config(), "host_user:wrong", "Incorrect authentication credentials"},
      // Refused before any HSM is asked, without showing the value.
      {"empty PIN", cluster().config(), "", "Environment variable QUILLON_PIN does not have the form user:password"},
      {"no colon", cluster().config(), "M4rker-host-user",
       "Environment variable QUILLON_PIN does not have the form user:password"},
      {"no password", cluster().config(),
       "M4rker-host-user:", "Environment variable QUILLON_PIN does not have the form user:password"},
      {"no HSM reachable", cluster().config(unreachable), "host_user:host-pass",
       "Failed to initialize qv1 context. Failed to establish connection with the server after retries."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [initialised, err] = initialise(c.config, c.pin);
    EXPECT_EQ(initialised, 0);
    EXPECT_THAT(err, HasSubstr("Failed to initialize OpenSSL engine, Internal Error: "));
    EXPECT_THAT(err, HasSubstr(c.reason));
    EXPECT_THAT(err, ::testing::Not(HasSubstr("host-pass")));
    EXPECT_THAT(err, ::testing::Not(HasSubstr("M4rker")));
  }
}

// HSMs whose TLS certificates the engine must not trust: the certificate
// check's verdict is in the start-up's one line, on standard error and on the
// host's error queue, not only in the log.
TEST_F(LoggingIn, HsmsWithUntrustedCertificatesFailTheStartUpWithTheVerifyReason) {
  const fs::path pki = scratch().dir / "pki";
  const fs::path stranger = scratch().dir / "stranger-anchors";
  const fs::path none = scratch().dir / "no-anchors";
  fs::create_directories(stranger);
  fs::create_directories(none);
  // A CA of the simulator's that issued the client certificate, not the HSMs'.
  fs::copy_file(pki / "client-ca.pem", stranger / "client-ca.pem", fs::copy_options::overwrite_existing);
  struct Case {
    const char* name;
    fs::path anchors;
    const char* reason;
  };
  const Case cases[] = {
      {"untrusted HSM certificate", stranger,
       "the HSM's certificate was refused: unable to get local issuer certificate"},
      {"missing trust anchor", none, "the HSM's certificate was refused: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string config = cluster().config();
    const std::string anchors = (pki / "trust-anchors").string();
    config.replace(config.find(anchors), anchors.size(), c.anchors.string());
    ERR_clear_error();
    auto [initialised, err] = initialise(config, "host_user:host-pass");
    EXPECT_EQ(initialised, 0);
    EXPECT_THAT(err, HasSubstr("Failed to initialize OpenSSL engine, Internal Error: "));
    EXPECT_THAT(err, HasSubstr(c.reason));
    auto errors = drain_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_THAT(errors.front().data, HasSubstr(c.reason));
  }
}

// The entry points called directly, as a host's dynamic loader would, for
// the orders a well-behaved loader never produces.
class DirectEntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(exports_.open(kHostProgramEnginePath), "");
    ERR_clear_error();
  }
  void TearDown() override {
    // Back to not loaded for the next test: destroy on a fresh ENGINE that
    // holds none of the engine's methods.
    ENGINE* spare = ENGINE_new();
    exports_.destroy(spare);
    ENGINE_free(spare);
    exports_.close();
    ERR_clear_error();
  }
  quillon::testing::EngineExports<ENGINE> exports_;
};

TEST_F(DirectEntryPoints, AnOldInterfaceVersionIsRefusedAtBind) {
  EXPECT_EQ(exports_.v_check(0x10000), 0UL);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(exports_.bind(nullptr, "quillon", nullptr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to load Engine. Internal Error: The version of the OpenSSL Engine library used to initialize the "
            "function table is unknown.\n");
}

TEST_F(DirectEntryPoints, MissingEngineOrIdIsRefusedAfterTheTableWasBuilt) {
  EXPECT_EQ(exports_.v_check(0x30000), 0x30000UL);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(exports_.bind(nullptr, "quillon", nullptr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Internal Error] Do not expect Engine to be NULL\n");
  auto errors = drain_errors();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].lib, 38);
  EXPECT_EQ(errors[0].reason, 143);
  EXPECT_EQ(errors[0].function, "(quillon_openssl_dynamic_engine:182)");

  // Still loaded: neither a second bind nor a new generation is accepted.
  ENGINE* e = ENGINE_new();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(exports_.bind(e, "quillon", nullptr), 0);
  EXPECT_EQ(exports_.v_check(0x30000), 0UL);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to load Engine. Internal Error: Engine is already loaded\n"
            "v_check failed. Internal Error: Engine is already loaded. Must be unloaded in order to set OpenSSL "
            "version.\n");
  ENGINE_free(e);
}

// The public half of the HSM key at `handle`, as the simulator wrote it.
EC_KEY* hsm_ec_public_key(std::uint64_t handle = kEcKeyHandle) {
  std::ifstream file(scratch().dir / "pki" / ("ec-key-" + std::to_string(handle) + ".der"), std::ios::binary);
  std::vector<unsigned char> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const unsigned char* p = der.data();
  return d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
}

// An engine key as a host holds it: the private value is the reference of
// the HSM key at `handle` (the marker EA FC FC EE, the handle as 8
// little-endian bytes, markers up to the curve's 32 bytes), the public key is
// the HSM key's own, as the simulator wrote it, unless a key file pairs the
// reference with the public half of the key at `public_handle`.
EC_KEY* hsm_ec_key(std::uint64_t handle, std::uint64_t public_handle = 0) {
  EC_KEY* key = hsm_ec_public_key(public_handle == 0 ? handle : public_handle);
  if (key == nullptr) return nullptr;
  const std::vector<unsigned char> reference = ::quillon::testing::hsm_key_reference(handle, 32);
  BIGNUM* d = BN_bin2bn(reference.data(), static_cast<int>(reference.size()), nullptr);
  EC_KEY_set_private_key(key, d);
  BN_free(d);
  return key;
}

class Signing : public LoggingIn {
 protected:
  void SetUp() override {
    LoggingIn::SetUp();
    if (HasFatalFailure()) return;
    // A trial start-up: the first signature brings the engine up itself.
    auto [initialised, err] = initialise(cluster().config(), "host_user:host-pass");
    ASSERT_EQ(initialised, 1) << err;
    ERR_clear_error();
  }
  void TearDown() override {
    ENGINE_finish(engine_);
    LoggingIn::TearDown();
  }
  // `key` made to use the engine's EC method.
  void use_engine(EC_KEY* key) { ASSERT_EQ(EC_KEY_set_method(key, ENGINE_get_EC(engine_)), 1); }
};

TEST_F(Signing, EcdsaSignaturesOfAnHsmKeyVerifyWithItsPublicKeyAndTheKeyIsSearchedOnce) {
  EC_KEY* key = hsm_ec_key(kEcKeyHandle);
  ASSERT_NE(key, nullptr);
  use_engine(key);
  EC_KEY* verifier = hsm_ec_public_key();
  ASSERT_NE(verifier, nullptr);
  const unsigned char digest[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
  const std::size_t before = log_text().size();

  ECDSA_SIG* sig = ECDSA_do_sign(digest, sizeof digest, key);
  ASSERT_NE(sig, nullptr) << log_text().substr(before);
  EXPECT_EQ(ECDSA_do_verify(digest, sizeof digest, sig, verifier), 1);
  ECDSA_SIG_free(sig);

  std::vector<unsigned char> der(ECDSA_size(key), 0);
  unsigned int der_length = 0;
  ASSERT_EQ(ECDSA_sign(0, digest, sizeof digest, der.data(), &der_length, key), 1) << log_text().substr(before);
  EXPECT_GT(der_length, 0U);
  EXPECT_LE(der_length, der.size());
  EXPECT_EQ(ECDSA_verify(0, digest, sizeof digest, der.data(), static_cast<int>(der_length), verifier), 1);
  // A wrong digest does not verify: the signature is over this digest.
  unsigned char other[32] = {1};
  EXPECT_EQ(ECDSA_verify(0, other, sizeof other, der.data(), static_cast<int>(der_length), verifier), 0);
  EXPECT_EQ(ERR_peek_error(), 0UL);

  const std::string written = logged_after(before, "Fetching private key from HSM");
  // The second signature found the key in the engine's key cache.
  EXPECT_EQ(count_of(written, "Fetching private key from HSM"), 1U) << written;
  EC_KEY_free(verifier);
  EC_KEY_free(key);
  ERR_clear_error();
}

TEST_F(Signing, SoftwareEcKeysSignThroughTheHostDefaultOnlyBehindDoSign) {
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_EQ(EC_KEY_generate_key(key), 1);
  use_engine(key);
  const unsigned char digest[32] = {7};

  ECDSA_SIG* sig = ECDSA_do_sign(digest, sizeof digest, key);
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(ECDSA_do_verify(digest, sizeof digest, sig, key), 1);
  ECDSA_SIG_free(sig);
  EXPECT_TRUE(drain_errors().empty());

  std::vector<unsigned char> der(ECDSA_size(key), 0xAB);
  unsigned int der_length = 0;
  // Twice: the reason is told on standard error once, on the host's error
  // queue at each failure.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ECDSA_sign(0, digest, sizeof digest, der.data(), &der_length, key), 0);
  auto errors = drain_errors();
  EXPECT_EQ(ECDSA_sign(0, digest, sizeof digest, der.data(), &der_length, key), 0);
  auto again = drain_errors();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(der_length, 0U);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().lib, 16);
  EXPECT_EQ(errors.front().reason, ERR_GET_REASON(ERR_PACK(16, 0, ERR_R_INTERNAL_ERROR)));
  const char* const refused =
      "ECDSA Sign failed: Failed to get private key from HSM. Internal Error: Import key is currently not supported";
  const char* const why = "Import key is currently not supported: the key is not an HSM key";
  EXPECT_THAT(logged_after(0, refused), HasSubstr(refused));
  EXPECT_THAT(errors.front().data, HasSubstr(why));
  ASSERT_FALSE(again.empty());
  EXPECT_THAT(again.front().data, HasSubstr(why));
  EXPECT_EQ(count_of(err, why), 1U) << err;
  EC_KEY_free(key);
}

// A TLS 1.2 ECDHE server copies its ephemeral key's parameters into the key
// it reads the client's share into; with the engine the default for EC that
// key's EC_KEY takes the engine's method, whose entries must leave the
// host's parameter copy working.
TEST_F(Signing, KeyParametersCopyWhileTheEngineIsTheDefaultForEc) {
  ASSERT_EQ(ENGINE_set_default_EC(engine_), 1);
  EVP_PKEY* ephemeral = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(ephemeral, nullptr);
  EVP_PKEY* peer = EVP_PKEY_new();
  EXPECT_EQ(EVP_PKEY_copy_parameters(peer, ephemeral), 1);
  EXPECT_EQ(EVP_PKEY_parameters_eq(peer, ephemeral), 1);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(ephemeral);
  ENGINE_unregister_EC(engine_);
  ERR_clear_error();
}

TEST_F(Signing, EcdsaFailuresReachTheHostAsFailureValuesAndOneErrorEach) {
  const unsigned char digest[32] = {9};
  struct Case {
    const char* name;
    std::uint64_t handle;
    bool null_digest;
    int reason;
    const char* logged;
  };
  const Case cases[] = {
      {"no HSM holds the key", 0x777, false, ERR_GET_REASON(ERR_PACK(16, 0, ERR_R_INTERNAL_ERROR)),
       "No private key was found with the provided attributes. Maybe the key was deleted."},
      {"no digest", kEcKeyHandle, true, 134, "ECDSA Sign failed: digest pointer provided was NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The public half is the simulator's key's: no file names 0x777.
    EC_KEY* key = hsm_ec_key(c.handle, kEcKeyHandle);
    ASSERT_NE(key, nullptr);
    use_engine(key);
    ERR_clear_error();
    const std::size_t before = log_text().size();
    // Through the method directly: the host's own ECDSA_do_sign refuses a
    // NULL digest before any method sees it.
    const EC_KEY_METHOD* method = EC_KEY_get_method(key);
    ECDSA_SIG* (*sign_sig)(const unsigned char*, int, const BIGNUM*, const BIGNUM*, EC_KEY*) = nullptr;
    EC_KEY_METHOD_get_sign(method, nullptr, nullptr, &sign_sig);
    ASSERT_NE(sign_sig, nullptr);
    EXPECT_EQ(sign_sig(c.null_digest ? nullptr : digest, sizeof digest, nullptr, nullptr, key), nullptr);
    auto errors = drain_errors();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].lib, 16);
    EXPECT_EQ(errors[0].reason, c.reason);
    EXPECT_THAT(logged_after(before, c.logged), HasSubstr(c.logged));
    EC_KEY_free(key);
  }
}

// The host sizes ECDSA_sign's buffer by its own key's curve, while the HSM
// signs with the curve of the key the private value refers to. An engine key
// on P-224 that refers to the HSM's P-256 key would get a signature whose DER
// form is longer than ECDSA_size of the host key: it is refused before
// anything is signed, since its curve is not the HSM key's, and nothing is
// written past the host's buffer.
TEST_F(Signing, AnEngineKeyOnAnotherCurveThanTheHsmKeyIsRefusedUnwritten) {
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_secp224r1);
  ASSERT_NE(key, nullptr);
  EC_KEY* reference_holder = hsm_ec_key(kEcKeyHandle);
  ASSERT_NE(reference_holder, nullptr);
  ASSERT_EQ(EC_KEY_set_private_key(key, EC_KEY_get0_private_key(reference_holder)), 1);
  EC_KEY_free(reference_holder);
  use_engine(key);
  const unsigned char digest[32] = {5};
  const std::size_t capacity = static_cast<std::size_t>(ECDSA_size(key));
  ASSERT_GT(capacity, 0U);
  // Room the host did not ask for, to see any write past its buffer.
  std::vector<unsigned char> der(capacity + 64, 0xAB);
  unsigned int der_length = 0;
  const std::size_t before = log_text().size();

  EXPECT_EQ(ECDSA_sign(0, digest, sizeof digest, der.data(), &der_length, key), 0);
  EXPECT_EQ(der_length, 0U);
  EXPECT_EQ(std::vector<unsigned char>(der.begin() + static_cast<std::ptrdiff_t>(capacity), der.end()),
            std::vector<unsigned char>(64, 0xAB));
  auto errors = drain_errors();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].lib, 16);
  EXPECT_EQ(errors[0].reason, ERR_GET_REASON(ERR_PACK(16, 0, ERR_R_INTERNAL_ERROR)));
  const char* const refused = "the EC curve differs";
  EXPECT_THAT(logged_after(before, refused), HasSubstr(refused));

  // Nor is it handed out as a signature object: a 1.0.2 host's ECDSA_sign
  // writes the object's DER form into ECDSA_size bytes itself.
  EXPECT_EQ(ECDSA_do_sign(digest, sizeof digest, key), nullptr);
  errors = drain_errors();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].lib, 16);
  EXPECT_EQ(errors[0].reason, ERR_GET_REASON(ERR_PACK(16, 0, ERR_R_INTERNAL_ERROR)));
  EC_KEY_free(key);
}

// A key file that carries one HSM key's reference beside another key's
// public half: its signatures would not verify against the certificate the
// host holds, so nothing is signed, and the reason reaches the host's
// standard error. The key files that match still sign, and a cache entry made
// by a matching file does not let a mismatching one through: the entry is
// dropped and the HSMs asked again, since the key under the reference may
// have been replaced.
TEST_F(Signing, AKeyFileWithAnotherHsmKeysPublicHalfIsRefusedUnsigned) {
  struct Case {
    const char* name;
    std::uint64_t reference;
    std::uint64_t public_half;
  };
  // In this order: the first use of each reference is a mismatch for 0x300
  // and a match for 0x310, so both the search and the cached key are tried.
  const Case cases[] = {
      {"0x300 with 0x310's public half, first use", kEcKeyHandle, kOtherEcKeyHandle},
      {"0x300 matching", kEcKeyHandle, kEcKeyHandle},
      {"0x310 matching, first use", kOtherEcKeyHandle, kOtherEcKeyHandle},
      {"0x310 with 0x300's public half, cached", kOtherEcKeyHandle, kEcKeyHandle},
      {"0x300 with 0x310's public half, cached", kEcKeyHandle, kOtherEcKeyHandle},
  };
  const unsigned char digest[32] = {0x42, 0x43};
  const std::size_t before = log_text().size();
  std::string told;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EC_KEY* key = hsm_ec_key(c.reference, c.public_half);
    ASSERT_NE(key, nullptr);
    use_engine(key);
    EC_KEY* verifier = hsm_ec_public_key(c.public_half);
    ASSERT_NE(verifier, nullptr);
    ERR_clear_error();
    std::vector<unsigned char> der(ECDSA_size(key), 0xAB);
    unsigned int der_length = 0;
    ::testing::internal::CaptureStderr();
    const int signed_der = ECDSA_sign(0, digest, sizeof digest, der.data(), &der_length, key);
    ECDSA_SIG* sig = ECDSA_do_sign(digest, sizeof digest, key);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.reference == c.public_half) {
      ASSERT_EQ(signed_der, 1) << log_text().substr(before);
      EXPECT_EQ(ECDSA_verify(0, digest, sizeof digest, der.data(), static_cast<int>(der_length), verifier), 1);
      ASSERT_NE(sig, nullptr);
      EXPECT_EQ(ECDSA_do_verify(digest, sizeof digest, sig, verifier), 1);
      EXPECT_EQ(err, "");
      EXPECT_TRUE(drain_errors().empty());
    } else {
      EXPECT_EQ(signed_der, 0);
      EXPECT_EQ(der_length, 0U);
      EXPECT_EQ(der, std::vector<unsigned char>(ECDSA_size(key), 0xAB));
      EXPECT_EQ(sig, nullptr);
      // One entry for each of the two refused calls.
      auto errors = drain_errors();
      ASSERT_EQ(errors.size(), 2U);
      EXPECT_EQ(errors[0].lib, 16);
      EXPECT_EQ(errors[0].reason, ERR_GET_REASON(ERR_PACK(16, 0, ERR_R_INTERNAL_ERROR)));
      for (const PushedError& error : errors) EXPECT_THAT(error.data, HasSubstr("the EC point differs"));
    }
    told += err;
    ECDSA_SIG_free(sig);
    EC_KEY_free(verifier);
    EC_KEY_free(key);
  }
  // Standard error is a server's error log: a reason is told there once,
  // however many signatures it refuses, while every entry carries it.
  EXPECT_EQ(count_of(told, "does not match the public key of the HSM key"), 1U) << told;
  EXPECT_THAT(told, HasSubstr("the EC point differs"));
  // A matching use after a matching one is the cached key's; every refused
  // use searched, since none left an entry to find (two calls per case:
  // 2 + 1 + 1 + 2 + 2).
  const std::string written = logged_after(before, "Fetching private key from HSM", 8);
  EXPECT_EQ(count_of(written, "Fetching private key from HSM"), 8U) << written;
}

// RSA requests the engine refuses before or instead of any HSM signature:
// each fails with the failure value, its reason, and its logged cause.
TEST_F(Signing, RsaRequestsOutsideWhatTheHsmsSignAreRefusedWithTheirCause) {
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  ASSERT_EQ(BN_set_word(e, RSA_F4), 1);
  ASSERT_EQ(RSA_generate_key_ex(rsa, 2048, e, nullptr), 1);
  ASSERT_EQ(RSA_set_method(rsa, ENGINE_get_RSA(engine_)), 1);
  const unsigned char digest[32] = {3};
  std::vector<unsigned char> out(RSA_size(rsa), 0xAB);
  unsigned int length = 0;

  struct SignCase {
    const char* name;
    int nid;
    int reason;
    const char* logged;
  };
  const SignCase sign_cases[] = {
      {"software key", NID_sha256, ERR_GET_REASON(ERR_PACK(4, 0, ERR_R_OPERATION_FAIL)),
       "Error encountered when generating RSA Signature: Failed to get private key from HSM. Internal Error: Import "
       "key is currently not supported"},
      {"MD5", NID_md5, 166, "Error encountered when generating RSA Signature: Unsupported message digest algorithm: 4"},
  };
  for (const SignCase& c : sign_cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    const std::size_t before = log_text().size();
    EXPECT_EQ(RSA_meth_get_sign(ENGINE_get_RSA(engine_))(c.nid, digest, sizeof digest, out.data(), &length, rsa), 0);
    auto errors = drain_errors();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].lib, 4);
    EXPECT_EQ(errors[0].reason, c.reason);
    EXPECT_THAT(logged_after(before, c.logged), HasSubstr(c.logged));
    EXPECT_EQ(out, std::vector<unsigned char>(RSA_size(rsa), 0xAB));
  }

  struct EncryptCase {
    const char* name;
    int padding;
    const char* logged;
  };
  const EncryptCase encrypt_cases[] = {
      {"negative padding", -1,
       "Failed to convert padding -1 to u32 with error out of range integral type conversion attempted"},
      {"OAEP", RSA_PKCS1_OAEP_PADDING,
       "RSA private encrypt Failed. Internal Error: Failed to get private key from HSM. Internal Error: Import key is "
       "currently not supported"},
  };
  for (const EncryptCase& c : encrypt_cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = log_text().size();
    EXPECT_EQ(RSA_meth_get_priv_enc(ENGINE_get_RSA(engine_))(sizeof digest, digest, out.data(), rsa, c.padding), -1);
    EXPECT_THAT(logged_after(before, c.logged), HasSubstr(c.logged));
    EXPECT_EQ(out, std::vector<unsigned char>(RSA_size(rsa), 0xAB));
  }
  EXPECT_EQ(ERR_peek_error(), 0UL);

  // Key generation: no modulus size, or an exponent beyond 32 bits.
  RSA* generated = RSA_new();
  ASSERT_EQ(RSA_set_method(generated, ENGINE_get_RSA(engine_)), 1);
  BIGNUM* big = BN_new();
  ASSERT_EQ(BN_lshift(big, BN_value_one(), 32), 1);
  std::size_t before = log_text().size();
  EXPECT_EQ(RSA_meth_get_keygen(ENGINE_get_RSA(engine_))(generated, -1, e, nullptr), 0);
  const char* const no_modulus = "Invalid modulus bits, cannot convert to other type";
  EXPECT_THAT(logged_after(before, no_modulus), HasSubstr(no_modulus));
  before = log_text().size();
  EXPECT_EQ(RSA_meth_get_keygen(ENGINE_get_RSA(engine_))(generated, 2048, big, nullptr), 0);
  const char* const big_exponent = "Invalid public exponent, cannot convert to u32";
  EXPECT_THAT(logged_after(before, big_exponent), HasSubstr(big_exponent));
  ERR_clear_error();
  // A size the HSMs refuse: the host, which shows its error queue and not the
  // engine's log, is told which sizes they accept.
  EXPECT_EQ(RSA_meth_get_keygen(ENGINE_get_RSA(engine_))(generated, 1024, e, nullptr), 0);
  const auto refused = drain_errors();
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_EQ(refused.front().lib, 4);
  EXPECT_THAT(refused.front().data, HasSubstr("The HSMs accept RSA moduli of 2048 to 4096 bits in steps of 256"));
  EXPECT_THAT(refused.front().data, HasSubstr("not 1024 bits"));
  EXPECT_EQ(RSA_get0_n(generated), nullptr);
  BN_free(big);
  RSA_set_method(generated, RSA_get_default_method());
  RSA_free(generated);
  BN_free(e);
  RSA_set_method(rsa, RSA_get_default_method());
  RSA_free(rsa);
}

// The RSA road end to end: a key pair generated on the HSMs through the
// engine, then PKCS#1 v1.5 signatures and raw private encryption with it,
// checked with the host's own public-key operations.
TEST_F(Signing, RsaKeysGeneratedOnTheHsmsSignAndPrivateEncrypt) {
  RSA* rsa = RSA_new();
  ASSERT_EQ(RSA_set_method(rsa, ENGINE_get_RSA(engine_)), 1);
  BIGNUM* e = BN_new();
  ASSERT_EQ(BN_set_word(e, RSA_F4), 1);
  const std::size_t before = log_text().size();
  ASSERT_EQ(RSA_generate_key_ex(rsa, 2048, e, nullptr), 1) << log_text().substr(before);
  ASSERT_EQ(RSA_size(rsa), 256);
  // d is the new key's reference: 256 bytes beginning with the marker twice.
  std::vector<unsigned char> d(BN_num_bytes(RSA_get0_d(rsa)));
  BN_bn2bin(RSA_get0_d(rsa), d.data());
  ASSERT_EQ(d.size(), 256U);
  EXPECT_EQ(std::vector<unsigned char>(d.begin(), d.begin() + 8),
            (std::vector<unsigned char>{0xEA, 0xFC, 0xFC, 0xEE, 0xEA, 0xFC, 0xFC, 0xEE}));
  EXPECT_TRUE(BN_is_zero(RSA_get0_p(rsa)));

  RSA* verifier = RSA_new();
  ASSERT_EQ(RSA_set0_key(verifier, BN_dup(RSA_get0_n(rsa)), BN_dup(RSA_get0_e(rsa)), nullptr), 1);
  const unsigned char digest[32] = {0x5A, 1, 2, 3};
  std::vector<unsigned char> signature(RSA_size(rsa));
  unsigned int length = 0;
  ASSERT_EQ(RSA_sign(NID_sha256, digest, sizeof digest, signature.data(), &length, rsa), 1)
      << log_text().substr(before);
  EXPECT_EQ(length, 256U);
  EXPECT_EQ(RSA_verify(NID_sha256, digest, sizeof digest, signature.data(), length, verifier), 1);
  // The key was entered in the key cache when it was made: no search.
  EXPECT_EQ(count_of(log_text().substr(before), "Fetching private key from HSM"), 0U);

  struct EncryptCase {
    const char* name;
    int padding;
    std::vector<unsigned char> input;
  };
  std::vector<unsigned char> raw(256, 0);
  raw[1] = 0x42;
  raw[255] = 0x07;
  const EncryptCase cases[] = {
      {"PKCS#1 v1.5", RSA_PKCS1_PADDING, {9, 8, 7, 6}},
      {"no padding", RSA_NO_PADDING, raw},
  };
  for (const EncryptCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> out(RSA_size(rsa));
    ASSERT_EQ(RSA_private_encrypt(static_cast<int>(c.input.size()), c.input.data(), out.data(), rsa, c.padding), 256)
        << log_text().substr(before);
    std::vector<unsigned char> recovered(RSA_size(rsa));
    const int n = RSA_public_decrypt(256, out.data(), recovered.data(), verifier, c.padding);
    ASSERT_EQ(n, static_cast<int>(c.input.size()));
    recovered.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(recovered, c.input);
  }
  EXPECT_EQ(ERR_peek_error(), 0UL);
  RSA_free(verifier);
  BN_free(e);
  RSA_set_method(rsa, RSA_get_default_method());
  RSA_free(rsa);
}

// RSA-PSS, as TLS 1.3 signs: the host computes the PSS encoding itself and
// hands it to the engine's private encrypt without padding, which the HSMs
// apply raw; the RSA sign entry is not called.
TEST_F(Signing, RsaPssSignaturesAreTheHostsEncodingPrivateEncryptedWithoutPadding) {
  RSA* rsa = RSA_new();
  ASSERT_EQ(RSA_set_method(rsa, ENGINE_get_RSA(engine_)), 1);
  BIGNUM* e = BN_new();
  ASSERT_EQ(BN_set_word(e, RSA_F4), 1);
  ASSERT_EQ(RSA_generate_key_ex(rsa, 2048, e, nullptr), 1) << log_text();
  BN_free(e);
  EVP_PKEY* key = EVP_PKEY_new();
  ASSERT_EQ(EVP_PKEY_assign_RSA(key, rsa), 1);
  RSA* public_half = RSA_new();
  ASSERT_EQ(RSA_set0_key(public_half, BN_dup(RSA_get0_n(rsa)), BN_dup(RSA_get0_e(rsa)), nullptr), 1);
  EVP_PKEY* verifier = EVP_PKEY_new();
  ASSERT_EQ(EVP_PKEY_assign_RSA(verifier, public_half), 1);
  auto pss = [](EVP_PKEY_CTX* c) {
    return EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(c, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_pss_saltlen(c, 32) == 1;
  };
  const unsigned char digest[32] = {0x3C, 9, 8, 7};
  const std::size_t before = log_text().size();

  EVP_PKEY_CTX* signer = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_NE(signer, nullptr);
  ASSERT_EQ(EVP_PKEY_sign_init(signer), 1);
  ASSERT_TRUE(pss(signer));
  std::vector<unsigned char> signature(256);
  std::size_t length = signature.size();
  ASSERT_EQ(EVP_PKEY_sign(signer, signature.data(), &length, digest, sizeof digest), 1) << log_text().substr(before);
  EXPECT_EQ(length, 256U);
  EVP_PKEY_CTX* checker = EVP_PKEY_CTX_new(verifier, nullptr);
  ASSERT_NE(checker, nullptr);
  ASSERT_EQ(EVP_PKEY_verify_init(checker), 1);
  ASSERT_TRUE(pss(checker));
  EXPECT_EQ(EVP_PKEY_verify(checker, signature.data(), length, digest, sizeof digest), 1);
  const std::string logged = log_text().substr(before);
  EXPECT_EQ(count_of(logged, "quillon_rsa_private_encrypt is invoked"), 1U) << logged;
  EXPECT_EQ(count_of(logged, "quillon_rsa_sign is invoked"), 0U) << logged;
  EXPECT_EQ(ERR_peek_error(), 0UL);
  EVP_PKEY_CTX_free(checker);
  EVP_PKEY_CTX_free(signer);
  EVP_PKEY_free(verifier);
  RSA_set_method(rsa, RSA_get_default_method());
  EVP_PKEY_free(key);
}

// Two RSA keys generated on the HSMs, and host keys that pair the first one's
// private exponent (its reference) with public parts that are not its own.
// None signs or private-encrypts, neither while the keys are cached from
// their generation nor after a new start-up, when the reference is searched
// afresh; the first key's own parts still sign.
TEST_F(Signing, RsaKeysWhosePublicPartsAreNotTheHsmKeysAreRefused) {
  auto generate = [&](RSA* rsa) {
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    EXPECT_EQ(RSA_set_method(rsa, ENGINE_get_RSA(engine_)), 1);
    const int made = RSA_generate_key_ex(rsa, 2048, e, nullptr);
    BN_free(e);
    return made;
  };
  RSA* first = RSA_new();
  RSA* second = RSA_new();
  ASSERT_EQ(generate(first), 1) << log_text();
  ASSERT_EQ(generate(second), 1) << log_text();
  // A host key of the first key's reference and the given public parts.
  auto host_key = [&](const BIGNUM* n, const BIGNUM* e) {
    RSA* rsa = RSA_new();
    EXPECT_EQ(RSA_set0_key(rsa, BN_dup(n), BN_dup(e), BN_dup(RSA_get0_d(first))), 1);
    EXPECT_EQ(RSA_set_method(rsa, ENGINE_get_RSA(engine_)), 1);
    return rsa;
  };
  BIGNUM* three = BN_new();
  ASSERT_EQ(BN_set_word(three, 3), 1);
  struct Case {
    const char* name;
    RSA* key;
    const char* differs;
  };
  const Case cases[] = {
      {"the other key's modulus and exponent", host_key(RSA_get0_n(second), RSA_get0_e(second)), "the RSA modulus"},
      {"another public exponent", host_key(RSA_get0_n(first), three), "the RSA public exponent"},
  };
  const unsigned char digest[32] = {0x77};
  std::vector<unsigned char> raw(256, 0);
  raw[1] = 0x42;
  for (const bool restarted : {false, true}) {
    if (restarted) {
      // A new start-up, with a new key cache.
      ASSERT_EQ(ENGINE_finish(engine_), 1);
      auto [initialised, err] = initialise(cluster().config(), "host_user:host-pass");
      ASSERT_EQ(initialised, 1) << err;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (restarted ? ", searched" : ", cached at generation"));
      ERR_clear_error();
      std::vector<unsigned char> out(256, 0xAB);
      unsigned int length = 0;
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(RSA_sign(NID_sha256, digest, sizeof digest, out.data(), &length, c.key), 0);
      EXPECT_EQ(RSA_private_encrypt(256, raw.data(), out.data(), c.key, RSA_NO_PADDING), -1);
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(out, std::vector<unsigned char>(256, 0xAB));
      auto errors = drain_errors();
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors[0].lib, 4);
      EXPECT_EQ(errors[0].reason, ERR_GET_REASON(ERR_PACK(4, 0, ERR_R_OPERATION_FAIL)));
      EXPECT_EQ(count_of(err, "does not match the public key of the HSM key"), 2U) << err;
      EXPECT_THAT(err, HasSubstr(std::string(c.differs) + " differs"));
    }
    RSA* verifier = RSA_new();
    ASSERT_EQ(RSA_set0_key(verifier, BN_dup(RSA_get0_n(first)), BN_dup(RSA_get0_e(first)), nullptr), 1);
    std::vector<unsigned char> signature(256);
    unsigned int length = 0;
    ASSERT_EQ(RSA_sign(NID_sha256, digest, sizeof digest, signature.data(), &length, first), 1) << log_text();
    EXPECT_EQ(RSA_verify(NID_sha256, digest, sizeof digest, signature.data(), length, verifier), 1);
    RSA_free(verifier);
  }
  ERR_clear_error();
  BN_free(three);
  for (RSA* rsa : {first, second, cases[0].key, cases[1].key}) {
    RSA_set_method(rsa, RSA_get_default_method());
    RSA_free(rsa);
  }
}

}  // namespace
