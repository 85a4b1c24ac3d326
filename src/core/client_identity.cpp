/*
 * Builds the client's version record and the small lookup tables around it. A version is created
 * by reading the operating system's release file, prefixing the result with the platform release,
 * and adding the build identifier and version numbers. An unreadable system name yields a marker
 * and a logged warning, not a failure.
 */
#include "core/client_identity.hpp"

#include "log/log.hpp"

#include <array>
#include <fstream>

namespace quillon::core {

namespace {

constexpr std::string_view kBuildId = "quillon-client-5.16.2-build-0000000000000000000000000000000000000000000";
static_assert(kBuildId.size() == 71);

// The release name of the platform the library is built for.
constexpr std::string_view kPlatformRelease = "jammy";

// Indexed by the numeric value of SdkType, so the order must match the enumerators: Ksp is 5 and
// picks the sixth name.
constexpr auto kSdkTypeNames = std::to_array<std::string_view>(
    {"Pkcs11", "OpenSSL", "Jce", "CLI", "JceSdk3LegacyApi", "Ksp", "Cng", "OpenSSLProvider"});

// A value of /etc/os-release, unquoted.
std::string unquote(std::string value) {
  // The length check keeps a lone quote character from counting as both the opening and closing
  // one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

const std::string_view kBuildIdentifier = kBuildId;

std::string_view sdk_type_name(SdkType type) {
  auto index = static_cast<std::size_t>(type);
  return index < kSdkTypeNames.size() ? kSdkTypeNames[index] : std::string_view("Pkcs11");
}

std::optional<std::string> read_long_os_version() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    std::string line, name, version;
    while (std::getline(file, line)) {
      // Matching only at position 0 keeps PRETTY_NAME= from being taken for NAME=.
      if (line.rfind("NAME=", 0) == 0) name = unquote(line.substr(5));
      if (line.rfind("VERSION_ID=", 0) == 0) version = unquote(line.substr(11));
    }
    // A file that opens but gives no name falls through to the next path.
    if (name.empty()) continue;
    // NAME="Ubuntu" with VERSION_ID="22.04" gives "Linux 22.04 Ubuntu".
    return version.empty() ? "Linux " + name : "Linux " + version + " " + name;
  }
  return std::nullopt;
}

SdkVersion SdkVersion::create(SdkType sdk_type) {
  return create_with_os_version(sdk_type, read_long_os_version());
}

SdkVersion SdkVersion::create_with_os_version(SdkType sdk_type, std::optional<std::string> os_version) {
  std::string description(kPlatformRelease);
  if (os_version) {
    description += ":" + *os_version;
  } else {
    log::warn("quillon_core::connection", "Failed to retrieve OS version");
    description += ":UNKNOWN_OS_VERSION";
  }
  // These numbers repeat the version inside kBuildId, so change both together.
  return SdkVersion{std::move(description), std::string(kBuildId), sdk_type, 5, 16, 2};
}

std::string SdkVersion::to_string() const {
  return fmt::format("{}:{}.{}.{}-{}:{}", sdk_type, major, minor, patch, os_description, build_identifier);
}

std::optional<ClusterType> cluster_type_from_str(std::string_view text) {
  if (text == "qv1") return ClusterType::Qv1;
  if (text == "qv2m") return ClusterType::Qv2m;
  return std::nullopt;
}

std::vector<std::uint8_t> supported_operation_types(bool first, bool second) {
  std::vector<std::uint8_t> codes;
  // 75 base codes plus 3 and 4 optional ones.
  codes.reserve(82);
  for (std::uint8_t code = 0; code <= 74; ++code) codes.push_back(code);
  if (first) codes.insert(codes.end(), {75, 76, 77});
  if (second) codes.insert(codes.end(), {78, 79, 80, 81});
  return codes;
}

}  // namespace quillon::core
