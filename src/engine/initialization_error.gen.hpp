// clang-format off
// Generated from src/engine/initialization_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by initialization_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::engine {
class ProviderInitializationError;
class CreateProviderConnectionFromJsonError;
class InitializationError;
}  // namespace quillon::engine

namespace quillon::engine {

struct ProviderInitializationErrorCases {
  // The provider connection's own creation failed; its text and answers are
  // the inner error's.
#line 7 "src/engine/initialization_error.def"
  using InternalProviderError = core::BoxedCase<"InternalProviderError">;
#line 27 "src/engine/initialization_error.gen.hpp"
  struct UnknownClusterType {
#line 8 "src/engine/initialization_error.def"
    std::string type; std::string supported;
#line 31 "src/engine/initialization_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnknownClusterType", "Unknown cluster type '{}'. Supported cluster types: '{}'", false, false};
    auto fields() const { return std::tie(type, supported); }
  };
  using List = ::quillon::core::CaseList<InternalProviderError, UnknownClusterType>;
};

#line 10 "src/engine/initialization_error.def"
class ProviderInitializationError : public ::quillon::core::CaseError<ProviderInitializationError, ProviderInitializationErrorCases> {
#line 40 "src/engine/initialization_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProviderInitializationError, ProviderInitializationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::engine
extern template struct quillon::core::ErrorBodies<quillon::engine::ProviderInitializationError>;

namespace quillon::engine {

struct CreateProviderConnectionFromJsonErrorCases {
  struct RuntimeNotInitialized {
    static constexpr ::quillon::core::ErrorCase row{"RuntimeNotInitialized", "Runtime is not initialized when creating provider connection", true, true};
  };
  using List = ::quillon::core::CaseList<RuntimeNotInitialized>;
};

#line 15 "src/engine/initialization_error.def"
class CreateProviderConnectionFromJsonError : public ::quillon::core::CaseError<CreateProviderConnectionFromJsonError, CreateProviderConnectionFromJsonErrorCases> {
#line 60 "src/engine/initialization_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateProviderConnectionFromJsonError, CreateProviderConnectionFromJsonErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::engine
extern template struct quillon::core::ErrorBodies<quillon::engine::CreateProviderConnectionFromJsonError>;

namespace quillon::engine {

struct InitializationErrorCases {
#line 18 "src/engine/initialization_error.def"
  using Login = core::WrapCase<"Login", core::LoginError>;
#line 74 "src/engine/initialization_error.gen.hpp"
  struct NotLoaded {
    static constexpr ::quillon::core::ErrorCase row{"NotLoaded", "Engine is not loaded by OpenSSL, unable to initialize", false, false};
  };
  struct AlreadyInitialized {
    static constexpr ::quillon::core::ErrorCase row{"AlreadyInitialized", "Context is already initialized", false, false};
  };
#line 21 "src/engine/initialization_error.def"
  using Configuration = initialization_error_cases::Configuration;
#line 83 "src/engine/initialization_error.gen.hpp"
  struct Runtime {
    static constexpr ::quillon::core::ErrorCase row{"Runtime", "Error when initializing the runtime", false, false};
  };
  struct ClusterCount {
#line 23 "src/engine/initialization_error.def"
    std::size_t count;
#line 90 "src/engine/initialization_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"ClusterCount", "Expect exactly one cluster to be provided, but found {} clusters", false, false};
    auto fields() const { return std::tie(count); }
  };
  // A ProviderInitializationError or a CreateProviderConnectionFromJsonError.
#line 25 "src/engine/initialization_error.def"
  using ProviderCreation = core::BoxedCase<"ProviderCreation">;
  using OpenSession = initialization_error_cases::OpenSession;
#line 98 "src/engine/initialization_error.gen.hpp"
  // Names the first variable even when the fallback was tried as well.
  struct PinNotSet {
    static constexpr ::quillon::core::ErrorCase row{"PinNotSet", "Environment variable QUILLON_PIN is not set", false, false};
  };
  // The variable's name only: its value is the password.
  struct PinNotUtf8 {
#line 30 "src/engine/initialization_error.def"
    std::string variable;
#line 107 "src/engine/initialization_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"PinNotUtf8", "Environment variable {} is set but is not valid UTF-8", false, false};
    auto fields() const { return std::tie(variable); }
  };
  // The variable's name only: its value is the password.
  struct PinMalformed {
#line 32 "src/engine/initialization_error.def"
    std::string variable;
#line 115 "src/engine/initialization_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"PinMalformed", "Environment variable {} does not have the form user:password (a user name, a colon, then the password)", false, false};
    auto fields() const { return std::tie(variable); }
  };
  // No start-up begins, and one under way stops, once the process exits.
  struct Exiting {
    static constexpr ::quillon::core::ErrorCase row{"Exiting", "The process is exiting, the engine is not started", false, false};
  };
  using List = ::quillon::core::CaseList<Login, NotLoaded, AlreadyInitialized, Configuration, Runtime, ClusterCount, ProviderCreation, OpenSession, PinNotSet, PinNotUtf8, PinMalformed, Exiting>;
};

#line 36 "src/engine/initialization_error.def"
class InitializationError : public ::quillon::core::CaseError<InitializationError, InitializationErrorCases> {
#line 128 "src/engine/initialization_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<InitializationError, InitializationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::engine
extern template struct quillon::core::ErrorBodies<quillon::engine::InitializationError>;

