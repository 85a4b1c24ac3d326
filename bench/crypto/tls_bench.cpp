// TLS 1.3 through libssl: full handshakes (X25519, ECDSA P-256 certificate)
// and 16 KiB records, with our provider in a private library context against
// OpenSSL's default provider, in one run. Client and server run in one thread
// over memory buffers; only the client's calls are timed, so the rows compare
// the crypto each provider does for the client. Run it on one core
// (taskset -c N).

#include "tls/client.hpp"

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
  if (!ok) {
    ERR_print_errors_fp(stderr);
    throw std::runtime_error(what);
  }
}

// The server side: OpenSSL's default provider with a self-signed certificate,
// ECDSA P-256 (the measured case) or Ed25519 (which shows the cost of the
// P-256 verification apart).
struct Server {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SSL_CTX* ctx = nullptr;

  explicit Server(bool ed25519) {
    key = ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519") : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    cert = X509_new();
    check(key != nullptr && cert != nullptr, "server key");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    check(X509_sign(cert, key, ed25519 ? nullptr : EVP_sha256()) > 0, "server certificate");
    ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1,
          "server context");
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set1_groups_list(ctx, "x25519");
  }
  ~Server() {
    SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

Server& server(bool ed25519 = false) {
  static Server p256(false);
  static Server ed(true);
  return ed25519 ? ed : p256;
}

// The client context over a library context: ours, or a plain one with the default provider.
SSL_CTX* client_ctx(bool ours, bool ed25519 = false) {
  SSL_CTX* ctx = nullptr;
  if (ours) {
    static auto lib_ctx = quillon::tls::make_lib_ctx();
    check(lib_ctx.has_value(), "our library context");
    ctx = SSL_CTX_new_ex(lib_ctx->get(), nullptr, TLS_client_method());
  } else {
    static std::shared_ptr<OSSL_LIB_CTX> plain(OSSL_LIB_CTX_new(), OSSL_LIB_CTX_free);
    ctx = SSL_CTX_new_ex(plain.get(), nullptr, TLS_client_method());
  }
  check(ctx != nullptr, "client context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set1_groups_list(ctx, "x25519");
  SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), server(ed25519).cert);
  return ctx;
}

// One client and one server joined by a pair of memory buffers.
struct Pair {
  SSL* client;
  SSL* server;
  Pair(SSL_CTX* client_ctx, SSL_CTX* server_ctx) : client(SSL_new(client_ctx)), server(SSL_new(server_ctx)) {
    BIO* a = nullptr;
    BIO* b = nullptr;
    check(BIO_new_bio_pair(&a, 1 << 17, &b, 1 << 17) == 1, "bio pair");
    SSL_set_bio(client, a, a);
    SSL_set_bio(server, b, b);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
  }
  ~Pair() {
    SSL_free(client);
    SSL_free(server);
  }
  // Runs the handshake; returns the time spent in the client's calls.
  Clock::duration handshake() {
    Clock::duration client_time{};
    bool client_done = false;
    bool server_done = false;
    while (!client_done || !server_done) {
      if (!client_done) {
        auto start = Clock::now();
        int rc = SSL_do_handshake(client);
        client_time += Clock::now() - start;
        client_done = rc == 1;
        check(rc == 1 || SSL_get_error(client, rc) == SSL_ERROR_WANT_READ, "client handshake");
      }
      if (!server_done) {
        int rc = SSL_do_handshake(server);
        server_done = rc == 1;
        check(rc == 1 || SSL_get_error(server, rc) == SSL_ERROR_WANT_READ, "server handshake");
      }
    }
    return client_time;
  }
};

void handshake(benchmark::State& state, bool ours, bool ed25519) {
  SSL_CTX* ctx = client_ctx(ours, ed25519);
  for (auto _ : state) {
    Pair pair(ctx, server(ed25519).ctx);
    state.SetIterationTime(std::chrono::duration<double>(pair.handshake()).count());
  }
  SSL_CTX_free(ctx);
  state.counters["handshakes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Sealing: the client writes one 16 KiB record that the server reads; opening:
// the server writes one that the client reads.
void records(benchmark::State& state, bool ours, bool seal) {
  SSL_CTX* ctx = client_ctx(ours);
  Pair pair(ctx, server().ctx);
  pair.handshake();
  std::vector<unsigned char> data(16384, 0x5a);
  std::vector<unsigned char> sink(16384 + 256);
  SSL* writer = seal ? pair.client : pair.server;
  SSL* reader = seal ? pair.server : pair.client;
  for (auto _ : state) {
    std::size_t n = 0;
    Clock::duration client_time{};
    auto start = Clock::now();
    check(SSL_write_ex(writer, data.data(), data.size(), &n) == 1, "write");
    if (seal) client_time += Clock::now() - start;
    std::size_t got = 0;
    while (got < data.size()) {
      start = Clock::now();
      check(SSL_read_ex(reader, sink.data(), sink.size(), &n) == 1, "read");
      if (!seal) client_time += Clock::now() - start;
      got += n;
    }
    state.SetIterationTime(std::chrono::duration<double>(client_time).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16384);
  SSL_CTX_free(ctx);
}

BENCHMARK_CAPTURE(handshake, p256_ours, true, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(handshake, p256_openssl_default, false, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(handshake, ed25519_ours, true, true)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(handshake, ed25519_openssl_default, false, true)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(records, seal_ours, true, true)->UseManualTime();
BENCHMARK_CAPTURE(records, seal_openssl_default, false, true)->UseManualTime();
BENCHMARK_CAPTURE(records, open_ours, true, false)->UseManualTime();
BENCHMARK_CAPTURE(records, open_openssl_default, false, false)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
