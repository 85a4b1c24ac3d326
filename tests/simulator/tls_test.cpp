// The outer TLS of a simulated HSM: mutual TLS with the issued identity, the
// fixed server name "Quillon", TLS 1.2 as the floor.

#include "tests/simulator/simulator_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quillon::simulator::testing {
namespace {

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

// A keep-alive round trip proves the link is usable (with TLS 1.3 the server
// judges the client certificate only after the client's handshake is done).
bool link_answers(RawTlsClient& client) {
  if (!client.write(build_request({.msg_type = 3, .inconnid = 1}))) return false;
  return client.read_packet().has_value();
}

class TlsTest : public SimulatorTest {
 protected:
  void SetUp() override { start(2); }
};

TEST_F(TlsTest, IssuedFilesVerifyWithTheOpensslCommandLine) {
  const auto& files = sim_->files();
  for (const auto& server : files.server_certs) {
    EXPECT_EQ(run("openssl verify -CAfile " + files.hsm_ca.string() + " -verify_hostname Quillon -purpose sslserver " +
                  server.string()),
              server.string() + ": OK\n");
    // The HSM certificates name "Quillon", never an address.
    EXPECT_NE(run("openssl verify -CAfile " + files.hsm_ca.string() + " -verify_ip 127.0.0.1 " + server.string()),
              server.string() + ": OK\n");
  }
  EXPECT_EQ(
      run("openssl verify -CAfile " + files.client_ca.string() + " -purpose sslclient " + files.client_cert.string()),
      files.client_cert.string() + ": OK\n");
  EXPECT_EQ(std::filesystem::status(files.client_key).permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
  EXPECT_TRUE(std::filesystem::exists(files.trust_anchor_dir / "hsm-ca.pem"));
}

TEST_F(TlsTest, EveryHsmServesMutualTlsUnderTheFixedServerName) {
  for (std::size_t i = 0; i < sim_->size(); ++i) {
    auto client = RawTlsClient::connect(sim_->hsm(i).port(), identity());
    ASSERT_TRUE(client) << client.error();
    EXPECT_TRUE(link_answers(*client));
  }
}

TEST_F(TlsTest, OpensslClientCompletesTheHandshake) {
  const auto& files = sim_->files();
  const std::string out =
      run("openssl s_client -connect 127.0.0.1:" + std::to_string(sim_->hsm(0).port()) +
          " -servername Quillon -verify_hostname Quillon -verify_return_error -CAfile " + files.hsm_ca.string() +
          " -cert " + files.client_cert.string() + " -key " + files.client_key.string() + " </dev/null");
  EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
}

TEST_F(TlsTest, NameOtherThanQuillonDoesNotVerify) {
  ClientConfig config = identity();
  config.server_name = "hsm.example";
  auto client = RawTlsClient::connect(sim_->hsm(0).port(), config);
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().find("hostname mismatch"), std::string::npos) << client.error();
}

TEST_F(TlsTest, ClientWithoutCertificateIsRefused) {
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    ClientConfig config = identity();
    config.cert_file.reset();
    config.key_file.reset();
    config.max_version = version;
    auto client = RawTlsClient::connect(sim_->hsm(0).port(), config);
    if (client) {
      EXPECT_FALSE(link_answers(*client)) << "TLS version " << std::hex << version;
    }
  }
}

TEST_F(TlsTest, ClientCertificateFromAnotherCaIsRefused) {
  const auto stranger_key = dir_.path() / "stranger-key.pem";
  const auto stranger_cert = dir_.path() / "stranger-cert.pem";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=stranger -keyout " +
      stranger_key.string() + " -out " + stranger_cert.string());
  ASSERT_TRUE(std::filesystem::exists(stranger_cert));
  ClientConfig config = identity();
  config.cert_file = stranger_cert.string();
  config.key_file = stranger_key.string();
  auto client = RawTlsClient::connect(sim_->hsm(0).port(), config);
  if (client) {
    EXPECT_FALSE(link_answers(*client));
  }
}

TEST_F(TlsTest, ProtocolsBelowTls12AreRefused) {
  ClientConfig config = identity();
  config.max_version = TLS1_1_VERSION;
  auto client = RawTlsClient::connect(sim_->hsm(0).port(), config);
  EXPECT_FALSE(client);
  auto modern = RawTlsClient::connect(sim_->hsm(0).port(), identity());
  ASSERT_TRUE(modern) << modern.error();
  EXPECT_EQ(modern->protocol(), "TLSv1.3");
}

// While an HSM is down its port refuses connections and stays its own: on a
// busy machine another socket would soon take a freed port, and the HSM could
// not come back on it.
TEST_F(TlsTest, ADownedHsmRefusesConnectionsAndKeepsItsPortUntilItComesBack) {
  const std::uint16_t port = sim_->hsm(0).port();
  sim_->hsm(0).go_down();
  auto refused = RawTlsClient::connect(port, identity());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "connect: Connection refused");

  // A server of another program binding the port, as servers do.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int bound = ::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(other);
  EXPECT_NE(bound, 0) << "another socket took the port of a downed HSM";
  EXPECT_EQ(error, EADDRINUSE);

  ASSERT_EQ(sim_->hsm(0).come_back(), "");
  auto back = connect(0);
  EXPECT_TRUE(link_answers(back));
}

// A link the HSM has dropped fails the client's writes: the test goes on
// instead of the whole program ending on SIGPIPE.
TEST_F(TlsTest, WritingToADroppedLinkFailsWithoutEndingTheProgram) {
  auto client = connect(0);
  ASSERT_TRUE(link_answers(client));
  sim_->hsm(0).close_links();
  auto ended = client.read_packet();
  ASSERT_FALSE(ended.has_value());
  EXPECT_NE(ended.error(), ReadError::Timeout);
  // The first write after the close draws the HSM's reset, a later one meets it.
  const auto request = build_request({.msg_type = 3, .inconnid = 2});
  bool written = true;
  for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
       written && std::chrono::steady_clock::now() < deadline;) {
    written = client.write(request);
  }
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace quillon::simulator::testing
