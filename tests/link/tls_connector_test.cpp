/*
 * Checks how authentication data becomes a TLS client context, by building connectors from
 * certificates made at run time and reading the resulting SSL_CTX back through OpenSSL.
 * check_authentication_data fills absent values from default files, and
 * create_connector_from_authentication_data turns its result into a connector or a
 * ConnectionError; several tests build the checked data by hand to exercise the second step alone.
 * Failures are judged by the kind of error and by the captured log lines. The two CAs and the RSA
 * client are made once per suite and shared, so a test must copy from them and not change them.
 */
#include "link/tls_connector.hpp"

#include "link/authentication_data.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/link/test_pki.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace quillon::link {
namespace {

using quillon::testing::KeyKind;
using quillon::testing::LogCapture;
using quillon::testing::TempDir;
using quillon::testing::TestCa;

// Copies the key text into the secret, so `issued`, often the shared client_, stays usable for
// later tests.
ServerAuthenticationData identity_of(const quillon::testing::Issued& issued) {
  return {issued.certificate_pem, support::SecretString(std::string(issued.key.private_key_pem))};
}

class TlsConnectorTest : public ::testing::Test {
 protected:
  // Done once per suite because generating an RSA key is slow. DefaultCredentialsTest inherits
  // this function, and gtest runs it again for that suite, after the teardown below has reset the
  // pointers.
  static void SetUpTestSuite() {
    ca_ = std::make_unique<TestCa>();
    other_ca_ = std::make_unique<TestCa>("Other CA");
    client_ = std::make_unique<quillon::testing::Issued>(ca_->issue({"client", {}, KeyKind::Rsa}));
  }
  static void TearDownTestSuite() {
    ca_.reset();
    other_ca_.reset();
    client_.reset();
  }

  // Goes around check_authentication_data, so no default file is consulted: an empty anchor list
  // or an absent identity reaches the connector as given.
  static CheckedAuthenticationData checked(std::vector<std::string> anchors,
                                           std::optional<ServerAuthenticationData> identity) {
    CheckedAuthenticationData data;
    data.trust_anchors = std::move(anchors);
    data.client_identity = std::move(identity);
    return data;
  }

  // Counts the objects in the context's certificate store; the list belongs to the store and is
  // not freed here. Tests compare the counts of two connectors and never expect an absolute
  // number, so they hold whatever roots a connector starts with.
  static int store_size(const TlsConnector& connector) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(connector.native_handle())));
  }

  static inline std::unique_ptr<TestCa> ca_;
  static inline std::unique_ptr<TestCa> other_ca_;
  static inline std::unique_ptr<quillon::testing::Issued> client_;
};

TEST_F(TlsConnectorTest, BuildsAContextWithIdentityRootsAndProtocolFloor) {
  auto connector = create_connector_from_authentication_data(checked({ca_->certificate_pem()}, identity_of(*client_)));
  ASSERT_TRUE(connector.has_value()) << connector.error().to_string();
  SSL_CTX* ctx = connector->native_handle();
  ASSERT_NE(SSL_CTX_get0_certificate(ctx), nullptr);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  // Zero means that no upper bound is set, so the highest version the library supports can be
  // negotiated.
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), 0);
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_PEER);
  EXPECT_NE(SSL_CTX_get_options(ctx) & SSL_OP_NO_COMPRESSION, 0u);

  auto without_roots = create_connector_from_authentication_data(checked({}, identity_of(*client_)));
  ASSERT_TRUE(without_roots.has_value());
  // The two connectors differ only in the one anchor, so the difference of one is that anchor.
  EXPECT_EQ(store_size(*connector), store_size(*without_roots) + 1);
}

// Having no identity is not an error in itself: the context is built without a certificate.
// UnreadableDefaultsAreLeftOutAndNamed shows the other case, where the identity is absent too but
// the checked data carries a reason, and the connector fails with it.
TEST_F(TlsConnectorTest, EcIdentityAndAbsentIdentityAreAccepted) {
  auto ec_client = ca_->issue({"ec-client", {}, KeyKind::Ec});
  auto with_ec = create_connector_from_authentication_data(checked({}, identity_of(ec_client)));
  ASSERT_TRUE(with_ec.has_value());
  EXPECT_NE(SSL_CTX_get0_certificate(with_ec->native_handle()), nullptr);

  auto without = create_connector_from_authentication_data(checked({}, std::nullopt));
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(SSL_CTX_get0_certificate(without->native_handle()), nullptr);
}

// An anchor string holding two certificates adds one root to the store. Text with several
// certificates must therefore be split before it gets here, as check_authentication_data does with
// the default anchors file.
TEST_F(TlsConnectorTest, OnlyTheFirstCertificateOfAnAnchorTextCounts) {
  auto two = create_connector_from_authentication_data(
      checked({ca_->certificate_pem() + other_ca_->certificate_pem()}, std::nullopt));
  auto none = create_connector_from_authentication_data(checked({}, std::nullopt));
  ASSERT_TRUE(two && none);
  EXPECT_EQ(store_size(*two), store_size(*none) + 1);
}

// The garbage sits between two good anchors, so neither skipping it nor stopping early with what
// was loaded would pass. Events below Error level are tolerated.
TEST_F(TlsConnectorTest, GarbageAnchorStopsTheBuildWithoutALogLine) {
  LogCapture capture;
  auto result = create_connector_from_authentication_data(
      checked({ca_->certificate_pem(), "garbage", other_ca_->certificate_pem()}, identity_of(*client_)));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<ConnectionError::InvalidCACertificate>());
  for (const auto& event : capture.events()) EXPECT_NE(event.level, log::Level::Error) << event.message;
}

// All rows end in the same kind of error, so the single log line is what tells the causes apart.
// It is matched by its beginning only, because a message can go on with details, as the one ending
// in "Error: " does.
TEST_F(TlsConnectorTest, UnusableIdentitiesBecomeInvalidClientCert) {
  auto stranger = quillon::testing::make_key(KeyKind::Ec);
  struct Row {
    std::string name;
    ServerAuthenticationData identity;
    std::string log_prefix;
  };
  std::vector<Row> rows;
  // With both halves unreadable it is the key that gets reported, which fixes the order in which
  // problems are named.
  rows.push_back({"both unreadable",
                  {"not a cert", support::SecretString(std::string("not a key"))},
                  "Cert format conversion failed: Failed to load PEM formatted private key bytes."});
  rows.push_back({"certificate unreadable",
                  {"not a cert", support::SecretString(std::string(client_->key.private_key_pem))},
                  "Cert format conversion failed: Failed to load PEM formatted certificate string."});
  // Both texts parse on their own. The certificate holds an RSA key and the stranger is an EC key,
  // so the mismatch shows only when the two are combined.
  rows.push_back({"key of another certificate",
                  {client_->certificate_pem, support::SecretString(std::string(stranger.private_key_pem))},
                  "Cert format conversion failed: Failed to create pkcs12 certificate. Error: "});
  // This is the certificate's own key, so encryption is the only reason left to refuse it.
  rows.push_back(
      {"encrypted key",
       {client_->certificate_pem, support::SecretString(client_->key.encrypted_private_key_pem("pass phrase"))},
       "Cert format conversion failed: The PEM formatted private key is encrypted; no pass phrase can be "
       "given."});
  // Not const, so that the identity can be moved out; the name and the prefix stay readable
  // afterwards.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture capture;
    auto result = create_connector_from_authentication_data(checked({}, std::move(row.identity)));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<ConnectionError::InvalidClientCert>());
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_EQ(events[0].target, "quillon_provider_common::server_connection::certificate_formatting");
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
    EXPECT_EQ(events[0].message.rfind(row.log_prefix, 0), 0u) << events[0].message;
  }
}

// Every link of a cluster builds its connector from a copy of the cluster's
// checked authentication data: the identity opens at the first, and the
// others use the key and certificate it opened, as long as their texts are
// that identity's.
TEST_F(TlsConnectorTest, AClustersIdentityOpensOnceAndServesOnlyItsOwnCertificateAndKey) {
  AuthenticationData cluster;
  cluster.trust_anchors = std::vector<std::string>{ca_->certificate_pem()};
  cluster.client_identity = identity_of(*client_);
  auto first = create_connector_from_authentication_data(check_authentication_data(cluster));
  auto second = create_connector_from_authentication_data(check_authentication_data(cluster));
  ASSERT_TRUE(first.has_value() && second.has_value());
  // The get0 functions return the context's own pointer without adding a reference, so equal
  // pointers mean one shared key object and not merely equal keys. `first` lives to the end of the
  // test, which keeps this address from being reused and the later comparisons meaningful.
  EVP_PKEY* opened = SSL_CTX_get0_privatekey(first->native_handle());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(SSL_CTX_get0_privatekey(second->native_handle()), opened);
  EXPECT_EQ(SSL_CTX_get0_certificate(second->native_handle()), SSL_CTX_get0_certificate(first->native_handle()));
  // Another cluster opens its own.
  AuthenticationData other_cluster = cluster;
  // The certificate and key texts are still the same; only the set of opened identities is new. A
  // different pointer below therefore shows that the sharing follows this set and not the texts
  // alone.
  other_cluster.opened_identities = make_opened_identities();
  auto elsewhere = create_connector_from_authentication_data(check_authentication_data(other_cluster));
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_NE(SSL_CTX_get0_privatekey(elsewhere->native_handle()), opened);

  // The same certificate with a key that is not the one opened, and a text
  // that names another identity: each is judged as if nothing had opened.
  auto stranger = quillon::testing::make_key(KeyKind::Ec);
  // Both rows keep the certificate that is already open and change only the key text. A lookup by
  // certificate alone would hand out the opened key and build a connector where a refusal is due.
  const std::pair<const char*, ServerAuthenticationData> unusable[] = {
      {"Failed to create pkcs12 certificate. Error: ",
       {client_->certificate_pem, support::SecretString(std::string(stranger.private_key_pem))}},
      {"The PEM formatted private key is encrypted; no pass phrase can be given.",
       {client_->certificate_pem, support::SecretString(client_->key.encrypted_private_key_pem("pass phrase"))}},
  };
  for (const auto& [reason, identity] : unusable) {
    SCOPED_TRACE(reason);
    // Starts from the cluster's own checked data, so the opened identity is within reach when the
    // unusable one is swapped in.
    CheckedAuthenticationData data = check_authentication_data(cluster);
    data.client_identity = identity;
    LogCapture capture;
    auto result = create_connector_from_authentication_data(data);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<ConnectionError::InvalidClientCert>());
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message.rfind(std::string("Cert format conversion failed: ") + reason, 0), 0u)
        << events[0].message;
  }
  // Same common name, but a new certificate and an EC key. Matching by name would return the old
  // RSA key, which the pointer and key type checks below rule out.
  auto renewed = ca_->issue({"client", {}, KeyKind::Ec});
  CheckedAuthenticationData data = check_authentication_data(cluster);
  data.client_identity = identity_of(renewed);
  auto with_renewed = create_connector_from_authentication_data(data);
  ASSERT_TRUE(with_renewed.has_value()) << with_renewed.error().to_string();
  EVP_PKEY* renewed_key = SSL_CTX_get0_privatekey(with_renewed->native_handle());
  ASSERT_NE(renewed_key, opened);
  EXPECT_NE(SSL_CTX_get0_certificate(with_renewed->native_handle()), SSL_CTX_get0_certificate(first->native_handle()));
  EXPECT_EQ(EVP_PKEY_get_base_id(renewed_key), EVP_PKEY_EC);
  // The identity opened first still serves its own texts.
  auto third = create_connector_from_authentication_data(check_authentication_data(cluster));
  // Two refusals and one renewal later the same key object comes back, so none of them displaced
  // it.
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(SSL_CTX_get0_privatekey(third->native_handle()), opened);
}

// Exports the client's identity as PKCS#12 and lets the openssl command read it, so the bundle is
// judged by a separate program. The test needs that command on the PATH and depends on the wording
// of its output, down to the spaces in "subject=CN = client".
TEST_F(TlsConnectorTest, Pkcs12BundleOpensWithTheSystemTool) {
  auto der = CertFormatter::export_rsa_pem_to_pkcs12(client_->certificate_pem, client_->key.private_key_pem, "");
  ASSERT_TRUE(der.has_value()) << der.error().to_string();
  const TempDir dir("link-p12");
  const auto path = dir.path() / "client.p12";
  {
    // The inner scope closes the stream, so the whole file is written before the tool opens it.
    // Binary mode keeps the DER bytes unchanged.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(der->inner_secret().data()),
              static_cast<std::streamsize>(der->inner_secret().size()));
  }
  // popen captures standard output only, while the tool prints the -info details, the iteration
  // count among them, to standard error; hence the 2>&1. -nokeys keeps the private key out of the
  // output.
  std::string command = "openssl pkcs12 -in " + path.string() + " -passin pass: -info -nokeys 2>&1";
  std::string output;
  // If the command cannot be started, `output` stays empty and the first two expectations fail,
  // although the search for "error" would pass.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  EXPECT_NE(output.find("Iteration 2048"), std::string::npos) << output;
  EXPECT_NE(output.find("subject=CN = client"), std::string::npos) << output;
  EXPECT_EQ(output.find("error"), std::string::npos) << output;
}

// OpenSSL calls the callback only when the PEM text is encrypted, so the key is encrypted first.
// With a null callback it would ask on the terminal instead.
TEST_F(TlsConnectorTest, RefusingCallbackFailsAnEncryptedKeyRead) {
  std::string encrypted = client_->key.encrypted_private_key_pem("secret");
  LogCapture capture;
  BIO* bio = BIO_new_mem_buf(encrypted.data(), static_cast<int>(encrypted.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, refusing_pass_phrase_callback, nullptr);
  BIO_free(bio);
  EXPECT_EQ(key, nullptr);
  // Does nothing for the expected null; it matters when the expectation above fails, since EXPECT
  // lets the test go on.
  EVP_PKEY_free(key);
  EXPECT_TRUE(capture.contains(log::Level::Error, "Fail to read the pem file. Reason: pem file is encrypted"));
}

// ---------------------------------------------------------------------------

class DefaultCredentialsTest : public TlsConnectorTest {
 protected:
  // Sets paths only. No file exists until a test writes it, so each test picks which defaults are
  // missing.
  void SetUp() override {
    files_.trust_anchors_file = (dir_ / "anchors.pem").string();
    files_.client_certificate_file = (dir_ / "client.crt").string();
    files_.client_key_file = (dir_ / "client.key").string();
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next line runs.
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // Must stay declared before dir_, whose initialiser reads it.
  TempDir temp_{"link-defaults"};
  std::filesystem::path dir_ = temp_.path();
  DefaultCredentialFiles files_;
};

// Neither trust anchors nor an identity are configured, so both come from the files, while the two
// options that are set pass through unchanged.
TEST_F(DefaultCredentialsTest, MissingValuesComeFromTheDefaultFiles) {
  write(files_.trust_anchors_file, ca_->certificate_pem() + other_ca_->certificate_pem());
  write(files_.client_certificate_file, client_->certificate_pem);
  write(files_.client_key_file, client_->key.private_key_pem);
  AuthenticationData configured;
  configured.hsm_ca_file_path = "/x/ca.pem";
  configured.disable_basic_constraints_validation = true;

  CheckedAuthenticationData checked_data = check_authentication_data(configured, files_);
  // The one file becomes two entries, each equal to its original PEM text. The split matters
  // because the connector counts only the first certificate of an entry.
  ASSERT_EQ(checked_data.trust_anchors.size(), 2u);
  EXPECT_EQ(checked_data.trust_anchors[0], ca_->certificate_pem());
  EXPECT_EQ(checked_data.trust_anchors[1], other_ca_->certificate_pem());
  ASSERT_TRUE(checked_data.client_identity.has_value());
  EXPECT_EQ(checked_data.client_identity->certificate_pem, client_->certificate_pem);
  EXPECT_EQ(checked_data.client_identity->private_key_pem.inner_secret(), client_->key.private_key_pem);
  EXPECT_EQ(checked_data.hsm_ca_file_path, "/x/ca.pem");
  EXPECT_TRUE(checked_data.disable_basic_constraints_validation);
  EXPECT_TRUE(create_connector_from_authentication_data(checked_data).has_value());
}

// An empty list that was set is a choice, not an absence: the readable default file must stay
// unused. No default client files are written, so the identity can come only from the
// configuration.
TEST_F(DefaultCredentialsTest, ConfiguredValuesWinEvenWhenEmpty) {
  write(files_.trust_anchors_file, ca_->certificate_pem());
  AuthenticationData configured;
  configured.trust_anchors = std::vector<std::string>{};
  configured.client_identity = identity_of(*client_);
  auto checked_data = check_authentication_data(configured, files_);
  EXPECT_TRUE(checked_data.trust_anchors.empty());
  EXPECT_EQ(checked_data.client_identity->certificate_pem, client_->certificate_pem);
}

// Runs `check` in a child process that has no controlling terminal and whose
// standard input offers `input`: code that asks the user anything finds its
// answer there instead of blocking on a terminal. The child's exit code.
int run_detached_with_input(const std::string& input, const std::function<int()>& check) {
  // The input is in the pipe before the child starts, so no write can meet a
  // child that has already gone.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  // Nobody reads the pipe yet, so an input larger than its capacity would block here; keep inputs
  // short. Closing the write end afterwards lets the child see end of file once it has consumed
  // the input.
  const bool written = ::write(fds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(fds[1]);
  // Negative results mean the child never ran; they cannot be confused with an exit code, which is
  // 0 to 255.
  if (!written) return -2;
  const pid_t pid = ::fork();
  // The new session drops the controlling terminal. _exit skips the exit handlers and buffered
  // output inherited from the test process. gtest failures recorded in the child would not reach
  // the parent, so `check` has to report through its return value.
  if (pid == 0) {
    ::setsid();
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    ::_exit(check());
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, as shells do: 139 for signal 11.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(DefaultCredentialsTest, EncryptedDefaultKeyIsRefusedWithoutAskingForAPassPhrase) {
  write(files_.client_certificate_file, client_->certificate_pem);
  write(files_.client_key_file, client_->key.encrypted_private_key_pem("typed"));
  // The right pass phrase waits on standard input, so code that asks for one would succeed and
  // return 1 instead of hanging. Each other failure has its own code, 2 to 4, which tells the
  // parent where it stopped. The log capture is made inside the child because events logged there
  // stay in the child's memory.
  const int code = run_detached_with_input("typed\n", [&] {
    LogCapture capture;
    auto checked_data = check_authentication_data(AuthenticationData{}, files_);
    if (!checked_data.client_identity) return 2;
    auto connector = create_connector_from_authentication_data(checked_data);
    if (connector) return 1;  // a pass phrase was found somewhere after all
    if (!connector.error().is<ConnectionError::InvalidClientCert>()) return 3;
    // A key from a default file is reported with its path; for a configured key the message names
    // no file.
    const std::string named = "The client private key in " + files_.client_key_file +
                              " is encrypted; it is read without a pass phrase, so store it unencrypted.";
    return capture.contains(log::Level::Error, named) ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
}

// Defaults that cannot be read are left out and named. Without trust anchors
// the links may still trust the system's locations (a warning); without a
// client identity none can open (an error), and the connector says why
// before any network activity.
TEST_F(DefaultCredentialsTest, UnreadableDefaultsAreLeftOutAndNamed) {
  // Only the certificate exists. One readable half does not make an identity, and only the missing
  // half is named.
  write(files_.client_certificate_file, client_->certificate_pem);
  LogCapture capture;
  auto checked_data = check_authentication_data(AuthenticationData{}, files_);
  EXPECT_TRUE(checked_data.trust_anchors.empty());
  EXPECT_FALSE(checked_data.client_identity.has_value());
  const std::string anchors =
      "the default trust anchors cannot be read: " + files_.trust_anchors_file + ": No such file or directory";
  const std::string identity =
      "the default client identity cannot be read: " + files_.client_key_file + ": No such file or directory";
  EXPECT_EQ(checked_data.unread_default_trust_anchors, anchors);
  EXPECT_EQ(checked_data.unread_default_client_identity, identity);
  // One line for each missing default. This is counted before the connector is built, so nothing
  // logged by that step is included.
  ASSERT_EQ(capture.events().size(), 2u);
  EXPECT_TRUE(capture.contains(log::Level::Warn, anchors + "; trusting the system's certificate locations only."));
  EXPECT_TRUE(capture.contains(log::Level::Error, identity + "; no link to an HSM can be opened."));
  auto connector = create_connector_from_authentication_data(checked_data);
  ASSERT_FALSE(connector.has_value());
  // The reason recorded when the data was checked is repeated here word for word.
  EXPECT_EQ(connector.error().to_string(),
            "Invalid Client Certificate/Key provided for server connection. Reason: " + identity + ".");
  // The checked data holds no identity, so the same attempt would only fail again.
  EXPECT_FALSE(connector.error().retryable());

  // Both halves missing: both are named.
  std::filesystem::remove(files_.client_certificate_file);
  // Certificate first, then key, joined by a semicolon under one shared prefix.
  EXPECT_EQ(check_authentication_data(AuthenticationData{}, files_).unread_default_client_identity,
            "the default client identity cannot be read: " + files_.client_certificate_file +
                ": No such file or directory; " + files_.client_key_file + ": No such file or directory");
}

}  // namespace
}  // namespace quillon::link
