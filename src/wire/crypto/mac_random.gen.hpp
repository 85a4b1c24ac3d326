// clang-format off
// Generated from src/wire/crypto/mac_random.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by mac_random.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::hmac {
class CreateHmacRequestError;
}  // namespace quillon::wire::hmac
namespace quillon::wire::cmac::sign_verify {
class CreateCmacSignRequestError;
class CreateCmacVerifyRequestError;
class ProcessCmacSignResponseError;
class ProcessCmacVerifyResponseError;
class CreateCmacSignInitRequestError;
class CreateCmacVerifyInitRequestError;
class ProcessCmacSignInitResponseError;
class ProcessCmacVerifyInitResponseError;
}  // namespace quillon::wire::cmac::sign_verify
namespace quillon::wire::generate_random {
class CreateRandomGenerationRequestError;
}  // namespace quillon::wire::generate_random

namespace quillon::wire::hmac {

struct CreateHmacRequestErrorCases {
#line 5 "src/wire/crypto/mac_random.def"
  using ImplementationError = crypto::Reason<"ImplementationError", "Error in implementation of Hmac request creation. Error: {}", true>;
  using UnsupportedAlgorithm = crypto::Reason<"UnsupportedAlgorithm", "Unsupported Hmac Algorithm: {}">;
  using DataBufferTooLarge = crypto::Unit< "DataBufferTooLarge", "While creating the Qox2Hmac packet in CreateHmacRequestError, the data_buffer could not be cast to u16.", true, true>;
  using Internal = crypto::Boxed<"Internal", "invoke_qox2_api_fn in create_hmac_request returned this FffiApiCallError, {}.", crypto::Answer::Yes, crypto::Answer::Yes>;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
#line 38 "src/wire/crypto/mac_random.gen.hpp"
  using List = ::quillon::core::CaseList<ImplementationError, UnsupportedAlgorithm, DataBufferTooLarge, Internal, FfiUnhandledRc>;
};

#line 11 "src/wire/crypto/mac_random.def"
class CreateHmacRequestError : public ::quillon::core::CaseError<CreateHmacRequestError, CreateHmacRequestErrorCases> {
#line 44 "src/wire/crypto/mac_random.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateHmacRequestError, CreateHmacRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::hmac
extern template struct quillon::core::ErrorBodies<quillon::wire::hmac::CreateHmacRequestError>;

namespace quillon::wire::cmac::sign_verify {

struct CreateCmacSignRequestErrorCases {
#line 14 "src/wire/crypto/mac_random.def"
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", "While creating the Qox2Mac packet in create_cmac_sign_request, the data_buffer length could not be " "cast to the expected type.", true>;
  using Internal = crypto::Boxed<"Internal", "Failed to create Cmac Sign request. Error: {}">;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
#line 60 "src/wire/crypto/mac_random.gen.hpp"
  using List = ::quillon::core::CaseList<DataBufferTooLarge, Internal, FfiUnhandledRc>;
};

#line 18 "src/wire/crypto/mac_random.def"
class CreateCmacSignRequestError : public ::quillon::core::CaseError<CreateCmacSignRequestError, CreateCmacSignRequestErrorCases> {
#line 66 "src/wire/crypto/mac_random.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateCmacSignRequestError, CreateCmacSignRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::cmac::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::CreateCmacSignRequestError>;

namespace quillon::wire::cmac::sign_verify {

struct CreateCmacVerifyRequestErrorCases {
#line 21 "src/wire/crypto/mac_random.def"
  using SignatureBufferTooLarge = crypto::Length<"SignatureBufferTooLarge", "Could not convert signature length {} to u32 type.">;
  using MessageBufferTooLarge = crypto::Length<"MessageBufferTooLarge", "Could not convert message length {} to u32 type.">;
  using Internal = crypto::Boxed<"Internal", "Failed to create Cmac Verify request. Error: {}">;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
#line 83 "src/wire/crypto/mac_random.gen.hpp"
  using List = ::quillon::core::CaseList<SignatureBufferTooLarge, MessageBufferTooLarge, Internal, FfiUnhandledRc>;
};

#line 26 "src/wire/crypto/mac_random.def"
class CreateCmacVerifyRequestError : public ::quillon::core::CaseError<CreateCmacVerifyRequestError, CreateCmacVerifyRequestErrorCases> {
#line 89 "src/wire/crypto/mac_random.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateCmacVerifyRequestError, CreateCmacVerifyRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::cmac::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::CreateCmacVerifyRequestError>;

namespace quillon::wire::cmac::sign_verify {

struct ProcessCmacResponseErrorCases {
#line 29 "src/wire/crypto/mac_random.def"
  using UnexpectedFailure = crypto::Reason<"UnexpectedFailure", "Unexpected failure: {}", true>;
  using FirmwareError = crypto::Firmware<>;
#line 104 "src/wire/crypto/mac_random.gen.hpp"
  using List = ::quillon::core::CaseList<UnexpectedFailure, FirmwareError>;
};

#line 32 "src/wire/crypto/mac_random.def"
class ProcessCmacSignResponseError : public ::quillon::core::CaseError<ProcessCmacSignResponseError, ProcessCmacResponseErrorCases> {
#line 110 "src/wire/crypto/mac_random.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessCmacSignResponseError, ProcessCmacResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::cmac::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::ProcessCmacSignResponseError>;

namespace quillon::wire::cmac::sign_verify {

#line 34 "src/wire/crypto/mac_random.def"
class ProcessCmacVerifyResponseError : public ::quillon::core::CaseError<ProcessCmacVerifyResponseError, ProcessCmacResponseErrorCases> {
#line 123 "src/wire/crypto/mac_random.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessCmacVerifyResponseError, ProcessCmacResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::cmac::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::ProcessCmacVerifyResponseError>;

namespace quillon::wire::cmac::sign_verify {

struct ProbeRequestErrorCases {
#line 37 "src/wire/crypto/mac_random.def"
  using Internal = core::WrapCase<"Internal", HsmRequestFfiError>;
#line 137 "src/wire/crypto/mac_random.gen.hpp"
  using List = ::quillon::core::CaseList<Internal>;
};

#line 39 "src/wire/crypto/mac_random.def"
class CreateCmacSignInitRequestError : public ::quillon::core::CaseError<CreateCmacSignInitRequestError, ProbeRequestErrorCases> {
#line 143 "src/wire/crypto/mac_random.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateCmacSignInitRequestError, ProbeRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::cmac::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::CreateCmacSignInitRequestError>;

namespace quillon::wire::cmac::sign_verify {

#line 41 "src/wire/crypto/mac_random.def"
class CreateCmacVerifyInitRequestError : public ::quillon::core::CaseError<CreateCmacVerifyInitRequestError, ProbeRequestErrorCases> {
#line 156 "src/wire/crypto/mac_random.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateCmacVerifyInitRequestError, ProbeRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::cmac::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::CreateCmacVerifyInitRequestError>;

namespace quillon::wire::cmac::sign_verify {

struct ProcessCmacSignInitResponseErrorCases {
#line 44 "src/wire/crypto/mac_random.def"
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedSignSuccess = crypto::Unit<"UnexpectedSignSuccess", "Unexpected success received for Cmac sign init", true>;
#line 171 "src/wire/crypto/mac_random.gen.hpp"
  using List = ::quillon::core::CaseList<FirmwareError, UnexpectedSignSuccess>;
};

#line 47 "src/wire/crypto/mac_random.def"
class ProcessCmacSignInitResponseError : public ::quillon::core::CaseError<ProcessCmacSignInitResponseError, ProcessCmacSignInitResponseErrorCases> {
#line 177 "src/wire/crypto/mac_random.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessCmacSignInitResponseError, ProcessCmacSignInitResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::cmac::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::ProcessCmacSignInitResponseError>;

namespace quillon::wire::cmac::sign_verify {

struct ProcessCmacVerifyInitResponseErrorCases {
#line 50 "src/wire/crypto/mac_random.def"
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedVerifySuccess = crypto::Unit<"UnexpectedVerifySuccess", "Unexpected success received for Cmac verify init", true>;
#line 192 "src/wire/crypto/mac_random.gen.hpp"
  using List = ::quillon::core::CaseList<FirmwareError, UnexpectedVerifySuccess>;
};

#line 53 "src/wire/crypto/mac_random.def"
class ProcessCmacVerifyInitResponseError : public ::quillon::core::CaseError<ProcessCmacVerifyInitResponseError, ProcessCmacVerifyInitResponseErrorCases> {
#line 198 "src/wire/crypto/mac_random.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessCmacVerifyInitResponseError, ProcessCmacVerifyInitResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::cmac::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::wire::cmac::sign_verify::ProcessCmacVerifyInitResponseError>;

namespace quillon::wire::generate_random {

#line 55 "src/wire/crypto/mac_random.def"
class CreateRandomGenerationRequestError : public ::quillon::core::CaseError<CreateRandomGenerationRequestError, CreateRandomGenerationRequestErrorCases> {
#line 211 "src/wire/crypto/mac_random.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateRandomGenerationRequestError, CreateRandomGenerationRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::generate_random
extern template struct quillon::core::ErrorBodies<quillon::wire::generate_random::CreateRandomGenerationRequestError>;

