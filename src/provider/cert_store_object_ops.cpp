// Operations on one certificate of the store: destroying it, reading some or
// all of its attributes, and changing them.

#include "provider/cert_store_ops.hpp"
#include "provider/cert_store_steps.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::provider {

namespace marshaling = cert_store_marshaling;
namespace steps = certificate_operations::steps;
using core::DestroyCertificateError;
using core::GetAllCertificateAttributesError;
using core::GetCertificateAttributesError;
using core::SetCertificateAttributesError;

namespace certificate_operations {

// Builds in two layers: the marshaling call writes the JSON and steps::wrap puts it into an HSM
// request. The certificate is consumed even when building fails.
std::expected<wire::HsmRequest, DestroyCertificateError> create_destroy_certificate_request(
    core::BoxedCertificate certificate) {
  auto json = marshaling::destroy_object::create_request(std::move(certificate));
  if (!json) return std::unexpected(std::move(json.error()));
  return steps::wrap<DestroyCertificateError>(*json);
}

std::expected<void, DestroyCertificateError> process_destroy_certificate_response(const wire::HsmResponse& response) {
  // Reverse of the building: the outer HSM response is checked first, and its payload is then read
  // as a store answer. Either layer can produce the error.
  auto payload = steps::check_answer<DestroyCertificateError>(response, "destroy certificate");
  if (!payload) return std::unexpected(std::move(payload.error()));
  return marshaling::destroy_object::process_response(*payload);
}

// The result pairs the request with the kinds the store cannot answer. The caller must keep that
// list and give it to process_get_attribute_values_response, or those kinds vanish from the
// result.
std::expected<AttributeValuesRequest, GetCertificateAttributesError> create_get_attribute_values_request(
    const core::Certificate& certificate, std::vector<core::AttributeKind> kinds) {
  auto built = marshaling::get_attribute_values::create_request(certificate, std::move(kinds));
  if (!built) return std::unexpected(std::move(built.error()));
  auto request = steps::wrap<GetCertificateAttributesError>(built->request);
  if (!request) return std::unexpected(std::move(request.error()));
  return AttributeValuesRequest{std::move(*request), std::move(built->unsupported)};
}

std::expected<std::vector<core::AttributeValue>, GetCertificateAttributesError> process_get_attribute_values_response(
    const wire::HsmResponse& response, std::vector<core::AttributeKind> unsupported) {
  auto payload = steps::check_answer<GetCertificateAttributesError>(response, "get certificate attribute values");
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto values = marshaling::get_attribute_values::process_response(*payload);
  if (!values) return std::unexpected(std::move(values.error()));
  // Markers go after the store's values, so the result does not follow the order of the kinds
  // asked for: with an unsupported kind asked for first and a label second, the label comes first.
  // Callers should match by kind, not by position.
  for (const auto kind : unsupported) values->emplace_back(core::AttributeValue::Unsupported{kind});
  return values;
}

namespace {

// Used where there is no certificate object to give the marshaling code, so that a missing one and
// a foreign one yield the same error.
template <class E>
E not_store_certificate() {
  return E(core::CertificateObjectError(core::CertificateObjectError::NotStoreCertificate));
}

// The session and the certificate are taken by value so that the coroutine frame owns them across
// each co_await. The order is: check the session, pick a connection, build, send, read the answer.
// Each step returns early with its own error.
asio::awaitable<std::expected<void, DestroyCertificateError>> destroy_certificate(
    std::shared_ptr<TavrinSession> session, core::BoxedCertificate certificate) {
  using E = DestroyCertificateError;
  // Destroying changes the store, so a read-write session is required before anything else is
  // looked at. This and the next check come before the first co_await, so a refusal here picks no
  // connection.
  if (auto writable = steps::require_read_write<E>(*session); !writable) co_return std::unexpected(writable.error());
  if (auto usable = steps::require_store<E>(*session, "Destroy Certificate", "destroy certificate"); !usable) {
    co_return std::unexpected(usable.error());
  }
  // Taken now because the certificate is moved into the request below and the pointer is null
  // afterwards, while the failure line and the final log line still need the handle.
  const std::string handle = certificate->debug_string();
  auto connection = co_await steps::pick_connection<E>(session, kDestroyTarget, "DestroyCertificateError");
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  log::trace(kDestroyTarget, "Found Connection to trigger deletion");
  log::trace(kDestroyTarget, "Generating a destroy certificate request packet");
  // A certificate that is not one of the store's own is found out here, after a connection was
  // picked but before anything is sent.
  auto request = create_destroy_certificate_request(std::move(certificate));
  if (!request) co_return std::unexpected(std::move(request.error()));
  log::trace(kDestroyTarget, "Sending destroy certificate request");
  // Written before the outcome is known, since send takes the line together with the log level as
  // arguments.
  std::string failure_line = "Failed to delete certificate with handle: " + handle;
  auto response = co_await steps::send<E>(*connection, std::move(*request), kDestroyTarget, log::Level::Error,
                                          std::move(failure_line));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kDestroyTarget, "Processing delete certificate response");
  // Receiving a response does not mean the certificate is gone, as it may carry an error. Success
  // is logged only after this has been checked.
  auto destroyed = process_destroy_certificate_response(*response);
  if (!destroyed) co_return std::unexpected(std::move(destroyed.error()));
  log::info(kDestroyTarget, "Successfully deleted certificate handle: {}", handle);
  co_return std::expected<void, E>();
}

// Reading changes nothing, so there is no read-write check here, unlike in destroying and setting.
asio::awaitable<std::expected<std::vector<core::AttributeValue>, GetCertificateAttributesError>>
get_certificate_attribute_values(std::shared_ptr<TavrinSession> session, core::BoxedCertificate certificate,
                                 std::vector<core::AttributeKind> kinds) {
  using E = GetCertificateAttributesError;
  if (auto usable =
          steps::require_store<E>(*session, "Get Certificate Attribute Values", "get certificate attribute values");
      !usable) {
    co_return std::unexpected(usable.error());
  }
  auto connection = co_await steps::pick_connection<E>(session, kGetAttributesTarget, "GetCertificateAttributesError");
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  log::trace(kGetAttributesTarget, "Found Connection to use to retrieve attribute values");
  log::trace(kGetAttributesTarget, "Generating a get attribute values request packet");
  // Counted before kinds is moved into the builder, because a moved-from vector has no dependable
  // size.
  const std::size_t requested = kinds.size();
  // Takes the certificate by reference, so it remains usable for the failure line further down.
  auto built = create_get_attribute_values_request(*certificate, std::move(kinds));
  if (!built) co_return std::unexpected(std::move(built.error()));
  // Equal counts mean that no kind had a store type: two asked for and two unsupported gives two
  // markers and no message. An empty list also ends here, as 0 equals 0, with an empty result. The
  // connection was picked earlier, so failing to get one is still reported in these cases.
  if (built->unsupported.size() == requested) {
    // Nothing a certificate can have was asked for: the HSM need not be.
    log::trace(kGetAttributesTarget, "No certificate attributes have been requested.");
    std::vector<core::AttributeValue> values;
    values.reserve(requested);
    // With no store values to put first, the markers keep the order in which the kinds were asked
    // for.
    for (const auto kind : built->unsupported) values.emplace_back(core::AttributeValue::Unsupported{kind});
    co_return values;
  }
  log::trace(kGetAttributesTarget, "Sending get certificate attribute values request");
  std::string failure_line =
      "Failed to retrieve attribute values of certificate with handle: " + certificate->debug_string();
  // Only the request is moved out of built; its unsupported list stays intact for the last step.
  auto response = co_await steps::send<E>(*connection, std::move(built->request), kGetAttributesTarget,
                                          log::Level::Error, std::move(failure_line));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kGetAttributesTarget, "Processing get certificate attribute values response");
  // Joins the answered values and the markers into one result.
  co_return process_get_attribute_values_response(*response, std::move(built->unsupported));
}

// No kinds are passed in, so there are no unsupported markers to add and the result is what the
// store reports.
asio::awaitable<std::expected<std::vector<core::AttributeValue>, GetAllCertificateAttributesError>>
get_all_certificate_attribute_values(std::shared_ptr<TavrinSession> session, core::BoxedCertificate certificate) {
  using E = GetAllCertificateAttributesError;
  if (auto usable =
          steps::require_store<E>(*session, "Get Certificate Attribute Values", "get all certificate attribute values");
      !usable) {
    co_return std::unexpected(usable.error());
  }
  auto connection =
      co_await steps::pick_connection<E>(session, kGetAttributesTarget, "GetAllCertificateAttributesError");
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  log::trace(kGetAttributesTarget, "Found connection to retrieve attribute values");
  // Calls the marshaling code directly instead of going through a create and process pair as
  // above, so wrapping the request and checking the answer are done in this coroutine.
  auto json = marshaling::get_all_attribute_values::create_request(*certificate);
  if (!json) co_return std::unexpected(std::move(json.error()));
  auto request = steps::wrap<E>(*json);
  if (!request) co_return std::unexpected(std::move(request.error()));
  log::trace(kGetAttributesTarget, "Sending get all certificate attribute values request");
  // Logged at INFO only: a caller reading everything often probes.
  std::string failure_line = "Failed to retrieve attribute values of certificate: " + certificate->debug_string();
  auto response = co_await steps::send<E>(*connection, std::move(*request), kGetAttributesTarget, log::Level::Info,
                                          std::move(failure_line));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kGetAttributesTarget, "Processing get all certificate attribute values response");
  // Must precede the reading below, which needs the payload and not the whole HSM response.
  auto payload = steps::check_answer<E>(*response, "GetAllAttributeValues");
  if (!payload) co_return std::unexpected(std::move(payload.error()));
  co_return marshaling::get_all_attribute_values::process_response(*payload);
}

// Follows the same course as destroying, with the same two session checks up front. The attributes
// go into a single request, so one without a store form stops the whole change before anything is
// sent.
asio::awaitable<std::expected<void, SetCertificateAttributesError>> set_certificate_attribute(
    std::shared_ptr<TavrinSession> session, core::BoxedCertificate certificate,
    std::vector<core::Attribute> attributes) {
  using E = SetCertificateAttributesError;
  // Comes first, so a read-only session gets this error even if the store is unusable or the
  // attributes are invalid.
  if (auto writable = steps::require_read_write<E>(*session); !writable) co_return std::unexpected(writable.error());
  if (auto usable = steps::require_store<E>(*session, "Set Attribute", "set certificate attribute"); !usable) {
    co_return std::unexpected(usable.error());
  }
  auto connection = co_await steps::pick_connection<E>(session, kSetAttributesTarget, "SetCertificateAttributesError");
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  std::string failure_line = "Failed to set attributes for certificate with handle: " + certificate->debug_string();
  // Unfit attributes are reported from here, so the caller sees that error only once the session
  // checks have passed and a connection was found.
  auto json = marshaling::set_attributes::create_request(*certificate, std::move(attributes));
  if (!json) co_return std::unexpected(std::move(json.error()));
  auto request = steps::wrap<E>(*json);
  if (!request) co_return std::unexpected(std::move(request.error()));
  log::trace(kSetAttributesTarget, "Sending set certificate attributes request");
  auto response = co_await steps::send<E>(*connection, std::move(*request), kSetAttributesTarget, log::Level::Error,
                                          std::move(failure_line));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kSetAttributesTarget, "Processing set certificate attributes response");
  auto payload = steps::check_answer<E>(*response, "set certificate attributes");
  if (!payload) co_return std::unexpected(std::move(payload.error()));
  // Success is an empty result; the changed attributes are not read back.
  co_return marshaling::set_attributes::process_response(*payload);
}

// An operation given no certificate object at all ends before anything is
// checked or sent, as for a certificate of another kind.
template <class E, class T>
asio::awaitable<std::expected<T, E>> refuse_missing_certificate() {
  // Being a coroutine, it gives the caller the same kind of awaitable as a real operation, so the
  // error arrives when the result is awaited. T occurs only in the return type and so must be
  // named at the call.
  co_return std::unexpected(not_store_certificate<E>());
}

}  // namespace

}  // namespace certificate_operations

namespace cert_ops = certificate_operations;

core::AsyncResult<void, DestroyCertificateError> TavrinSession::destroy_certificate(
    core::BoxedCertificate certificate) {
  // The test has to come before the operation starts, because the coroutine dereferences the
  // certificate for its handle text without checking it. The other three operations take a
  // reference and need no such test.
  if (!certificate) return cert_ops::refuse_missing_certificate<DestroyCertificateError, void>();
  return cert_ops::destroy_certificate(shared_from_this(), std::move(certificate));
}

// The borrowed certificate is copied into the operation, which may outlive
// the caller's object once started.
core::AsyncResult<std::vector<core::AttributeValue>, GetCertificateAttributesError>
TavrinSession::get_certificate_attribute_values(const core::Certificate& certificate,
                                                std::vector<core::AttributeKind> kinds) {
  // shared_from_this keeps the session alive while the operation runs. It requires that a
  // shared_ptr already owns the session; otherwise it throws std::bad_weak_ptr.
  return cert_ops::get_certificate_attribute_values(shared_from_this(), certificate.clone_box(), std::move(kinds));
}

core::AsyncResult<std::vector<core::AttributeValue>, GetAllCertificateAttributesError>
TavrinSession::get_all_certificate_attribute_values(const core::Certificate& certificate) {
  // The copy keeps its concrete type through clone_box, which store_handle relies on to recognise
  // the store's own certificates.
  return cert_ops::get_all_certificate_attribute_values(shared_from_this(), certificate.clone_box());
}

core::AsyncResult<void, SetCertificateAttributesError> TavrinSession::set_certificate_attribute(
    const core::Certificate& certificate, std::vector<core::Attribute> attributes) {
  // The attributes arrive by value and are moved along, so here the certificate alone needs
  // copying.
  return cert_ops::set_certificate_attribute(shared_from_this(), certificate.clone_box(), std::move(attributes));
}

}  // namespace quillon::provider
