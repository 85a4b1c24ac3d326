// clang-format off
// Generated from src/wire/crypto/rsa.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by rsa.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::rsa::rsa_pkcs {
class CreatePrivateKeyRsaPkcsSignRequestError;
class CreateRsaPkcsEncryptRequestError;
class CreateRsaPkcsDecryptRequestError;
class CreatePublicKeyRsaPkcsVerifyRequestError;
class CreatePrivateKeyRsaPkcsSignInitRequestError;
class CreatePublicKeyRsaPkcsVerifyInitRequestError;
class CreateRsaPkcsEncryptInitRequestError;
class CreateRsaPkcsDecryptInitRequestError;
class ProcessPrivateKeyRsaPkcsSignResponseError;
class ProcessPublicKeyRsaPkcsVerifyResponseError;
class ProcessRsaPkcsEncryptResponseError;
class ProcessRsaPkcsDecryptResponseError;
class ProcessPrivateKeyRsaPkcsSignInitResponseError;
class ProcessPublicKeyRsaPkcsVerifyInitResponseError;
class ProcessRsaPkcsEncryptInitResponseError;
class ProcessRsaPkcsDecryptInitResponseError;
}  // namespace quillon::wire::rsa::rsa_pkcs
namespace quillon::wire::rsa::rsa_no_padding {
class CreatePrivateKeyRsaNoPaddingEncryptRequestError;
class CreatePublicKeyRsaNoPaddingDecryptRequestError;
class CreatePublicKeyRsaNoPaddingEncryptRequestError;
class CreatePrivateKeyRsaNoPaddingDecryptRequestError;
}  // namespace quillon::wire::rsa::rsa_no_padding
namespace quillon::wire::rsa::rsa_pkcs_oaep {
class RsaPkcsOaepEncryptionRequestError;
class RsaPkcsOaepEncryptionResultError;
class RsaPkcsOaepDecryptionRequestError;
class ProcessRsaPkcsOaepDecryptResponseError;
}  // namespace quillon::wire::rsa::rsa_pkcs_oaep
namespace quillon::wire::rsa::rsa_pkcs_pss {
class CreatePrivateKeyRsaPkcsPssSignRequestError;
class CreatePublicKeyRsaPkcsPssVerifyRequestError;
class ProcessPrivateKeyRsaPkcsPssSignResponseError;
class ProcessPublicKeyRsaPkcsPssVerifyResponseError;
}  // namespace quillon::wire::rsa::rsa_pkcs_pss

namespace quillon::wire::rsa::rsa_pkcs {

#line 5 "src/wire/crypto/rsa.def"
class CreatePrivateKeyRsaPkcsSignRequestError : public ::quillon::core::CaseError<CreatePrivateKeyRsaPkcsSignRequestError, detail::PkcsCommandRequestCases<"Data buffer too large for Rsa Pkcs sign request.", "Modulus provided {} is too larger for Rsa Pkcs sign request.", "Rsa Pkcs sign request creation failed with {}.">> {
#line 53 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreatePrivateKeyRsaPkcsSignRequestError, detail::PkcsCommandRequestCases<"Data buffer too large for Rsa Pkcs sign request.", "Modulus provided {} is too larger for Rsa Pkcs sign request.", "Rsa Pkcs sign request creation failed with {}.">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreatePrivateKeyRsaPkcsSignRequestError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 7 "src/wire/crypto/rsa.def"
class CreateRsaPkcsEncryptRequestError : public ::quillon::core::CaseError<CreateRsaPkcsEncryptRequestError, detail::PkcsCommandRequestCases<"Data buffer too large for Rsa Pkcs encrypt request.", "Modulus provided {} is too larger for Rsa Pkcs encrypt request.", "Rsa Pkcs encrypt request creation failed with {}.">> {
#line 66 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateRsaPkcsEncryptRequestError, detail::PkcsCommandRequestCases<"Data buffer too large for Rsa Pkcs encrypt request.", "Modulus provided {} is too larger for Rsa Pkcs encrypt request.", "Rsa Pkcs encrypt request creation failed with {}.">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreateRsaPkcsEncryptRequestError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 9 "src/wire/crypto/rsa.def"
class CreateRsaPkcsDecryptRequestError : public ::quillon::core::CaseError<CreateRsaPkcsDecryptRequestError, detail::PkcsCommandRequestCases<"Data buffer too large for Rsa Pkcs decrypt request.", "Modulus provided {} is too large for Rsa Pkcs decrypt request.", "Rsa Pkcs decrypt request creation failed with {}.">> {
#line 79 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateRsaPkcsDecryptRequestError, detail::PkcsCommandRequestCases<"Data buffer too large for Rsa Pkcs decrypt request.", "Modulus provided {} is too large for Rsa Pkcs decrypt request.", "Rsa Pkcs decrypt request creation failed with {}.">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreateRsaPkcsDecryptRequestError>;

namespace quillon::wire::rsa::rsa_pkcs {

struct CreatePublicKeyRsaPkcsVerifyRequestErrorCases {
#line 12 "src/wire/crypto/rsa.def"
  using InvalidDataLength = crypto::Length<"InvalidDataLength", "Data buffer length {} not supported for Rsa Pkcs verify operation.">;
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", "Data buffer too large for Rsa Pkcs verify request.">;
  using PlaintextLengthTooLarge = detail::FixedTextLength<"PlaintextLengthTooLarge", "UX000: Plaintext length is too large (0).", true, false>;
  using Internal = crypto::Boxed<"Internal", "Rsa Pkcs verify request creation failed with {}.", crypto::Answer::Yes, crypto::Answer::Yes>;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
#line 97 "src/wire/crypto/rsa.gen.hpp"
  using List = ::quillon::core::CaseList<InvalidDataLength, DataBufferTooLarge, PlaintextLengthTooLarge, Internal, FfiUnhandledRc>;
};

#line 19 "src/wire/crypto/rsa.def"
class CreatePublicKeyRsaPkcsVerifyRequestError : public ::quillon::core::CaseError<CreatePublicKeyRsaPkcsVerifyRequestError, CreatePublicKeyRsaPkcsVerifyRequestErrorCases> {
#line 103 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreatePublicKeyRsaPkcsVerifyRequestError, CreatePublicKeyRsaPkcsVerifyRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreatePublicKeyRsaPkcsVerifyRequestError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 21 "src/wire/crypto/rsa.def"
class CreatePrivateKeyRsaPkcsSignInitRequestError : public ::quillon::core::CaseError<CreatePrivateKeyRsaPkcsSignInitRequestError, detail::ProbeRequestCases<"Rsa Pkcs sign init request creation failed with {}.">> {
#line 116 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreatePrivateKeyRsaPkcsSignInitRequestError, detail::ProbeRequestCases<"Rsa Pkcs sign init request creation failed with {}.">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreatePrivateKeyRsaPkcsSignInitRequestError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 23 "src/wire/crypto/rsa.def"
class CreatePublicKeyRsaPkcsVerifyInitRequestError : public ::quillon::core::CaseError<CreatePublicKeyRsaPkcsVerifyInitRequestError, detail::ProbeRequestCases<"Rsa Pkcs verify init request creation failed with {}.">> {
#line 129 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreatePublicKeyRsaPkcsVerifyInitRequestError, detail::ProbeRequestCases<"Rsa Pkcs verify init request creation failed with {}.">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreatePublicKeyRsaPkcsVerifyInitRequestError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 25 "src/wire/crypto/rsa.def"
class CreateRsaPkcsEncryptInitRequestError : public ::quillon::core::CaseError<CreateRsaPkcsEncryptInitRequestError, detail::ProbeRequestCases<"Rsa Pkcs encrypt init request creation failed with {}.">> {
#line 142 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateRsaPkcsEncryptInitRequestError, detail::ProbeRequestCases<"Rsa Pkcs encrypt init request creation failed with {}.">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreateRsaPkcsEncryptInitRequestError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 27 "src/wire/crypto/rsa.def"
class CreateRsaPkcsDecryptInitRequestError : public ::quillon::core::CaseError<CreateRsaPkcsDecryptInitRequestError, detail::ProbeRequestCases<"Rsa Pkcs decrypt init request creation failed with {}.">> {
#line 155 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateRsaPkcsDecryptInitRequestError, detail::ProbeRequestCases<"Rsa Pkcs decrypt init request creation failed with {}.">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::CreateRsaPkcsDecryptInitRequestError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 29 "src/wire/crypto/rsa.def"
class ProcessPrivateKeyRsaPkcsSignResponseError : public ::quillon::core::CaseError<ProcessPrivateKeyRsaPkcsSignResponseError, detail::CommandResponseCases<>> {
#line 168 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessPrivateKeyRsaPkcsSignResponseError, detail::CommandResponseCases<>>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessPrivateKeyRsaPkcsSignResponseError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 31 "src/wire/crypto/rsa.def"
class ProcessPublicKeyRsaPkcsVerifyResponseError : public ::quillon::core::CaseError<ProcessPublicKeyRsaPkcsVerifyResponseError, detail::CommandResponseCases<>> {
#line 181 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessPublicKeyRsaPkcsVerifyResponseError, detail::CommandResponseCases<>>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessPublicKeyRsaPkcsVerifyResponseError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 33 "src/wire/crypto/rsa.def"
class ProcessRsaPkcsEncryptResponseError : public ::quillon::core::CaseError<ProcessRsaPkcsEncryptResponseError, detail::CommandResponseCases<>> {
#line 194 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessRsaPkcsEncryptResponseError, detail::CommandResponseCases<>>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessRsaPkcsEncryptResponseError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 35 "src/wire/crypto/rsa.def"
class ProcessRsaPkcsDecryptResponseError : public ::quillon::core::CaseError<ProcessRsaPkcsDecryptResponseError, detail::CommandResponseCases<>> {
#line 207 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessRsaPkcsDecryptResponseError, detail::CommandResponseCases<>>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessRsaPkcsDecryptResponseError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 37 "src/wire/crypto/rsa.def"
class ProcessPrivateKeyRsaPkcsSignInitResponseError : public ::quillon::core::CaseError<ProcessPrivateKeyRsaPkcsSignInitResponseError, detail::ProbeResponseCases<"UnexpectedSignSuccess", "Unexpected success code received for sign.", "FirmwareError">> {
#line 220 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessPrivateKeyRsaPkcsSignInitResponseError, detail::ProbeResponseCases<"UnexpectedSignSuccess", "Unexpected success code received for sign.", "FirmwareError">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessPrivateKeyRsaPkcsSignInitResponseError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 39 "src/wire/crypto/rsa.def"
class ProcessPublicKeyRsaPkcsVerifyInitResponseError : public ::quillon::core::CaseError<ProcessPublicKeyRsaPkcsVerifyInitResponseError, detail::ProbeResponseCases<"UnexpectedVerifySuccess", "Unexpected success code received for verify.", "FirmwareError">> {
#line 233 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessPublicKeyRsaPkcsVerifyInitResponseError, detail::ProbeResponseCases<"UnexpectedVerifySuccess", "Unexpected success code received for verify.", "FirmwareError">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessPublicKeyRsaPkcsVerifyInitResponseError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 41 "src/wire/crypto/rsa.def"
class ProcessRsaPkcsEncryptInitResponseError : public ::quillon::core::CaseError<ProcessRsaPkcsEncryptInitResponseError, detail::ProbeResponseCases<"UnexpectedEncryptionSuccess", "Unexpected success code received for encryption.", "Firmware">> {
#line 246 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessRsaPkcsEncryptInitResponseError, detail::ProbeResponseCases<"UnexpectedEncryptionSuccess", "Unexpected success code received for encryption.", "Firmware">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessRsaPkcsEncryptInitResponseError>;

namespace quillon::wire::rsa::rsa_pkcs {

#line 43 "src/wire/crypto/rsa.def"
class ProcessRsaPkcsDecryptInitResponseError : public ::quillon::core::CaseError<ProcessRsaPkcsDecryptInitResponseError, detail::ProbeResponseCases<"UnexpectedDecryptSuccess", "Unexpected success code received for decrypt.", "Firmware">> {
#line 259 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessRsaPkcsDecryptInitResponseError, detail::ProbeResponseCases<"UnexpectedDecryptSuccess", "Unexpected success code received for decrypt.", "Firmware">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs::ProcessRsaPkcsDecryptInitResponseError>;

namespace quillon::wire::rsa::rsa_no_padding {

#line 45 "src/wire/crypto/rsa.def"
class CreatePrivateKeyRsaNoPaddingEncryptRequestError : public ::quillon::core::CaseError<CreatePrivateKeyRsaNoPaddingEncryptRequestError, detail::PkcsCommandRequestCases<"Data buffer too large for Rsa NoPadding encrypt request.", "Modulus provided {} is too larger for Rsa NoPadding encrypt request.", "Rsa NoPadding encrypt request creation failed with {}.">> {
#line 272 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreatePrivateKeyRsaNoPaddingEncryptRequestError, detail::PkcsCommandRequestCases<"Data buffer too large for Rsa NoPadding encrypt request.", "Modulus provided {} is too larger for Rsa NoPadding encrypt request.", "Rsa NoPadding encrypt request creation failed with {}.">>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_no_padding
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_no_padding::CreatePrivateKeyRsaNoPaddingEncryptRequestError>;

namespace quillon::wire::rsa::rsa_no_padding {

struct CreatePublicKeyRsaNoPaddingDecryptRequestErrorCases {
#line 48 "src/wire/crypto/rsa.def"
  using InvalidDataLength = crypto::Length<"InvalidDataLength", "Data buffer length {} not supported for Rsa NoPadding verify operation.">;
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", "Ciphertext buffer too large for Rsa NoPadding decrypt request.">;
  using ModulusSizeTooLarge = crypto::Length<"ModulusSizeTooLarge", "Modulus provided {} is too larger for Rsa NoPadding decrypt request.">;
  using Internal = crypto::Boxed<"Internal", "Rsa NoPadding decrypt request creation failed with {}.">;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
#line 290 "src/wire/crypto/rsa.gen.hpp"
  using List = ::quillon::core::CaseList<InvalidDataLength, DataBufferTooLarge, ModulusSizeTooLarge, Internal, FfiUnhandledRc>;
};

#line 55 "src/wire/crypto/rsa.def"
class CreatePublicKeyRsaNoPaddingDecryptRequestError : public ::quillon::core::CaseError<CreatePublicKeyRsaNoPaddingDecryptRequestError, CreatePublicKeyRsaNoPaddingDecryptRequestErrorCases> {
#line 296 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreatePublicKeyRsaNoPaddingDecryptRequestError, CreatePublicKeyRsaNoPaddingDecryptRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_no_padding
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_no_padding::CreatePublicKeyRsaNoPaddingDecryptRequestError>;

namespace quillon::wire::rsa::rsa_no_padding {

struct CreatePublicKeyRsaNoPaddingEncryptRequestErrorCases {
#line 58 "src/wire/crypto/rsa.def"
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", "Data buffer too large for Rsa NoPadding encrypt request.">;
  using ModulusSizeTooLarge = crypto::Length<"ModulusSizeTooLarge", "Modulus size provided: {} is too large for Rsa No Padding encrypt request.">;
  using Internal = crypto::Boxed<"Internal", "Rsa NoPadding encrypt request creation failed with {}.", crypto::Answer::Yes, crypto::Answer::Yes>;
#line 312 "src/wire/crypto/rsa.gen.hpp"
  using List = ::quillon::core::CaseList<DataBufferTooLarge, ModulusSizeTooLarge, Internal>;
};

#line 63 "src/wire/crypto/rsa.def"
class CreatePublicKeyRsaNoPaddingEncryptRequestError : public ::quillon::core::CaseError<CreatePublicKeyRsaNoPaddingEncryptRequestError, CreatePublicKeyRsaNoPaddingEncryptRequestErrorCases> {
#line 318 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreatePublicKeyRsaNoPaddingEncryptRequestError, CreatePublicKeyRsaNoPaddingEncryptRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_no_padding
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_no_padding::CreatePublicKeyRsaNoPaddingEncryptRequestError>;

namespace quillon::wire::rsa::rsa_no_padding {

struct CreatePrivateKeyRsaNoPaddingDecryptRequestErrorCases {
#line 66 "src/wire/crypto/rsa.def"
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", "Ciphertext buffer too large for Rsa NoPadding decrypt request.">;
  using Internal = crypto::Boxed<"Internal", "Rsa NoPadding decrypt request creation failed with {}.">;
#line 333 "src/wire/crypto/rsa.gen.hpp"
  using List = ::quillon::core::CaseList<DataBufferTooLarge, Internal>;
};

#line 70 "src/wire/crypto/rsa.def"
class CreatePrivateKeyRsaNoPaddingDecryptRequestError : public ::quillon::core::CaseError<CreatePrivateKeyRsaNoPaddingDecryptRequestError, CreatePrivateKeyRsaNoPaddingDecryptRequestErrorCases> {
#line 339 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreatePrivateKeyRsaNoPaddingDecryptRequestError, CreatePrivateKeyRsaNoPaddingDecryptRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_no_padding
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_no_padding::CreatePrivateKeyRsaNoPaddingDecryptRequestError>;

namespace quillon::wire::rsa::rsa_pkcs_oaep {

struct RsaPkcsOaepEncryptionRequestErrorCases {
#line 73 "src/wire/crypto/rsa.def"
  using FfiError = rsa_pkcs_oaep::FfiError;
  using InvalidModulusLength = crypto::Length<"InvalidModulusLength", "Failed to convert expected modulus size {} into usize">;
  using InvalidPlainTextLength = crypto::Length<"InvalidPlainTextLength", "Failed to convert plaintext length {} into u16">;
#line 355 "src/wire/crypto/rsa.gen.hpp"
  using List = ::quillon::core::CaseList<FfiError, InvalidModulusLength, InvalidPlainTextLength>;
};

#line 78 "src/wire/crypto/rsa.def"
class RsaPkcsOaepEncryptionRequestError : public ::quillon::core::CaseError<RsaPkcsOaepEncryptionRequestError, RsaPkcsOaepEncryptionRequestErrorCases> {
#line 361 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaPkcsOaepEncryptionRequestError, RsaPkcsOaepEncryptionRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs_oaep
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_oaep::RsaPkcsOaepEncryptionRequestError>;

namespace quillon::wire::rsa::rsa_pkcs_oaep {

#line 80 "src/wire/crypto/rsa.def"
class RsaPkcsOaepEncryptionResultError : public ::quillon::core::CaseError<RsaPkcsOaepEncryptionResultError, RsaPkcsOaepEncryptionResultErrorCases> {
#line 374 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaPkcsOaepEncryptionResultError, RsaPkcsOaepEncryptionResultErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs_oaep
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_oaep::RsaPkcsOaepEncryptionResultError>;

namespace quillon::wire::rsa::rsa_pkcs_oaep {

struct RsaPkcsOaepDecryptionRequestErrorCases {
#line 83 "src/wire/crypto/rsa.def"
  using FfiError = rsa_pkcs_oaep::FfiError;
  using TypeConversion = crypto::Unit<"TypeConversion", "Failed to convert data type into another type">;
#line 389 "src/wire/crypto/rsa.gen.hpp"
  using List = ::quillon::core::CaseList<FfiError, TypeConversion>;
};

#line 87 "src/wire/crypto/rsa.def"
class RsaPkcsOaepDecryptionRequestError : public ::quillon::core::CaseError<RsaPkcsOaepDecryptionRequestError, RsaPkcsOaepDecryptionRequestErrorCases> {
#line 395 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaPkcsOaepDecryptionRequestError, RsaPkcsOaepDecryptionRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs_oaep
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_oaep::RsaPkcsOaepDecryptionRequestError>;

namespace quillon::wire::rsa::rsa_pkcs_oaep {

#line 89 "src/wire/crypto/rsa.def"
class ProcessRsaPkcsOaepDecryptResponseError : public ::quillon::core::CaseError<ProcessRsaPkcsOaepDecryptResponseError, detail::CommandResponseCases<>> {
#line 408 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessRsaPkcsOaepDecryptResponseError, detail::CommandResponseCases<>>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs_oaep
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_oaep::ProcessRsaPkcsOaepDecryptResponseError>;

namespace quillon::wire::rsa::rsa_pkcs_pss {

struct CreatePrivateKeyRsaPkcsPssSignRequestErrorCases {
#line 92 "src/wire/crypto/rsa.def"
  using DataBufferTooLarge = crypto::Unit<"DataBufferTooLarge", "Data buffer too large for Rsa PkcsPss sign request.">;
  using SaltLengthTooLarge = crypto::Length<"SaltLengthTooLarge", "Salt length provided {} is too larger for Rsa PkcsPss sign request.">;
  using ModulusSizeTooLarge = crypto::Length<"ModulusSizeTooLarge", "Modulus provided {} is too larger for Rsa PkcsPss sign request.">;
  using Internal = crypto::Boxed<"Internal", "Rsa PkcsPss sign request creation failed with {}.", crypto::Answer::Yes, crypto::Answer::Yes>;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
#line 426 "src/wire/crypto/rsa.gen.hpp"
  using List = ::quillon::core::CaseList<DataBufferTooLarge, SaltLengthTooLarge, ModulusSizeTooLarge, Internal, FfiUnhandledRc>;
};

#line 99 "src/wire/crypto/rsa.def"
class CreatePrivateKeyRsaPkcsPssSignRequestError : public ::quillon::core::CaseError<CreatePrivateKeyRsaPkcsPssSignRequestError, CreatePrivateKeyRsaPkcsPssSignRequestErrorCases> {
#line 432 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreatePrivateKeyRsaPkcsPssSignRequestError, CreatePrivateKeyRsaPkcsPssSignRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs_pss
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_pss::CreatePrivateKeyRsaPkcsPssSignRequestError>;

namespace quillon::wire::rsa::rsa_pkcs_pss {

struct CreatePublicKeyRsaPkcsPssVerifyRequestErrorCases {
#line 102 "src/wire/crypto/rsa.def"
  using InvalidDigestLength = crypto::Lengths<"InvalidDigestLength", "Digested data length {} does not match the expected length {}.">;
  using InvalidSignatureLength = crypto::Lengths<"InvalidSignatureLength", "Signature data length {} does not match the expected length {}.">;
  using DataBufferTooLarge = crypto::Length<"DataBufferTooLarge", "Data buffer of length {} too large for Rsa PkcsPss verify request.">;
  using SignatureBufferTooLarge = crypto::Length<"SignatureBufferTooLarge", "Signature buffer of length {} too large for Rsa PkcsPss verify request.">;
  using SaltLengthTooLarge = crypto::Length<"SaltLengthTooLarge", "Salt length provided {} is too larger for Rsa PkcsPss verify request.">;
  using Internal = crypto::Boxed<"Internal", "Rsa PkcsPss verify request creation failed with {}.", crypto::Answer::Yes, crypto::Answer::Yes>;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
#line 452 "src/wire/crypto/rsa.gen.hpp"
  using List = ::quillon::core::CaseList<InvalidDigestLength, InvalidSignatureLength, DataBufferTooLarge, SignatureBufferTooLarge, SaltLengthTooLarge, Internal, FfiUnhandledRc>;
};

#line 111 "src/wire/crypto/rsa.def"
class CreatePublicKeyRsaPkcsPssVerifyRequestError : public ::quillon::core::CaseError<CreatePublicKeyRsaPkcsPssVerifyRequestError, CreatePublicKeyRsaPkcsPssVerifyRequestErrorCases> {
#line 458 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreatePublicKeyRsaPkcsPssVerifyRequestError, CreatePublicKeyRsaPkcsPssVerifyRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs_pss
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_pss::CreatePublicKeyRsaPkcsPssVerifyRequestError>;

namespace quillon::wire::rsa::rsa_pkcs_pss {

#line 113 "src/wire/crypto/rsa.def"
class ProcessPrivateKeyRsaPkcsPssSignResponseError : public ::quillon::core::CaseError<ProcessPrivateKeyRsaPkcsPssSignResponseError, detail::CommandResponseCases<>> {
#line 471 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessPrivateKeyRsaPkcsPssSignResponseError, detail::CommandResponseCases<>>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs_pss
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_pss::ProcessPrivateKeyRsaPkcsPssSignResponseError>;

namespace quillon::wire::rsa::rsa_pkcs_pss {

#line 115 "src/wire/crypto/rsa.def"
class ProcessPublicKeyRsaPkcsPssVerifyResponseError : public ::quillon::core::CaseError<ProcessPublicKeyRsaPkcsPssVerifyResponseError, detail::CommandResponseCases<>> {
#line 484 "src/wire/crypto/rsa.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessPublicKeyRsaPkcsPssVerifyResponseError, detail::CommandResponseCases<>>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::rsa::rsa_pkcs_pss
extern template struct quillon::core::ErrorBodies<quillon::wire::rsa::rsa_pkcs_pss::ProcessPublicKeyRsaPkcsPssVerifyResponseError>;

