#pragma once
// Errors of raw (unpadded) RSA sign/verify and encrypt/decrypt.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/signature_error.hpp"

namespace quillon::core::rsa_no_padding {

struct OperationErrorCases : KeyOperationCases {};

struct StreamErrorCases : KeyDataStreamCases {};

namespace sign_verify {

class OperationError : public CaseError<OperationError, OperationErrorCases> {
 public:
  using CaseError::CaseError;
};

class RsaNoPaddingSignStreamError : public CaseError<RsaNoPaddingSignStreamError, StreamErrorCases> {
 public:
  using CaseError::CaseError;
};

struct RsaNoPaddingVerifyStreamErrorCases : StreamErrorCases {
  using Signature = WrapCase<"Signature", SignatureError>;
  using List = AppendCases<KeyDataStreamCases, Signature>;
};

class RsaNoPaddingVerifyStreamError
    : public CaseError<RsaNoPaddingVerifyStreamError, RsaNoPaddingVerifyStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace sign_verify

namespace encrypt_decrypt {

class OperationError : public CaseError<OperationError, OperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CipherStreamErrorCases : StreamErrorCases {
  using InternalError = cases::InternalError;
  using List = CaseList<Device, Provider, Session, Data, Authentication, KeyUsage, InternalError>;
};

class RsaNoPaddingEncryptStreamError : public CaseError<RsaNoPaddingEncryptStreamError, CipherStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

class RsaNoPaddingDecryptStreamError : public CaseError<RsaNoPaddingDecryptStreamError, CipherStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace encrypt_decrypt

}  // namespace quillon::core::rsa_no_padding

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::sign_verify::OperationError>;
extern template struct quillon::core::ErrorBodies<
    quillon::core::rsa_no_padding::sign_verify::RsaNoPaddingSignStreamError>;
extern template struct quillon::core::ErrorBodies<
    quillon::core::rsa_no_padding::sign_verify::RsaNoPaddingVerifyStreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::encrypt_decrypt::OperationError>;
extern template struct quillon::core::ErrorBodies<
    quillon::core::rsa_no_padding::encrypt_decrypt::RsaNoPaddingEncryptStreamError>;
extern template struct quillon::core::ErrorBodies<
    quillon::core::rsa_no_padding::encrypt_decrypt::RsaNoPaddingDecryptStreamError>;
