// clang-format off
// Generated from src/core/cipher_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by cipher_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core::aes_ctr {
class OperationError;
class StreamError;
}  // namespace quillon::core::aes_ctr
namespace quillon::core::aes_gcm {
class OperationError;
class StreamError;
}  // namespace quillon::core::aes_gcm
namespace quillon::core::des3_dukpt {
class OperationError;
}  // namespace quillon::core::des3_dukpt

// The block-cipher families' errors, declared by hand over their shared cases.
#line 5 "src/core/cipher_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::aes_cbc::OperationError>;
#line 29 "src/core/cipher_errors.gen.hpp"

#line 6 "src/core/cipher_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::aes_cbc::StreamError>;
#line 33 "src/core/cipher_errors.gen.hpp"

#line 7 "src/core/cipher_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::aes_ecb::OperationError>;
#line 37 "src/core/cipher_errors.gen.hpp"

#line 8 "src/core/cipher_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::aes_ecb::StreamError>;
#line 41 "src/core/cipher_errors.gen.hpp"

#line 9 "src/core/cipher_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::des3_cbc::OperationError>;
#line 45 "src/core/cipher_errors.gen.hpp"

#line 10 "src/core/cipher_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::des3_cbc::StreamError>;
#line 49 "src/core/cipher_errors.gen.hpp"

#line 11 "src/core/cipher_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::des3_ecb::OperationError>;
#line 53 "src/core/cipher_errors.gen.hpp"

#line 12 "src/core/cipher_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::des3_ecb::StreamError>;
#line 57 "src/core/cipher_errors.gen.hpp"

#line 13 "src/core/cipher_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::des3_dukpt::StreamError>;
#line 61 "src/core/cipher_errors.gen.hpp"

namespace quillon::core::aes_ctr {

struct OperationErrorCases {
#line 16 "src/core/cipher_errors.def"
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Mechanism = cases::Mechanism;
  using Provider = cases::Provider;
#line 72 "src/core/cipher_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Authentication, Device, KeyUsage, Mechanism, Provider>;
};

#line 22 "src/core/cipher_errors.def"
class OperationError : public ::quillon::core::CaseError<OperationError, OperationErrorCases> {
#line 78 "src/core/cipher_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationError, OperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::aes_ctr
extern template struct quillon::core::ErrorBodies<quillon::core::aes_ctr::OperationError>;

namespace quillon::core::aes_ctr {

struct StreamErrorCases {
#line 25 "src/core/cipher_errors.def"
  using ArgumentsBad = detail::BlockCipherStreamErrorCases::ArgumentsBad;
  using Device = detail::BlockCipherStreamErrorCases::Device;
  using Provider = detail::BlockCipherStreamErrorCases::Provider;
  using Data = detail::BlockCipherStreamErrorCases::Data;
  using KeyUsage = detail::BlockCipherStreamErrorCases::KeyUsage;
  using Authentication = detail::BlockCipherStreamErrorCases::Authentication;
#line 97 "src/core/cipher_errors.gen.hpp"
  // The 32-bit block counter would wrap within the data given.
  struct CounterOverflow {
#line 32 "src/core/cipher_errors.def"
    std::string reason;
#line 102 "src/core/cipher_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"CounterOverflow", "Counter for AES CTR operation overflowed. Error: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  using List = ::quillon::core::CaseList<ArgumentsBad, Device, Provider, Data, KeyUsage, Authentication, CounterOverflow>;
};

#line 34 "src/core/cipher_errors.def"
class StreamError : public ::quillon::core::CaseError<StreamError, StreamErrorCases> {
#line 111 "src/core/cipher_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<StreamError, StreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::aes_ctr
extern template struct quillon::core::ErrorBodies<quillon::core::aes_ctr::StreamError>;

namespace quillon::core::aes_gcm {

struct OperationErrorCases {
#line 37 "src/core/cipher_errors.def"
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Provider = cases::Provider;
#line 128 "src/core/cipher_errors.gen.hpp"
  struct IvMissing {
    static constexpr ::quillon::core::ErrorCase row{"IvMissing", "An IV is required for this AES GCM operation", false, false};
  };
  struct TagLengthMissing {
    static constexpr ::quillon::core::ErrorCase row{"TagLengthMissing", "A tag length is required for this AES GCM operation", false, false};
  };
  struct InvalidTagLength {
#line 43 "src/core/cipher_errors.def"
    std::string reason;
#line 138 "src/core/cipher_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidTagLength", "Invalid tag length for AES GCM operation: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  struct InvalidIv {
#line 44 "src/core/cipher_errors.def"
    std::string reason;
#line 145 "src/core/cipher_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidIv", "Invalid IV for AES GCM operation: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  struct InvalidIvLength {
#line 45 "src/core/cipher_errors.def"
    std::string reason;
#line 152 "src/core/cipher_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidIvLength", "Invalid IV length for AES GCM operation: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  using List = ::quillon::core::CaseList<Authentication, Device, KeyUsage, Provider, IvMissing, TagLengthMissing, InvalidTagLength, InvalidIv, InvalidIvLength>;
};

#line 47 "src/core/cipher_errors.def"
class OperationError : public ::quillon::core::CaseError<OperationError, OperationErrorCases> {
#line 161 "src/core/cipher_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationError, OperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::aes_gcm
extern template struct quillon::core::ErrorBodies<quillon::core::aes_gcm::OperationError>;

namespace quillon::core::aes_gcm {

struct StreamErrorCases {
#line 50 "src/core/cipher_errors.def"
  using ArgumentsBad = cases::ArgumentsBad;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Data = cases::Data;
  using KeyUsage = cases::KeyUsage;
  using InternalError = cases::InternalError;
  using Authentication = cases::Authentication;
#line 181 "src/core/cipher_errors.gen.hpp"
  using List = ::quillon::core::CaseList<ArgumentsBad, Device, Provider, Data, KeyUsage, InternalError, Authentication>;
};

#line 58 "src/core/cipher_errors.def"
class StreamError : public ::quillon::core::CaseError<StreamError, StreamErrorCases> {
#line 187 "src/core/cipher_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<StreamError, StreamErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::aes_gcm
extern template struct quillon::core::ErrorBodies<quillon::core::aes_gcm::StreamError>;

namespace quillon::core::des3_dukpt {

#line 60 "src/core/cipher_errors.def"
struct OperationErrorCases : MechanismOperationCases {};
#line 200 "src/core/cipher_errors.gen.hpp"

#line 61 "src/core/cipher_errors.def"
class OperationError : public ::quillon::core::CaseError<OperationError, OperationErrorCases> {
#line 204 "src/core/cipher_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OperationError, OperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::des3_dukpt
extern template struct quillon::core::ErrorBodies<quillon::core::des3_dukpt::OperationError>;

