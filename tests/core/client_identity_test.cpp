/*
 * Checks how a client describes itself: the SDK type names, the version string built from type,
 * version, platform, OS and build identifier, the parsing of cluster types, and the list of
 * supported operation numbers. Log capture shows when building the version emits a warning.
 */
#include "core/client_identity.hpp"

#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

TEST(SdkType, TextsWithPadding) {
  const std::pair<SdkType, const char*> rows[] = {
      {SdkType::Pkcs11, "Pkcs11"},
      {SdkType::OpenSSL, "OpenSSL"},
      {SdkType::Jce, "Jce"},
      {SdkType::CLI, "CLI"},
      {SdkType::JceSdk3LegacyApi, "JceSdk3LegacyApi"},
      {SdkType::Ksp, "Ksp"},
      {SdkType::Cng, "Cng"},
      {SdkType::OpenSSLProvider, "OpenSSLProvider"},
  };
  for (auto [type, text] : rows) EXPECT_EQ(fmt::format("{}", type), text);
  // Numbering starts at zero, so the eighth entry is 7.
  EXPECT_EQ(static_cast<int>(SdkType::OpenSSLProvider), 7);
  EXPECT_EQ(fmt::format("[{:<5}]", SdkType::CLI), "[CLI  ]");
}

TEST(SdkVersion, UnreadableOsVersionIsMarkedAndWarnedOnce) {
  // The capture has to exist before the version is created, or the warning would be missed.
  testing::LogCapture logs;
  SdkVersion version = SdkVersion::create_with_os_version(SdkType::OpenSSL, std::nullopt);
  // A missing OS version becomes a fixed marker after the platform name, so the string keeps its
  // shape.
  EXPECT_EQ(version.os_description, "jammy:UNKNOWN_OS_VERSION");
  EXPECT_EQ(version.to_string(), "OpenSSL:5.16.2-jammy:UNKNOWN_OS_VERSION:" + std::string(kBuildIdentifier));
  EXPECT_EQ(kBuildIdentifier.size(), 71u);
  // Exactly one warning is expected; the assertion also guards the indexing below.
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_EQ(logs.events()[0].level, log::Level::Warn);
  EXPECT_EQ(logs.events()[0].message, "Failed to retrieve OS version");
  EXPECT_EQ(logs.events()[0].target, "quillon_core::connection");
}

TEST(SdkVersion, KnownOsVersionFollowsThePlatformName) {
  testing::LogCapture logs;
  SdkVersion version = SdkVersion::create_with_os_version(SdkType::Jce, "Linux 12 Debian GNU/Linux");
  EXPECT_EQ(fmt::format("{}", version), "Jce:5.16.2-jammy:Linux 12 Debian GNU/Linux:" + std::string(kBuildIdentifier));
  EXPECT_TRUE(logs.events().empty());
  SdkVersion copy = version;
  EXPECT_EQ(copy, version);
}

TEST(ClusterType, ParsesOnlyTheExactTexts) {
  EXPECT_EQ(cluster_type_from_str("qv1"), ClusterType::Qv1);
  EXPECT_EQ(cluster_type_from_str("qv2m"), ClusterType::Qv2m);
  // Matching is exact: case changes, surrounding blanks, prefixes such as "qv" and extended names
  // such as "qv1m" are refused.
  for (const char* bad : {"QV1", "Qv2m", " qv1", "qv1 ", "qv", "qv2", "", "qv1m"}) {
    EXPECT_FALSE(cluster_type_from_str(bad)) << bad;
  }
}

TEST(SupportedOperationTypes, CountsAndTail) {
  // The base list has 75 entries; the first flag adds three and the second adds four, so both give
  // 82.
  EXPECT_EQ(supported_operation_types(false, false).size(), 75u);
  EXPECT_EQ(supported_operation_types(true, false).size(), 78u);
  EXPECT_EQ(supported_operation_types(false, true).size(), 79u);
  auto all = supported_operation_types(true, true);
  ASSERT_EQ(all.size(), 82u);
  // With both flags set, the list is the unbroken run from 0 to 81.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i);
  auto second_only = supported_operation_types(false, true);
  // Without the first flag, 75 to 77 are left out, so 78 follows directly after 74. An entry's
  // position is therefore not its number.
  EXPECT_EQ(second_only[75], 78);
}

}  // namespace
}  // namespace quillon::core
