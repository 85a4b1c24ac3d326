#include "provider/key_search.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/hsm_connection_error.hpp"
#include "provider/key_attributes.hpp"
#include "support/async/asio_alias.hpp"

#include <fmt/ranges.h>

#include <limits>
#include <utility>

namespace quillon::provider {

using core::AttributeKind;
using core::FindKeysError;
using core::FindKeysErrorCases;

bool template_matches_no_key(const AttributeStore& attributes) {
  for (const auto& [kind, attribute] : attributes) {
    switch (kind) {
      case AttributeKind::ObjectClass:
        if (*attribute.get<AttributeKind::ObjectClass>() == core::ObjectClass::Certificate) return true;
        break;
      case AttributeKind::CertificateType:
      case AttributeKind::CertificateCategory:
      case AttributeKind::Copyable:
      case AttributeKind::StartDate:
      case AttributeKind::EndDate:
      case AttributeKind::Issuer:
      case AttributeKind::PublicKeyInfo:
      case AttributeKind::SerialNumber:
      case AttributeKind::Subject:
      case AttributeKind::Value: return true;
      default: break;
    }
  }
  return false;
}

FindKeysError map_create_find_objects_request_error_to_find_objects_error(
    wire::find_objects::CreateFindObjectsRequestError error) {
  using R = wire::find_objects::CreateFindObjectsRequestErrorCases;
  using A = core::CommonAttributeErrorCases;
  if (const auto* c = error.get_if<R::UnsupportedAttribute>()) {
    log::error(kKeySearchTarget, "{}", error.to_string());
    return FindKeysError(core::CommonAttributeError(A::Unsupported{redacted_attribute(c->attribute)}));
  }
  if (const auto* c = error.get_if<R::InvalidAttribute>()) {
    log::error(kKeySearchTarget, "{}", error.to_string());
    return FindKeysError(core::CommonAttributeError(A::InvalidAttribute{redacted_attribute(c->attribute)}));
  }
  if (const auto* c = error.get_if<R::InvalidSubTemplate>()) {
    log::error(kKeySearchTarget, "{}", error.to_string());
    return FindKeysError(core::CommonAttributeError(A::InvalidSubTemplate{c->kind}));
  }
  return FindKeysError(FindKeysErrorCases::InternalError{core::box_error(std::move(error))});
}

asio::awaitable<std::expected<std::vector<std::uint64_t>, FindKeysError>> find_key_handles_for_connection(
    std::shared_ptr<HsmConnection> connection, std::vector<core::Attribute> attributes,
    wire::SubTemplates sub_templates) {
  auto session = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session) co_return std::unexpected(map_common_errors<FindKeysError>(std::move(session).error()));
  std::vector<std::uint64_t> handles;
  while (true) {
    if (handles.size() > std::numeric_limits<std::uint32_t>::max()) {
      co_return std::unexpected(FindKeysError(FindKeysErrorCases::TooManyKeysFound{handles.size()}));
    }
    const auto search_index = static_cast<std::uint32_t>(handles.size());
    log::debug(kKeySearchTarget, "Creating request to find objects. Session Handle: {}, Search Index: {}", *session,
               search_index);
    auto request = wire::find_objects::create_find_objects_from_index_request(*session, search_index, attributes,
                                                                              sub_templates, std::nullopt);
    if (!request) {
      co_return std::unexpected(
          map_create_find_objects_request_error_to_find_objects_error(std::move(request).error()));
    }
    auto [packet, capacity] = std::move(*request);
    log::debug(kKeySearchTarget, "Querying HSM {} for objects", connection->debug_string());
    auto reply = co_await connection->send_to_cryptographic_e2e(std::move(packet));
    std::expected<std::vector<std::uint64_t>, wire::FirmwareError> page;
    if (!reply) {
      auto refusal = hsm_refusal(reply.error());
      if (!refusal) co_return std::unexpected(map_common_errors<FindKeysError>(std::move(reply).error()));
      page = std::unexpected(std::move(*refusal));
    } else {
      log::debug(kKeySearchTarget, "Processing find objects response from HSM {}", connection->debug_string());
      page = wire::find_objects::process_find_objects_response(std::move(*reply), capacity);
    }
    if (!page) {
      if (page.error().kind() == wire::FirmwareErrorKind::AttributeValueInvalid) {
        co_return std::unexpected(
            FindKeysError(core::CommonAttributeError(core::CommonAttributeErrorCases::InvalidAttributeValue{})));
      }
      co_return std::unexpected(FindKeysError(FindKeysErrorCases::InternalError{core::box_error(page.error())}));
    }
    log::debug(kKeySearchTarget, "Key Handles {} fetched from HSM {}", *page, connection->debug_string());
    const bool last = page->size() < capacity;
    handles.insert(handles.end(), page->begin(), page->end());
    if (last) break;
  }
  co_return handles;
}

}  // namespace quillon::provider
