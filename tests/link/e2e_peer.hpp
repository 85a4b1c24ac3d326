#pragma once
// An OpenSSL TLS server on memory buffers, standing in for the HSM's side of
// the inner session: the independent peer our handshake and record layer
// must interoperate with. `run_handshake` relays between our client's pipe
// and this server until our client is done or fails.

#include "link/e2e/handshake_setup.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/link/test_pki.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon::testing {

// A file holding `text`, in a directory of its own that goes with it.
class TempFile {
 public:
  explicit TempFile(const std::string& text) : path_((dir_.path() / "file").string()) { std::ofstream(path_) << text; }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_{"quillon-e2e"};
  std::string path_;
};

struct PeerOptions {
  std::string cipher_list = "AESGCM:CHACHA20";
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_2_VERSION;
  std::string ciphersuites;  // TLS 1.3 suites; empty: the library's
};

// Puts `identity`'s certificate and private key into `context`; false when
// either is refused.
inline bool use_issued_identity(SSL_CTX* context, const Issued& identity) {
  BIO* cert_bio = BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio =
      BIO_new_mem_buf(identity.key.private_key_pem.data(), static_cast<int>(identity.key.private_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool loaded = SSL_CTX_use_certificate(context, cert) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  return loaded;
}

class OpenSslPeer {
 public:
  OpenSslPeer(const Issued& identity, const PeerOptions& options = {}) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(context_, options.min_version);
    SSL_CTX_set_max_proto_version(context_, options.max_version);
    SSL_CTX_set_cipher_list(context_, options.cipher_list.c_str());
    if (!options.ciphersuites.empty()) SSL_CTX_set_ciphersuites(context_, options.ciphersuites.c_str());
    if (!use_issued_identity(context_, identity)) throw std::runtime_error("peer identity");
    connection_ = SSL_new(context_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(connection_, in_, out_);
    SSL_set_accept_state(connection_);
  }
  ~OpenSslPeer() {
    SSL_free(connection_);
    SSL_CTX_free(context_);
  }
  OpenSslPeer(const OpenSslPeer&) = delete;
  OpenSslPeer& operator=(const OpenSslPeer&) = delete;

  SSL* connection() { return connection_; }

  // Takes the client's bytes and returns what the server answers.
  std::vector<std::uint8_t> exchange(std::span<const std::uint8_t> from_client) {
    BIO_write(in_, from_client.data(), static_cast<int>(from_client.size()));
    SSL_do_handshake(connection_);
    ERR_clear_error();
    return take_output();
  }
  std::vector<std::uint8_t> take_output() {
    std::vector<std::uint8_t> out(BIO_ctrl_pending(out_));
    if (!out.empty()) BIO_read(out_, out.data(), static_cast<int>(out.size()));
    return out;
  }
  // One application record from the client; the plaintext the server reads.
  std::string receive(std::span<const std::uint8_t> record) {
    BIO_write(in_, record.data(), static_cast<int>(record.size()));
    std::string text(20000, '\0');
    const int n = SSL_read(connection_, text.data(), static_cast<int>(text.size()));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }
  // The record the server seals for `plaintext`.
  std::vector<std::uint8_t> send(std::string_view plaintext) {
    SSL_write(connection_, plaintext.data(), static_cast<int>(plaintext.size()));
    return take_output();
  }

 private:
  SSL_CTX* context_ = nullptr;
  SSL* connection_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

// Our client's handshake against `peer`, relayed whole flight by whole flight.
inline std::expected<link::e2e::OutOfOrderTlsStream, link::e2e::E2eEncryptionError> run_handshake(
    const link::e2e::OpenSslE2eHandshakeSetup& setup, OpenSslPeer& peer) {
  auto pipe = link::e2e::Pipe::create();
  if (!pipe) throw std::runtime_error("pipe");
  auto handshake = setup.initiate_handshake(std::move(pipe->client_end));
  for (int turn = 0; turn < 8; ++turn) {
    auto polled = handshake.poll();
    if (!polled) return std::unexpected(std::move(polled.error()));
    if (*polled) return std::move(**polled);
    std::vector<std::uint8_t> flight(pipe->relay_end.pending());
    pipe->relay_end.read(flight);
    const auto answer = peer.exchange(flight);
    if (!answer.empty() && !pipe->relay_end.write_all(answer)) throw std::runtime_error("pipe write");
  }
  throw std::runtime_error("handshake did not finish");
}

}  // namespace quillon::testing
