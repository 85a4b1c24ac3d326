// clang-format off
// Generated from src/wire/crypto/ecdsa.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by ecdsa.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::ecdsa::sign_verify {
class CreateEcdsaSignRequestError;
class CreateEcdsaVerifyRequestError;
class ProcessEcdsaSignResponseError;
class CreateEcdsaSignInitRequestError;
class CreateEcdsaVerifyInitRequestError;
class ProcessEcdsaSignInitResponseError;
class ProcessEcdsaVerifyInitResponseError;
class Qv1EcdsaSignatureCreationError;
}  // namespace quillon::wire::ecdsa::sign_verify

namespace quillon::wire::ecdsa::sign_verify {

struct CreateEcdsaSignRequestErrorCases {
#line 5 "src/wire/crypto/ecdsa.def"
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", "Data buffer is too large for ECDSA sign">;
  using DataBufferLengthInvalid = crypto::Unit<"DataBufferLengthInvalid", "Length of data buffer is not a valid Hash length for ECDSA sign">;
  using Internal = crypto::Boxed<"Internal", "ECDSA sign request creation failed with {}">;
#line 30 "src/wire/crypto/ecdsa.gen.hpp"
  using List = ::quillon::core::CaseList<DataBufferTooLarge, DataBufferLengthInvalid, Internal>;
};

#line 9 "src/wire/crypto/ecdsa.def"
class CreateEcdsaSignRequestError : public ::quillon::core::CaseError<CreateEcdsaSignRequestError, CreateEcdsaSignRequestErrorCases> {
#line 36 "src/wire/crypto/ecdsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEcdsaSignRequestError, CreateEcdsaSignRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::CreateEcdsaSignRequestError>;

namespace quillon::wire::ecdsa::sign_verify {

struct CreateEcdsaVerifyRequestErrorCases {
#line 12 "src/wire/crypto/ecdsa.def"
  using DataBufferTooLarge = crypto::Length<"DataBufferTooLarge", "Data buffer {} is too large for ECDSA Verify">;
  using DataBufferLengthInvalid = crypto::Unit<"DataBufferLengthInvalid", "Length of data buffer is not a valid Hash length for ECDSA Verify">;
  using Internal = crypto::Boxed<"Internal", "ECDSA Verify request creation failed with {}">;
#line 52 "src/wire/crypto/ecdsa.gen.hpp"
  using List = ::quillon::core::CaseList<DataBufferTooLarge, DataBufferLengthInvalid, Internal>;
};

#line 16 "src/wire/crypto/ecdsa.def"
class CreateEcdsaVerifyRequestError : public ::quillon::core::CaseError<CreateEcdsaVerifyRequestError, CreateEcdsaVerifyRequestErrorCases> {
#line 58 "src/wire/crypto/ecdsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEcdsaVerifyRequestError, CreateEcdsaVerifyRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::CreateEcdsaVerifyRequestError>;

namespace quillon::wire::ecdsa::sign_verify {

struct ProcessEcdsaSignResponseErrorCases {
#line 19 "src/wire/crypto/ecdsa.def"
  using PayloadProcessing = crypto::Reason<"PayloadProcessing", "Failed to process HSM response payload: {}", true, false>;
  using UnexpectedFailure = crypto::Reason<"UnexpectedFailure", "Unexpected failure: {}", true, false>;
  using FirmwareError = crypto::Firmware<>;
#line 74 "src/wire/crypto/ecdsa.gen.hpp"
  using List = ::quillon::core::CaseList<PayloadProcessing, UnexpectedFailure, FirmwareError>;
};

#line 23 "src/wire/crypto/ecdsa.def"
class ProcessEcdsaSignResponseError : public ::quillon::core::CaseError<ProcessEcdsaSignResponseError, ProcessEcdsaSignResponseErrorCases> {
#line 80 "src/wire/crypto/ecdsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessEcdsaSignResponseError, ProcessEcdsaSignResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::ProcessEcdsaSignResponseError>;

namespace quillon::wire::ecdsa::sign_verify {

// The probes' request errors hold the encoder failure and answer as it does.
struct ProbeRequestErrorCases {
#line 27 "src/wire/crypto/ecdsa.def"
  using Internal = core::WrapCase<"Internal", HsmRequestFfiError>;
#line 95 "src/wire/crypto/ecdsa.gen.hpp"
  using List = ::quillon::core::CaseList<Internal>;
};

#line 29 "src/wire/crypto/ecdsa.def"
class CreateEcdsaSignInitRequestError : public ::quillon::core::CaseError<CreateEcdsaSignInitRequestError, ProbeRequestErrorCases> {
#line 101 "src/wire/crypto/ecdsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEcdsaSignInitRequestError, ProbeRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::CreateEcdsaSignInitRequestError>;

namespace quillon::wire::ecdsa::sign_verify {

#line 31 "src/wire/crypto/ecdsa.def"
class CreateEcdsaVerifyInitRequestError : public ::quillon::core::CaseError<CreateEcdsaVerifyInitRequestError, ProbeRequestErrorCases> {
#line 114 "src/wire/crypto/ecdsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEcdsaVerifyInitRequestError, ProbeRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::CreateEcdsaVerifyInitRequestError>;

namespace quillon::wire::ecdsa::sign_verify {

struct ProcessEcdsaSignInitResponseErrorCases {
#line 34 "src/wire/crypto/ecdsa.def"
  using LengthRead = core::WrapCase<"LengthRead", ReadValueFromArrayError>;
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedSignSuccess = crypto::Unit<"UnexpectedSignSuccess", "Unexpected success received for ECDSA sign init", true>;
  using OddDoublePrimeLength = crypto::Length<"OddDoublePrimeLength", "HSM returned double prime length {} that cannot be divided by 2", true>;
#line 131 "src/wire/crypto/ecdsa.gen.hpp"
  using List = ::quillon::core::CaseList<LengthRead, FirmwareError, UnexpectedSignSuccess, OddDoublePrimeLength>;
};

#line 39 "src/wire/crypto/ecdsa.def"
class ProcessEcdsaSignInitResponseError : public ::quillon::core::CaseError<ProcessEcdsaSignInitResponseError, ProcessEcdsaSignInitResponseErrorCases> {
#line 137 "src/wire/crypto/ecdsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessEcdsaSignInitResponseError, ProcessEcdsaSignInitResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::ProcessEcdsaSignInitResponseError>;

namespace quillon::wire::ecdsa::sign_verify {

struct ProcessEcdsaVerifyInitResponseErrorCases {
#line 42 "src/wire/crypto/ecdsa.def"
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedVerifySuccess = crypto::Unit<"UnexpectedVerifySuccess", "Unexpected success received for EC verify init", true>;
#line 152 "src/wire/crypto/ecdsa.gen.hpp"
  using List = ::quillon::core::CaseList<FirmwareError, UnexpectedVerifySuccess>;
};

#line 45 "src/wire/crypto/ecdsa.def"
class ProcessEcdsaVerifyInitResponseError : public ::quillon::core::CaseError<ProcessEcdsaVerifyInitResponseError, ProcessEcdsaVerifyInitResponseErrorCases> {
#line 158 "src/wire/crypto/ecdsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessEcdsaVerifyInitResponseError, ProcessEcdsaVerifyInitResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::ProcessEcdsaVerifyInitResponseError>;

namespace quillon::wire::ecdsa::sign_verify {

struct Qv1EcdsaSignatureCreationErrorCases {
#line 48 "src/wire/crypto/ecdsa.def"
  using RShorterThanPrime = crypto::Lengths<"RShorterThanPrime", "Length of first signature (r) {} is smaller than expected {}">;
  using SShorterThanPrime = crypto::Lengths<"SShorterThanPrime", "Length of second signature (s) {} is smaller than expected {}">;
  using ComponentLengthsDiffer = crypto::Lengths<"ComponentLengthsDiffer", "Length of first signature (r) {} is different from length of second signature (s) {}">;
#line 174 "src/wire/crypto/ecdsa.gen.hpp"
  using List = ::quillon::core::CaseList<RShorterThanPrime, SShorterThanPrime, ComponentLengthsDiffer>;
};

#line 52 "src/wire/crypto/ecdsa.def"
class Qv1EcdsaSignatureCreationError : public ::quillon::core::CaseError<Qv1EcdsaSignatureCreationError, Qv1EcdsaSignatureCreationErrorCases> {
#line 180 "src/wire/crypto/ecdsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<Qv1EcdsaSignatureCreationError, Qv1EcdsaSignatureCreationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::ecdsa::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdsa::sign_verify::Qv1EcdsaSignatureCreationError>;

