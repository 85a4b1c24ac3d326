// A worker of a server as the engine meets it: no ENGINE_init, the first
// signature brings the engine up, and the host's environment may lack what
// the start-up needs. Three simulated HSMs run in this process, so that the
// test sees every connection they accepted. The engine is loaded through the
// system OpenSSL's dynamic ENGINE, as a host loads it.
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace sim = quillon::simulator;
namespace objects = quillon::simulator::objects;
using ::testing::HasSubstr;
using ::testing::Not;

// Each entry of the host's error queue with the text attached to it.
std::vector<std::string> drain_error_texts() {
  std::vector<std::string> entries;
  const char* data = nullptr;
  int flags = 0;
  while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    char name[256];
    ERR_error_string_n(code, name, sizeof name);
    entries.push_back(std::string(name) + " | " + ((flags & ERR_TXT_STRING) != 0 && data != nullptr ? data : ""));
  }
  return entries;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

class WorkerStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = quillon::reliability::start_ec_key_cluster(temp_.path(), "worker", "worker-pass", 1);
    ASSERT_TRUE(started.has_value()) << started.error();
    sim_ = std::move(started->simulator);
    public_der_ = std::move(started->public_der);
    ::setenv("QUILLON_CONFIG_FILENAME", quillon::reliability::write_engine_config(*sim_, temp_.path(), "info").c_str(),
             1);
    ::unsetenv("QUILLON_PIN");
    ::unsetenv("zelkfips_password");

    engine_ = ENGINE_by_id("dynamic");
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(ENGINE_ctrl_cmd_string(engine_, "SO_PATH", QUILLON_ENGINE_PATH, 0), 1);
    ASSERT_EQ(ENGINE_ctrl_cmd_string(engine_, "ID", "quillon", 0), 1);
    ASSERT_EQ(ENGINE_ctrl_cmd_string(engine_, "LOAD", nullptr, 0), 1);
    ERR_clear_error();
  }
  void TearDown() override {
    if (engine_ != nullptr) {
      ENGINE_get_finish_function(engine_)(engine_);
      ENGINE_free(engine_);
    }
    if (sim_) sim_->stop();
    ::unsetenv("QUILLON_CONFIG_FILENAME");
    ::unsetenv("QUILLON_PIN");
    ::unsetenv("zelkfips_password");
    ERR_clear_error();
  }

  std::size_t accepted_connections() const {
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < sim_->size(); ++i) accepted += sim_->hsm(i).accepted_connections();
    return accepted;
  }

  EC_KEY* engine_key() const { return quillon::reliability::engine_ec_key(public_der_, engine_); }

  // Three ECDSA signatures, one RSA signature and one RSA private
  // encryption (what TLS 1.3's RSA-PSS signatures and TLS 1.2's RSA ones
  // call), each of which starts the engine itself; what they wrote to
  // standard error, and the host's error queue after each.
  struct Attempts {
    int signed_count = 0;
    std::string err;
    std::vector<std::vector<std::string>> queues;
  };
  Attempts sign_several_times() {
    Attempts attempts;
    EC_KEY* key = engine_key();
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    RSA_generate_key_ex(rsa, 1024, e, nullptr);
    BN_free(e);
    RSA_set_method(rsa, ENGINE_get_RSA(engine_));
    const unsigned char digest[32] = {4, 2};
    ERR_clear_error();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      ECDSA_SIG* signature = ECDSA_do_sign(digest, sizeof digest, key);
      attempts.signed_count += signature != nullptr ? 1 : 0;
      ECDSA_SIG_free(signature);
      attempts.queues.push_back(drain_error_texts());
    }
    std::vector<unsigned char> out(RSA_size(rsa));
    unsigned int length = 0;
    attempts.signed_count += RSA_sign(NID_sha256, digest, sizeof digest, out.data(), &length, rsa);
    attempts.queues.push_back(drain_error_texts());
    std::vector<unsigned char> raw(RSA_size(rsa), 0);
    raw[1] = 0x42;
    const int encrypted =
        RSA_private_encrypt(static_cast<int>(raw.size()), raw.data(), out.data(), rsa, RSA_NO_PADDING);
    attempts.signed_count += encrypted == RSA_size(rsa) ? 1 : 0;
    attempts.queues.push_back(drain_error_texts());
    attempts.err = ::testing::internal::GetCapturedStderr();
    RSA_set_method(rsa, RSA_get_default_method());
    RSA_free(rsa);
    EC_KEY_free(key);
    return attempts;
  }

  quillon::testing::TempDir temp_{"quillon-worker"};
  std::unique_ptr<sim::Simulator> sim_;
  objects::Bytes public_der_;
  ENGINE* engine_ = nullptr;
};

// Without usable credentials nothing is connected: the reason reaches
// standard error once for all the failed signatures, and every failed
// signature's entry on the host's error queue carries it, filed as an init
// failure. The value of the variable is never shown.
TEST_F(WorkerStartUp, CredentialsMissingOrMalformedAreToldOnceAndCostTheHsmsNoConnection) {
  struct Case {
    const char* name;
    const char* pin;       // QUILLON_PIN, or unset
    const char* fallback;  // zelkfips_password, or unset
    const char* reason;
  };
  const Case cases[] = {
      {"cleared environment", nullptr, nullptr, "Environment variable QUILLON_PIN is not set"},
      {"no colon", "M4rker-alice", nullptr,
       "Environment variable QUILLON_PIN does not have the form user:password (a user name, a colon, then the "
       "password)"},
      {"empty fallback", nullptr, "",
       "Environment variable zelkfips_password does not have the form user:password (a user name, a colon, then the "
       "password)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pin) ::setenv("QUILLON_PIN", c.pin, 1);
    if (c.fallback) ::setenv("zelkfips_password", c.fallback, 1);
    const Attempts attempts = sign_several_times();
    ::unsetenv("QUILLON_PIN");
    ::unsetenv("zelkfips_password");

    EXPECT_EQ(attempts.signed_count, 0);
    const std::string line = std::string("Failed to initialize OpenSSL engine, Internal Error: ") + c.reason;
    EXPECT_EQ(occurrences(attempts.err, line + "\n"), 1U) << attempts.err;
    EXPECT_THAT(attempts.err, Not(HasSubstr("M4rker")));
    ASSERT_EQ(attempts.queues.size(), 5U);
    for (const auto& queue : attempts.queues) {
      ASSERT_FALSE(queue.empty());
      EXPECT_THAT(queue.front(), HasSubstr(line));
      EXPECT_THAT(queue.front(), HasSubstr(":init fail | "));
      EXPECT_THAT(queue.front(), Not(HasSubstr("M4rker")));
    }
    EXPECT_EQ(accepted_connections(), 0U);
  }

  // The same HSMs, with the credentials in place: the count is live, and the
  // start-up comes up on the first signature.
  ::setenv("QUILLON_PIN", "worker:worker-pass", 1);
  const Attempts attempts = sign_several_times();
  EXPECT_EQ(attempts.signed_count, 5 - 2) << attempts.err;  // the RSA key is a software key
  EXPECT_GT(accepted_connections(), 0U);

  // Once the engine came up, a reason told before is news again.
  ASSERT_EQ(ENGINE_get_finish_function(engine_)(engine_), 1);
  ::unsetenv("QUILLON_PIN");
  const std::size_t accepted = accepted_connections();
  const Attempts after = sign_several_times();
  EXPECT_EQ(after.signed_count, 0);
  EXPECT_EQ(occurrences(after.err,
                        "Failed to initialize OpenSSL engine, Internal Error: Environment variable "
                        "QUILLON_PIN is not set\n"),
            1U)
      << after.err;
  EXPECT_EQ(accepted_connections(), accepted);
}

// A configuration file the worker cannot read fails before logging exists:
// its reason reaches standard error from a signature too, once.
TEST_F(WorkerStartUp, AnUnreadableConfigurationIsToldOnStandardErrorOnce) {
  ::setenv("QUILLON_PIN", "worker:worker-pass", 1);
  const fs::path folder = temp_.path() / "a-folder.cfg";
  fs::create_directory(folder);
  ::setenv("QUILLON_CONFIG_FILENAME", folder.c_str(), 1);
  const Attempts attempts = sign_several_times();
  EXPECT_EQ(attempts.signed_count, 0);
  const std::string reason =
      "Failed to initialize OpenSSL engine, Internal Error: Error when initializing "
      "configuration\nConfiguration file " +
      folder.string() + " could not be read: Is a directory\n";
  EXPECT_EQ(occurrences(attempts.err, reason), 1U) << attempts.err;
  ASSERT_FALSE(attempts.queues.front().empty());
  EXPECT_THAT(attempts.queues.front().front(), HasSubstr("Error when initializing configuration: Configuration file " +
                                                         folder.string() + " could not be read: Is a directory"));
  EXPECT_EQ(accepted_connections(), 0U);
}

}  // namespace
