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

}  // namespace quillon::core

// The error types, from their table.
#include "core/common_errors.gen.hpp"

namespace quillon::core {

// ---------------------------------------------------------------------------
// Failures of the HSM or of the link to it.

enum class CommonDeviceErrorKind : std::uint8_t { Disconnected, DeviceMemory, DeviceError, Throttled };

inline constexpr auto kCommonDeviceErrorTable = std::to_array<ErrorCase>({
    {"Disconnected", "Communication with the device was lost during the execution of the function.", true, false},
    {"DeviceMemory", "The device does not have sufficient memory to perform the requested function.", true, false},
    {"DeviceError", "A problem has occurred with the device.", true, false},
    {"Throttled", "The device has throttled the request.", true, true},
});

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

inline constexpr auto kCommonSessionErrorTable = std::to_array<ErrorCase>({
    {"SessionHandleInvalid", "The specified session handle was invalid at the time that the function was invoked.",
     false, false},
    {"SessionClosed", "The session was closed during the execution of the function.", false, false},
    {"SessionReadOnly", "A write operation was attempted on a read-only session", false, false},
});

class CommonSessionError : public TableError<CommonSessionErrorKind, kCommonSessionErrorTable> {
 public:
  static constexpr CommonSessionErrorKind SessionHandleInvalid = CommonSessionErrorKind::SessionHandleInvalid;
  static constexpr CommonSessionErrorKind SessionClosed = CommonSessionErrorKind::SessionClosed;
  static constexpr CommonSessionErrorKind SessionReadOnly = CommonSessionErrorKind::SessionReadOnly;
  using TableError::TableError;
};

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

enum class CommonDataErrorKind : std::uint8_t { DataInvalid, DataLenRange, KeyExhausted };

inline constexpr auto kCommonDataErrorTable = std::to_array<ErrorCase>({
    {"DataInvalid", "The input data to the cryptographic operation was invalid.", false, false},
    {"DataLenRange", "The input data to a cryptographic operation has a bad length.", false, false},
    {"KeyExhausted", "Too many operations requested for the current key.", false, false},
});

class CommonDataError : public TableError<CommonDataErrorKind, kCommonDataErrorTable> {
 public:
  static constexpr CommonDataErrorKind DataInvalid = CommonDataErrorKind::DataInvalid;
  static constexpr CommonDataErrorKind DataLenRange = CommonDataErrorKind::DataLenRange;
  static constexpr CommonDataErrorKind KeyExhausted = CommonDataErrorKind::KeyExhausted;
  using TableError::TableError;
};

// ---------------------------------------------------------------------------

enum class CommonMechanismErrorKind : std::uint8_t { MechanismInvalid, MechanismParamInvalid };

inline constexpr auto kCommonMechanismErrorTable = std::to_array<ErrorCase>({
    {"MechanismInvalid", "An invalid mechanism was specified to the cryptographic operation.", false, false},
    {"MechanismParamInvalid",
     "Invalid parameters were supplied to the mechanism specified to the cryptographic operation.", false, false},
});

class CommonMechanismError : public TableError<CommonMechanismErrorKind, kCommonMechanismErrorTable> {
 public:
  static constexpr CommonMechanismErrorKind MechanismInvalid = CommonMechanismErrorKind::MechanismInvalid;
  static constexpr CommonMechanismErrorKind MechanismParamInvalid = CommonMechanismErrorKind::MechanismParamInvalid;
  using TableError::TableError;
};

}  // namespace quillon::core
