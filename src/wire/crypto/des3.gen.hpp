// clang-format off
// Generated from src/wire/crypto/des3.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by des3.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::des3_encrypt_decrypt::des3_cbc {
class CreateEncryptDes3CbcRequestError;
class CreateDecryptDes3CbcRequestError;
}  // namespace quillon::wire::des3_encrypt_decrypt::des3_cbc
namespace quillon::wire::des3_encrypt_decrypt::des3_ecb {
class CreateEncryptDes3EcbRequestError;
class CreateDecryptDes3EcbRequestError;
}  // namespace quillon::wire::des3_encrypt_decrypt::des3_ecb

namespace quillon::wire::des3_encrypt_decrypt::des3_cbc {

struct CreateEncryptDes3CbcRequestErrorCases {
#line 5 "src/wire/crypto/des3.def"
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using Padding = crypto::Boxed<"Padding", "Padding error: {}.">;
  using LengthTypeConversion = crypto::Message<"LengthTypeConversion">;
  using Internal = crypto::Boxed<"Internal", "Failed to create encrypt Des3-Cbc request. Error: {}">;
#line 29 "src/wire/crypto/des3.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, Padding, LengthTypeConversion, Internal>;
};

#line 10 "src/wire/crypto/des3.def"
class CreateEncryptDes3CbcRequestError : public ::quillon::core::CaseError<CreateEncryptDes3CbcRequestError, CreateEncryptDes3CbcRequestErrorCases> {
#line 35 "src/wire/crypto/des3.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEncryptDes3CbcRequestError, CreateEncryptDes3CbcRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::des3_encrypt_decrypt::des3_cbc
extern template struct quillon::core::ErrorBodies<quillon::wire::des3_encrypt_decrypt::des3_cbc::CreateEncryptDes3CbcRequestError>;

namespace quillon::wire::des3_encrypt_decrypt::des3_cbc {

struct CreateDecryptDes3CbcRequestErrorCases {
#line 13 "src/wire/crypto/des3.def"
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using LengthTypeConversion = crypto::Message<"LengthTypeConversion">;
  using Internal = crypto::Boxed<"Internal", "Failed to create decrypt Des3-Cbc request. Error: {}">;
#line 51 "src/wire/crypto/des3.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, LengthTypeConversion, Internal>;
};

#line 17 "src/wire/crypto/des3.def"
class CreateDecryptDes3CbcRequestError : public ::quillon::core::CaseError<CreateDecryptDes3CbcRequestError, CreateDecryptDes3CbcRequestErrorCases> {
#line 57 "src/wire/crypto/des3.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateDecryptDes3CbcRequestError, CreateDecryptDes3CbcRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::des3_encrypt_decrypt::des3_cbc
extern template struct quillon::core::ErrorBodies<quillon::wire::des3_encrypt_decrypt::des3_cbc::CreateDecryptDes3CbcRequestError>;

namespace quillon::wire::des3_encrypt_decrypt::des3_ecb {

struct CreateEncryptDes3EcbRequestErrorCases {
#line 20 "src/wire/crypto/des3.def"
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = crypto::Length<"TypeConversion", "Failed to convert plaintext length {} into u16">;
  using Internal = crypto::Boxed<"Internal", "Failed to create encrypt Des3-Ecb request. Error: {}">;
#line 73 "src/wire/crypto/des3.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, TypeConversion, Internal>;
};

#line 24 "src/wire/crypto/des3.def"
class CreateEncryptDes3EcbRequestError : public ::quillon::core::CaseError<CreateEncryptDes3EcbRequestError, CreateEncryptDes3EcbRequestErrorCases> {
#line 79 "src/wire/crypto/des3.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEncryptDes3EcbRequestError, CreateEncryptDes3EcbRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::des3_encrypt_decrypt::des3_ecb
extern template struct quillon::core::ErrorBodies<quillon::wire::des3_encrypt_decrypt::des3_ecb::CreateEncryptDes3EcbRequestError>;

namespace quillon::wire::des3_encrypt_decrypt::des3_ecb {

struct CreateDecryptDes3EcbRequestErrorCases {
#line 27 "src/wire/crypto/des3.def"
  using FfiUnhandledRc = crypto::FfiUnhandledRc;
  using TypeConversion = crypto::Length<"TypeConversion", "Failed to convert ciphertext length {} into u16">;
  using Internal = crypto::Boxed<"Internal", "Failed to create decrypt Des3-Ecb request. Error: {}">;
#line 95 "src/wire/crypto/des3.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, TypeConversion, Internal>;
};

#line 31 "src/wire/crypto/des3.def"
class CreateDecryptDes3EcbRequestError : public ::quillon::core::CaseError<CreateDecryptDes3EcbRequestError, CreateDecryptDes3EcbRequestErrorCases> {
#line 101 "src/wire/crypto/des3.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateDecryptDes3EcbRequestError, CreateDecryptDes3EcbRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::des3_encrypt_decrypt::des3_ecb
extern template struct quillon::core::ErrorBodies<quillon::wire::des3_encrypt_decrypt::des3_ecb::CreateDecryptDes3EcbRequestError>;

