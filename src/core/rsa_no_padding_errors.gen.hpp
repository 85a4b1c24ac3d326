// clang-format off
// Generated from src/core/rsa_no_padding_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by rsa_no_padding_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core::rsa_no_padding::sign_verify {
class OperationError;
class RsaNoPaddingSignStreamError;
class RsaNoPaddingVerifyStreamError;
}  // namespace quillon::core::rsa_no_padding::sign_verify
namespace quillon::core::rsa_no_padding::encrypt_decrypt {
class OperationError;
class RsaNoPaddingEncryptStreamError;
class RsaNoPaddingDecryptStreamError;
}  // namespace quillon::core::rsa_no_padding::encrypt_decrypt

namespace quillon::core::rsa_no_padding::sign_verify {

#line 4 "src/core/rsa_no_padding_errors.def"
class OperationError : public ::quillon::core::CaseError<OperationError, OperationErrorCases> {
#line 27 "src/core/rsa_no_padding_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationError, OperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_no_padding::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::sign_verify::OperationError>;

namespace quillon::core::rsa_no_padding::sign_verify {

#line 6 "src/core/rsa_no_padding_errors.def"
class RsaNoPaddingSignStreamError : public ::quillon::core::CaseError<RsaNoPaddingSignStreamError, StreamErrorCases> {
#line 40 "src/core/rsa_no_padding_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaNoPaddingSignStreamError, StreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_no_padding::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::sign_verify::RsaNoPaddingSignStreamError>;

namespace quillon::core::rsa_no_padding::sign_verify {

struct RsaNoPaddingVerifyStreamErrorCases {
#line 9 "src/core/rsa_no_padding_errors.def"
  using Device = StreamErrorCases::Device;
  using Provider = StreamErrorCases::Provider;
  using Session = StreamErrorCases::Session;
  using Data = StreamErrorCases::Data;
  using Authentication = StreamErrorCases::Authentication;
  using KeyUsage = StreamErrorCases::KeyUsage;
  using Signature = WrapCase<"Signature", SignatureError>;
#line 60 "src/core/rsa_no_padding_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Device, Provider, Session, Data, Authentication, KeyUsage, Signature>;
};

#line 17 "src/core/rsa_no_padding_errors.def"
class RsaNoPaddingVerifyStreamError : public ::quillon::core::CaseError<RsaNoPaddingVerifyStreamError, RsaNoPaddingVerifyStreamErrorCases> {
#line 66 "src/core/rsa_no_padding_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaNoPaddingVerifyStreamError, RsaNoPaddingVerifyStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_no_padding::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::sign_verify::RsaNoPaddingVerifyStreamError>;

namespace quillon::core::rsa_no_padding::encrypt_decrypt {

#line 19 "src/core/rsa_no_padding_errors.def"
class OperationError : public ::quillon::core::CaseError<OperationError, OperationErrorCases> {
#line 79 "src/core/rsa_no_padding_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationError, OperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_no_padding::encrypt_decrypt
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::encrypt_decrypt::OperationError>;

namespace quillon::core::rsa_no_padding::encrypt_decrypt {

struct CipherStreamErrorCases {
#line 22 "src/core/rsa_no_padding_errors.def"
  using Device = StreamErrorCases::Device;
  using Provider = StreamErrorCases::Provider;
  using Session = StreamErrorCases::Session;
  using Data = StreamErrorCases::Data;
  using Authentication = StreamErrorCases::Authentication;
  using KeyUsage = StreamErrorCases::KeyUsage;
  using InternalError = cases::InternalError;
#line 99 "src/core/rsa_no_padding_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Device, Provider, Session, Data, Authentication, KeyUsage, InternalError>;
};

#line 30 "src/core/rsa_no_padding_errors.def"
class RsaNoPaddingEncryptStreamError : public ::quillon::core::CaseError<RsaNoPaddingEncryptStreamError, CipherStreamErrorCases> {
#line 105 "src/core/rsa_no_padding_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaNoPaddingEncryptStreamError, CipherStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_no_padding::encrypt_decrypt
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::encrypt_decrypt::RsaNoPaddingEncryptStreamError>;

namespace quillon::core::rsa_no_padding::encrypt_decrypt {

#line 32 "src/core/rsa_no_padding_errors.def"
class RsaNoPaddingDecryptStreamError : public ::quillon::core::CaseError<RsaNoPaddingDecryptStreamError, CipherStreamErrorCases> {
#line 118 "src/core/rsa_no_padding_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaNoPaddingDecryptStreamError, CipherStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_no_padding::encrypt_decrypt
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::encrypt_decrypt::RsaNoPaddingDecryptStreamError>;

