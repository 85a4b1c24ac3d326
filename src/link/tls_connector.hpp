#pragma once
// The outer TLS client of a link: the client identity's conversion through
// PKCS#12, and the client context (connector) built for one connection
// attempt from the checked authentication data.
//
// OpenSSL stays behind this header: the connector holds its context as an
// opaque pointer.

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"
#include "link/authentication_data.hpp"
#include "link/connection_error.hpp"
#include "link/shown_bytes.hpp"
#include "support/secret_vec.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

struct bio_st;
struct ssl_ctx_st;
struct ssl_st;

namespace quillon::link {

// The name every HSM certificate carries; sent as the server name and checked
// in place of the HSM's address.
inline constexpr std::string_view kHsmServerName = "Quillon";

// Cases written by hand (their text or answers are computed).
namespace cert_format_error_cases {
// Each case carries the TLS library's queued errors of the failed step.
struct InvalidPrivateKeyPem {
  std::string errors;
  static constexpr core::ErrorCase row{"InvalidPrivateKeyPem", "Failed to load PEM formatted private key bytes."};
  auto fields() const { return std::tie(errors); }
  std::string text() const { return std::string(row.text); }
};
struct InvalidCertificatePem {
  std::string errors;
  static constexpr core::ErrorCase row{"InvalidCertificatePem", "Failed to load PEM formatted certificate string."};
  auto fields() const { return std::tie(errors); }
  std::string text() const { return std::string(row.text); }
};
}  // namespace cert_format_error_cases

}  // namespace quillon::link

// The error types, from their table.
#include "link/tls_connector.gen.hpp"

namespace quillon::link {

struct CertFormatter {
  // The DER bytes of a PKCS#12 bundle holding the key and the first
  // certificate of `certificate_pem`; they hold the key, so they are secret.
  // An encrypted key is refused without asking for a pass phrase.
  static std::expected<support::SecretVec, CertFormatError> export_rsa_pem_to_pkcs12(std::string_view certificate_pem,
                                                                                     std::string_view private_key_pem,
                                                                                     std::string_view pass_phrase);
};

// Logs the formatting failure and yields `InvalidClientCert`.
ConnectionError connection_error_from(const CertFormatError& error);

// An OpenSSL client context for one connection attempt. Move-only; frees the
// context unless it was released.
class TlsConnector {
 public:
  TlsConnector(TlsConnector&& other) noexcept;
  TlsConnector& operator=(TlsConnector&& other) noexcept;
  TlsConnector(const TlsConnector&) = delete;
  TlsConnector& operator=(const TlsConnector&) = delete;
  ~TlsConnector();

  ssl_ctx_st* native_handle() const { return context_; }
  // Hands the context (and its one reference) to the caller.
  ssl_ctx_st* release();

 private:
  friend std::expected<TlsConnector, ConnectionError> create_connector_from_authentication_data(
      const CheckedAuthenticationData& authentication);
  explicit TlsConnector(ssl_ctx_st* context) : context_(context) {}
  ssl_ctx_st* context_ = nullptr;
};

std::expected<TlsConnector, ConnectionError> create_connector_from_authentication_data(
    const CheckedAuthenticationData& authentication);

// The settings every TLS client context of a link starts from, the outer
// connector's and the end-to-end channel's alike: options, modes, the default
// verify paths, the cipher list narrowed by `cipher_exclusions` (":!…"
// entries), and peer verification. False when the TLS library refuses one.
bool apply_connector_defaults(ssl_ctx_st* context, std::string_view cipher_exclusions = {});

// The pass-phrase callback for reading a client key that must not be
// encrypted: logs the refusal and supplies no pass phrase. A non-null
// `user_data` is a `bool` set to true.
int refusing_pass_phrase_callback(char* buffer, int size, int rwflag, void* user_data);

// What the peer sent during one handshake, as the session's transport read
// it: the first `kShownBytes` bytes and the count of all. A failed handshake
// says only how the TLS library judged the first record ("wrong version
// number"); these bytes say what answered (a web server's page, a service
// of another kind). Read by the session's transport whatever the TLS library
// made of them, so a peer's bytes the library never parsed are counted too.
class HandshakeReceipt {
 public:
  HandshakeReceipt() = default;
  ~HandshakeReceipt() { stop(); }
  HandshakeReceipt(const HandshakeReceipt&) = delete;
  HandshakeReceipt& operator=(const HandshakeReceipt&) = delete;

  // Keeps what `session` reads from now on, until `stop`. The receipt must
  // stop (or go) while the session lives: declared after the session's
  // owner, it goes first.
  void watch(ssl_st* session);
  void stop();

  std::size_t total() const { return total_; }
  std::span<const std::uint8_t> first() const { return std::span(first_).first(kept_); }
  // Whether what came begins as every TLS record does (a content type of 20
  // to 24, then major version 3); true when nothing came.
  bool begins_as_tls() const;
  // "Received 47 bytes before the handshake failed: HTTP/1.1 400 …", the
  // bytes shown as `append_escaped_bytes` shows them (", beginning" before
  // the colon when there were more than it shows).
  std::string shown() const;

 private:
  static long record(bio_st* bio, int operation, const char* bytes, std::size_t length, int, long, int result,
                     std::size_t* processed);
  void keep(const char* bytes, std::size_t count);

  bio_st* watched_ = nullptr;
  std::array<std::uint8_t, kShownBytes> first_{};
  std::size_t kept_ = 0;
  std::size_t total_ = 0;
};

}  // namespace quillon::link
