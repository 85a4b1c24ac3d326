#pragma once
// The session's operations on the HSMs' certificate store. Each call checks
// that the store may be used (configuration switch, then the cluster's
// allowed features), picks one HSM through the cluster's load balancer and
// sends one extension request on that HSM's cryptographic link; a search
// pages through the store on the one HSM it picked. Nothing is fanned out
// and nothing is retried.

#include "core/certificate_errors.hpp"
#include "core/session/key_builders.hpp"
#include "provider/cert_store_marshaling.hpp"
#include "provider/session.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

namespace quillon::provider::certificate_operations {

inline constexpr std::string_view kCreateTarget =
    "quillon_provider::qv1::session::certificate_operations::create_certificate";
inline constexpr std::string_view kFindTarget =
    "quillon_provider::qv1::session::certificate_operations::find_certificates";
inline constexpr std::string_view kDestroyTarget =
    "quillon_provider::qv1::session::certificate_operations::destroy_certificate";
inline constexpr std::string_view kGetAttributesTarget =
    "quillon_provider::qv1::session::certificate_operations::get_attribute_values";
inline constexpr std::string_view kSetAttributesTarget =
    "quillon_provider::qv1::session::certificate_operations::set_attributes";

// The most requests one search sends before it stops with what it has.
inline constexpr std::size_t kMaxSearchPages = 100000;

// A failed answer check: a busy answer is throttling, any other firmware
// failure is an internal error that keeps the firmware error.
template <class E>
E map_certificate_firmware_error(wire::FirmwareError error) {
  if (error.busy()) {
    return E(core::CommonDeviceError(core::CommonDeviceError::Throttled));
  }
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))}));
}

// No connection to pick: a lost provider or HSM reads as the device being
// lost; no matching HSM is an internal error that keeps the reason.
template <class E>
E from_get_hsm_connection_error(GetHsmConnectionError error) {
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) {
    return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))}));
  }
  return E(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

std::expected<wire::HsmRequest, core::DestroyCertificateError> create_destroy_certificate_request(
    core::BoxedCertificate certificate);
std::expected<void, core::DestroyCertificateError> process_destroy_certificate_response(
    const wire::HsmResponse& response);

struct AttributeValuesRequest {
  wire::HsmRequest request;
  // The kinds asked for that no certificate has, in request order.
  std::vector<core::AttributeKind> unsupported;
};
std::expected<AttributeValuesRequest, core::GetCertificateAttributesError> create_get_attribute_values_request(
    const core::Certificate& certificate, std::vector<core::AttributeKind> kinds);
// The values read, in answer order, then one `Unsupported` per kind of
// `unsupported`, in request order.
std::expected<std::vector<core::AttributeValue>, core::GetCertificateAttributesError>
process_get_attribute_values_response(const wire::HsmResponse& response, std::vector<core::AttributeKind> unsupported);

// The search with its page limit as a parameter; the session's search uses
// `kMaxSearchPages`. A search cut at the limit while the store still offered
// a next page returns what it collected, marked truncated.
boost::asio::awaitable<std::expected<core::CertificateIterator, core::FindCertificatesError>> find_certificates(
    std::shared_ptr<TavrinSession> session, std::vector<core::Attribute> template_attributes, std::size_t max_pages);

}  // namespace quillon::provider::certificate_operations
