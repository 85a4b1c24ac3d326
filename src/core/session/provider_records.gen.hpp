// clang-format off
// Generated from src/core/session/provider_records.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by provider_records.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class ExtractMaskedKeyError;
class InsertMaskedKeyError;
class ExtractMaskedUserError;
class PrivateKeyExportError;
class RawKeyExportFormatError;
}  // namespace quillon::core

namespace quillon::core {

struct ExtractMaskedKeyErrorCases {
#line 5 "src/core/session/provider_records.def"
  using NotLoggedIn = cases::NotLoggedIn;
  using EphemeralKey = cases::EphemeralKey;
  using InvalidMaskedObjectLength = cases::InvalidMaskedObjectLength;
  using KeyUsage = cases::KeyUsage;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Internal = cases::Internal;
#line 34 "src/core/session/provider_records.gen.hpp"
  using List = ::quillon::core::CaseList<NotLoggedIn, EphemeralKey, InvalidMaskedObjectLength, KeyUsage, Device, Provider, Session, Internal>;
};

#line 14 "src/core/session/provider_records.def"
class ExtractMaskedKeyError : public ::quillon::core::CaseError<ExtractMaskedKeyError, ExtractMaskedKeyErrorCases> {
#line 40 "src/core/session/provider_records.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ExtractMaskedKeyError, ExtractMaskedKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::ExtractMaskedKeyError>;

namespace quillon::core {

struct InsertMaskedKeyErrorCases {
#line 17 "src/core/session/provider_records.def"
  using NotLoggedIn = cases::NotLoggedIn;
  using InvalidMaskedObjectLength = cases::InvalidMaskedObjectLength;
#line 55 "src/core/session/provider_records.gen.hpp"
  // The object reached only some of the cluster's HSMs.
  struct FailedOnConnections {
#line 20 "src/core/session/provider_records.def"
    std::size_t failed{}; std::size_t tried{};
#line 60 "src/core/session/provider_records.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"FailedOnConnections", "Insert masked object failed on {} of {} connections", true, false};
    auto fields() const { return std::tie(failed, tried); }
  };
#line 21 "src/core/session/provider_records.def"
  using KeyUsage = cases::KeyUsage;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Internal = cases::Internal;
#line 70 "src/core/session/provider_records.gen.hpp"
  using List = ::quillon::core::CaseList<NotLoggedIn, InvalidMaskedObjectLength, FailedOnConnections, KeyUsage, Device, Provider, Session, Internal>;
};

#line 27 "src/core/session/provider_records.def"
class InsertMaskedKeyError : public ::quillon::core::CaseError<InsertMaskedKeyError, InsertMaskedKeyErrorCases> {
#line 76 "src/core/session/provider_records.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<InsertMaskedKeyError, InsertMaskedKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::InsertMaskedKeyError>;

namespace quillon::core {

struct ExtractMaskedUserErrorCases {
  struct UserNotFound {
    static constexpr ::quillon::core::ErrorCase row{"UserNotFound", "Specified user does not exist", false, false};
  };
  struct RoleMismatch {
    static constexpr ::quillon::core::ErrorCase row{"RoleMismatch", "Existing user role does not match the role provided", false, false};
  };
  struct InconsistentUser {
    static constexpr ::quillon::core::ErrorCase row{"InconsistentUser", "The user differs between HSMs", false, false};
  };
#line 33 "src/core/session/provider_records.def"
  using InvalidUsername = WrapCase<"InvalidUsername", CredentialError>;
  using Authentication = cases::Authentication;
  using Provider = cases::Provider;
  using Device = cases::Device;
  using InternalError = cases::InternalError;
#line 103 "src/core/session/provider_records.gen.hpp"
  using List = ::quillon::core::CaseList<UserNotFound, RoleMismatch, InconsistentUser, InvalidUsername, Authentication, Provider, Device, InternalError>;
};

#line 39 "src/core/session/provider_records.def"
class ExtractMaskedUserError : public ::quillon::core::CaseError<ExtractMaskedUserError, ExtractMaskedUserErrorCases> {
#line 109 "src/core/session/provider_records.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ExtractMaskedUserError, ExtractMaskedUserErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::ExtractMaskedUserError>;

namespace quillon::core {

struct PrivateKeyExportErrorCases {
#line 42 "src/core/session/provider_records.def"
  using KeyUsage = cases::KeyUsage;
#line 123 "src/core/session/provider_records.gen.hpp"
  struct KeyNotExtractable {
    static constexpr ::quillon::core::ErrorCase row{"KeyNotExtractable", "The key is not extractable", false, false};
  };
#line 44 "src/core/session/provider_records.def"
  using Provider = cases::Provider;
  using Device = cases::Device;
#line 130 "src/core/session/provider_records.gen.hpp"
  using List = ::quillon::core::CaseList<KeyUsage, KeyNotExtractable, Provider, Device>;
};

#line 47 "src/core/session/provider_records.def"
class PrivateKeyExportError : public ::quillon::core::CaseError<PrivateKeyExportError, PrivateKeyExportErrorCases> {
#line 136 "src/core/session/provider_records.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<PrivateKeyExportError, PrivateKeyExportErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::PrivateKeyExportError>;

namespace quillon::core {

struct RawKeyExportFormatErrorCases {
#line 50 "src/core/session/provider_records.def"
  using Provider = cases::Provider;
  using KeyUsage = cases::KeyUsage;
  using Device = cases::Device;
#line 152 "src/core/session/provider_records.gen.hpp"
  struct UnexpectedAttribute {
#line 53 "src/core/session/provider_records.def"
    Attribute attribute;
#line 156 "src/core/session/provider_records.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnexpectedAttribute", "Unexpected attribute: {}", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  using List = ::quillon::core::CaseList<Provider, KeyUsage, Device, UnexpectedAttribute>;
};

#line 55 "src/core/session/provider_records.def"
class RawKeyExportFormatError : public ::quillon::core::CaseError<RawKeyExportFormatError, RawKeyExportFormatErrorCases> {
#line 165 "src/core/session/provider_records.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RawKeyExportFormatError, RawKeyExportFormatErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::RawKeyExportFormatError>;

