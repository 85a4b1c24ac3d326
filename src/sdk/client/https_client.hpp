#pragma once
// The HTTPS transport of the client runtime: `HttpClient` implementations
// that hand out one connector per pair of connect and read time-outs, each
// with its own connection pool, speaking HTTP/2 or HTTP/1.1 (as ALPN
// decides) over TLS 1.3 or 1.2, or HTTP/1.1 in the clear for "http" URIs.
//
// Two flavours share the code: the current client runs TLS on the crypto
// library context it is given; the legacy client runs on the default
// context with one process-wide TLS configuration. They differ in how they
// classify a few failures (see `downcast_error`).
//
// The transport's libraries stay inside this module's sources.

#include "sdk/runtime/components.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

struct ossl_lib_ctx_st;

namespace quillon::sdk::client {

enum class Flavour { Current, Legacy };

// --- errors -----------------------------------------------------------------

// A connect or read time-out; its source is always a `TimedOutError`.
class HttpTimeoutError final : public Error {
 public:
  HttpTimeoutError(std::string_view kind, Duration duration) : kind_(kind), duration_(duration) {}
  std::string_view kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return &timed_out_; }

 private:
  std::string_view kind_;
  Duration duration_;
  TimedOutError timed_out_;
};

// Why a TLS handshake refused the server's certificate chain.
struct CertificateRefusal {
  std::string host;  // the name (or address) the certificate was checked for
  // No root the client trusts issued the chain: the trust store lacks the
  // server's CA. Otherwise the chain was refused for another reason (a name
  // that does not match, an expired certificate, ...).
  bool untrusted = false;
  std::string reason;  // the verifier's text
  // The file the trusted roots were read from (SSL_CERT_FILE, else the
  // system's bundle); empty when the client was given roots of its own.
  std::string roots_file;
};

// An operating-system I/O error (name lookup, socket, TLS record layer).
class IoError final : public Error {
 public:
  IoError(std::error_code code, std::string what, std::optional<CertificateRefusal> refusal = std::nullopt)
      : code_(code), what_(std::move(what)), refusal_(std::move(refusal)) {}
  std::error_code code() const noexcept { return code_; }
  // Set when a handshake failed because the certificate was refused.
  const std::optional<CertificateRefusal>& certificate_refusal() const noexcept { return refusal_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  std::error_code code_;
  std::string what_;
  std::optional<CertificateRefusal> refusal_;
};

// An HTTP/2 GOAWAY or stream reset with its error code.
class Http2Error final : public Error {
 public:
  Http2Error(bool goaway, std::uint32_t code) : goaway_(goaway), code_(code) {}
  bool is_goaway() const noexcept { return goaway_; }
  std::uint32_t code() const noexcept { return code_; }
  bool is_refused_stream() const noexcept { return !goaway_ && code_ == 7; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  bool goaway_;
  std::uint32_t code_;
};

// The transport's own error. `Connect` wraps a connector failure; every
// other kind is an error of the connection layer (sending the request and
// receiving the response on an established connection).
class TransportError final : public Error {
 public:
  enum class Kind { Connect, Canceled, ChannelClosed, User, Io, IncompleteMessage, Http2, Parse, Other };
  TransportError(Kind kind, BoxError source = nullptr, std::string detail = {})
      : kind_(kind), source_(std::move(source)), detail_(std::move(detail)) {}
  Kind kind() const noexcept { return kind_; }
  bool is_connection_layer() const noexcept { return kind_ != Kind::Connect; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  BoxError source_;
  std::string detail_;
};

// The connector-error kind of a transport failure, by the flavour's rules.
ConnectorError downcast_error(BoxError error, Flavour flavour);

// --- safety ------------------------------------------------------------------

// With `LoopbackOnly` the transport refuses, before connecting, every
// address outside 127.0.0.0/8 (tests install it so that an endpoint left at
// its default fails loudly instead of sending traffic).
enum class AddressPolicy { Any, LoopbackOnly };
void set_address_policy(AddressPolicy policy) noexcept;
AddressPolicy address_policy() noexcept;

// --- TLS settings ------------------------------------------------------------

// The TLS implementation: the TLS library on the crypto library context.
enum class TlsBackend { CryptoContext };

// What every connector of a client inherits: whether the operating
// system's trusted roots are used (always), and the crypto library context
// TLS runs on. Without one the current client refuses every "https" connect
// (with `unavailable`, why the context could not be made), and never runs on
// OpenSSL's default context; the legacy client always runs there. The roots
// are read once per process from SSL_CERT_FILE when set, else from the
// system bundle.
struct TlsContext {
  bool native_roots = true;
  ossl_lib_ctx_st* lib_ctx = nullptr;
  std::string unavailable;
};

// --- clients ------------------------------------------------------------------

class Builder {
 public:
  Builder() = default;
  // Chooses the TLS backend: our crypto library through its own library
  // context, shared by the process (native roots on).
  Builder tls_provider(TlsBackend backend) &&;
  // The crypto library context TLS runs on; the context must outlive every
  // connector of the client.
  Builder lib_ctx(ossl_lib_ctx_st* ctx) &&;
  // A shared client with an empty connector cache; no I/O happens here.
  // Without a choice above, TLS runs on the process's crypto context.
  SharedHttpClient build_https() &&;

 private:
  std::optional<TlsContext> tls_;
};

// The current client on our crypto library's context.
SharedHttpClient default_https_client();
// The legacy client: one process-wide TLS configuration on the default
// context, no hybrid key exchange.
SharedHttpClient default_client();

// Reads a response body to its end (or its first error).
boost::asio::awaitable<std::expected<Bytes, BoxError>> collect_body(SdkBody body);

}  // namespace quillon::sdk::client
