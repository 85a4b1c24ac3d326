/*
 * Opens TLS client connections through OpenSSL, preferring the algorithms of the project's own
 * provider. ClientContext::create builds a separate library context, then an SSL_CTX configured
 * from the options; Connection::connect runs the handshake over a descriptor the caller supplies,
 * and the resulting object carries the reads and writes. Failures come back as TlsError with
 * OpenSSL's queued error texts attached. SSL objects do not keep the library context alive, so a
 * ClientContext has to outlive the connections made from it.
 */
#include "tls/client.hpp"

#include "tls/provider.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string_view>
#include <utility>

namespace quillon::tls {

namespace {

// These lists apply when the matching option string is empty; their order expresses preference.
constexpr const char* kGroups = "x25519:secp256r1:secp384r1:X25519MLKEM768";
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Ciphersuites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// The signature schemes the crypto interface verifies.
constexpr const char* kSigalgs =
    "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:ecdsa_secp521r1_sha512:ed25519:rsa_pss_rsae_sha256:"
    "rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512";

// The queued OpenSSL errors as one text (the queue is emptied).
std::string drain_errors(std::string prefix) {
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    prefix += prefix.empty() ? "" : ": ";
    prefix += text;
  }
  return prefix;
}

TlsError error(const std::string& what) {
  return TlsError{drain_errors(what)};
}

// The schemes a client identity may sign with: the crypto interface signs
// ECDSA only with its curve's own digest, which TLS 1.2 would not enforce.
const char* client_sigalgs(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "EC")) {
    char group[64] = {};
    std::size_t len = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof(group), &len) != 1) return nullptr;
    std::string_view name(group, len);
    // Both the OpenSSL and the NIST spelling of a curve are accepted. A P-384 key is thus limited
    // to ecdsa_secp384r1_sha384; another curve yields null, which create turns into an error.
    if (name == "prime256v1" || name == "P-256") return "ecdsa_secp256r1_sha256";
    if (name == "secp384r1" || name == "P-384") return "ecdsa_secp384r1_sha384";
    if (name == "secp521r1" || name == "P-521") return "ecdsa_secp521r1_sha512";
    return nullptr;
  }
  if (EVP_PKEY_is_a(key, "ED25519")) return "ed25519";
  if (EVP_PKEY_is_a(key, "RSA")) {
    return "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:rsa_pkcs1_sha256:rsa_pkcs1_sha384:"
           "rsa_pkcs1_sha512";
  }
  return nullptr;
}

int version_number(TlsVersion v) {
  return v == TlsVersion::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
}

}  // namespace

std::expected<std::shared_ptr<ossl_lib_ctx_st>, TlsError> make_lib_ctx() {
  OSSL_LIB_CTX* raw = OSSL_LIB_CTX_new();
  if (raw == nullptr) return std::unexpected(error("cannot create the library context"));
  // The providers are unloaded before the context goes.
  auto providers = std::make_shared<std::vector<OSSL_PROVIDER*>>();
  // The deleter shares the list, which is still empty here, so an early return below unloads just
  // the providers added by then, in reverse order.
  std::shared_ptr<OSSL_LIB_CTX> ctx(raw, [providers](OSSL_LIB_CTX* c) {
    for (auto it = providers->rbegin(); it != providers->rend(); ++it) OSSL_PROVIDER_unload(*it);
    OSSL_LIB_CTX_free(c);
  });
  OSSL_PROVIDER* ours = load_provider(ctx.get());
  if (ours == nullptr) return std::unexpected(error("cannot load the crypto provider"));
  providers->push_back(ours);
  // Certificates and keys are parsed by OpenSSL's decoders, which its base
  // provider holds with no algorithm beside them. Its default provider is not
  // loaded: an algorithm ours lacks is then missing, not taken from OpenSSL
  // without a word (a fresh context loads it only when no provider was
  // loaded before the first fetch).
  OSSL_PROVIDER* decoders = OSSL_PROVIDER_load(ctx.get(), "base");
  if (decoders == nullptr) return std::unexpected(error("cannot load OpenSSL's decoders"));
  providers->push_back(decoders);
  // The question mark makes the provider a preference, so fetches it cannot serve can still reach
  // the decoders. The DRBG has no such fallback, and its type must be set before the context first
  // draws random bytes.
  if (EVP_set_default_properties(ctx.get(), "?provider=quillon") != 1 ||
      RAND_set_DRBG_type(ctx.get(), "QUILLON-DRBG", "provider=quillon", nullptr, nullptr) != 1) {
    return std::unexpected(error("cannot prefer the crypto provider"));
  }
  return ctx;
}

struct ClientContext::State {
  std::shared_ptr<OSSL_LIB_CTX> lib_ctx;
  SSL_CTX* ssl_ctx = nullptr;
  // Runs before the members are destroyed, so the SSL_CTX goes while the library context it uses
  // still exists. SSL_CTX_free accepts the null left by a failed creation.
  ~State() { SSL_CTX_free(ssl_ctx); }
};

ClientContext::ClientContext(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClientContext::ClientContext(ClientContext&&) noexcept = default;
ClientContext& ClientContext::operator=(ClientContext&&) noexcept = default;
ClientContext::~ClientContext() = default;
ossl_lib_ctx_st* ClientContext::lib_ctx() const {
  return state_->lib_ctx.get();
}
ssl_ctx_st* ClientContext::ssl_ctx() const {
  return state_->ssl_ctx;
}

std::expected<ClientContext, TlsError> ClientContext::create(const ClientOptions& options) {
  auto state = std::make_unique<State>();
  auto lib_ctx = make_lib_ctx();
  if (!lib_ctx) return std::unexpected(lib_ctx.error());
  state->lib_ctx = std::move(*lib_ctx);
  // Stored in state at once, so every error return below frees it.
  state->ssl_ctx = SSL_CTX_new_ex(state->lib_ctx.get(), nullptr, TLS_client_method());
  SSL_CTX* ctx = state->ssl_ctx;
  if (ctx == nullptr) return std::unexpected(error("cannot create the TLS context"));
  auto text = [](const std::string& given, const char* fallback) { return given.empty() ? fallback : given.c_str(); };
  if (SSL_CTX_set_min_proto_version(ctx, version_number(options.min_version)) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, version_number(options.max_version)) != 1) {
    return std::unexpected(error("invalid protocol versions"));
  }
  if (SSL_CTX_set1_groups_list(ctx, text(options.groups, kGroups)) != 1) {
    return std::unexpected(error("invalid group list"));
  }
  if (SSL_CTX_set_cipher_list(ctx, text(options.tls12_ciphers, kTls12Ciphers)) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, text(options.tls13_ciphersuites, kTls13Ciphersuites)) != 1) {
    return std::unexpected(error("invalid cipher list"));
  }
  if (SSL_CTX_set1_sigalgs_list(ctx, kSigalgs) != 1) return std::unexpected(error("invalid signature schemes"));
  // Makes the handshake fail when the server's chain does not verify; the host name to match is
  // added per connection in connect.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // An encrypted key fails to load instead of asking the host's terminal.
  SSL_CTX_set_default_passwd_cb(ctx, [](char*, int, int, void*) { return 0; });
  // Without a chain file no client identity is set and private_key_file is ignored. The
  // certificate goes in first so that the key can be checked against it.
  if (!options.certificate_chain_file.empty() &&
      (SSL_CTX_use_certificate_chain_file(ctx, options.certificate_chain_file.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(ctx, options.private_key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
       SSL_CTX_check_private_key(ctx) != 1)) {
    return std::unexpected(error("cannot load the client identity " + options.certificate_chain_file));
  }
  if (!options.certificate_chain_file.empty()) {
    const char* sigalgs = client_sigalgs(SSL_CTX_get0_privatekey(ctx));
    if (sigalgs == nullptr || SSL_CTX_set1_client_sigalgs_list(ctx, sigalgs) != 1) {
      return std::unexpected(error("unsupported client key in " + options.private_key_file));
    }
  }
  // Anchors accumulate over the files. No system store is loaded here, so an empty list adds
  // nothing to verify a server against.
  for (const auto& file : options.trust_anchor_files) {
    if (SSL_CTX_load_verify_file(ctx, file.c_str()) != 1) {
      return std::unexpected(error("cannot load trust anchors from " + file));
    }
  }
  return ClientContext(std::move(state));
}

std::expected<Connection, TlsError> Connection::connect(const ClientContext& context, int fd, const std::string& host) {
  // Errors left by earlier calls on this thread would otherwise end up in the messages built
  // below.
  ERR_clear_error();
  SSL* ssl = SSL_new(context.ssl_ctx());
  if (ssl == nullptr) return std::unexpected(error("cannot create the connection"));
  // Owns ssl from here on, so the error returns below free it.
  Connection connection(ssl);
  // The descriptor stays the caller's to close. The host is set twice for different ends: one call
  // sends it to the server (SNI), the other has the certificate checked against it.
  if (SSL_set_fd(ssl, fd) != 1 || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
      SSL_set1_host(ssl, host.c_str()) != 1) {
    return std::unexpected(error("cannot set up the connection to " + host));
  }
  // Expects a blocking descriptor: a handshake that merely wants more data counts as failed.
  if (SSL_connect(ssl) != 1) {
    long verify = SSL_get_verify_result(ssl);
    std::string what = "TLS handshake with " + host + " failed";
    if (verify != X509_V_OK)
      what += ": certificate verification: " + std::string(X509_verify_cert_error_string(verify));
    return std::unexpected(error(what));
  }
  return connection;
}

Connection::Connection(Connection&& other) noexcept : ssl_(std::exchange(other.ssl_, nullptr)) {}
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // SSL_free ignores null, so a moved-from connection can be assigned to or destroyed.
    SSL_free(ssl_);
    ssl_ = std::exchange(other.ssl_, nullptr);
  }
  return *this;
}
Connection::~Connection() {
  SSL_free(ssl_);
}

std::expected<std::size_t, TlsError> Connection::write(std::span<const std::uint8_t> data) {
  std::size_t written = 0;
  if (SSL_write_ex(ssl_, data.data(), data.size(), &written) != 1) return std::unexpected(error("TLS write failed"));
  return written;
}

std::expected<std::size_t, TlsError> Connection::read(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  if (SSL_read_ex(ssl_, out.data(), out.size(), &got) == 1) return got;
  // The peer's close_notify gives 0, the orderly end of data. A socket closed without it is an
  // error, so truncated data is not taken for complete.
  if (SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
  return std::unexpected(error("TLS read failed"));
}

void Connection::shutdown() {
  // Called once, this sends close_notify without waiting for the peer's; the descriptor stays
  // open.
  SSL_shutdown(ssl_);
}

std::string Connection::version() const {
  return SSL_get_version(ssl_);
}
std::string Connection::cipher() const {
  return SSL_get_cipher_name(ssl_);
}
std::string Connection::group() const {
  int nid = SSL_get_negotiated_group(ssl_);
  // The name can be null, and building a std::string from null is undefined.
  const char* name = SSL_group_to_name(ssl_, nid);
  return name != nullptr ? name : "";
}

}  // namespace quillon::tls
