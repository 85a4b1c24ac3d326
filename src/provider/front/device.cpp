// The device queries of a provider connection: whether HSMs are usable, the
// operation types the client offers, and each HSM's own information.

#include "log/log.hpp"
#include "provider/front/tavrin_connection.hpp"
#include "provider/join_all.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/hsm_info.hpp"

namespace quillon::provider {
namespace {

using core::DeviceInfo;
using core::DeviceInfoError;
using DeviceResult = std::expected<DeviceInfo, DeviceInfoError>;

constexpr std::string_view kManufacturer = "Meridu Semiconductors, Inc.";

DeviceInfoError disconnected() {
  return DeviceInfoError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

DeviceInfoError map_firmware_error_to_device_info_error(wire::FirmwareError error) {
  using K = wire::FirmwareError::Kind;
  switch (error.kind()) {
    case K::FunctionFailed: return DeviceInfoError(DeviceInfoError::FunctionFailed{});
    case K::DeviceFailure: return DeviceInfoError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case K::TokenNotPresent: return disconnected();
    default: return DeviceInfoError(DeviceInfoError::Inner{core::box_error(std::move(error))});
  }
}

std::string first_word(const std::string& text) {
  return text.substr(0, text.find(' '));
}

std::string cluster_identifier(const TavrinConnection& connection) {
  return connection.cluster_id().value_or(connection.cluster_type());
}

}  // namespace

std::string get_fips_string(std::uint32_t state) {
  switch (static_cast<std::int32_t>(state)) {
    case -1: return "0xFFFF_FFFF [zeroized]";
    case 0: return "0 [non-FIPS mode with single factor authentication]";
    case 1: return "1 [non-FIPS mode with two factor authentication(unsupported)]";
    case 2: return "2 [FIPS mode with single factor authentication]";
    case 3: return "3 [FIPS mode with two factor authentication]";
    default: log::error(kDeviceTarget, "Unknown FIPS state value: {}", state); return "unknown";
  }
}

asio::awaitable<DeviceResult> get_device_info_of(std::shared_ptr<HsmConnection> connection,
                                                 std::string cluster_identifier, FeatureSet allowed_features) {
  auto handle = co_await connection->get_hsm_management_session_handle();
  if (!handle) co_return std::unexpected(map_common_errors<DeviceInfoError>(std::move(handle.error())));
  auto request = wire::get_hsm_info::create_request(*handle);
  if (!request) {
    log::error(kDeviceTarget, "Error creating get info request: {}", request.error().debug_string());
    co_return std::unexpected(DeviceInfoError(DeviceInfoError::Inner{core::box_error(std::move(request.error()))}));
  }
  auto response = co_await connection->send_to_management_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<DeviceInfoError>(std::move(response.error())));
  auto info = wire::get_hsm_info::process_response(*response);
  if (!info) {
    if (info.error().kind() != wire::FirmwareError::Kind::InvalidLength) {
      auto metrics = co_await connection->metrics();
      if (metrics) {
        (*metrics)->add_error();
      } else {
        log::warn(kDeviceTarget, "UX000: Failed to retrieve metrics: {}", metrics.error().to_string());
      }
    }
    co_return std::unexpected(map_firmware_error_to_device_info_error(std::move(info.error())));
  }
  auto live = co_await connection->hsm_connection_internal();
  if (!live) co_return std::unexpected(map_common_errors<DeviceInfoError>(std::move(live.error())));
  log::trace(kDeviceTarget, "Populating DeviceInfo");
  DeviceInfo out;
  out.cluster_identifier = std::move(cluster_identifier);
  out.model = std::move(info->model_text);
  out.hardware_version_text = std::move(info->revision_text);
  out.info_text = std::move(info->info_text);
  out.info_word = first_word(info->second_text);
  out.fips_state = get_fips_string((*live)->fips_state());
  out.allowed_features.assign(allowed_features.begin(), allowed_features.end());
  out.manufacturer = kManufacturer;
  out.info_bytes = info->raw_block;
  out.node_id = (*live)->server_properties().node_id();
  out.zone_id = (*live)->server_properties().zone_id();
  out.hardware_version = {static_cast<std::uint8_t>(info->hardware_version.kind), info->hardware_version.major,
                          info->hardware_version.minor};
  out.firmware_version = {info->extra_byte_a, info->extra_byte_b};
  out.present = true;
  co_return out;
}

core::Async<bool> TavrinConnection::is_device_present() {
  auto usable = co_await get_hsm_connections();
  co_return !usable.empty();
}

core::Async<bool> TavrinConnection::key_availability_reachable() {
  if (disable_key_availability_check) co_return true;
  auto usable = co_await get_hsm_connections();
  co_return usable.size() >= 2;
}

core::AsyncResult<core::Bytes, DeviceInfoError> TavrinConnection::get_supported_operation_types() {
  auto usable = co_await get_hsm_connections();
  auto chosen = co_await get_hsm_connection(std::move(usable));
  InternalStateDiscriminants state = InternalStateDiscriminants::Disconnected;
  if (chosen) state = co_await chosen->state();
  if (!chosen || state == InternalStateDiscriminants::Connecting || state == InternalStateDiscriminants::Disconnected) {
    log::error(kDeviceTarget, "No available connections to device");
    co_return std::unexpected(disconnected());
  }
  co_return core::supported_operation_types(false, key_options_.ecdh_without_kdf);
}

core::AsyncResult<DeviceInfo, DeviceInfoError> TavrinConnection::get_device_info() {
  log::info(kDeviceTarget, "Retrieving HSM information.");
  auto usable = co_await get_hsm_connections();
  auto chosen = co_await get_hsm_connection(std::move(usable));
  if (!chosen) {
    log::error(kDeviceTarget, "No available connections to device");
    co_return std::unexpected(disconnected());
  }
  co_return co_await get_device_info_of(std::move(chosen), cluster_identifier(*this), client_data_->allowed_features());
}

core::AsyncResult<std::vector<DeviceInfo>, DeviceInfoError> TavrinConnection::get_all_device_info() {
  log::info(kDeviceTarget, "Retrieving HSM information.");
  auto usable = co_await get_hsm_connections();
  std::vector<asio::awaitable<DeviceResult>> queries;
  queries.reserve(usable.size());
  const FeatureSet features = client_data_->allowed_features();
  for (auto& connection : usable)
    queries.push_back(get_device_info_of(std::move(connection), cluster_identifier(*this), features));
  auto results = co_await join_all(std::move(queries));
  std::vector<DeviceInfo> infos;
  infos.reserve(results.size());
  for (auto& result : results) {
    if (!result) co_return std::unexpected(std::move(result.error()));
    infos.push_back(std::move(*result));
  }
  co_return infos;
}

}  // namespace quillon::provider
