// Every SDK test program trusts the web fake's CA before its first test. The
// transport reads the process's root store once, when the first TLS
// configuration is built; a test that builds one before the CA is trusted
// would leave every later HTTPS test of the program failing, in whatever
// order the tests run.

#include "fake/web_fake.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quillon::sdk::fixture {
namespace {

class TrustWebFakeCa final : public ::testing::Environment {
 public:
  void SetUp() override {
    // The CA is one per process; the fake that hands it out needs no TLS of its own.
    webfake::Options plain;
    plain.tls = false;
    std::ofstream(path_) << webfake::WebFake::start(plain)->ca_pem();
    ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
  }
  void TearDown() override { std::remove(path_.c_str()); }

 private:
  std::string path_ = ::testing::TempDir() + "quillon-web-fake-ca-" + std::to_string(::getpid()) + ".pem";
};

// Registered while the program starts, so that the test run sets it up before any test.
[[maybe_unused]] ::testing::Environment* const kTrustWebFakeCaEnvironment =
    ::testing::AddGlobalTestEnvironment(new TrustWebFakeCa);

}  // namespace
}  // namespace quillon::sdk::fixture
