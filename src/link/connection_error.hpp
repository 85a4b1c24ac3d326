#pragma once
// The failures of opening a link: one connection attempt (`ConnectionError`)
// and the whole opening with its retries (`CreationError`).
//
// A `ConnectionError` answers `error_cause` and `retryable` alike: true for
// the failures that another attempt may cure, false for a configuration that
// no attempt will fix (among them an HSM address the link refuses to look
// up); a handshake that refused the HSM's certificate is the one failure on
// the HSM's side that answers `retryable` false. The retry routine reads
// `retryable` to stop early, and `CreationError::ConnectionInternal` passes
// both answers on.

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <string>
#include <tuple>

namespace quillon::link {

// Cases written by hand (their text or answers are computed).
namespace connection_error_cases {
struct TcpServerConnection {
  std::string reason;
  // The address to connect to is one the link refuses to look up (a text
  // the C library would read as another IPv4 address): it comes from the
  // configuration, so no attempt is made again, and the fault is the
  // configuration's, not the HSM's.
  bool address_refused = false;
  static constexpr core::ErrorCase row{"TcpServerConnection", "Failed to establish Tcp connection to server. {}", true,
                                       true};
  auto fields() const { return std::tie(reason); }
  bool cause() const { return !address_refused; }
  bool retry() const { return !address_refused; }
};
struct TlsServerConnection {
  // Why the handshake failed (the certificate check's verdict where there
  // was one), added to the text when known.
  std::string reason;
  // The certificate check refused the HSM's certificate: another attempt
  // meets the same certificate and the same trust anchors, so none is made.
  bool certificate_refused = false;
  static constexpr core::ErrorCase row{"TlsServerConnection", "Tls connection to the server failed to establish.", true,
                                       true};
  auto fields() const { return std::tie(reason); }
  std::string text() const;
  bool cause() const { return true; }
  bool retry() const { return !certificate_refused; }
};
struct InvalidClientCert {
  // Why, when the text alone would not say it (a default file that cannot
  // be read), added to the text when known.
  std::string reason{};
  static constexpr core::ErrorCase row{"InvalidClientCert",
                                       "Invalid Client Certificate/Key provided for server connection."};
  std::string text() const;
};
struct ClientSSLInitialization {
  std::string reason;
  static constexpr core::ErrorCase row{"ClientSSLInitialization", "TLS Initialization Failed. Reason: {}.", true, true};
  auto fields() const { return std::tie(reason); }
  std::string text() const;
};
struct ConnectionTimeout {
  // What went unanswered, and for how long ("no answer from ADDRESS:PORT
  // within N s"), added to the text when known.
  std::string reason{};
  static constexpr core::ErrorCase row{"ConnectionTimeout", "Timeout trying to establish connection with the server.",
                                       true, true};
  std::string text() const;
};
}  // namespace connection_error_cases

}  // namespace quillon::link

// The error types, from their table.
#include "link/connection_error.gen.hpp"

namespace quillon::link {

// Cases written by hand (their text or answers are computed).
namespace creation_error_cases {
struct ConnectionInternal {
  ConnectionError error;
  static constexpr core::ErrorCase row{"ConnectionInternal", "Failed to establish connection with the server. {}"};
  auto fields() const { return std::tie(error); }
  bool cause() const { return error.error_cause(); }
  bool retry() const { return error.retryable(); }
};
struct ConnectionFailureAfterRetry {
  // The last attempt's failure, added to the text when known: "after
  // retries" alone says nothing a user can act on.
  std::string last_failure;
  static constexpr core::ErrorCase row{"ConnectionFailureAfterRetry",
                                       "Failed to establish connection with the server after retries.", true, false};
  auto fields() const { return std::tie(last_failure); }
  std::string text() const;
};
}  // namespace creation_error_cases

}  // namespace quillon::link

// The error types, from their table.
#include "link/creation_error.gen.hpp"

namespace quillon::link {

// The stop's mark of a connect: one the process's exit gave up
// (`CreationError::Stopped`). Read through support::caused_by_stop.
bool stop_marked(const CreationError& error);

}  // namespace quillon::link
