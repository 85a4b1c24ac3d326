#pragma once
// Who is talking to the HSMs: the client kind and version sent in the server
// handshake, the cluster generation a configuration names, and the
// operation-type codes a connection supports.

#include <fmt/core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::core {

enum class SdkType : std::uint8_t { Pkcs11, OpenSSL, Jce, CLI, JceSdk3LegacyApi, Ksp, Cng, OpenSSLProvider };

std::string_view sdk_type_name(SdkType type);

// The fixed identifier of this build (71 characters), carried unchanged in the
// version text.
extern const std::string_view kBuildIdentifier;

struct SdkVersion {
  std::string os_description;
  std::string build_identifier;
  SdkType sdk_type;
  std::uint8_t major;
  std::uint8_t minor;
  std::uint8_t patch;

  // Reads the operating system's long version text; when it cannot be read,
  // logs a warning and uses an "UNKNOWN_OS_VERSION" marker.
  static SdkVersion create(SdkType sdk_type);
  // The same with the operating-system text given (absent: unreadable).
  static SdkVersion create_with_os_version(SdkType sdk_type, std::optional<std::string> os_version);

  // "OpenSSL:5.16.2-<os description>:<build identifier>".
  std::string to_string() const;

  friend bool operator==(const SdkVersion&, const SdkVersion&) = default;
};

// The distribution's name and release as the system reports them, if it does.
std::optional<std::string> read_long_os_version();

enum class ClusterType : std::uint8_t { Qv1, Qv2m };

// Exactly "qv1" or "qv2m"; anything else (case, blanks, prefixes) is refused.
std::optional<ClusterType> cluster_type_from_str(std::string_view text);

// Codes 0..74, then 75..77 when `first` is set, then 78..81 when `second` is.
std::vector<std::uint8_t> supported_operation_types(bool first, bool second);

}  // namespace quillon::core

template <>
struct fmt::formatter<quillon::core::SdkType> : fmt::formatter<std::string_view> {
  auto format(quillon::core::SdkType v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::core::sdk_type_name(v), ctx);
  }
};

template <>
struct fmt::formatter<quillon::core::SdkVersion> : fmt::formatter<std::string_view> {
  auto format(const quillon::core::SdkVersion& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};
