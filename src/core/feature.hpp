#pragma once
// The optional client features a cluster allows (its HSMs say which).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::core {

enum class Feature : std::uint8_t {
  MtlsConfiguration = 0,
  CertificateOperations = 1,
  EcdsaVerify = 2,
  InsertMaskedUserObject = 3,
  EcdhWithKdf = 4,
  AllowEcdsaWithWeakHash = 5,
  EcdhWithDigestKdf = 6,
  // Any name the client does not know.
  Unknown = 7,
};

inline constexpr auto kFeatureNames = std::to_array<std::string_view>(
    {"MtlsConfiguration", "CertificateOperations", "EcdsaVerify", "InsertMaskedUserObject", "EcdhWithKdf",
     "AllowEcdsaWithWeakHash", "EcdhWithDigestKdf", "Unknown"});

inline std::string_view feature_name(Feature feature) {
  return kFeatureNames[static_cast<std::size_t>(feature)];
}

// Exact names only; every other name, "Unknown" included, is `Unknown`.
inline Feature feature_from_name(std::string_view name) {
  for (std::size_t i = 0; i + 1 < kFeatureNames.size(); ++i)
    if (kFeatureNames[i] == name) return static_cast<Feature>(i);
  return Feature::Unknown;
}

}  // namespace quillon::core
