// The transport reads its root certificates once per process, when it first
// builds a TLS configuration, and any test of this program may be the first
// to do so (a cluster look-up that fails late builds one). So the web fake's
// CA (one per process) is trusted before any test runs, whatever the order.

#include "fake/web_fake.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quillon::configure {
namespace {

class TrustTheWebFakeCa final : public ::testing::Environment {
 public:
  void SetUp() override {
    path_ = ::testing::TempDir() + "quillon-configure-web-fake-ca-" + std::to_string(::getpid()) + ".pem";
    webfake::Options plain;
    plain.tls = false;
    std::ofstream(path_) << webfake::WebFake::start(plain)->ca_pem();
    ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
  }
  void TearDown() override { std::remove(path_.c_str()); }

 private:
  std::string path_;
};

[[maybe_unused]] ::testing::Environment* const kTrustTheWebFakeCa =
    ::testing::AddGlobalTestEnvironment(new TrustTheWebFakeCa);

}  // namespace
}  // namespace quillon::configure
