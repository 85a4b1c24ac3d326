#pragma once
// The first messages on a new link, addressed to the HSM's server process
// rather than to the HSM: the protocol ("daemon") version, the details of the
// management and the cryptographic link, and the client's version report.
// All are built on the all-zero header, without the vendor encoder.

#include "core/client_identity.hpp"
#include "core/error_cases.hpp"
#include "support/secret_vec.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon::wire::server_handshake {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::server_handshake";

inline constexpr std::uint8_t kDaemonVersionMsgType = 10;
inline constexpr std::uint8_t kManagementServerInfoMsgType = 244;
inline constexpr std::uint8_t kCryptographicServerInfoMsgType = 245;
inline constexpr std::uint8_t kVersionReportMsgType = 170;
inline constexpr std::size_t kServerInfoRequestSize = 48;
inline constexpr std::size_t kVersionReportSize = 164;
inline constexpr std::uint32_t kVersionReportMagic = 0x0F00D1E0;
inline constexpr std::size_t kVersionTextSize = 129;
inline constexpr std::size_t kMaxPlatformLength = 57;
inline constexpr std::size_t kMaxBuildIdLength = 71;

// The protocol version record: two bytes, major then minor.
struct ComponentVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::string debug_string() const;
  friend bool operator==(const ComponentVersion&, const ComponentVersion&) = default;
};

enum class ywk_component_type : std::uint32_t {
  YWK_TAVRIN_SERVER = 0,
  YWK_TAVRIN_CLIENT = 1,
  YWK_TAVRIN_MGMT = 2,
  YWK_TAVRIN_SDK_JCE = 3,
  YWK_TAVRIN_SDK_PKCS11 = 4,
  YWK_TAVRIN_SDK_OPENSSL = 5,
  YWK_TAVRIN_KEY_MGMT = 6,
  YWK_TAVRIN_CNG = 7,
  YWK_TAVRIN_KSP = 8,
  YWK_TAVRIN_SDK_JCE_SDK3_LEGACY_API = 9,
  YWK_TAVRIN_SDK_OPENSSL_PROVIDER = 10,
};
std::string_view component_type_name(ywk_component_type type);
ywk_component_type component_type_from_sdk(core::SdkType sdk_type);

// The 64-byte server-details record, kept whole. Bytes 0..16 name the HSM
// partition; bytes 56..64 are the pairing value the cryptographic link's
// request repeats; the rest is passed on uninterpreted. Among the rest is the
// key the HSM has passwords encrypted with, so the record lives in secret
// memory, every copy too.
class ServerDetails {
 public:
  static constexpr std::size_t kSize = 64;

  explicit ServerDetails(std::span<const std::uint8_t, kSize> record);

  std::span<const std::uint8_t, kSize> bytes() const { return record_.inner_secret().first<kSize>(); }
  // The zero-terminated partition name (at most 16 bytes, no terminator needed
  // when all 16 are used).
  std::span<const std::uint8_t> partition_name() const;
  // Bytes 56..64 read little-endian, so that the cryptographic request, which
  // writes it little-endian, repeats them unchanged.
  std::uint64_t pairing_value() const;

 private:
  support::SecretVec record_;
};

// ---------------------------------------------------------------------------
// Errors

}  // namespace quillon::wire::server_handshake

// The error types, from their table.
#include "wire/commands/handshake.gen.hpp"

namespace quillon::wire::server_handshake {

// ---------------------------------------------------------------------------
// Builders and parsers

struct ServerVersionInfoCommandBuilder {
  // The daemon version message announcing [major, minor].
  static std::expected<HsmRequest, ServerVersionInfoRequestError> create_daemon_version_packet(
      std::optional<std::uint8_t> major, std::optional<std::uint8_t> minor);
};

// The server's protocol version from its daemon version reply.
std::expected<ComponentVersion, ServerVersionInfoResponseError> process_component_version_response(
    const HsmResponse& response);

struct YwkClientVersionInfo {
  // The 164-byte client version report.
  static std::expected<HsmRequest, YwkVersionInfoRequestError> create_request(const core::SdkVersion& version);
};

// The server-details request for a link: msg_type 244 (management) or 245
// (cryptographic), with the pairing value in its first 8 bytes.
std::expected<HsmRequest, CreateServerInformationRequestError> create_server_information_request(
    std::uint8_t msg_type, std::uint64_t pairing_value);

struct ManagementConnectionServerInfo {
  static std::expected<HsmRequest, CreateServerInformationRequestError> create_request();
  // The reply carries a secret (see ServerDetails): it is read as a secret one.
  static std::expected<ServerDetails, ProcessServerInformationResponseError> process_response(
      const SecretHsmResponse& response);
};

struct CryptographicConnectionServerInfo {
  static std::expected<HsmRequest, CreateServerInformationRequestError> create_request(std::uint64_t pairing_value);
  // Only the header status is checked; the payload is ignored.
  static FirmwareResult process_response(const HsmResponse& response);
};

}  // namespace quillon::wire::server_handshake

template <>
struct fmt::formatter<quillon::wire::server_handshake::ywk_component_type> : fmt::formatter<std::string_view> {
  auto format(quillon::wire::server_handshake::ywk_component_type v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::wire::server_handshake::component_type_name(v), ctx);
  }
};
