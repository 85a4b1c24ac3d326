// clang-format off
// Generated from src/provider/provider_initialization_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by provider_initialization_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class TavrinProviderInitializationError;
}  // namespace quillon::provider

namespace quillon::provider {

struct TavrinProviderInitializationErrorCases {
  struct InvalidConfigurationType {
#line 5 "src/provider/provider_initialization_error.def"
    std::string text;
#line 24 "src/provider/provider_initialization_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidConfigurationType", "Provided configuration type is invalid: {}", false, false};
    auto fields() const { return std::tie(text); }
  };
#line 6 "src/provider/provider_initialization_error.def"
  using JsonParseError = wire::commands::PlainCase<"JsonParseError", "Failed to read JSON map">;
#line 30 "src/provider/provider_initialization_error.gen.hpp"
  struct MissingConfigurationKey {
#line 7 "src/provider/provider_initialization_error.def"
    std::string key;
#line 34 "src/provider/provider_initialization_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"MissingConfigurationKey", "Configuration key {} not found.", false, false};
    auto fields() const { return std::tie(key); }
  };
  struct InvalidConfigurationValue {
#line 8 "src/provider/provider_initialization_error.def"
    std::string key; std::string value;
#line 41 "src/provider/provider_initialization_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidConfigurationValue", "Config key {} has invalid value {}", false, false};
    auto fields() const { return std::tie(key, value); }
  };
  struct InvalidConfigurationPath {
#line 9 "src/provider/provider_initialization_error.def"
    std::string key; std::string path; std::string error;
#line 48 "src/provider/provider_initialization_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidConfigurationPath", "Could not read configuration-referenced file {} at location {}: {}", false, false};
    auto fields() const { return std::tie(key, path, error); }
  };
  // The misspelling is the text operators and their scripts already know.
  struct MissingExtendedKeyUsage {
#line 11 "src/provider/provider_initialization_error.def"
    std::string usage;
#line 56 "src/provider/provider_initialization_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"MissingExtendedKeyUsage", "{} is not available when extended key usage extension is set as critcal", false, false};
    auto fields() const { return std::tie(usage); }
  };
#line 12 "src/provider/provider_initialization_error.def"
  using InitializationError = core::BoxedCase<"InitializationError">;
#line 62 "src/provider/provider_initialization_error.gen.hpp"
  using List = ::quillon::core::CaseList<InvalidConfigurationType, JsonParseError, MissingConfigurationKey, InvalidConfigurationValue, InvalidConfigurationPath, MissingExtendedKeyUsage, InitializationError>;
};

#line 14 "src/provider/provider_initialization_error.def"
class TavrinProviderInitializationError : public ::quillon::core::CaseError<TavrinProviderInitializationError, TavrinProviderInitializationErrorCases> {
#line 68 "src/provider/provider_initialization_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<TavrinProviderInitializationError, TavrinProviderInitializationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::TavrinProviderInitializationError>;

