#pragma once
// Errors of HMAC and CMAC sign and verify.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/signature_error.hpp"

namespace quillon::core {

namespace hmac {

struct MacOperationErrorCases : KeyOperationCases {};

class HmacSignOperationError : public CaseError<HmacSignOperationError, MacOperationErrorCases> {
 public:
  using CaseError::CaseError;
};

class HmacVerifyOperationError : public CaseError<HmacVerifyOperationError, MacOperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct HmacSignStreamErrorCases {
  using ArgumentsBad = cases::ArgumentsBad;
  using Authentication = cases::Authentication;
  using Data = cases::Data;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  // A second operation was started while one is still running on the stream.
  struct OperationActive {
    static constexpr ErrorCase row{"OperationActive", "An HMAC operation is already active", false, false};
  };
  using Provider = cases::Provider;
  using Session = cases::Session;
  using List = CaseList<ArgumentsBad, Authentication, Data, Device, KeyUsage, OperationActive, Provider, Session>;
};

class HmacSignStreamError : public CaseError<HmacSignStreamError, HmacSignStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

struct HmacVerifyStreamErrorCases : HmacSignStreamErrorCases {
  // The HMAC handed in for comparison has a bad length.
  struct SignatureDataLenRange {
    static constexpr ErrorCase row{"SignatureDataLenRange", "Length of signature provided is invalid.", false, false};
  };
  using List = CaseList<ArgumentsBad, Authentication, Data, Device, KeyUsage, OperationActive, Provider, Session,
                        SignatureDataLenRange>;
};

class HmacVerifyStreamError : public CaseError<HmacVerifyStreamError, HmacVerifyStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace hmac

namespace cmac {

struct CmacOperationErrorCases {
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Provider = cases::Provider;
  using List = CaseList<Authentication, Device, KeyUsage, Provider>;
};

class CmacSignOperationError : public CaseError<CmacSignOperationError, CmacOperationErrorCases> {
 public:
  using CaseError::CaseError;
};

class CmacVerifyOperationError : public CaseError<CmacVerifyOperationError, CmacOperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CmacSignStreamErrorCases : KeyDataOperationCases {};

class CmacSignStreamError : public CaseError<CmacSignStreamError, CmacSignStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CmacVerifyStreamErrorCases : CmacSignStreamErrorCases {
  using Signature = WrapCase<"Signature", SignatureError>;
  using List = CaseList<Authentication, Data, Device, KeyUsage, Provider, Signature, Session>;
};

class CmacVerifyStreamError : public CaseError<CmacVerifyStreamError, CmacVerifyStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace cmac

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacSignOperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacVerifyOperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacSignStreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacVerifyStreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacSignOperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacVerifyOperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacSignStreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacVerifyStreamError>;
