// Our TLS client against `openssl s_server` on loopback, with every
// cryptographic operation in our provider.

#include "tls/client.hpp"
#include "tls/provider.hpp"
#include "tls_fixture.hpp"

#include <gtest/gtest.h>

namespace quillon::tls::test {
namespace {

ClientContext client(ClientOptions options = {}) {
  if (options.trust_anchor_files.empty()) options.trust_anchor_files = {pki("ca.pem")};
  auto context = ClientContext::create(options);
  if (!context) throw std::runtime_error(context.error().message);
  return std::move(*context);
}

std::vector<std::string> cert(const std::string& name) {
  return {"-cert", pki(name + ".pem"), "-key", pki(name + ".key")};
}

TEST(TlsClient, Tls13HandshakeAndRecords) {
  SServer server(cert("ec256"));
  auto got = https_get(client(), server.port());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->version, "TLSv1.3");
  EXPECT_EQ(got->group, "x25519");
  EXPECT_NE(got->response.find("HTTP/1.0 200 ok"), std::string::npos);
}

}  // namespace
}  // namespace quillon::tls::test
