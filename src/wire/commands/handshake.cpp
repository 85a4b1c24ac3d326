#include "wire/commands/handshake.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/element.hpp"
#include "support/secure_wipe.hpp"
#include "wire/byte_order.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace quillon::wire::server_handshake {
namespace {

struct ComponentVersionRecord {
  std::uint8_t major;
  std::uint8_t minor;
};
static_assert(sizeof(ComponentVersionRecord) == 2 && alignof(ComponentVersionRecord) == 1);

struct alignas(8) ServerDetailsRecord {
  std::uint8_t bytes[ServerDetails::kSize];
};
static_assert(sizeof(ServerDetailsRecord) == 64);

// The longest prefix of at most `limit` bytes that does not split a UTF-8
// character.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

template <class E>
std::expected<HsmRequest, E> server_request(const korv_server_d2s_msg_t& header, std::vector<std::uint8_t> payload) {
  auto request = HsmRequest::create(header, {}, std::move(payload), BodySecrecy::Plain);
  if (!request) return std::unexpected(E(typename E::UnexpectedHeaderGenerationError{request.error().to_string()}));
  return std::move(*request);
}

}  // namespace

std::string ComponentVersion::debug_string() const {
  return fmt::format("ComponentVersion {{ major: {}, minor: {} }}", major, minor);
}

std::string_view component_type_name(ywk_component_type type) {
  switch (type) {
    case ywk_component_type::YWK_TAVRIN_SERVER: return "YWK_TAVRIN_SERVER";
    case ywk_component_type::YWK_TAVRIN_CLIENT: return "YWK_TAVRIN_CLIENT";
    case ywk_component_type::YWK_TAVRIN_MGMT: return "YWK_TAVRIN_MGMT";
    case ywk_component_type::YWK_TAVRIN_SDK_JCE: return "YWK_TAVRIN_SDK_JCE";
    case ywk_component_type::YWK_TAVRIN_SDK_PKCS11: return "YWK_TAVRIN_SDK_PKCS11";
    case ywk_component_type::YWK_TAVRIN_SDK_OPENSSL: return "YWK_TAVRIN_SDK_OPENSSL";
    case ywk_component_type::YWK_TAVRIN_KEY_MGMT: return "YWK_TAVRIN_KEY_MGMT";
    case ywk_component_type::YWK_TAVRIN_CNG: return "YWK_TAVRIN_CNG";
    case ywk_component_type::YWK_TAVRIN_KSP: return "YWK_TAVRIN_KSP";
    case ywk_component_type::YWK_TAVRIN_SDK_JCE_SDK3_LEGACY_API: return "YWK_TAVRIN_SDK_JCE_SDK3_LEGACY_API";
    case ywk_component_type::YWK_TAVRIN_SDK_OPENSSL_PROVIDER: return "YWK_TAVRIN_SDK_OPENSSL_PROVIDER";
  }
  return "ywk_component_type(?)";
}

ywk_component_type component_type_from_sdk(core::SdkType sdk_type) {
  switch (sdk_type) {
    case core::SdkType::Pkcs11: return ywk_component_type::YWK_TAVRIN_SDK_PKCS11;
    case core::SdkType::OpenSSL: return ywk_component_type::YWK_TAVRIN_SDK_OPENSSL;
    case core::SdkType::Jce: return ywk_component_type::YWK_TAVRIN_SDK_JCE;
    case core::SdkType::CLI: return ywk_component_type::YWK_TAVRIN_MGMT;
    case core::SdkType::JceSdk3LegacyApi: return ywk_component_type::YWK_TAVRIN_SDK_JCE_SDK3_LEGACY_API;
    case core::SdkType::Ksp: return ywk_component_type::YWK_TAVRIN_KSP;
    case core::SdkType::Cng: return ywk_component_type::YWK_TAVRIN_CNG;
    case core::SdkType::OpenSSLProvider: return ywk_component_type::YWK_TAVRIN_SDK_OPENSSL_PROVIDER;
  }
  return ywk_component_type::YWK_TAVRIN_SDK_OPENSSL;
}

ServerDetails::ServerDetails(std::span<const std::uint8_t, kSize> record)
    : record_(support::SecretVec::with_capacity(kSize)) {
  record_.extend_from_slice(record);
}

std::span<const std::uint8_t> ServerDetails::partition_name() const {
  auto field = bytes().first(16);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return field.first(static_cast<std::size_t>(end - field.begin()));
}

std::uint64_t ServerDetails::pairing_value() const {
  return get_le64(bytes(), 56);
}

std::expected<HsmRequest, ServerVersionInfoRequestError> ServerVersionInfoCommandBuilder::create_daemon_version_packet(
    std::optional<std::uint8_t> major, std::optional<std::uint8_t> minor) {
  using E = ServerVersionInfoRequestError;
  if (!major) return std::unexpected(E(E::InvalidMajorVersionParameter{}));
  if (!minor) return std::unexpected(E(E::InvalidMinorVersionParameter{}));
  korv_server_d2s_msg_t header{};
  header.msg_type = kDaemonVersionMsgType;
  return server_request<E>(header, {*major, *minor});
}

std::expected<ComponentVersion, ServerVersionInfoResponseError> process_component_version_response(
    const HsmResponse& response) {
  using E = ServerVersionInfoResponseError;
  if (auto status = response.verify_header(); !status) {
    return std::unexpected(E(E::HsmOperationFailed{core::box_error(status.error())}));
  }
  auto record = support::get_element_from_byte_slice<ComponentVersionRecord>(response.payload());
  if (!record) {
    log::error(kLogTarget, "Failed to process response of server version info. Response: {}. Error: {}", response,
               record.error());
    return std::unexpected(E(E::HsmResponseProcessingFailed{}));
  }
  ComponentVersion version{record->major, record->minor};
  log::trace(kLogTarget, "Received server version: {}", version.debug_string());
  return version;
}

std::expected<HsmRequest, YwkVersionInfoRequestError> YwkClientVersionInfo::create_request(
    const core::SdkVersion& version) {
  using E = YwkVersionInfoRequestError;
  const ywk_component_type component_type = component_type_from_sdk(version.sdk_type);
  log::info(kLogTarget, "Reporting sdk version {}", version);

  std::string_view platform = version.os_description;
  if (platform.size() > kMaxPlatformLength) {
    log::warn(kLogTarget, "Length of platform is too large for reporting: {}", platform);
    platform = cut_at_char_boundary(platform, kMaxPlatformLength);
  }
  std::string_view build_id = version.build_identifier;
  if (build_id.size() > kMaxBuildIdLength) {
    log::warn(kLogTarget, "Length of stavenmill_build_id is too large for reporting: {}", build_id);
    build_id = cut_at_char_boundary(build_id, kMaxBuildIdLength);
  }

  std::string text;
  text.reserve(kVersionTextSize);
  text.append(platform).append(":").append(build_id);
  std::vector<std::uint8_t> version_text(text.begin(), text.end());
  if (version_text.size() >= kVersionTextSize) {
    version_text.resize(kVersionTextSize);
  } else {
    version_text.resize(kVersionTextSize - 1, 0);
    version_text.push_back(0);
  }
  if (version_text.size() != kVersionTextSize) return std::unexpected(E(E::BuildIdConversion{}));

  log::trace(kLogTarget, "Component type = {}", component_type_name(component_type));

  std::vector<std::uint8_t> payload(kVersionReportSize, 0);
  put_le32(payload, 0, kVersionReportMagic);
  put_le32(payload, 4, version.major);
  put_le32(payload, 8, version.minor);
  put_le32(payload, 12, version.patch);
  payload[16] = static_cast<std::uint8_t>(component_type);
  std::copy(version_text.begin(), version_text.end(), payload.begin() + 32);

  korv_server_d2s_msg_t header{};
  header.msg_type = kVersionReportMsgType;
  auto request = HsmRequest::create(header, {}, std::move(payload), BodySecrecy::Plain);
  if (!request) return std::unexpected(E(E::PayloadLengthConversion{kVersionReportSize}));
  log::trace(kLogTarget, "Successfully created request for version reporting: {}", version);
  return std::move(*request);
}

std::expected<HsmRequest, CreateServerInformationRequestError> create_server_information_request(
    std::uint8_t msg_type, std::uint64_t pairing_value) {
  std::vector<std::uint8_t> payload(kServerInfoRequestSize, 0);
  put_le64(payload, 0, pairing_value);
  korv_server_d2s_msg_t header{};
  header.msg_type = msg_type;
  header.srv_flag = 1;
  auto request = server_request<CreateServerInformationRequestError>(header, std::move(payload));
  if (request) log::trace(kLogTarget, "Successfully created the server information request.");
  return request;
}

std::expected<HsmRequest, CreateServerInformationRequestError> ManagementConnectionServerInfo::create_request() {
  return create_server_information_request(kManagementServerInfoMsgType, 0);
}

std::expected<ServerDetails, ProcessServerInformationResponseError> ManagementConnectionServerInfo::process_response(
    const SecretHsmResponse& response) {
  using E = ProcessServerInformationResponseError;
  if (auto status = response.verify_header(); !status) return std::unexpected(E(status.error()));
  auto payload = response.payload();
  if (payload.size() < ServerDetails::kSize) {
    return std::unexpected(E(
        E::PayloadProcessing{fmt::format("Server details response has invalid payload length. Length: {}. Expected: {}",
                                         payload.size(), ServerDetails::kSize)}));
  }
  auto record = support::get_element_from_byte_slice<ServerDetailsRecord>(payload.first(ServerDetails::kSize));
  if (!record) {
    // The payload holds the password-encryption key: only the header is shown.
    return std::unexpected(E(E::PayloadProcessing{
        fmt::format("Failed to process response of server details. Response: SecretHsmResponse {{ header: {} }}. "
                    "Error: {}",
                    response.header(), record.error())}));
  }
  ServerDetails details{std::span<const std::uint8_t, ServerDetails::kSize>(record->bytes)};
  support::secure_wipe(record->bytes, sizeof record->bytes);
  log::trace(kLogTarget, "Successfully parsed server details response.");
  return details;
}

std::expected<HsmRequest, CreateServerInformationRequestError> CryptographicConnectionServerInfo::create_request(
    std::uint64_t pairing_value) {
  return create_server_information_request(kCryptographicServerInfoMsgType, pairing_value);
}

FirmwareResult CryptographicConnectionServerInfo::process_response(const HsmResponse& response) {
  return response.verify_header();
}

}  // namespace quillon::wire::server_handshake

// The compiled bodies of the error types declared in the header.
#include "wire/commands/handshake.gen.inc"
