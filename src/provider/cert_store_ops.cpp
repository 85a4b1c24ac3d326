// Creating a certificate in the store and searching the store.

#include "provider/cert_store_ops.hpp"

#include "provider/cert_store_steps.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::provider {

namespace marshaling = cert_store_marshaling;
namespace steps = certificate_operations::steps;
using core::CreateCertificateError;
using core::FindCertificatesError;

namespace certificate_operations {

namespace {

// Runs only once awaited, and holds the session by value so that it outlives every suspension.
// Each step hands back an error already converted to CreateCertificateError, so the first failure
// ends the creation and later steps can rely on earlier results.
asio::awaitable<std::expected<core::BoxedCertificate, CreateCertificateError>> create_certificate(
    std::shared_ptr<TavrinSession> session, std::vector<core::Attribute> attributes) {
  using E = CreateCertificateError;
  // Local checks come first, so a read-only session is turned away before a connection is picked
  // or anything is sent. If the store is switched off as well, the read-only error is the one
  // reported.
  if (auto writable = steps::require_read_write<E>(*session); !writable) co_return std::unexpected(writable.error());
  if (auto usable = steps::require_store<E>(*session, "Create Certificate", "create certificate"); !usable) {
    co_return std::unexpected(usable.error());
  }
  // A failed pick writes no line of its own here.
  auto connection = co_await steps::pick_connection<E>(session, kCreateTarget, "");
  if (!connection) co_return std::unexpected(std::move(connection.error()));

  auto json = marshaling::create_object::create_request(std::move(attributes));
  if (!json) co_return std::unexpected(std::move(json.error()));
  auto request = steps::wrap<E>(*json);
  if (!request) co_return std::unexpected(std::move(request.error()));
  // The text is logged only when the send itself fails; a refusal inside the answer is reported
  // through check_answer without it.
  std::string failure_line =
      "Create certificate object operation failed due to connection error on " + (*connection)->to_string();
  auto response = co_await steps::send<E>(*connection, std::move(*request), kCreateTarget, log::Level::Error,
                                          std::move(failure_line));
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto payload = steps::check_answer<E>(*response, "create certificate");
  if (!payload) co_return std::unexpected(std::move(payload.error()));
  co_return marshaling::create_object::process_response(*payload);
}

}  // namespace

// Each answer's next token becomes the start token of the next request, and the certificates
// gather in one list. A failure on any page returns the error alone, so certificates from earlier
// pages are dropped.
asio::awaitable<std::expected<core::CertificateIterator, FindCertificatesError>> find_certificates(
    std::shared_ptr<TavrinSession> session, std::vector<core::Attribute> template_attributes, std::size_t max_pages) {
  using E = FindCertificatesError;
  if (auto usable = steps::require_store<E>(*session, "Find Certificates", "find certificate"); !usable) {
    co_return std::unexpected(usable.error());
  }
  // Picked once, outside the loop, so each page's token goes back to the HSM that issued it.
  auto connection = co_await steps::pick_connection<E>(session, kFindTarget, "");
  if (!connection) co_return std::unexpected(std::move(connection.error()));

  std::vector<core::BoxedCertificate> collected;
  std::optional<std::string> start_token;
  // With max_pages 0 the body never runs, and the result is empty but not marked truncated, since
  // no token was received.
  for (std::size_t page = 0; page < max_pages; ++page) {
    auto json = marshaling::find::create_request(template_attributes, start_token, std::nullopt);
    if (!json) co_return std::unexpected(std::move(json.error()));
    // No certificate can match the template: nothing to ask.
    if (!*json) co_return core::CertificateIterator{};
    auto request = steps::wrap<E>(**json);
    if (!request) co_return std::unexpected(std::move(request.error()));
    std::string failure_line = "Failed to retrieve certificates from connection " + (*connection)->to_string();
    auto response = co_await steps::send<E>(*connection, std::move(*request), kFindTarget, log::Level::Error,
                                            std::move(failure_line));
    if (!response) co_return std::unexpected(std::move(response.error()));
    auto payload = steps::check_answer<E>(*response, "Find Certificates");
    if (!payload) co_return std::unexpected(std::move(payload.error()));
    auto found = marshaling::find::process_response(*payload);
    if (!found) co_return std::unexpected(std::move(found.error()));
    for (auto& certificate : found->certificates) collected.push_back(std::move(certificate));
    start_token = std::move(found->next_token);
    // Leaving here means the token is empty, so a token still set after the loop proves that the
    // limit ended it. With max_pages 2, a token in the second answer gives a truncated result, and
    // a second answer without one gives a complete result.
    if (!start_token) break;
  }
  core::CertificateIterator result(std::move(collected));
  // The store offered another page the limit did not let us ask for: the
  // caller gets what was collected and can tell it is not everything.
  if (start_token) {
    log::warn(kFindTarget, "Certificate search stopped after {} pages; the result is truncated", max_pages);
    result.mark_truncated();
  }
  co_return result;
}

}  // namespace certificate_operations

core::AsyncResult<core::BoxedCertificate, CreateCertificateError> TavrinSession::create_certificate(
    std::vector<core::Attribute> attributes) {
  // shared_from_this needs a session already owned by a shared_ptr and throws std::bad_weak_ptr
  // otherwise. The reference is taken at the call, so the session stays alive even if the caller
  // lets go before awaiting.
  return certificate_operations::create_certificate(shared_from_this(), std::move(attributes));
}

core::AsyncResult<core::CertificateIterator, FindCertificatesError> TavrinSession::find_certificates(
    std::vector<core::Attribute> attributes) {
  return certificate_operations::find_certificates(shared_from_this(), std::move(attributes),
                                                   certificate_operations::kMaxSearchPages);
}

}  // namespace quillon::provider
