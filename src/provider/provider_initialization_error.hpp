#pragma once
// `TavrinProviderInitializationError`: why a cluster's provider connection
// could not be started, from reading its settings to filling its pool.

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"
#include "wire/commands/error_cases.hpp"

#include <string>
#include <tuple>

namespace quillon::provider {

struct TavrinProviderInitializationErrorCases {
  struct InvalidConfigurationType {
    std::string text;
    static constexpr core::ErrorCase row{"InvalidConfigurationType", "Provided configuration type is invalid: {}"};
    auto fields() const { return std::tie(text); }
  };
  using JsonParseError = wire::commands::PlainCase<"JsonParseError", "Failed to read JSON map">;
  struct MissingConfigurationKey {
    std::string key;
    static constexpr core::ErrorCase row{"MissingConfigurationKey", "Configuration key {} not found."};
    auto fields() const { return std::tie(key); }
  };
  struct InvalidConfigurationValue {
    std::string key;
    std::string value;
    static constexpr core::ErrorCase row{"InvalidConfigurationValue", "Config key {} has invalid value {}"};
    auto fields() const { return std::tie(key, value); }
  };
  struct InvalidConfigurationPath {
    std::string key;
    std::string path;
    std::string error;
    static constexpr core::ErrorCase row{"InvalidConfigurationPath",
                                         "Could not read configuration-referenced file {} at location {}: {}"};
    auto fields() const { return std::tie(key, path, error); }
  };
  struct MissingExtendedKeyUsage {
    std::string usage;
    // The misspelling is the text operators and their scripts already know.
    static constexpr core::ErrorCase row{"MissingExtendedKeyUsage",
                                         "{} is not available when extended key usage extension is set as critcal"};
    auto fields() const { return std::tie(usage); }
  };
  using InitializationError = core::BoxedCase<"InitializationError">;

  using List =
      core::CaseList<InvalidConfigurationType, JsonParseError, MissingConfigurationKey, InvalidConfigurationValue,
                     InvalidConfigurationPath, MissingExtendedKeyUsage, InitializationError>;
};

class TavrinProviderInitializationError
    : public core::CaseError<TavrinProviderInitializationError, TavrinProviderInitializationErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::provider

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::provider::TavrinProviderInitializationError>;
