// clang-format off
// Generated from src/core/session_object_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by session_object_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class GetReferenceFileError;
class CloseSessionError;
}  // namespace quillon::core

namespace quillon::core {

struct GetReferenceFileErrorCases {
#line 5 "src/core/session_object_errors.def"
  using Internal = cases::Internal;
  using Provider = cases::Provider;
  using Attribute = cases::Attribute;
  using KeyUsage = cases::KeyUsage;
#line 25 "src/core/session_object_errors.gen.hpp"
  // The HSMs answered in a way the reference file cannot be built from.
  struct UnexpectedError {
    static constexpr ::quillon::core::ErrorCase row{"UnexpectedError", "Unexpected Error", true, false};
  };
  using List = ::quillon::core::CaseList<Internal, Provider, Attribute, KeyUsage, UnexpectedError>;
};

#line 12 "src/core/session_object_errors.def"
class GetReferenceFileError : public ::quillon::core::CaseError<GetReferenceFileError, GetReferenceFileErrorCases> {
#line 35 "src/core/session_object_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetReferenceFileError, GetReferenceFileErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GetReferenceFileError>;

namespace quillon::core {

struct CloseSessionErrorCases {
#line 15 "src/core/session_object_errors.def"
  using Device = cases::Device;
  using InternalError = cases::InternalError;
#line 50 "src/core/session_object_errors.gen.hpp"
  struct InvalidSession {
    static constexpr ::quillon::core::ErrorCase row{"InvalidSession", "Invalid session", false, false};
  };
  using List = ::quillon::core::CaseList<Device, InternalError, InvalidSession>;
};

#line 19 "src/core/session_object_errors.def"
class CloseSessionError : public ::quillon::core::CaseError<CloseSessionError, CloseSessionErrorCases> {
#line 59 "src/core/session_object_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CloseSessionError, CloseSessionErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CloseSessionError>;

