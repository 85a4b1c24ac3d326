// clang-format off
// Generated from src/core/mac_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by mac_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core::hmac {
class HmacSignOperationError;
class HmacVerifyOperationError;
class HmacSignStreamError;
class HmacVerifyStreamError;
}  // namespace quillon::core::hmac
namespace quillon::core::cmac {
class CmacSignOperationError;
class CmacVerifyOperationError;
class CmacSignStreamError;
class CmacVerifyStreamError;
}  // namespace quillon::core::cmac

namespace quillon::core::hmac {

#line 4 "src/core/mac_errors.def"
struct MacOperationErrorCases : KeyOperationCases {};
#line 29 "src/core/mac_errors.gen.hpp"

#line 5 "src/core/mac_errors.def"
class HmacSignOperationError : public ::quillon::core::CaseError<HmacSignOperationError, MacOperationErrorCases> {
#line 33 "src/core/mac_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<HmacSignOperationError, MacOperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::hmac
extern template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacSignOperationError>;

namespace quillon::core::hmac {

#line 7 "src/core/mac_errors.def"
class HmacVerifyOperationError : public ::quillon::core::CaseError<HmacVerifyOperationError, MacOperationErrorCases> {
#line 46 "src/core/mac_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<HmacVerifyOperationError, MacOperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::hmac
extern template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacVerifyOperationError>;

namespace quillon::core::hmac {

struct HmacSignStreamErrorCases {
#line 10 "src/core/mac_errors.def"
  using ArgumentsBad = cases::ArgumentsBad;
  using Authentication = cases::Authentication;
  using Data = cases::Data;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
#line 64 "src/core/mac_errors.gen.hpp"
  // A second operation was started while one is still running on the stream.
  struct OperationActive {
    static constexpr ::quillon::core::ErrorCase row{"OperationActive", "An HMAC operation is already active", false, false};
  };
#line 17 "src/core/mac_errors.def"
  using Provider = cases::Provider;
  using Session = cases::Session;
#line 72 "src/core/mac_errors.gen.hpp"
  using List = ::quillon::core::CaseList<ArgumentsBad, Authentication, Data, Device, KeyUsage, OperationActive, Provider, Session>;
};

#line 20 "src/core/mac_errors.def"
class HmacSignStreamError : public ::quillon::core::CaseError<HmacSignStreamError, HmacSignStreamErrorCases> {
#line 78 "src/core/mac_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<HmacSignStreamError, HmacSignStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::hmac
extern template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacSignStreamError>;

namespace quillon::core::hmac {

struct HmacVerifyStreamErrorCases {
#line 23 "src/core/mac_errors.def"
  using ArgumentsBad = cases::ArgumentsBad;
  using Authentication = cases::Authentication;
  using Data = cases::Data;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using OperationActive = HmacSignStreamErrorCases::OperationActive;
  using Provider = cases::Provider;
  using Session = cases::Session;
#line 99 "src/core/mac_errors.gen.hpp"
  // The HMAC handed in for comparison has a bad length.
  struct SignatureDataLenRange {
    static constexpr ::quillon::core::ErrorCase row{"SignatureDataLenRange", "Length of signature provided is invalid.", false, false};
  };
  using List = ::quillon::core::CaseList<ArgumentsBad, Authentication, Data, Device, KeyUsage, OperationActive, Provider, Session, SignatureDataLenRange>;
};

#line 34 "src/core/mac_errors.def"
class HmacVerifyStreamError : public ::quillon::core::CaseError<HmacVerifyStreamError, HmacVerifyStreamErrorCases> {
#line 109 "src/core/mac_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<HmacVerifyStreamError, HmacVerifyStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::hmac
extern template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacVerifyStreamError>;

namespace quillon::core::cmac {

struct CmacOperationErrorCases {
#line 37 "src/core/mac_errors.def"
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Provider = cases::Provider;
#line 126 "src/core/mac_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, Device, KeyUsage, Provider>;
};

#line 42 "src/core/mac_errors.def"
class CmacSignOperationError : public ::quillon::core::CaseError<CmacSignOperationError, CmacOperationErrorCases> {
#line 132 "src/core/mac_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CmacSignOperationError, CmacOperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::cmac
extern template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacSignOperationError>;

namespace quillon::core::cmac {

#line 44 "src/core/mac_errors.def"
class CmacVerifyOperationError : public ::quillon::core::CaseError<CmacVerifyOperationError, CmacOperationErrorCases> {
#line 145 "src/core/mac_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CmacVerifyOperationError, CmacOperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::cmac
extern template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacVerifyOperationError>;

namespace quillon::core::cmac {

#line 46 "src/core/mac_errors.def"
struct CmacSignStreamErrorCases : KeyDataOperationCases {};
#line 158 "src/core/mac_errors.gen.hpp"

#line 47 "src/core/mac_errors.def"
class CmacSignStreamError : public ::quillon::core::CaseError<CmacSignStreamError, CmacSignStreamErrorCases> {
#line 162 "src/core/mac_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CmacSignStreamError, CmacSignStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::cmac
extern template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacSignStreamError>;

namespace quillon::core::cmac {

struct CmacVerifyStreamErrorCases {
#line 50 "src/core/mac_errors.def"
  using Authentication = cases::Authentication;
  using Data = cases::Data;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Provider = cases::Provider;
  using Signature = WrapCase<"Signature", SignatureError>;
  using Session = cases::Session;
#line 182 "src/core/mac_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, Data, Device, KeyUsage, Provider, Signature, Session>;
};

#line 58 "src/core/mac_errors.def"
class CmacVerifyStreamError : public ::quillon::core::CaseError<CmacVerifyStreamError, CmacVerifyStreamErrorCases> {
#line 188 "src/core/mac_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CmacVerifyStreamError, CmacVerifyStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::cmac
extern template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacVerifyStreamError>;

