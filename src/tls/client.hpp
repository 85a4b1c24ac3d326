#pragma once
// A TLS 1.2/1.3 client whose cryptography runs in our crypto library: the
// system's libssl over a private OpenSSL library context that has our
// provider loaded and no other that holds an algorithm. OpenSSL's own headers stay out of here: the
// context types are named by their struct tags.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct ossl_lib_ctx_st;
struct ssl_ctx_st;
struct ssl_st;

namespace quillon::tls {

// A failure with its text: what OpenSSL reported, with the certificate
// verification result when the peer was refused.
struct TlsError {
  std::string message;
};

enum class TlsVersion : std::uint8_t { Tls12, Tls13 };

struct ClientOptions {
  // PEM files of the trusted certificate authorities; none trusts nothing.
  std::vector<std::string> trust_anchor_files;
  // The client's own identity (PEM), for servers that ask for one; the key
  // must not be encrypted.
  std::string certificate_chain_file;
  std::string private_key_file;
  TlsVersion min_version = TlsVersion::Tls12;
  TlsVersion max_version = TlsVersion::Tls13;
  // OpenSSL list syntax; empty keeps the defaults below.
  std::string groups;              // "x25519:secp256r1:secp384r1:X25519MLKEM768"
  std::string tls12_ciphers;       // the ECDHE AEAD suites
  std::string tls13_ciphersuites;  // the three AEAD suites
};

// The library context and the SSL_CTX built on it, shared by every
// connection. The HTTPS client takes lib_ctx() and ssl_ctx() as they are.
class ClientContext {
 public:
  static std::expected<ClientContext, TlsError> create(const ClientOptions& options);
  ClientContext(ClientContext&&) noexcept;
  ClientContext& operator=(ClientContext&&) noexcept;
  ~ClientContext();

  [[nodiscard]] ossl_lib_ctx_st* lib_ctx() const;
  [[nodiscard]] ssl_ctx_st* ssl_ctx() const;

 private:
  struct State;
  explicit ClientContext(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A library context whose every algorithm is our provider's: beside it only
// OpenSSL's base provider (certificate and key decoders, no cryptography),
// for callers that build their own SSL_CTX.
std::expected<std::shared_ptr<ossl_lib_ctx_st>, TlsError> make_lib_ctx();

// One client connection over a connected blocking socket.
class Connection {
 public:
  // Sends the host name (SNI) and checks the certificate against it.
  static std::expected<Connection, TlsError> connect(const ClientContext& context, int fd, const std::string& host);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  std::expected<std::size_t, TlsError> write(std::span<const std::uint8_t> data);
  // 0 when the peer closed the connection.
  std::expected<std::size_t, TlsError> read(std::span<std::uint8_t> out);
  void shutdown();

  [[nodiscard]] std::string version() const;
  [[nodiscard]] std::string cipher() const;
  [[nodiscard]] std::string group() const;
  [[nodiscard]] ssl_st* ssl() const { return ssl_; }

 private:
  explicit Connection(ssl_st* ssl) : ssl_(ssl) {}
  ssl_st* ssl_;
};

}  // namespace quillon::tls
