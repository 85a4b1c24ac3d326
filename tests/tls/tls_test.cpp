// Our TLS client against `openssl s_server` on loopback, with every
// cryptographic operation in our provider.

#include "tests/tls/tls_fixture.hpp"
#include "tls/client.hpp"
#include "tls/provider.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillon::tls::test {
namespace {

// The options come by value, so filling in the default leaves the caller's copy alone. A failed
// create throws, which GoogleTest reports as a failure of the running test; ASSERT cannot be used
// in a function that returns a value.
ClientContext client(ClientOptions options = {}) {
  // Only an empty list gets the default: a test that sets its own anchors must name ca.pem itself
  // if it needs it.
  if (options.trust_anchor_files.empty()) options.trust_anchor_files = {pki("ca.pem")};
  auto context = ClientContext::create(options);
  if (!context) throw std::runtime_error(context.error().message);
  return std::move(*context);
}

std::vector<std::string> with_cert(const std::string& name, std::vector<std::string> options = {}) {
  options.insert(options.end(), {"-cert", pki(name + ".pem"), "-key", pki(name + ".key")});
  return options;
}

ClientOptions identity(const std::string& name) {
  ClientOptions options;
  options.certificate_chain_file = pki(name + ".pem");
  options.private_key_file = pki(name + ".key");
  return options;
}

// A Family value doubles as the index into the counts. Tests compare a count before and after a
// connection, since a total also holds what ran earlier.
std::uint64_t calls(const CallCounts& counts, Family family) {
  return counts[static_cast<std::size_t>(family)];
}

// ASSERT_TRUE returns from this helper alone, not from the test that called it, so a caller that
// goes on to read the exchange has to check it again.
void expect_served(const std::expected<Exchange, TlsError>& got) {
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_NE(got->response.find("HTTP/1.0 200 ok"), std::string::npos);
}

struct SuiteCase {
  std::string version;  // s_server's option
  std::string suite;    // its name on both sides
  std::string group;
};

TEST(TlsClient, EveryAeadAndGroupOnBothVersions) {
  // Three rows per version pair each suite with a different group, and a fourth runs AES-128 again
  // with secp384r1. That reaches three suites and three groups per version without the nine runs
  // of a full cross.
  const SuiteCase cases[] = {
      {"-tls1_3", "TLS_AES_128_GCM_SHA256", "x25519"},
      {"-tls1_3", "TLS_AES_256_GCM_SHA384", "secp256r1"},
      {"-tls1_3", "TLS_CHACHA20_POLY1305_SHA256", "secp384r1"},
      {"-tls1_3", "TLS_AES_128_GCM_SHA256", "secp384r1"},
      {"-tls1_2", "ECDHE-ECDSA-AES128-GCM-SHA256", "x25519"},
      {"-tls1_2", "ECDHE-ECDSA-AES256-GCM-SHA384", "secp256r1"},
      {"-tls1_2", "ECDHE-ECDSA-CHACHA20-POLY1305", "secp384r1"},
      {"-tls1_2", "ECDHE-ECDSA-AES128-GCM-SHA256", "secp384r1"},
  };
  auto context = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.suite + " " + c.group);
    bool tls13 = c.version == "-tls1_3";
    // s_server takes TLS 1.3 suites through -ciphersuites and older ones through -cipher, so the
    // option must follow the version. The row's single group leaves the server no other to agree
    // on.
    SServer server(with_cert("ec256", {c.version, tls13 ? "-ciphersuites" : "-cipher", c.suite, "-groups", c.group}));
    auto got = https_get(context, server.port());
    expect_served(got);
    if (!got) continue;
    EXPECT_EQ(got->version, tls13 ? "TLSv1.3" : "TLSv1.2");
    EXPECT_EQ(got->cipher, c.suite);
    EXPECT_EQ(got->group, c.group);
  }
}

TEST(TlsClient, EveryServerCertificateKind) {
  auto context = client();
  for (std::string name : {"rsa2048", "rsa2048-pss", "rsa4096", "rsa4096-pss", "ec256", "ec384", "ec521", "ed25519"}) {
    for (std::string version : {"-tls1_3", "-tls1_2"}) {
      SCOPED_TRACE(name + " " + version);
      SServer server(with_cert(name, {version}));
      auto got = https_get(context, server.port());
      // One pair out of sixteen is expected to fail. The same certificate is served under TLS 1.3,
      // where signature schemes are negotiated apart from the key exchange groups.
      if (name == "ec521" && version == "-tls1_2") {
        // TLS 1.2 ties an ECDSA certificate's curve to the offered groups, and
        // P-521 is not one of them: the server finds no suite.
        EXPECT_FALSE(got);
        continue;
      }
      expect_served(got);
    }
  }
}

// Servers that ask for a client certificate: the client signs in our provider.
TEST(TlsClient, ClientIdentitiesSign) {
  for (std::string name : {"rsa2048", "ec256", "ec384", "ed25519"}) {
    auto context = client(identity(name));
    for (std::string version : {"-tls1_3", "-tls1_2"}) {
      SCOPED_TRACE(name + " " + version);
      // With a capital letter, -Verify makes s_server insist on a client certificate, where
      // -verify would only ask for one.
      SServer server(with_cert("ec256", {version, "-Verify", "1", "-CAfile", pki("ca.pem")}));
      auto before = provider_call_counts();
      expect_served(https_get(context, server.port()));
      // The bound asks for at least two new calls: if the count was 5 before, 6 fails and 7
      // passes. Checking the server's signature falls in the same family as the client's own
      // signing, so a single call would not show that the client signed.
      EXPECT_GT(calls(provider_call_counts(), Family::Signature), calls(before, Family::Signature) + 1);
    }
  }
  // Without an identity the server refuses (after the handshake, in TLS 1.3).
  SServer server(with_cert("ec256", {"-Verify", "1", "-CAfile", pki("ca.pem")}));
  auto refused = https_get(client(), server.port());
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(!refused || refused->response.find("200 ok") == std::string::npos);
}

TEST(TlsClient, RefusedPeersGiveClearErrors) {
  struct Row {
    std::string cert;
    std::string host;
    std::string text;
  };
  const Row rows[] = {
      {"untrusted", "localhost", "certificate verification: unable to get local issuer certificate"},
      {"ec256", "other.example", "certificate verification: hostname mismatch"},
      {"expired", "localhost", "certificate verification: certificate has expired"},
  };
  auto context = client();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cert + " " + row.host);
    SServer server(with_cert(row.cert));
    auto got = https_get(context, server.port(), row.host);
    // error() may only be read when there is no value, so a connection that succeeds must end the
    // test here.
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find(row.text), std::string::npos) << got.error().message;
  }
}

TEST(TlsProviderUse, HandshakeAndRecordsCallOurProvider) {
  for (std::string version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    auto context = client();
    SServer server(with_cert("ec256", {version}));
    // The snapshot comes after the context and the server are set up, so calls made while loading
    // trust anchors cannot satisfy the checks below.
    auto before = provider_call_counts();
    expect_served(https_get(context, server.port()));
    auto after = provider_call_counts();
    for (auto family : {Family::Rand, Family::Digest, Family::Kdf, Family::Cipher, Family::Keymgmt, Family::Keyexch,
                        Family::Signature}) {
      EXPECT_GT(calls(after, family), calls(before, family)) << static_cast<int>(family);
    }
    // TLS 1.3 computes its Finished message with HMAC directly, so the MAC count must rise. TLS
    // 1.2 takes Finished from its PRF, which is a key derivation, so no rise is demanded there.
    if (version == "-tls1_3") {
      EXPECT_GT(calls(after, Family::Mac), calls(before, Family::Mac));
    }
  }
}

// Beside ours sits only OpenSSL's base provider, for its certificate and key
// decoders: every algorithm of a handshake is ours, and one that ours lacks is
// missing instead of being OpenSSL's.
TEST(TlsProviderUse, EveryAlgorithmIsOurs) {
  ClientOptions options = identity("ec384");
  // Anchors set here bypass the default in client(), hence ca.pem is listed again. As the Ed448
  // issuer is trusted too, the refusal at the end cannot come from an unknown issuer.
  options.trust_anchor_files = {pki("ca.pem"), pki("ed448-ca.pem")};
  auto context = client(options);
  EXPECT_EQ(OSSL_PROVIDER_available(context.lib_ctx(), "default"), 0);
  EXPECT_EQ(OSSL_PROVIDER_available(context.lib_ctx(), "base"), 1);
  for (const char* missing : {"MD5", "SHA2-224", "SHA3-256"}) {
    // A null property query accepts any loaded provider's implementation, so a null result means
    // that none of them has the digest. EVP_MD_free accepts null, so no branch is needed.
    EVP_MD* md = EVP_MD_fetch(context.lib_ctx(), missing, nullptr);
    EXPECT_EQ(md, nullptr) << missing;
    EVP_MD_free(md);
  }
  EVP_MD* sha256 = EVP_MD_fetch(context.lib_ctx(), "SHA2-256", nullptr);
  ASSERT_NE(sha256, nullptr);
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(sha256)), kProviderName);
  EVP_MD_free(sha256);
  // The refused fetches leave entries in this thread's OpenSSL error queue. SSL_get_error looks at
  // that queue, so leftovers could make a later good connection look failed.
  ERR_clear_error();

  for (const auto& [cert, version] : std::vector<std::pair<std::string, std::string>>{{"ec256", "-tls1_3"},
                                                                                      {"rsa2048-pss", "-tls1_3"},
                                                                                      {"ed25519", "-tls1_3"},
                                                                                      {"rsa2048", "-tls1_2"},
                                                                                      {"ec384", "-tls1_2"}}) {
    SCOPED_TRACE(cert + " " + version);
    // Since the server insists on a client certificate, one connection covers both directions:
    // verifying the server's kind of signature and signing with the ec384 identity.
    SServer server(with_cert(cert, {version, "-Verify", "1", "-CAfile", pki("ca.pem")}));
    expect_served(https_get(context, server.port()));
  }
  // A chain whose issuer signs with Ed448, which OpenSSL has and ours has not.
  for (std::string version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    SServer server(with_cert("ec256-by-ed448", {version}));
    auto got = https_get(context, server.port());
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message.find("certificate verification"), std::string::npos) << got.error().message;
  }
}

// The hybrid group against a server built on the same library: libssl with
// our provider on the answering side too (no system server offers it).
TEST(TlsClient, HybridGroupAgainstOurOwnServer) {
  auto lib_ctx = make_lib_ctx();
  ASSERT_TRUE(lib_ctx) << lib_ctx.error().message;
  SSL_CTX* server_ctx = SSL_CTX_new_ex(lib_ctx->get(), nullptr, TLS_server_method());
  ASSERT_NE(server_ctx, nullptr);
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(server_ctx, pki("ec256.pem").c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server_ctx, pki("ec256.key").c_str(), SSL_FILETYPE_PEM), 1);
  // With this as the server's one group, the handshake either finishes on the hybrid or fails.
  ASSERT_EQ(SSL_CTX_set1_groups_list(server_ctx, "X25519MLKEM768"), 1);
  SSL_CTX_set_options(server_ctx, SSL_OP_NO_TICKET);
  // Under TLS 1.3, SSL_OP_NO_TICKET only switches to stateful tickets; a count of zero is what
  // stops the server from sending them. The echo is then the first data it sends after the
  // handshake.
  SSL_CTX_set_num_tickets(server_ctx, 0);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The two handshake ends block on each other's messages, so the server needs its own thread. It
  // holds server_ctx and fds by reference, so neither may be released before the join.
  std::thread server([&] {
    SSL* ssl = SSL_new(server_ctx);
    SSL_set_fd(ssl, fds[1]);
    if (SSL_accept(ssl) == 1) {
      char buf[64];
      std::size_t got = 0;
      if (SSL_read_ex(ssl, buf, sizeof(buf), &got) == 1) SSL_write_ex(ssl, buf, got, &got);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  });

  auto context = client();
  auto before = provider_call_counts();
  auto connection = Connection::connect(context, fds[0], "localhost");
  // The error is kept for the end instead of being asserted here: leaving the test before the join
  // would destroy a joinable std::thread, which terminates the process. The checks up to the join
  // are EXPECTs for the same reason.
  std::string failure = connection ? "" : connection.error().message;
  if (connection) {
    EXPECT_EQ(connection->group(), "X25519MLKEM768");
    EXPECT_GT(calls(provider_call_counts(), Family::Kem), calls(before, Family::Kem));
    std::string ping = "ping";
    EXPECT_TRUE(connection->write({reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()}));
    std::vector<std::uint8_t> echo(16);
    auto got = connection->read(echo);
    EXPECT_TRUE(got && std::string(echo.begin(), echo.begin() + static_cast<long>(*got)) == "ping");
    connection->shutdown();
  }
  // Both ends stay open until the server is done: it ends after its echo, or
  // after the client's alert.
  server.join();
  close(fds[0]);
  close(fds[1]);
  SSL_CTX_free(server_ctx);
  EXPECT_TRUE(failure.empty()) << failure;
}

// The answering side of the hybrid group writes its ciphertext and secret only
// into buffers the caller says are large enough.
TEST(TlsProviderUse, HybridEncapsulationKeepsToTheCallersBuffers) {
  auto lib_ctx = make_lib_ctx();
  ASSERT_TRUE(lib_ctx) << lib_ctx.error().message;
  EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_from_name(lib_ctx->get(), "X25519MLKEM768", nullptr);
  ASSERT_NE(gen, nullptr);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(gen), 1);
  ASSERT_EQ(EVP_PKEY_generate(gen, &key), 1);
  EVP_PKEY_CTX_free(gen);
  EVP_PKEY_CTX* encap = EVP_PKEY_CTX_new_from_pkey(lib_ctx->get(), key, nullptr);
  ASSERT_NE(encap, nullptr);
  ASSERT_EQ(EVP_PKEY_encapsulate_init(encap, nullptr), 1);
  std::size_t ct_len = 0;
  std::size_t secret_len = 0;
  ASSERT_EQ(EVP_PKEY_encapsulate(encap, nullptr, &ct_len, nullptr, &secret_len), 1);
  // An ML-KEM-768 ciphertext of 1088 bytes and an X25519 public key of 32 make 1120. The secret is
  // two shared secrets of 32 bytes each.
  ASSERT_EQ(ct_len, 1088u + 32u);
  ASSERT_EQ(secret_len, 64u);
  struct Room {
    std::size_t ciphertext;
    std::size_t secret;
  };
  // The cases are 1119 and 64, 1120 and 63, then 16 and 16. The first two are one byte short in
  // one buffer only, so each length has to be checked by itself.
  for (Room room : {Room{ct_len - 1, secret_len}, Room{ct_len, secret_len - 1}, Room{16, 16}}) {
    SCOPED_TRACE(std::to_string(room.ciphertext) + " " + std::to_string(room.secret));
    // Exactly the room declared, so the sanitizer sees a write past it.
    auto ciphertext = std::make_unique<std::uint8_t[]>(room.ciphertext);
    auto secret = std::make_unique<std::uint8_t[]>(room.secret);
    // The lengths work both ways: going in, they state the room. Copies keep the call from
    // changing the Room.
    std::size_t out_len = room.ciphertext;
    std::size_t out_secret_len = room.secret;
    EXPECT_LE(EVP_PKEY_encapsulate(encap, ciphertext.get(), &out_len, secret.get(), &out_secret_len), 0);
    ERR_clear_error();
  }
  std::vector<std::uint8_t> ciphertext(ct_len);
  std::vector<std::uint8_t> secret(secret_len);
  // A secret buffer without a length states no room at all, so the call must be refused although
  // the buffer is large enough.
  EXPECT_LE(EVP_PKEY_encapsulate(encap, ciphertext.data(), &ct_len, secret.data(), nullptr), 0);
  ERR_clear_error();
  // The same context must still work after four refusals, and with exactly the room it asked for.
  ASSERT_EQ(EVP_PKEY_encapsulate(encap, ciphertext.data(), &ct_len, secret.data(), &secret_len), 1);
  EXPECT_EQ(ct_len, ciphertext.size());
  EXPECT_EQ(secret_len, secret.size());
  EVP_PKEY_CTX_free(encap);
  EVP_PKEY_free(key);
}

// A digest the key derivations refuse leaves the context as it was.
TEST(TlsProviderUse, RefusedKdfDigestLeavesTheContextAsItWas) {
  auto lib_ctx = make_lib_ctx();
  ASSERT_TRUE(lib_ctx) << lib_ctx.error().message;
  std::string sha256 = "SHA256";
  std::string sha1 = "SHA1";
  std::vector<std::uint8_t> key(32, 0x0b);
  std::vector<std::uint8_t> info{'i', 'n', 'f', 'o'};
  for (const char* name : {"HKDF", "TLS13-KDF", "TLS1-PRF"}) {
    SCOPED_TRACE(name);
    EVP_KDF* kdf = EVP_KDF_fetch(lib_ctx->get(), name, "provider=quillon");
    ASSERT_NE(kdf, nullptr);
    std::string_view kind(name);
    int mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
    const char* secret_name = kind == "TLS1-PRF" ? OSSL_KDF_PARAM_SECRET : OSSL_KDF_PARAM_KEY;
    const char* piece_name = kind == "TLS1-PRF" ? OSSL_KDF_PARAM_SEED : OSSL_KDF_PARAM_INFO;
    // Each call builds a fresh context from the same parameters, so two results can differ only
    // through the refused digest. Status and bytes are returned together and compared together.
    auto derive = [&](bool refuse_sha1) {
      EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
      // A size of 0 makes OpenSSL measure the digest name with strlen. The list stops at its first
      // end marker, the fourth entry for HKDF and TLS1-PRF, so only TLS13-KDF gets a mode.
      OSSL_PARAM setup[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sha256.data(), 0),
          OSSL_PARAM_construct_octet_string(secret_name, key.data(), key.size()),
          OSSL_PARAM_construct_octet_string(piece_name, info.data(), info.size()),
          kind == "TLS13-KDF" ? OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode) : OSSL_PARAM_construct_end(),
          OSSL_PARAM_construct_end(),
      };
      EXPECT_EQ(EVP_KDF_CTX_set_params(ctx, setup), 1);
      if (refuse_sha1) {
        OSSL_PARAM digest[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sha1.data(), 0),
                               OSSL_PARAM_construct_end()};
        EXPECT_EQ(EVP_KDF_CTX_set_params(ctx, digest), 0);
        ERR_clear_error();
      }
      // TLS13-KDF runs extract-only, where the output is one digest long: 32 bytes for SHA-256 but
      // 20 for SHA-1. A digest that had slipped in would change the outcome.
      std::vector<std::uint8_t> out(32);
      int ok = EVP_KDF_derive(ctx, out.data(), out.size(), nullptr);
      EVP_KDF_CTX_free(ctx);
      return std::make_pair(ok, out);
    };
    auto plain = derive(false);
    ASSERT_EQ(plain.first, 1);
    EXPECT_EQ(derive(true), plain);
    EVP_KDF_free(kdf);
  }
}

// A text parameter is read only as far as its stated size: it need not end
// in a NUL byte.
TEST(TlsProviderUse, TextParametersAreReadWithinTheirSize) {
  auto lib_ctx = make_lib_ctx();
  ASSERT_TRUE(lib_ctx) << lib_ctx.error().message;
  // Exactly the text, no terminator: the sanitizer sees a read past it.
  auto unterminated = [](std::string_view text) {
    auto buffer = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), buffer.get());
    return buffer;
  };

  EVP_KDF* kdf = EVP_KDF_fetch(lib_ctx->get(), "HKDF", "provider=quillon");
  ASSERT_NE(kdf, nullptr);
  EVP_KDF_CTX* kdf_ctx = EVP_KDF_CTX_new(kdf);
  // The literal itself has a NUL behind it, which would hide a read past the end, so the parameter
  // points at the heap copy of the 12 characters. Its size is stated because 0 would make OpenSSL
  // call strlen.
  std::string_view mode = "EXTRACT_ONLY";
  auto mode_text = unterminated(mode);
  OSSL_PARAM mode_params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, mode_text.get(), mode.size()),
                              OSSL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_CTX_set_params(kdf_ctx, mode_params), 1);
  EVP_KDF_CTX_free(kdf_ctx);
  EVP_KDF_free(kdf);

  // An RSA verification key: any modulus will do to set the padding.
  std::vector<std::uint8_t> modulus(256, 0xc5);
  std::uint32_t exponent = 65537;
  // OSSL_PARAM numbers are in native byte order. The modulus is 256 equal bytes, so order makes no
  // difference to it, and the exponent is already a native integer.
  OSSL_PARAM key_params[] = {
      OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, modulus.data(), modulus.size()),
      OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, reinterpret_cast<unsigned char*>(&exponent), sizeof(exponent)),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* from_data = EVP_PKEY_CTX_new_from_name(lib_ctx->get(), "RSA", "provider=quillon");
  ASSERT_NE(from_data, nullptr);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(from_data), 1);
  ASSERT_EQ(EVP_PKEY_fromdata(from_data, &key, EVP_PKEY_PUBLIC_KEY, key_params), 1);
  EVP_PKEY_CTX_free(from_data);
  std::string_view pad = "pss";
  auto pad_text = unterminated(pad);
  OSSL_PARAM pad_params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, pad_text.get(), pad.size()),
      OSSL_PARAM_construct_end()};
  EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
  // The padding name goes in with the init call, so success means it was recognised from its three
  // bytes. No signature is checked.
  EXPECT_EQ(EVP_DigestVerifyInit_ex(md_ctx, nullptr, "SHA256", lib_ctx->get(), "provider=quillon", key, pad_params), 1);
  EVP_MD_CTX_free(md_ctx);
  EVP_PKEY_free(key);
  ERR_clear_error();
}

}  // namespace
}  // namespace quillon::tls::test
