#pragma once
// The client side of the inner TLS handshake: an OpenSSL client, pinned to
// TLS 1.2 and AEAD suites, whose transport is one end of an in-memory pipe.
// The session set-up carries what OpenSSL writes into the pipe to the HSM
// and writes the HSM's answers back into it, polling the handshake between
// the steps. Once the handshake is done, the session keys are taken out and
// OpenSSL writes nothing more: records are then sealed and opened by
// `TlsStream`.
//
// The inner session trusts exactly the certificates of the HSM CA file. No
// server name is sent or checked; the chain check and the verification
// callback below are the whole server authentication.

#include "link/authentication_data.hpp"
#include "link/e2e/e2e_error.hpp"
#include "link/e2e/out_of_order_tls_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct bio_st;
struct ssl_st;
struct ssl_ctx_st;
struct x509_store_ctx_st;

namespace quillon::link::e2e {

inline constexpr std::string_view kConnectorTarget = "quillon_provider_common::e2e_encryption::openssl_connector";
inline constexpr std::string_view kNegotiateTarget =
    "quillon_provider_common::e2e_encryption::openssl_connector::negotiate_future";

// Each direction of the pipe buffers at most this much; it holds only what
// waits to be read.
inline constexpr std::size_t kPipeCapacity = 16'384'000;

// One end of an in-memory full-duplex byte pipe: what one end writes, the
// other reads. Move-only; freeing an end closes the pipe: the other end reads
// what is left, then the end of the stream, and can write no more.
class PipeEnd {
 public:
  PipeEnd() = default;
  PipeEnd(PipeEnd&& other) noexcept;
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd();

  explicit operator bool() const { return bio_ != nullptr; }
  // Bytes the other end has written and this end has not read yet.
  std::size_t pending() const;
  // Reads up to `out.size()` bytes; the number read (0 when nothing waits).
  std::size_t read(std::span<std::uint8_t> out);
  // Writes all of `bytes`; false when the pipe cannot take them.
  bool write_all(std::span<const std::uint8_t> bytes);

  // Hands the end over to the TLS library.
  bio_st* release();

 private:
  friend struct Pipe;
  explicit PipeEnd(bio_st* bio) : bio_(bio) {}
  bio_st* bio_ = nullptr;
};

struct Pipe {
  PipeEnd client_end;
  PipeEnd relay_end;
  // Nothing when the TLS library cannot make the pipe.
  static std::optional<Pipe> create(std::size_t capacity = kPipeCapacity);
};

// An OpenSSL connection that finished its handshake; freed without writing
// anything more into the pipe.
struct EstablishedConnectionFree {
  void operator()(ssl_st* connection) const noexcept;
};
using EstablishedConnection = std::unique_ptr<ssl_st, EstablishedConnectionFree>;

// Drives the OpenSSL client handshake over the client end of the pipe. Each
// poll runs the handshake as far as the bytes in the pipe allow.
class NegotiateFuture {
 public:
  // `ca_file` is the HSM CA file's text as read from `ca_file_path`, or why
  // it could not be read.
  static std::expected<NegotiateFuture, EstablishE2eError> build(std::string ca_file_path,
                                                                 const std::expected<std::string, std::string>& ca_file,
                                                                 bool disable_basic_constraints_validation,
                                                                 const ServerAuthenticationData* hsm_tls_identity,
                                                                 PipeEnd client_end);

  NegotiateFuture(NegotiateFuture&&) noexcept;
  NegotiateFuture& operator=(NegotiateFuture&&) noexcept;
  ~NegotiateFuture();

  // Nothing while the handshake waits for the HSM's next flight; the
  // connection once it is done. Polling again after that is an error.
  std::expected<std::optional<EstablishedConnection>, EstablishE2eError> poll();

 private:
  struct State;
  explicit NegotiateFuture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The keys of an established TLS 1.2 AEAD session, from the master secret
// and the two randoms. An error text for any other session.
std::expected<SessionKeys, std::string> derive_session_keys(ssl_st* connection);

class E2eHandshake;

// What the inner handshake reads of the cluster's authentication data: the
// HSM CA file, the optional HSM-TLS client identity and the basic-constraints
// flag. Holds copies, so the handshake may outlive the data it came from.
//
// The HSM CA file is read when the setup is made, once for every link of a
// connect and before any of them has a socket: a process left with just the
// descriptors its links need can still make them. What the read found is
// reported by each handshake's first poll, where a file that cannot be used
// always was.
class OpenSslE2eHandshakeSetup {
 public:
  explicit OpenSslE2eHandshakeSetup(const CheckedAuthenticationData& authentication);

  // The handshake over `client_end`; nothing runs until it is first polled.
  E2eHandshake initiate_handshake(PipeEnd client_end) const;

  const std::string& hsm_ca_file_path() const { return hsm_ca_file_path_; }
  bool disable_basic_constraints_validation() const { return disable_basic_constraints_validation_; }
  const std::optional<ServerAuthenticationData>& hsm_tls_client_identity() const { return hsm_tls_client_identity_; }
  // The file's text, or why it could not be read.
  const std::expected<std::string, std::string>& hsm_ca_file() const { return *hsm_ca_file_; }

 private:
  std::string hsm_ca_file_path_;
  std::shared_ptr<const std::expected<std::string, std::string>> hsm_ca_file_;
  bool disable_basic_constraints_validation_ = false;
  std::optional<ServerAuthenticationData> hsm_tls_client_identity_;
};

class E2eHandshake {
 public:
  // The first poll checks the CA file, builds the TLS client and writes the
  // client's first flight into the pipe; later polls read the HSM's answers.
  // Nothing while it waits for the HSM; then the established stream with a
  // fresh window.
  std::expected<std::optional<OutOfOrderTlsStream>, E2eEncryptionError> poll();

 private:
  friend class OpenSslE2eHandshakeSetup;
  E2eHandshake(OpenSslE2eHandshakeSetup setup, PipeEnd client_end)
      : setup_(std::move(setup)), client_end_(std::move(client_end)) {}

  OpenSslE2eHandshakeSetup setup_;
  PipeEnd client_end_;
  std::optional<NegotiateFuture> negotiation_;
};

// OpenSSL's verdict on one certificate of the HSM's chain, revised: an
// expired certificate and a SHA-1 signature are accepted, and with
// `disable_basic_constraints_validation` an unsuitable purpose or an invalid
// CA as well. Sets the verification context's error to match the verdict.
bool certificate_verification_callback(bool preverify_ok, x509_store_ctx_st* store_context,
                                       bool disable_basic_constraints_validation);

}  // namespace quillon::link::e2e
