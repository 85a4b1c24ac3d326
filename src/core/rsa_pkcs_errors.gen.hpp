// clang-format off
// Generated from src/core/rsa_pkcs_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by rsa_pkcs_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core::rsa_pkcs::sign_verify {
class OperationError;
class RsaPkcsSignStreamError;
class RsaPkcsVerifyStreamError;
}  // namespace quillon::core::rsa_pkcs::sign_verify
namespace quillon::core::rsa_pkcs::encrypt_decrypt {
class OperationError;
class RsaPkcsEncryptDecryptStreamError;
}  // namespace quillon::core::rsa_pkcs::encrypt_decrypt
namespace quillon::core::rsa_pkcs::sign_recover_verify_recover {
class OperationError;
class StreamError;
}  // namespace quillon::core::rsa_pkcs::sign_recover_verify_recover
namespace quillon::core::rsa_pkcs_pss {
class OperationError;
class RsaPkcsPssSignStreamError;
class RsaPkcsPssVerifyStreamError;
}  // namespace quillon::core::rsa_pkcs_pss
namespace quillon::core::rsa_pkcs_oaep::encrypt_decrypt {
class RsaPkcsOaepOperationError;
class RsaPkcsOaepEncryptDecryptStreamError;
}  // namespace quillon::core::rsa_pkcs_oaep::encrypt_decrypt

namespace quillon::core::rsa_pkcs::sign_verify {

struct OperationErrorCases {
#line 5 "src/core/rsa_pkcs_errors.def"
  using ArgumentsBad = cases::ArgumentsBad;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Mechanism = cases::Mechanism;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using InternalError = cases::InternalError;
#line 49 "src/core/rsa_pkcs_errors.gen.hpp"
  using List = ::quillon::core::CaseList<ArgumentsBad, Authentication, Device, KeyUsage, Mechanism, Provider, Session, InternalError>;
};

#line 14 "src/core/rsa_pkcs_errors.def"
class OperationError : public ::quillon::core::CaseError<OperationError, OperationErrorCases> {
#line 55 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationError, OperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_verify::OperationError>;

namespace quillon::core::rsa_pkcs::sign_verify {

struct RsaPkcsSignStreamErrorCases {
#line 17 "src/core/rsa_pkcs_errors.def"
  using ArgumentsBad = cases::ArgumentsBad;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Data = cases::Data;
  using Authentication = cases::Authentication;
  using KeyUsage = cases::KeyUsage;
  using InternalError = cases::InternalError;
#line 76 "src/core/rsa_pkcs_errors.gen.hpp"
  using List = ::quillon::core::CaseList<ArgumentsBad, Device, Provider, Session, Data, Authentication, KeyUsage, InternalError>;
};

#line 26 "src/core/rsa_pkcs_errors.def"
class RsaPkcsSignStreamError : public ::quillon::core::CaseError<RsaPkcsSignStreamError, RsaPkcsSignStreamErrorCases> {
#line 82 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaPkcsSignStreamError, RsaPkcsSignStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_verify::RsaPkcsSignStreamError>;

namespace quillon::core::rsa_pkcs::sign_verify {

struct RsaPkcsVerifyStreamErrorCases {
#line 29 "src/core/rsa_pkcs_errors.def"
  using ArgumentsBad = cases::ArgumentsBad;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Data = cases::Data;
  using Authentication = cases::Authentication;
  using KeyUsage = cases::KeyUsage;
  using InternalError = cases::InternalError;
#line 103 "src/core/rsa_pkcs_errors.gen.hpp"
  struct SignatureMissing {
    static constexpr ::quillon::core::ErrorCase row{"SignatureMissing", "The signature was not provided for verification.", false, false};
  };
  struct SignatureInvalid {
    static constexpr ::quillon::core::ErrorCase row{"SignatureInvalid", "The supplied signature is invalid.", false, false};
  };
  struct SignatureDataLenRange {
    static constexpr ::quillon::core::ErrorCase row{"SignatureDataLenRange", "Length of signature provided is invalid.", false, false};
  };
  using List = ::quillon::core::CaseList<ArgumentsBad, Device, Provider, Session, Data, Authentication, KeyUsage, InternalError, SignatureMissing, SignatureInvalid, SignatureDataLenRange>;
};

#line 41 "src/core/rsa_pkcs_errors.def"
class RsaPkcsVerifyStreamError : public ::quillon::core::CaseError<RsaPkcsVerifyStreamError, RsaPkcsVerifyStreamErrorCases> {
#line 118 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaPkcsVerifyStreamError, RsaPkcsVerifyStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs::sign_verify
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_verify::RsaPkcsVerifyStreamError>;

namespace quillon::core::rsa_pkcs::encrypt_decrypt {

#line 43 "src/core/rsa_pkcs_errors.def"
struct OperationErrorCases : MechanismOperationCases {};
#line 131 "src/core/rsa_pkcs_errors.gen.hpp"

#line 44 "src/core/rsa_pkcs_errors.def"
class OperationError : public ::quillon::core::CaseError<OperationError, OperationErrorCases> {
#line 135 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationError, OperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs::encrypt_decrypt
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::encrypt_decrypt::OperationError>;

namespace quillon::core::rsa_pkcs::encrypt_decrypt {

struct RsaPkcsEncryptDecryptStreamErrorCases {
#line 47 "src/core/rsa_pkcs_errors.def"
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Data = cases::Data;
  using Authentication = cases::Authentication;
  using KeyUsage = cases::KeyUsage;
  using InternalError = cases::InternalError;
#line 155 "src/core/rsa_pkcs_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Device, Provider, Session, Data, Authentication, KeyUsage, InternalError>;
};

#line 55 "src/core/rsa_pkcs_errors.def"
class RsaPkcsEncryptDecryptStreamError : public ::quillon::core::CaseError<RsaPkcsEncryptDecryptStreamError, RsaPkcsEncryptDecryptStreamErrorCases> {
#line 161 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaPkcsEncryptDecryptStreamError, RsaPkcsEncryptDecryptStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs::encrypt_decrypt
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::encrypt_decrypt::RsaPkcsEncryptDecryptStreamError>;

namespace quillon::core::rsa_pkcs::sign_recover_verify_recover {

#line 57 "src/core/rsa_pkcs_errors.def"
struct OperationErrorCases : KeyDataOperationCases {};
#line 174 "src/core/rsa_pkcs_errors.gen.hpp"

#line 58 "src/core/rsa_pkcs_errors.def"
class OperationError : public ::quillon::core::CaseError<OperationError, OperationErrorCases> {
#line 178 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationError, OperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs::sign_recover_verify_recover
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_recover_verify_recover::OperationError>;

namespace quillon::core::rsa_pkcs::sign_recover_verify_recover {

struct StreamErrorCases {
#line 61 "src/core/rsa_pkcs_errors.def"
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Data = cases::Data;
  using Authentication = cases::Authentication;
  using KeyUsage = cases::KeyUsage;
#line 197 "src/core/rsa_pkcs_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Device, Provider, Session, Data, Authentication, KeyUsage>;
};

#line 68 "src/core/rsa_pkcs_errors.def"
class StreamError : public ::quillon::core::CaseError<StreamError, StreamErrorCases> {
#line 203 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<StreamError, StreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs::sign_recover_verify_recover
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_recover_verify_recover::StreamError>;

namespace quillon::core::rsa_pkcs_pss {

#line 70 "src/core/rsa_pkcs_errors.def"
struct OperationErrorCases : MechanismOperationCases {};
#line 216 "src/core/rsa_pkcs_errors.gen.hpp"

#line 71 "src/core/rsa_pkcs_errors.def"
class OperationError : public ::quillon::core::CaseError<OperationError, OperationErrorCases> {
#line 220 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationError, OperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs_pss
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_pss::OperationError>;

namespace quillon::core::rsa_pkcs_pss {

struct RsaPkcsPssSignStreamErrorCases {
#line 74 "src/core/rsa_pkcs_errors.def"
  using ArgumentsBad = cases::ArgumentsBad;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Data = cases::Data;
  using Authentication = cases::Authentication;
  using KeyUsage = cases::KeyUsage;
#line 240 "src/core/rsa_pkcs_errors.gen.hpp"
  struct InvalidSaltLength {
#line 81 "src/core/rsa_pkcs_errors.def"
    std::uint64_t salt_length{};
#line 244 "src/core/rsa_pkcs_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidSaltLength", "Salt length {} provided for RSA PKCS PSS operation is invalid.", false, false};
    auto fields() const { return std::tie(salt_length); }
  };
#line 82 "src/core/rsa_pkcs_errors.def"
  using InternalError = cases::InternalError;
#line 250 "src/core/rsa_pkcs_errors.gen.hpp"
  using List = ::quillon::core::CaseList<ArgumentsBad, Device, Provider, Session, Data, Authentication, KeyUsage, InvalidSaltLength, InternalError>;
};

#line 84 "src/core/rsa_pkcs_errors.def"
class RsaPkcsPssSignStreamError : public ::quillon::core::CaseError<RsaPkcsPssSignStreamError, RsaPkcsPssSignStreamErrorCases> {
#line 256 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaPkcsPssSignStreamError, RsaPkcsPssSignStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs_pss
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_pss::RsaPkcsPssSignStreamError>;

namespace quillon::core::rsa_pkcs_pss {

struct RsaPkcsPssVerifyStreamErrorCases {
#line 87 "src/core/rsa_pkcs_errors.def"
  using ArgumentsBad = cases::ArgumentsBad;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Data = cases::Data;
  using Authentication = cases::Authentication;
  using KeyUsage = cases::KeyUsage;
  using Signature = WrapCase<"Signature", SignatureError>;
#line 277 "src/core/rsa_pkcs_errors.gen.hpp"
  struct SaltLength {
#line 95 "src/core/rsa_pkcs_errors.def"
    std::size_t salt_length{};
#line 281 "src/core/rsa_pkcs_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"SaltLength", "Salt length {} provided for RSA PKCS PSS operation is invalid.", false, false};
    auto fields() const { return std::tie(salt_length); }
  };
  using List = ::quillon::core::CaseList<ArgumentsBad, Device, Provider, Session, Data, Authentication, KeyUsage, Signature, SaltLength>;
};

#line 97 "src/core/rsa_pkcs_errors.def"
class RsaPkcsPssVerifyStreamError : public ::quillon::core::CaseError<RsaPkcsPssVerifyStreamError, RsaPkcsPssVerifyStreamErrorCases> {
#line 290 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaPkcsPssVerifyStreamError, RsaPkcsPssVerifyStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs_pss
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_pss::RsaPkcsPssVerifyStreamError>;

namespace quillon::core::rsa_pkcs_oaep::encrypt_decrypt {

struct RsaPkcsOaepOperationErrorCases {
#line 100 "src/core/rsa_pkcs_errors.def"
  using ArgumentsBad = cases::ArgumentsBad;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Provider = cases::Provider;
  using Mechanism = cases::Mechanism;
  using Session = cases::Session;
#line 310 "src/core/rsa_pkcs_errors.gen.hpp"
  using List = ::quillon::core::CaseList<ArgumentsBad, Authentication, Device, KeyUsage, Provider, Mechanism, Session>;
};

#line 108 "src/core/rsa_pkcs_errors.def"
class RsaPkcsOaepOperationError : public ::quillon::core::CaseError<RsaPkcsOaepOperationError, RsaPkcsOaepOperationErrorCases> {
#line 316 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaPkcsOaepOperationError, RsaPkcsOaepOperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs_oaep::encrypt_decrypt
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepOperationError>;

namespace quillon::core::rsa_pkcs_oaep::encrypt_decrypt {

#line 110 "src/core/rsa_pkcs_errors.def"
struct RsaPkcsOaepEncryptDecryptStreamErrorCases : KeyStreamCases {};
#line 329 "src/core/rsa_pkcs_errors.gen.hpp"

#line 111 "src/core/rsa_pkcs_errors.def"
class RsaPkcsOaepEncryptDecryptStreamError : public ::quillon::core::CaseError<RsaPkcsOaepEncryptDecryptStreamError, RsaPkcsOaepEncryptDecryptStreamErrorCases> {
#line 333 "src/core/rsa_pkcs_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RsaPkcsOaepEncryptDecryptStreamError, RsaPkcsOaepEncryptDecryptStreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::rsa_pkcs_oaep::encrypt_decrypt
extern template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepEncryptDecryptStreamError>;

