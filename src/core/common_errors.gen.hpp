// clang-format off
// Generated from src/core/common_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by common_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class CommonProviderError;
class CommonAuthenticationError;
class CommonKeyUsageError;
}  // namespace quillon::core

namespace quillon::core {

struct CommonProviderErrorCases {
#line 5 "src/core/common_errors.def"
  using InternalError = BoxedCase<"InternalError">;
#line 25 "src/core/common_errors.gen.hpp"
  struct HostMemory {
    static constexpr ::quillon::core::ErrorCase row{"HostMemory", "The host does not have sufficient memory to perform the requested function.", true, false};
  };
  struct FunctionFailed {
    static constexpr ::quillon::core::ErrorCase row{"FunctionFailed", "The requested function could not be performed.", true, false};
  };
  struct OperationNotImplemented {
#line 8 "src/core/common_errors.def"
    std::string operation;
#line 35 "src/core/common_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"OperationNotImplemented", "The following operation is not implemented: {}.", false, false};
    auto fields() const { return std::tie(operation); }
  };
  using List = ::quillon::core::CaseList<InternalError, HostMemory, FunctionFailed, OperationNotImplemented>;
};

#line 10 "src/core/common_errors.def"
class CommonProviderError : public ::quillon::core::CaseError<CommonProviderError, CommonProviderErrorCases> {
#line 44 "src/core/common_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CommonProviderError, CommonProviderErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CommonProviderError>;

namespace quillon::core {

#line 12 "src/core/common_errors.def"
class CommonAuthenticationError : public ::quillon::core::CaseError<CommonAuthenticationError, CommonAuthenticationErrorCases> {
#line 57 "src/core/common_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CommonAuthenticationError, CommonAuthenticationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CommonAuthenticationError>;

namespace quillon::core {

struct CommonKeyUsageErrorCases {
  // The key is not yet on enough HSMs of the cluster; replication may still
  // catch up, so the request may succeed later.
  struct KeyAvailabilityCheckFailed {
#line 17 "src/core/common_errors.def"
    std::string key{}; std::size_t min_hsm_count{};
#line 74 "src/core/common_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"KeyAvailabilityCheckFailed", "Key {} does not meet the availability requirements - The key must be available on at least {} HSMs before being used.", true, true};
    auto fields() const { return std::tie(key, min_hsm_count); }
  };
  struct KeyFunctionNotPermitted {
    static constexpr ::quillon::core::ErrorCase row{"KeyFunctionNotPermitted", "An attempt has been made to use a key for a cryptographic purpose that the key's attributes are not set to allow it to do.", false, false};
  };
  struct KeyHandleInvalid {
    static constexpr ::quillon::core::ErrorCase row{"KeyHandleInvalid", "The specified key handle is not valid.", false, false};
  };
  struct KeySizeRange {
    static constexpr ::quillon::core::ErrorCase row{"KeySizeRange", "The supplied key's size is outside the range of key sizes that it can handle.", false, false};
  };
  struct KeyTypeInconsistent {
    static constexpr ::quillon::core::ErrorCase row{"KeyTypeInconsistent", "The specified key is not the correct type of key to use with the specified mechanism.", false, false};
  };
  struct UnsupportedKeyType {
    static constexpr ::quillon::core::ErrorCase row{"UnsupportedKeyType", "Key type is not supported by this provider", false, false};
  };
  struct InadequateKeyPermissions {
    static constexpr ::quillon::core::ErrorCase row{"InadequateKeyPermissions", "The current user does not have adequate key permissions to perform the key operation", false, false};
  };
  struct KeyNotFound {
    static constexpr ::quillon::core::ErrorCase row{"KeyNotFound", "Key with matching criteria not found", false, false};
  };
  struct KeyNotSynchronized {
    static constexpr ::quillon::core::ErrorCase row{"KeyNotSynchronized", "The selected key is not synchronized throughout the cluster", true, false};
  };
  using List = ::quillon::core::CaseList<KeyAvailabilityCheckFailed, KeyFunctionNotPermitted, KeyHandleInvalid, KeySizeRange, KeyTypeInconsistent, UnsupportedKeyType, InadequateKeyPermissions, KeyNotFound, KeyNotSynchronized>;
};

#line 27 "src/core/common_errors.def"
class CommonKeyUsageError : public ::quillon::core::CaseError<CommonKeyUsageError, CommonKeyUsageErrorCases> {
#line 107 "src/core/common_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CommonKeyUsageError, CommonKeyUsageErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CommonKeyUsageError>;

