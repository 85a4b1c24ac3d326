/*
 * Reads all attributes of a key from one HSM and merges the answers of several. A read takes a
 * session handle from the connection, then makes up to two round trips of building, sending and
 * parsing. Failures to get the session or to send go through `map_common_errors`, while refusals
 * found in a reply go through `map_process_response_error`, which also updates the connection's
 * metrics. Nothing is kept here between calls: the merge works on a map that the caller passes in
 * and gets back.
 */
#include "provider/keys/key_attributes.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/user_support.hpp"
#include "wire/key_mgmt/attribute_commands.hpp"

namespace quillon::provider {

namespace asio = boost::asio;
using core::GetObjectAttributesError;
using Kind = wire::FirmwareError::Kind;
using AttributesResult = std::expected<std::vector<core::ReadAttribute>, GetObjectAttributesError>;
using InnerResult = std::expected<wire::get_all_attributes::GetAllAttributesResponse, GetObjectAttributesError>;

namespace {

// Compared with `error.code()` where the kind alone doesn't settle which error the caller gets.
constexpr std::uint32_t kResultSize = 183;
constexpr std::uint32_t kKeyAccessDenied = 198;
constexpr std::uint32_t kKeyDoesNotExist = 208;

GetObjectAttributesError provider_internal(core::BoxedError error) {
  return GetObjectAttributesError(
      core::CommonProviderError(core::CommonProviderError::InternalError{std::move(error)}));
}

// One round trip. Success doesn't yet mean attributes: the response may instead hold the size the
// HSM needs, so the caller must look at which one it got.
asio::awaitable<InnerResult> get_all_key_attributes_inner(std::optional<std::uint32_t> buffer_size,
                                                          std::shared_ptr<HsmConnection> connection,
                                                          std::uint64_t key_handle, std::uint32_t session_handle) {
  if (!buffer_size) {
    log::trace(kAttributesTarget,
               "Generating a get all attributes request packet with default buffer size to send over e2e");
  }
  auto request = wire::get_all_attributes::create_request(session_handle, key_handle,
                                                          buffer_size.value_or(kDefaultAttributeBufferSize));
  // Nothing has been sent at this point, so the connection's metrics are left alone.
  if (!request) co_return std::unexpected(provider_internal(core::box_error(request.error())));
  log::trace(kAttributesTarget, "Sending get all attributes request over e2e");
  auto response = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<GetObjectAttributesError>(std::move(response.error())));
  log::trace(kAttributesTarget, "Processing get all attributes response");
  auto parsed = wire::get_all_attributes::process_response(std::move(*response));
  if (!parsed) co_return std::unexpected(co_await map_process_response_error(parsed.error(), connection));
  co_return std::move(*parsed);
}

}  // namespace

GetObjectAttributesError map_firmware_error_to_get_object_attributes_error(const wire::FirmwareError& error) {
  using E = GetObjectAttributesError;
  using KeyUsage = core::CommonKeyUsageError;
  // The kind is looked at first, then the code where a kind covers several causes. `KeyNotFound`
  // with 208 becomes `KeyHandleInvalid`, with 198 `InadequateKeyPermissions`, and with another
  // code an internal error that still carries the firmware error.
  switch (error.kind()) {
    case Kind::FunctionFailed: return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case Kind::DeviceFailure: return E(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case Kind::InvalidLength:
      if (error.code() == kResultSize) return E(E::UnexpectedError{"Invalid response buffer length"});
      return provider_internal(core::box_error(error));
    case Kind::UserNotLoggedIn: return E(E::UserNotLoggedIn{});
    case Kind::InvalidObject:
    case Kind::InvalidKey: return E(KeyUsage(KeyUsage::KeyHandleInvalid{}));
    case Kind::KeyNotFound:
      if (error.code() == kKeyDoesNotExist) return E(KeyUsage(KeyUsage::KeyHandleInvalid{}));
      if (error.code() == kKeyAccessDenied) return E(KeyUsage(KeyUsage::InadequateKeyPermissions{}));
      return provider_internal(core::box_error(error));
    default: return provider_internal(core::box_error(error));
  }
}

asio::awaitable<GetObjectAttributesError> map_process_response_error(wire::FirmwareError error,
                                                                     std::shared_ptr<HsmConnection> connection) {
  auto converted = map_firmware_error_to_get_object_attributes_error(error);
  log::error(kAttributesTarget, "Received error on connection {}:{}", connection->debug_string(),
             converted.to_string());
  // The metrics are given the converted error, not the firmware one, so a change to the mapping
  // above also changes what they see.
  co_await update_connection_metrics_from_quillon_inner_error(connection, converted);
  co_return converted;
}

asio::awaitable<AttributesResult> get_all_key_attributes_for_connection(std::shared_ptr<HsmConnection> connection,
                                                                        std::uint64_t key_handle) {
  using Size = wire::get_all_attributes::GetAllAttributesResponse::Size;
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) {
    co_return std::unexpected(map_common_errors<GetObjectAttributesError>(std::move(session_handle.error())));
  }
  std::optional<std::uint32_t> buffer_size;
  // If the first reply names 6000 bytes, the second request offers 6000. If that reply names a
  // size again, the loop ends and the error below is returned.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto answer = co_await get_all_key_attributes_inner(buffer_size, connection, key_handle, *session_handle);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (auto* attributes = std::get_if<std::vector<core::ReadAttribute>>(&answer->value)) {
      co_return std::move(*attributes);
    }
    if (attempt == 0) log::trace(kAttributesTarget, "Attribute buffer size was insufficent for all attributes");
    buffer_size = std::get<Size>(answer->value).size;
  }
  // A firmware error built here, so that running out of attempts is mapped, logged and passed to
  // the metrics like a refusal from the HSM. It comes out as "Invalid response buffer length".
  co_return std::unexpected(
      co_await map_process_response_error(wire::FirmwareError(Kind::InvalidLength, kResultSize), connection));
}

// The count is agreement with the first value, not a majority: A, A, B gives A with 2, but B, A, A
// gives B with 1.
AttributeMergeMap fold_key_attributes(AttributeMergeMap map, core::ReadAttribute attribute) {
  // Read before `attribute` is moved into the map.
  const auto kind = attribute.kind();
  auto found = map.find(kind);
  if (found == map.end()) {
    map.emplace(kind, AttributeData{std::move(attribute), 1});
  } else if (found->second.attribute == attribute) {
    ++found->second.count;
  }
  return map;
}

}  // namespace quillon::provider
