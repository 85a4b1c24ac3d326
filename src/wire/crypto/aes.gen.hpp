// clang-format off
// Generated from src/wire/crypto/aes.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by aes.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::aes_encrypt_decrypt::aes_cbc {
class CreateEncryptAesCbcRequestError;
class CreateDecryptAesCbcRequestError;
}  // namespace quillon::wire::aes_encrypt_decrypt::aes_cbc
namespace quillon::wire::aes_encrypt_decrypt::aes_ecb {
class CreateEncryptAesEcbRequestError;
class CreateDecryptAesEcbRequestError;
}  // namespace quillon::wire::aes_encrypt_decrypt::aes_ecb
namespace quillon::wire::aes_encrypt_decrypt::common {
class CreateEncryptInitRequestError;
class CreateDecryptInitRequestError;
class ProcessEncryptInitResponseError;
class ProcessDecryptInitResponseError;
}  // namespace quillon::wire::aes_encrypt_decrypt::common
namespace quillon::wire::aes_encrypt_decrypt::aes_gcm {
class CreateEncryptAesGcmRequestError;
class DecryptAesGcmCommandError;
}  // namespace quillon::wire::aes_encrypt_decrypt::aes_gcm

// The CTR errors, declared by hand over one cases template.
#line 5 "src/wire/crypto/aes.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::aes_ctr::CreateEncryptAesCtrRequestError>;
#line 34 "src/wire/crypto/aes.gen.hpp"

#line 6 "src/wire/crypto/aes.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::aes_ctr::DecryptAesCtrCommandError>;
#line 38 "src/wire/crypto/aes.gen.hpp"

namespace quillon::wire::aes_encrypt_decrypt::aes_cbc {

struct CreateEncryptAesCbcRequestErrorCases {
#line 9 "src/wire/crypto/aes.def"
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using Padding = crypto::Boxed<"Padding", "Padding error: {}.">;
  using TypeConversion = aes_cbc::TypeConversion;
  using Internal = crypto::Boxed<"Internal", "Failed to create encrypt Aes-Cbc request. Error: {}">;
#line 48 "src/wire/crypto/aes.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, Padding, TypeConversion, Internal>;
};

#line 14 "src/wire/crypto/aes.def"
class CreateEncryptAesCbcRequestError : public ::quillon::core::CaseError<CreateEncryptAesCbcRequestError, CreateEncryptAesCbcRequestErrorCases> {
#line 54 "src/wire/crypto/aes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEncryptAesCbcRequestError, CreateEncryptAesCbcRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_encrypt_decrypt::aes_cbc
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::aes_cbc::CreateEncryptAesCbcRequestError>;

namespace quillon::wire::aes_encrypt_decrypt::aes_cbc {

struct CreateDecryptAesCbcRequestErrorCases {
#line 17 "src/wire/crypto/aes.def"
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = aes_cbc::TypeConversion;
  using Internal = crypto::Boxed<"Internal", "Failed to create AES-CBC decrypt request. Error: {}">;
#line 70 "src/wire/crypto/aes.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, TypeConversion, Internal>;
};

#line 21 "src/wire/crypto/aes.def"
class CreateDecryptAesCbcRequestError : public ::quillon::core::CaseError<CreateDecryptAesCbcRequestError, CreateDecryptAesCbcRequestErrorCases> {
#line 76 "src/wire/crypto/aes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateDecryptAesCbcRequestError, CreateDecryptAesCbcRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_encrypt_decrypt::aes_cbc
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::aes_cbc::CreateDecryptAesCbcRequestError>;

namespace quillon::wire::aes_encrypt_decrypt::aes_ecb {

struct CreateEncryptAesEcbRequestErrorCases {
#line 24 "src/wire/crypto/aes.def"
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = aes_cbc::TypeConversion;
  using Internal = crypto::Boxed<"Internal", "Failed to create encrypt Aes-Ecb request. Error: {}">;
#line 92 "src/wire/crypto/aes.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, TypeConversion, Internal>;
};

#line 28 "src/wire/crypto/aes.def"
class CreateEncryptAesEcbRequestError : public ::quillon::core::CaseError<CreateEncryptAesEcbRequestError, CreateEncryptAesEcbRequestErrorCases> {
#line 98 "src/wire/crypto/aes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEncryptAesEcbRequestError, CreateEncryptAesEcbRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_encrypt_decrypt::aes_ecb
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::aes_ecb::CreateEncryptAesEcbRequestError>;

namespace quillon::wire::aes_encrypt_decrypt::aes_ecb {

struct CreateDecryptAesEcbRequestErrorCases {
#line 31 "src/wire/crypto/aes.def"
  using FfiUnhandledRc = key_mgmt::HexCode< "FfiUnhandledRc", "Unhandled code received from QV1 provider when generating AES-ECB decryption request. Error: {}.">;
  using CiphertextLengthToU16 = crypto::Unit<"CiphertextLengthToU16", "Failed to convert ciphertext length into u16">;
  using Internal = crypto::Boxed<"Internal", "Failed to create AES-ECB decrypt request. Error: {}">;
#line 114 "src/wire/crypto/aes.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, CiphertextLengthToU16, Internal>;
};

#line 35 "src/wire/crypto/aes.def"
class CreateDecryptAesEcbRequestError : public ::quillon::core::CaseError<CreateDecryptAesEcbRequestError, CreateDecryptAesEcbRequestErrorCases> {
#line 120 "src/wire/crypto/aes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateDecryptAesEcbRequestError, CreateDecryptAesEcbRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_encrypt_decrypt::aes_ecb
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::aes_ecb::CreateDecryptAesEcbRequestError>;

namespace quillon::wire::aes_encrypt_decrypt::common {

struct CreateEncryptInitRequestErrorCases {
#line 38 "src/wire/crypto/aes.def"
  using Internal = crypto::Boxed<"Internal", "Failed to create encrypt init request. Error: {}">;
#line 134 "src/wire/crypto/aes.gen.hpp"
  using List = ::quillon::core::CaseList<Internal>;
};

#line 40 "src/wire/crypto/aes.def"
class CreateEncryptInitRequestError : public ::quillon::core::CaseError<CreateEncryptInitRequestError, CreateEncryptInitRequestErrorCases> {
#line 140 "src/wire/crypto/aes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEncryptInitRequestError, CreateEncryptInitRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_encrypt_decrypt::common
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::common::CreateEncryptInitRequestError>;

namespace quillon::wire::aes_encrypt_decrypt::common {

struct CreateDecryptInitRequestErrorCases {
#line 43 "src/wire/crypto/aes.def"
  using Internal = crypto::Boxed<"Internal", "Failed to create decrypt init request. Error: {}">;
  using LengthTypeConversion = crypto::Reason<"LengthTypeConversion", "Failed to convert the length to the expected: {}">;
#line 155 "src/wire/crypto/aes.gen.hpp"
  using List = ::quillon::core::CaseList<Internal, LengthTypeConversion>;
};

#line 46 "src/wire/crypto/aes.def"
class CreateDecryptInitRequestError : public ::quillon::core::CaseError<CreateDecryptInitRequestError, CreateDecryptInitRequestErrorCases> {
#line 161 "src/wire/crypto/aes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateDecryptInitRequestError, CreateDecryptInitRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_encrypt_decrypt::common
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::common::CreateDecryptInitRequestError>;

namespace quillon::wire::aes_encrypt_decrypt::common {

struct ProcessEncryptInitResponseErrorCases {
#line 49 "src/wire/crypto/aes.def"
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedEncryptSuccess = crypto::Unit<"UnexpectedEncryptSuccess", "Unexpected success code received for encryption.", true>;
#line 176 "src/wire/crypto/aes.gen.hpp"
  using List = ::quillon::core::CaseList<FirmwareError, UnexpectedEncryptSuccess>;
};

#line 52 "src/wire/crypto/aes.def"
class ProcessEncryptInitResponseError : public ::quillon::core::CaseError<ProcessEncryptInitResponseError, ProcessEncryptInitResponseErrorCases> {
#line 182 "src/wire/crypto/aes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessEncryptInitResponseError, ProcessEncryptInitResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_encrypt_decrypt::common
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::common::ProcessEncryptInitResponseError>;

namespace quillon::wire::aes_encrypt_decrypt::common {

struct ProcessDecryptInitResponseErrorCases {
#line 55 "src/wire/crypto/aes.def"
  using FirmwareError = crypto::Firmware<>;
  using UnexpectedDecryptSuccess = crypto::Unit<"UnexpectedDecryptSuccess", "Unexpected success code received for decryption.", true>;
#line 197 "src/wire/crypto/aes.gen.hpp"
  using List = ::quillon::core::CaseList<FirmwareError, UnexpectedDecryptSuccess>;
};

#line 58 "src/wire/crypto/aes.def"
class ProcessDecryptInitResponseError : public ::quillon::core::CaseError<ProcessDecryptInitResponseError, ProcessDecryptInitResponseErrorCases> {
#line 203 "src/wire/crypto/aes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessDecryptInitResponseError, ProcessDecryptInitResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_encrypt_decrypt::common
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::common::ProcessDecryptInitResponseError>;

namespace quillon::wire::aes_encrypt_decrypt::aes_gcm {

struct CreateEncryptAesGcmRequestErrorCases {
#line 61 "src/wire/crypto/aes.def"
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = aes_cbc::TypeConversion;
  using Internal = crypto::Boxed<"Internal", "Failed to create EncryptAesGcm request. Error: {}">;
  using InvalidIvLength = aes_gcm::InvalidIvLength;
#line 220 "src/wire/crypto/aes.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, TypeConversion, Internal, InvalidIvLength>;
};

#line 66 "src/wire/crypto/aes.def"
class CreateEncryptAesGcmRequestError : public ::quillon::core::CaseError<CreateEncryptAesGcmRequestError, CreateEncryptAesGcmRequestErrorCases> {
#line 226 "src/wire/crypto/aes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEncryptAesGcmRequestError, CreateEncryptAesGcmRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_encrypt_decrypt::aes_gcm
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::aes_gcm::CreateEncryptAesGcmRequestError>;

namespace quillon::wire::aes_encrypt_decrypt::aes_gcm {

struct DecryptAesGcmCommandErrorCases {
#line 69 "src/wire/crypto/aes.def"
  using InvalidIvLength = aes_gcm::InvalidIvLength;
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = aes_cbc::TypeConversion;
  using Internal = crypto::Boxed<"Internal", "Failed to create DecryptAesGcm request. Error: {}">;
  using HsmOperationFailed = crypto::Boxed<"HsmOperationFailed", "HSM returned error. Error: {}">;
#line 244 "src/wire/crypto/aes.gen.hpp"
  using List = ::quillon::core::CaseList<InvalidIvLength, FfiUnhandledRc, TypeConversion, Internal, HsmOperationFailed>;
};

#line 75 "src/wire/crypto/aes.def"
class DecryptAesGcmCommandError : public ::quillon::core::CaseError<DecryptAesGcmCommandError, DecryptAesGcmCommandErrorCases> {
#line 250 "src/wire/crypto/aes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<DecryptAesGcmCommandError, DecryptAesGcmCommandErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_encrypt_decrypt::aes_gcm
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_encrypt_decrypt::aes_gcm::DecryptAesGcmCommandError>;

