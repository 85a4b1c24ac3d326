#pragma once
// The common error kinds: failures that many operations share and that their
// operation errors carry instead of repeating the cases. Texts are
// operator-facing and exact, including the ones without a final full stop.
//
// Payload-less kinds are enumerations behind `TableError`; their cases are
// reachable as `CommonDeviceError::Throttled` (members, not `using enum`,
// which g++ 12 fails to compile inside templates). Kinds with payloads are
// `CaseError`s whose cases are nested types (`CommonProviderError::HostMemory`).

#include "core/error_cases.hpp"
#include "core/role.hpp"
#include "error/inner_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::core {

// ---------------------------------------------------------------------------
// Failures of the client itself.

struct CommonProviderErrorCases {
  using InternalError = BoxedCase<"InternalError">;
  struct HostMemory {
    static constexpr ErrorCase row{
        "HostMemory", "The host does not have sufficient memory to perform the requested function.", true, false};
  };
  struct FunctionFailed {
    static constexpr ErrorCase row{"FunctionFailed", "The requested function could not be performed.", true, false};
  };
  struct OperationNotImplemented {
    std::string operation;
    static constexpr ErrorCase row{"OperationNotImplemented", "The following operation is not implemented: {}.", false,
                                   false};
    auto fields() const { return std::tie(operation); }
  };
  using List = CaseList<InternalError, HostMemory, FunctionFailed, OperationNotImplemented>;
};

class CommonProviderError : public CaseError<CommonProviderError, CommonProviderErrorCases> {
 public:
  using CaseError::CaseError;
};

// ---------------------------------------------------------------------------
// Failures of the HSM or of the link to it.

enum class CommonDeviceErrorKind : std::uint8_t { Disconnected, DeviceMemory, DeviceError, Throttled };

inline constexpr std::array<ErrorCase, 4> kCommonDeviceErrorTable{{
    {"Disconnected", "Communication with the device was lost during the execution of the function.", true, false},
    {"DeviceMemory", "The device does not have sufficient memory to perform the requested function.", true, false},
    {"DeviceError", "A problem has occurred with the device.", true, false},
    {"Throttled", "The device has throttled the request.", true, true},
}};

class CommonDeviceError : public TableError<CommonDeviceErrorKind, kCommonDeviceErrorTable> {
 public:
  static constexpr CommonDeviceErrorKind Disconnected = CommonDeviceErrorKind::Disconnected;
  static constexpr CommonDeviceErrorKind DeviceMemory = CommonDeviceErrorKind::DeviceMemory;
  static constexpr CommonDeviceErrorKind DeviceError = CommonDeviceErrorKind::DeviceError;
  static constexpr CommonDeviceErrorKind Throttled = CommonDeviceErrorKind::Throttled;
  using TableError::TableError;
};

// ---------------------------------------------------------------------------

enum class CommonSessionErrorKind : std::uint8_t { SessionHandleInvalid, SessionClosed, SessionReadOnly };

inline constexpr std::array<ErrorCase, 3> kCommonSessionErrorTable{{
    {"SessionHandleInvalid", "The specified session handle was invalid at the time that the function was invoked.",
     false, false},
    {"SessionClosed", "The session was closed during the execution of the function.", false, false},
    {"SessionReadOnly", "A write operation was attempted on a read-only session", false, false},
}};

class CommonSessionError : public TableError<CommonSessionErrorKind, kCommonSessionErrorTable> {
 public:
  static constexpr CommonSessionErrorKind SessionHandleInvalid = CommonSessionErrorKind::SessionHandleInvalid;
  static constexpr CommonSessionErrorKind SessionClosed = CommonSessionErrorKind::SessionClosed;
  static constexpr CommonSessionErrorKind SessionReadOnly = CommonSessionErrorKind::SessionReadOnly;
  using TableError::TableError;
};

// ---------------------------------------------------------------------------

struct CommonAuthenticationErrorCases {
  struct PinExpired {
    static constexpr ErrorCase row{"PinExpired", "The specified PIN has expired.", false, false};
  };
  struct UserNotLoggedIn {
    static constexpr ErrorCase row{
        "UserNotLoggedIn", "The desired action cannot be performed because an appropriate user is not logged in.",
        false, false};
  };
  // The current role may not perform `action`; `allowed_roles` may.
  struct IncorrectUserRole {
    Role role;
    std::string action;
    std::vector<Role> allowed_roles;
    static constexpr ErrorCase row{"IncorrectUserRole",
                                   "The {} role cannot perform the following action: {}. Allowed user roles: {}", false,
                                   false};
    auto fields() const { return std::tie(role, action, allowed_roles); }
    // The allowed roles print as a bracketed list of their case names.
    std::string text() const;
  };
  using List = CaseList<PinExpired, UserNotLoggedIn, IncorrectUserRole>;
};

class CommonAuthenticationError : public CaseError<CommonAuthenticationError, CommonAuthenticationErrorCases> {
 public:
  using CaseError::CaseError;
};

// ---------------------------------------------------------------------------

struct CommonKeyUsageErrorCases {
  // The key is not yet on enough HSMs of the cluster; replication may still
  // catch up, so the request may succeed later.
  struct KeyAvailabilityCheckFailed {
    std::string key;
    std::size_t min_hsm_count = 0;
    static constexpr ErrorCase row{"KeyAvailabilityCheckFailed",
                                   "Key {} does not meet the availability requirements - The key must be available "
                                   "on at least {} HSMs before being used.",
                                   true, true};
    auto fields() const { return std::tie(key, min_hsm_count); }
  };
  struct KeyFunctionNotPermitted {
    static constexpr ErrorCase row{"KeyFunctionNotPermitted",
                                   "An attempt has been made to use a key for a cryptographic purpose that the key's "
                                   "attributes are not set to allow it to do.",
                                   false, false};
  };
  struct KeyHandleInvalid {
    static constexpr ErrorCase row{"KeyHandleInvalid", "The specified key handle is not valid.", false, false};
  };
  struct KeySizeRange {
    static constexpr ErrorCase row{
        "KeySizeRange", "The supplied key's size is outside the range of key sizes that it can handle.", false, false};
  };
  struct KeyTypeInconsistent {
    static constexpr ErrorCase row{"KeyTypeInconsistent",
                                   "The specified key is not the correct type of key to use with the specified "
                                   "mechanism.",
                                   false, false};
  };
  struct UnsupportedKeyType {
    static constexpr ErrorCase row{"UnsupportedKeyType", "Key type is not supported by this provider", false, false};
  };
  struct InadequateKeyPermissions {
    static constexpr ErrorCase row{"InadequateKeyPermissions",
                                   "The current user does not have adequate key permissions to perform the key "
                                   "operation",
                                   false, false};
  };
  struct KeyNotFound {
    static constexpr ErrorCase row{"KeyNotFound", "Key with matching criteria not found", false, false};
  };
  struct KeyNotSynchronized {
    static constexpr ErrorCase row{"KeyNotSynchronized", "The selected key is not synchronized throughout the cluster",
                                   true, false};
  };
  using List =
      CaseList<KeyAvailabilityCheckFailed, KeyFunctionNotPermitted, KeyHandleInvalid, KeySizeRange, KeyTypeInconsistent,
               UnsupportedKeyType, InadequateKeyPermissions, KeyNotFound, KeyNotSynchronized>;
};

class CommonKeyUsageError : public CaseError<CommonKeyUsageError, CommonKeyUsageErrorCases> {
 public:
  using CaseError::CaseError;
};

// ---------------------------------------------------------------------------

enum class CommonDataErrorKind : std::uint8_t { DataInvalid, DataLenRange, KeyExhausted };

inline constexpr std::array<ErrorCase, 3> kCommonDataErrorTable{{
    {"DataInvalid", "The input data to the cryptographic operation was invalid.", false, false},
    {"DataLenRange", "The input data to a cryptographic operation has a bad length.", false, false},
    {"KeyExhausted", "Too many operations requested for the current key.", false, false},
}};

class CommonDataError : public TableError<CommonDataErrorKind, kCommonDataErrorTable> {
 public:
  static constexpr CommonDataErrorKind DataInvalid = CommonDataErrorKind::DataInvalid;
  static constexpr CommonDataErrorKind DataLenRange = CommonDataErrorKind::DataLenRange;
  static constexpr CommonDataErrorKind KeyExhausted = CommonDataErrorKind::KeyExhausted;
  using TableError::TableError;
};

// ---------------------------------------------------------------------------

enum class CommonMechanismErrorKind : std::uint8_t { MechanismInvalid, MechanismParamInvalid };

inline constexpr std::array<ErrorCase, 2> kCommonMechanismErrorTable{{
    {"MechanismInvalid", "An invalid mechanism was specified to the cryptographic operation.", false, false},
    {"MechanismParamInvalid",
     "Invalid parameters were supplied to the mechanism specified to the cryptographic operation.", false, false},
}};

class CommonMechanismError : public TableError<CommonMechanismErrorKind, kCommonMechanismErrorTable> {
 public:
  static constexpr CommonMechanismErrorKind MechanismInvalid = CommonMechanismErrorKind::MechanismInvalid;
  static constexpr CommonMechanismErrorKind MechanismParamInvalid = CommonMechanismErrorKind::MechanismParamInvalid;
  using TableError::TableError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::CommonProviderError>;
extern template struct quillon::core::ErrorBodies<quillon::core::CommonAuthenticationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::CommonKeyUsageError>;
