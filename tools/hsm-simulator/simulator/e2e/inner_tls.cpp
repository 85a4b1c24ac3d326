/*
 * Builds the TLS context that the end-to-end sessions of one HSM share, and gives out connections
 * and session handles from it. The context is configured once in create and then only used to make
 * connections, while handles come from an atomic counter so that links need no lock.
 */
#include "simulator/e2e/inner_tls.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace quillon::simulator::e2e {

namespace {
// Reports the oldest queued error and empties the queue, so that leftovers are not blamed on a
// later call.
std::string inner_tls_openssl_error(std::string_view what) {
  char text[256] = "unknown OpenSSL error";
  if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return fmt::format("inner TLS {}: {}", what, text);
}
}  // namespace

// `error` must be empty on entry, because its content decides at the end whether the set-up
// succeeded.
std::unique_ptr<InnerTlsServer> InnerTlsServer::create(const Identity& server, X509* client_ca, E2eFaultPlan& faults,
                                                       std::string& error) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    error = inner_tls_openssl_error("context");
    return nullptr;
  }
  // Takes ownership of the context at once, so each failure below frees it through the destructor.
  std::unique_ptr<InnerTlsServer> out(new InnerTlsServer(context, faults));
  // Renegotiation and session tickets would add records the channel does
  // not carry.
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) != 1) {
    error = inner_tls_openssl_error("version");
  } else if (SSL_CTX_set_cipher_list(context, "AESGCM:CHACHA20:!aNULL:!AESCCM") != 1) {
    // Limits the choice to ciphers that RecordProtection can take over after the handshake; with
    // another one the session would be refused only then.
    error = inner_tls_openssl_error("cipher list");
  } else if (SSL_CTX_use_certificate(context, server.cert.get()) != 1 ||
             SSL_CTX_use_PrivateKey(context, server.key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
    error = inner_tls_openssl_error("identity");
  } else if (X509_STORE_add_cert(SSL_CTX_get_cert_store(context), client_ca) != 1) {
    error = inner_tls_openssl_error("client CA");
  }
  if (!error.empty()) return nullptr;
  // Without the flag that demands a certificate, a client may send none, but one that it does send
  // must verify against the client CA.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return out;
}

InnerTlsServer::~InnerTlsServer() {
  SSL_CTX_free(context_);
}

// The caller owns the result, which is null when OpenSSL fails. The connection holds its own
// reference to the context.
SSL* InnerTlsServer::new_connection() const {
  return SSL_new(context_);
}

// After 0xffffffff the counter wraps and yields 0, which is passed over in favour of the next
// value, 1.
std::uint32_t InnerTlsServer::next_session_handle() {
  std::uint32_t handle = next_handle_.fetch_add(1);
  if (handle == 0) handle = next_handle_.fetch_add(1);
  return handle;
}

}  // namespace quillon::simulator::e2e
