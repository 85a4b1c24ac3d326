#pragma once
// Errors of reading a key's reference file and of closing a session.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

namespace quillon::core {

struct GetReferenceFileErrorCases {
  using Internal = cases::Internal;
  using Provider = cases::Provider;
  using Attribute = cases::Attribute;
  using KeyUsage = cases::KeyUsage;
  // The HSMs answered in a way the reference file cannot be built from.
  struct UnexpectedError {
    static constexpr ErrorCase row{"UnexpectedError", "Unexpected Error", true, false};
  };
  using List = CaseList<Internal, Provider, Attribute, KeyUsage, UnexpectedError>;
};

class GetReferenceFileError : public CaseError<GetReferenceFileError, GetReferenceFileErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CloseSessionErrorCases {
  using Device = cases::Device;
  using InternalError = cases::InternalError;
  struct InvalidSession {
    static constexpr ErrorCase row{"InvalidSession", "Invalid session", false, false};
  };
  using List = CaseList<Device, InternalError, InvalidSession>;
};

class CloseSessionError : public CaseError<CloseSessionError, CloseSessionErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::GetReferenceFileError>;
extern template struct quillon::core::ErrorBodies<quillon::core::CloseSessionError>;
