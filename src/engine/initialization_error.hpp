#pragma once
// The errors of bringing the engine context up: the start-up's own error and
// the errors of creating a cluster's provider connection.

#include "core/authentication_errors.hpp"
#include "core/error_cases.hpp"
#include "core/open_session_error.hpp"

#include <cstddef>
#include <string>
#include <tuple>

namespace quillon::engine {

struct ProviderInitializationErrorCases {
  // The provider connection's own creation failed; its text and answers are
  // the inner error's.
  using InternalProviderError = core::BoxedCase<"InternalProviderError">;
  struct UnknownClusterType {
    std::string type;
    std::string supported;
    static constexpr core::ErrorCase row{"UnknownClusterType",
                                         "Unknown cluster type '{}'. Supported cluster types: '{}'", false, false};
    auto fields() const { return std::tie(type, supported); }
  };
  using List = core::CaseList<InternalProviderError, UnknownClusterType>;
};

class ProviderInitializationError
    : public core::CaseError<ProviderInitializationError, ProviderInitializationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CreateProviderConnectionFromJsonErrorCases {
  struct RuntimeNotInitialized {
    static constexpr core::ErrorCase row{"RuntimeNotInitialized",
                                         "Runtime is not initialized when creating provider connection", true, true};
  };
  using List = core::CaseList<RuntimeNotInitialized>;
};

class CreateProviderConnectionFromJsonError
    : public core::CaseError<CreateProviderConnectionFromJsonError, CreateProviderConnectionFromJsonErrorCases> {
 public:
  using CaseError::CaseError;
};

struct InitializationErrorCases {
  using Login = core::WrapCase<"Login", core::LoginError>;
  struct NotLoaded {
    static constexpr core::ErrorCase row{"NotLoaded", "Engine is not loaded by OpenSSL, unable to initialize", false,
                                         false};
  };
  struct AlreadyInitialized {
    static constexpr core::ErrorCase row{"AlreadyInitialized", "Context is already initialized", false, false};
  };
  struct Configuration {
    // The file and what is wrong with it, for the operator; not part of the
    // text, which stays the same whatever went wrong.
    std::string reason;
    static constexpr core::ErrorCase row{"Configuration", "Error when initializing configuration", false, false};
  };
  struct Runtime {
    static constexpr core::ErrorCase row{"Runtime", "Error when initializing the runtime", false, false};
  };
  struct ClusterCount {
    std::size_t count;
    static constexpr core::ErrorCase row{
        "ClusterCount", "Expect exactly one cluster to be provided, but found {} clusters", false, false};
    auto fields() const { return std::tie(count); }
  };
  // A ProviderInitializationError or a CreateProviderConnectionFromJsonError.
  using ProviderCreation = core::BoxedCase<"ProviderCreation">;
  // The opening error answers neither cause nor retry; only its text counts.
  struct OpenSession {
    using Payload = core::OpenSessionError;
    core::OpenSessionError error;
    static constexpr core::ErrorCase row{"OpenSession", "{}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct PinNotSet {
    // Names the first variable even when the fallback was tried as well.
    static constexpr core::ErrorCase row{"PinNotSet", "Environment variable QUILLON_PIN is not set", false, false};
  };
  struct PinNotUtf8 {
    // The variable's name only: its value is the password.
    std::string variable;
    static constexpr core::ErrorCase row{"PinNotUtf8", "Environment variable {} is set but is not valid UTF-8", false,
                                         false};
    auto fields() const { return std::tie(variable); }
  };
  struct PinMalformed {
    // The variable's name only: its value is the password.
    std::string variable;
    static constexpr core::ErrorCase row{
        "PinMalformed",
        "Environment variable {} does not have the form user:password (a user name, a colon, then the password)", false,
        false};
    auto fields() const { return std::tie(variable); }
  };
  // No start-up begins, and one under way stops, once the process exits.
  struct Exiting {
    static constexpr core::ErrorCase row{"Exiting", "The process is exiting, the engine is not started", false, false};
  };
  using List = core::CaseList<Login, NotLoaded, AlreadyInitialized, Configuration, Runtime, ClusterCount,
                              ProviderCreation, OpenSession, PinNotSet, PinNotUtf8, PinMalformed, Exiting>;
};

class InitializationError : public core::CaseError<InitializationError, InitializationErrorCases> {
 public:
  using CaseError::CaseError;
};

// What the operator is told of a failed start-up: the failure line, and for
// a configuration that could not be read the file and what is wrong with it
// on a second line (the start-up fails before logging exists). No trailing
// newline.
std::string start_up_failure_text(const InitializationError& error);

}  // namespace quillon::engine

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::engine::ProviderInitializationError>;
extern template struct quillon::core::ErrorBodies<quillon::engine::CreateProviderConnectionFromJsonError>;
extern template struct quillon::core::ErrorBodies<quillon::engine::InitializationError>;
