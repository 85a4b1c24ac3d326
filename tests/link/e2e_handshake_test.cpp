// The client side of the inner handshake: what it trusts, which sessions it
// refuses (anything but TLS 1.2 with an AEAD suite), the identity it
// presents, and the verification callback's verdicts.

#include "link/e2e/handshake_setup.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/link/e2e_peer.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

namespace quillon::link::e2e {
namespace {

using quillon::testing::Issued;
using quillon::testing::LogCapture;
using quillon::testing::OpenSslPeer;
using quillon::testing::PeerOptions;
using quillon::testing::TempFile;
using quillon::testing::TestCa;
using E = E2eEncryptionError;

quillon::testing::LeafOptions leaf_named(const char* common_name) {
  quillon::testing::LeafOptions options;
  options.common_name = common_name;
  return options;
}

CheckedAuthenticationData with_ca_file(const std::string& path) {
  CheckedAuthenticationData authentication;
  authentication.hsm_ca_file_path = path;
  return authentication;
}

class InnerHandshake : public ::testing::Test {
 protected:
  TestCa ca_;
  Issued server_ = ca_.issue(leaf_named("any name at all"));
  TempFile ca_file_{ca_.certificate_pem()};
};

TEST_F(InnerHandshake, CompletesWithTheHsmCaAloneAndOnlyOnce) {
  OpenSslPeer peer(server_);
  auto pipe = Pipe::create();
  auto handshake =
      OpenSslE2eHandshakeSetup(with_ca_file(ca_file_.path())).initiate_handshake(std::move(pipe->client_end));
  std::optional<OutOfOrderTlsStream> stream;
  for (int turn = 0; turn < 4 && !stream; ++turn) {
    auto polled = handshake.poll();
    ASSERT_TRUE(polled.has_value()) << polled.error().to_string();
    if (*polled) {
      stream = std::move(**polled);
      break;
    }
    std::vector<std::uint8_t> flight(pipe->relay_end.pending());
    pipe->relay_end.read(flight);
    ASSERT_TRUE(pipe->relay_end.write_all(peer.exchange(flight)));
  }
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->base(), 1u);
  EXPECT_EQ(SSL_version(peer.connection()), TLS1_2_VERSION);
  // The hello carried no server name.
  EXPECT_EQ(SSL_get_servername(peer.connection(), TLSEXT_NAMETYPE_host_name), nullptr);

  auto again = handshake.poll();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(),
            "TLS negotiation failed. Internal error: Invalid future state found when negotiating E2E.");
}

// Each reason follows the fixed text, naming the key, so that the operator
// need not guess why the file "location" is invalid. Only a regular file is
// read: a directory reads as empty through a stream, a FIFO would hold the
// thread until someone writes to it.
TEST_F(InnerHandshake, AnUnusableCaFileFailsBeforeAnythingIsWrittenAndSaysWhy) {
  TempFile damaged("-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n");
  quillon::testing::TempDir dir("quillon-e2e-ca");
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Unreadable to whoever runs the check; root reads any file, so as root
  // that check runs as another user, who may pass through the directory.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const std::string sealed = (dir.path() / "mode-000.pem").string();
  std::ofstream(sealed) << ca_.certificate_pem();
  ASSERT_EQ(::chmod(sealed.c_str(), 0), 0);
  struct Case {
    std::string path;
    std::string reason;
    bool unreadable = false;
  };
  const Case cases[] = {
      {"/nonexistent/hsm-ca.pem", "No such file or directory."},
      {damaged.path(), "error:"},
      {dir.path().string(), "Is a directory."},
      {fifo, "not a regular file."},
      {sealed, "Permission denied.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto pipe = Pipe::create();
    // The setup reads the file; the first poll says what it found.
    const bool as_another_user = c.unreadable && ::geteuid() == 0;
    if (as_another_user) {
      ASSERT_EQ(::seteuid(65534), 0);
    }
    auto handshake = OpenSslE2eHandshakeSetup(with_ca_file(c.path)).initiate_handshake(std::move(pipe->client_end));
    auto polled = handshake.poll();
    if (as_another_user) {
      ASSERT_EQ(::seteuid(0), 0);
    }
    ASSERT_FALSE(polled.has_value());
    const std::string text = polled.error().to_string();
    EXPECT_TRUE(text.starts_with("Invalid Certificate Authority file location: " + c.path +
                                 ". The file named by hsm_ca_file cannot be used: " + c.reason))
        << text;
    EXPECT_EQ(polled.error().debug_string(), "InvalidCACertPath(\"" + c.path + "\")");
    EXPECT_FALSE(polled.error().retryable());
    EXPECT_FALSE(polled.error().error_cause());
    EXPECT_EQ(pipe->relay_end.pending(), 0u);
  }
}

// A chain the HSM CA file does not vouch for fails in the handshake, far from
// the file: the reason names the file it was checked against, and says when
// that file held no certificate at all.
TEST_F(InnerHandshake, ARefusedHsmCertificateNamesTheHsmCaFile) {
  TestCa other_ca("Another CA");
  TempFile no_certificates("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  struct Case {
    const char* what;
    std::string ca_path;
    Issued identity;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"server of another CA", ca_file_.path(), other_ca.issue({}),
       "(certificate verification: unable to get local issuer certificate; checked against the HSM CA file " +
           ca_file_.path() + ", named by hsm_ca_file)"},
      {"CA file without certificates", no_certificates.path(), server_,
       "(certificate verification: unable to get local issuer certificate; checked against the HSM CA file " +
           no_certificates.path() + ", named by hsm_ca_file, which holds no certificate)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenSslPeer peer(c.identity);
    auto stream = quillon::testing::run_handshake(OpenSslE2eHandshakeSetup(with_ca_file(c.ca_path)), peer);
    ASSERT_FALSE(stream.has_value());
    EXPECT_TRUE(stream.error().is<E::NegotiateFailed>()) << stream.error().to_string();
    EXPECT_NE(stream.error().to_string().find(c.named), std::string::npos) << stream.error().to_string();
  }
}

TEST_F(InnerHandshake, RefusesServersItCannotTrustOrSessionsOutsideTls12Aead) {
  TestCa other_ca("Another CA");
  TempFile no_certificates("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  struct Case {
    const char* what;
    std::string ca_path;
    PeerOptions peer;
    Issued identity;
  };
  PeerOptions tls13_only;
  tls13_only.min_version = TLS1_3_VERSION;
  tls13_only.max_version = TLS1_3_VERSION;
  PeerOptions cbc_only;
  cbc_only.cipher_list = "ECDHE-ECDSA-AES128-SHA256";
  const std::vector<Case> cases = {
      {"server of another CA", ca_file_.path(), {}, other_ca.issue({})},
      {"CA file without certificates", no_certificates.path(), {}, server_},
      {"TLS 1.3 only", ca_file_.path(), tls13_only, server_},
      {"no AEAD suite", ca_file_.path(), cbc_only, server_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenSslPeer peer(c.identity, c.peer);
    auto stream = quillon::testing::run_handshake(OpenSslE2eHandshakeSetup(with_ca_file(c.ca_path)), peer);
    ASSERT_FALSE(stream.has_value());
    EXPECT_TRUE(stream.error().is<E::NegotiateFailed>()) << stream.error().to_string();
    EXPECT_TRUE(stream.error().retryable());
  }
}

TEST_F(InnerHandshake, PresentsTheHsmTlsIdentityWithItsChain) {
  TestCa client_ca("Client CA");
  const Issued leaf = client_ca.issue(leaf_named("hsm-tls client"));
  const Issued extra = client_ca.issue(leaf_named("chain one"));
  CheckedAuthenticationData authentication = with_ca_file(ca_file_.path());
  authentication.hsm_tls_client_identity =
      ServerAuthenticationData{leaf.certificate_pem + extra.certificate_pem + client_ca.certificate_pem(),
                               support::SecretString(std::string(leaf.key.private_key_pem))};

  OpenSslPeer peer(server_);
  SSL_set_verify(peer.connection(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  auto stream = quillon::testing::run_handshake(OpenSslE2eHandshakeSetup(authentication), peer);
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  // The server sees the leaf, and the rest of the chain in order.
  auto common_name = [](X509* certificate) {
    char name[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    return std::string(name);
  };
  X509* presented = SSL_get0_peer_certificate(peer.connection());
  ASSERT_NE(presented, nullptr);
  EXPECT_EQ(common_name(presented), "hsm-tls client");
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(peer.connection());
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(sk_X509_num(chain), 2);
  EXPECT_EQ(common_name(sk_X509_value(chain, 0)), "chain one");
  EXPECT_EQ(common_name(sk_X509_value(chain, 1)), "Client CA");

  // An encrypted key is refused without asking anyone for a pass phrase.
  LogCapture capture;
  authentication.hsm_tls_client_identity->private_key_pem =
      support::SecretString(leaf.key.encrypted_private_key_pem("secret"));
  auto pipe = Pipe::create();
  auto refused = OpenSslE2eHandshakeSetup(authentication).initiate_handshake(std::move(pipe->client_end)).poll();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<E::NegotiateFailed>());
  EXPECT_TRUE(capture.contains(log::Level::Error, "Fail to read the pem file. Reason: pem file is encrypted"));
}

// ---------------------------------------------------------------------------
// The verification callback

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::unique_ptr<X509, X509Free> self_signed(EVP_PKEY* key, const EVP_MD* digest) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("hsm"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  if (X509_sign(cert.get(), key, digest) <= 0) return nullptr;
  return cert;
}

TEST(CertificateVerificationCallback, RevisesOpenSslsVerdictByTable) {
  std::unique_ptr<EVP_PKEY, KeyFree> ec(EVP_EC_gen("P-256"));
  std::unique_ptr<EVP_PKEY, KeyFree> rsa(EVP_RSA_gen(1024));
  auto sha256 = self_signed(ec.get(), EVP_sha256());
  auto sha1 = self_signed(ec.get(), EVP_sha1());
  auto md5 = self_signed(rsa.get(), EVP_md5());
  ASSERT_TRUE(sha256 && sha1 && md5);

  struct VerdictRow {
    X509* certificate;
    int code;
    bool preverify_ok;
    bool flag;
    bool verdict;
    int code_after;
  };
  const std::vector<VerdictRow> rows = {
      {nullptr, X509_V_OK, true, false, false, X509_V_ERR_APPLICATION_VERIFICATION},
      {sha256.get(), X509_V_OK, true, false, true, X509_V_OK},
      {sha256.get(), X509_V_ERR_CERT_HAS_EXPIRED, false, false, true, X509_V_OK},
      {sha1.get(), X509_V_ERR_CA_MD_TOO_WEAK, false, false, true, X509_V_OK},
      {md5.get(), X509_V_ERR_CA_MD_TOO_WEAK, false, false, false, X509_V_ERR_CA_MD_TOO_WEAK},
      {sha256.get(), X509_V_ERR_INVALID_PURPOSE, false, false, false, X509_V_ERR_INVALID_PURPOSE},
      {sha256.get(), X509_V_ERR_INVALID_PURPOSE, false, true, true, X509_V_OK},
      {sha256.get(), X509_V_ERR_INVALID_CA, false, false, false, X509_V_ERR_INVALID_CA},
      {sha256.get(), X509_V_ERR_INVALID_CA, false, true, true, X509_V_OK},
      {sha256.get(), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, false, true, false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const VerdictRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "code " << row.code << " flag " << row.flag);
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), row.certificate, nullptr), 1);
    if (row.certificate != nullptr) X509_STORE_CTX_set_current_cert(context.get(), row.certificate);
    X509_STORE_CTX_set_error(context.get(), row.code);
    LogCapture capture;
    EXPECT_EQ(certificate_verification_callback(row.preverify_ok, context.get(), row.flag), row.verdict);
    EXPECT_EQ(X509_STORE_CTX_get_error(context.get()), row.code_after);
    if (row.code == X509_V_ERR_CA_MD_TOO_WEAK && !row.verdict) {
      EXPECT_TRUE(capture.contains(
          log::Level::Debug, "Not allowing the use of weak cluster certificate using algorithm md5WithRSAEncryption"));
    }
  }
}

}  // namespace
}  // namespace quillon::link::e2e
