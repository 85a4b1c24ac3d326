#pragma once
// Errors of the RSA families with padding: PKCS#1 v1.5 sign/verify,
// encrypt/decrypt and sign-recover/verify-recover, PSS and OAEP.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/signature_error.hpp"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace quillon::core {

namespace rsa_pkcs::sign_verify {

struct OperationErrorCases : MechanismOperationCases {
  using InternalError = cases::InternalError;
  using List = AppendCases<MechanismOperationCases, InternalError>;
};

class OperationError : public CaseError<OperationError, OperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct RsaPkcsSignStreamErrorCases : KeyStreamCases {
  using InternalError = cases::InternalError;
  using List = AppendCases<KeyStreamCases, InternalError>;
};

class RsaPkcsSignStreamError : public CaseError<RsaPkcsSignStreamError, RsaPkcsSignStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

struct RsaPkcsVerifyStreamErrorCases : RsaPkcsSignStreamErrorCases {
  struct SignatureMissing {
    static constexpr ErrorCase row{"SignatureMissing", "The signature was not provided for verification.", false,
                                   false};
  };
  struct SignatureInvalid {
    static constexpr ErrorCase row{"SignatureInvalid", "The supplied signature is invalid.", false, false};
  };
  struct SignatureDataLenRange {
    static constexpr ErrorCase row{"SignatureDataLenRange", "Length of signature provided is invalid.", false, false};
  };
  using List = AppendCases<RsaPkcsSignStreamErrorCases, SignatureMissing, SignatureInvalid, SignatureDataLenRange>;
};

class RsaPkcsVerifyStreamError : public CaseError<RsaPkcsVerifyStreamError, RsaPkcsVerifyStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace rsa_pkcs::sign_verify

// ---------------------------------------------------------------------------

namespace rsa_pkcs::encrypt_decrypt {

struct OperationErrorCases : MechanismOperationCases {};

class OperationError : public CaseError<OperationError, OperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct RsaPkcsEncryptDecryptStreamErrorCases : KeyDataStreamCases {
  using InternalError = cases::InternalError;
  using List = AppendCases<KeyDataStreamCases, InternalError>;
};

class RsaPkcsEncryptDecryptStreamError
    : public CaseError<RsaPkcsEncryptDecryptStreamError, RsaPkcsEncryptDecryptStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace rsa_pkcs::encrypt_decrypt

// ---------------------------------------------------------------------------

namespace rsa_pkcs::sign_recover_verify_recover {

struct OperationErrorCases : KeyDataOperationCases {};

class OperationError : public CaseError<OperationError, OperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct StreamErrorCases : OperationErrorCases {
  using List = CaseList<Device, Provider, Session, Data, Authentication, KeyUsage>;
};

class StreamError : public CaseError<StreamError, StreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace rsa_pkcs::sign_recover_verify_recover

// ---------------------------------------------------------------------------

namespace rsa_pkcs_pss {

struct OperationErrorCases : MechanismOperationCases {};

class OperationError : public CaseError<OperationError, OperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct RsaPkcsPssSignStreamErrorCases : KeyStreamCases {
  struct InvalidSaltLength {
    std::uint64_t salt_length = 0;
    static constexpr ErrorCase row{"InvalidSaltLength",
                                   "Salt length {} provided for RSA PKCS PSS operation is invalid.", false, false};
    auto fields() const { return std::tie(salt_length); }
  };
  using InternalError = cases::InternalError;
  using List = AppendCases<KeyStreamCases, InvalidSaltLength, InternalError>;
};

class RsaPkcsPssSignStreamError : public CaseError<RsaPkcsPssSignStreamError, RsaPkcsPssSignStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

struct RsaPkcsPssVerifyStreamErrorCases : KeyStreamCases {
  using Signature = WrapCase<"Signature", SignatureError>;
  struct SaltLength {
    std::size_t salt_length = 0;
    static constexpr ErrorCase row{"SaltLength", "Salt length {} provided for RSA PKCS PSS operation is invalid.",
                                   false, false};
    auto fields() const { return std::tie(salt_length); }
  };
  using List = AppendCases<KeyStreamCases, Signature, SaltLength>;
};

class RsaPkcsPssVerifyStreamError : public CaseError<RsaPkcsPssVerifyStreamError, RsaPkcsPssVerifyStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace rsa_pkcs_pss

// ---------------------------------------------------------------------------

namespace rsa_pkcs_oaep::encrypt_decrypt {

struct RsaPkcsOaepOperationErrorCases : MechanismOperationCases {
  using List = CaseList<ArgumentsBad, Authentication, Device, KeyUsage, Provider, Mechanism, Session>;
};

class RsaPkcsOaepOperationError : public CaseError<RsaPkcsOaepOperationError, RsaPkcsOaepOperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct RsaPkcsOaepEncryptDecryptStreamErrorCases : KeyStreamCases {};

class RsaPkcsOaepEncryptDecryptStreamError
    : public CaseError<RsaPkcsOaepEncryptDecryptStreamError, RsaPkcsOaepEncryptDecryptStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace rsa_pkcs_oaep::encrypt_decrypt

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_verify::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_verify::RsaPkcsSignStreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_verify::RsaPkcsVerifyStreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::encrypt_decrypt::OperationError>;
extern template struct quillon::core::ErrorBodies<
    quillon::core::rsa_pkcs::encrypt_decrypt::RsaPkcsEncryptDecryptStreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_recover_verify_recover::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_recover_verify_recover::StreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_pss::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_pss::RsaPkcsPssSignStreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_pss::RsaPkcsPssVerifyStreamError>;
extern template struct quillon::core::ErrorBodies<
    quillon::core::rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepOperationError>;
extern template struct quillon::core::ErrorBodies<
    quillon::core::rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepEncryptDecryptStreamError>;
