#pragma once
// Requests to the HSMs' certificate store and the reading of its answers:
// for each of the six store operations a builder that writes the JSON of one
// extension request (a fresh request id each call) and a reader that turns
// the JSON of one answer into the operation's result or error. Nothing here
// sends or waits.

#include "core/certificate_errors.hpp"
#include "provider/cert_store_attributes.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::provider::cert_store_marshaling {

using Bytes = std::vector<std::uint8_t>;
using Answer = std::span<const std::uint8_t>;

inline constexpr std::string_view kFindTarget = "cert_store_marshaling::find";
inline constexpr std::uint64_t kMaxFindItems = 2147483647;

namespace create_object {
// The first attribute without a store form is refused.
std::expected<Bytes, core::CreateCertificateError> create_request(std::vector<core::Attribute> attributes);
std::expected<core::BoxedCertificate, core::CreateCertificateError> process_response(Answer answer);
}  // namespace create_object

namespace destroy_object {
std::expected<Bytes, core::DestroyCertificateError> create_request(core::BoxedCertificate certificate);
std::expected<void, core::DestroyCertificateError> process_response(Answer answer);
}  // namespace destroy_object

namespace find {
// None: the template holds an attribute no certificate of the store can
// have, so no request is needed to know nothing matches.
std::expected<std::optional<Bytes>, core::FindCertificatesError> create_request(
    std::vector<core::Attribute> template_attributes, std::optional<std::string> start_token,
    std::optional<std::uint64_t> max_items);
struct Page {
  std::vector<core::BoxedCertificate> certificates;
  std::optional<std::string> next_token;
};
std::expected<Page, core::FindCertificatesError> process_response(Answer answer);
}  // namespace find

namespace get_attribute_values {
struct AttributeRequest {
  Bytes request;
  // The kinds asked for that are not certificate attributes, in order.
  std::vector<core::AttributeKind> unsupported;
};
std::expected<AttributeRequest, core::GetCertificateAttributesError> create_request(
    const core::Certificate& certificate, std::vector<core::AttributeKind> kinds);
std::expected<std::vector<core::AttributeValue>, core::GetCertificateAttributesError> process_response(Answer answer);
}  // namespace get_attribute_values

namespace get_all_attribute_values {
std::expected<Bytes, core::GetAllCertificateAttributesError> create_request(const core::Certificate& certificate);
std::expected<std::vector<core::AttributeValue>, core::GetAllCertificateAttributesError> process_response(
    Answer answer);
}  // namespace get_all_attribute_values

namespace set_attributes {
std::expected<Bytes, core::SetCertificateAttributesError> create_request(const core::Certificate& certificate,
                                                                         std::vector<core::Attribute> attributes);
std::expected<void, core::SetCertificateAttributesError> process_response(Answer answer);
}  // namespace set_attributes

}  // namespace quillon::provider::cert_store_marshaling
