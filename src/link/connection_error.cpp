/*
 * Builds the messages of the error cases whose text depends on a value held at run time, and tells
 * a stopped creation from other failures. Each `text()` starts from the fixed text in its case's
 * row.
 */
#include "link/connection_error.hpp"

#include "error/variant_error_bodies.hpp"

#include <fmt/format.h>

namespace quillon::link {

std::string ConnectionErrorCases::ClientSSLInitialization::text() const {
  // The row's text is itself the format string, so fmt matches its placeholders against the
  // argument only when this runs.
  return fmt::format(fmt::runtime(row.text), core::debug_quote(reason));
}

std::string ConnectionErrorCases::TlsServerConnection::text() const {
  // Without a reason the row's text stands alone, rather than ending in an empty " Reason: .".
  if (reason.empty()) return std::string(row.text);
  return std::string(row.text) + " Reason: " + reason + ".";
}

std::string ConnectionErrorCases::InvalidClientCert::text() const {
  if (reason.empty()) return std::string(row.text);
  return std::string(row.text) + " Reason: " + reason + ".";
}

std::string ConnectionErrorCases::ConnectionTimeout::text() const {
  if (reason.empty()) return std::string(row.text);
  return std::string(row.text) + " Reason: " + reason + ".";
}

std::string CreationErrorCases::ConnectionFailureAfterRetry::text() const {
  // The last failure is appended as it stands, with no period added after it.
  if (last_failure.empty()) return std::string(row.text);
  return std::string(row.text) + " Last attempt: " + last_failure;
}

bool stop_marked(const CreationError& error) {
  return error.is<CreationError::Stopped>();
}

}  // namespace quillon::link

// The compiled bodies of the error types declared in the header.
#include "link/connection_error.gen.inc"
#include "link/creation_error.gen.inc"
