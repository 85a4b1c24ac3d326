#pragma once
// Errors of the symmetric cipher families: the operation error returned by the
// call that starts an operation, and the stream error delivered while data is
// processed. The four block-cipher families share one shape but stay distinct
// types, one per family namespace.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

#include <string>
#include <tuple>

namespace quillon::core {

namespace detail {

struct BlockCipherOperationErrorCases {
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Provider = cases::Provider;
  using Authentication = cases::Authentication;
  using List = CaseList<Device, KeyUsage, Provider, Authentication>;
};

struct BlockCipherStreamErrorCases {
  using ArgumentsBad = cases::ArgumentsBad;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Data = cases::Data;
  using KeyUsage = cases::KeyUsage;
  using Authentication = cases::Authentication;
  using List = CaseList<ArgumentsBad, Device, Provider, Data, KeyUsage, Authentication>;
};

}  // namespace detail

// One distinct pair of types per family, told apart by the family's tag.
template <class FamilyTag>
class BlockCipherOperationError
    : public CaseError<BlockCipherOperationError<FamilyTag>, detail::BlockCipherOperationErrorCases> {
 public:
  using BlockCipherOperationError::CaseError::CaseError;
};

template <class FamilyTag>
class BlockCipherStreamError
    : public CaseError<BlockCipherStreamError<FamilyTag>, detail::BlockCipherStreamErrorCases> {
 public:
  using BlockCipherStreamError::CaseError::CaseError;
};

namespace aes_cbc {
struct Family;
using OperationError = BlockCipherOperationError<Family>;
using StreamError = BlockCipherStreamError<Family>;
}  // namespace aes_cbc

namespace aes_ecb {
struct Family;
using OperationError = BlockCipherOperationError<Family>;
using StreamError = BlockCipherStreamError<Family>;
}  // namespace aes_ecb

namespace des3_cbc {
struct Family;
using OperationError = BlockCipherOperationError<Family>;
using StreamError = BlockCipherStreamError<Family>;
}  // namespace des3_cbc

namespace des3_ecb {
struct Family;
using OperationError = BlockCipherOperationError<Family>;
using StreamError = BlockCipherStreamError<Family>;
}  // namespace des3_ecb

// ---------------------------------------------------------------------------

namespace aes_ctr {

struct OperationErrorCases {
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Mechanism = cases::Mechanism;
  using Provider = cases::Provider;
  using List = CaseList<Authentication, Device, KeyUsage, Mechanism, Provider>;
};

class OperationError : public CaseError<OperationError, OperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct StreamErrorCases : detail::BlockCipherStreamErrorCases {
  // The 32-bit block counter would wrap within the data given.
  struct CounterOverflow {
    std::string reason;
    static constexpr ErrorCase row{"CounterOverflow", "Counter for AES CTR operation overflowed. Error: {}", false,
                                   false};
    auto fields() const { return std::tie(reason); }
  };
  using List = AppendCases<detail::BlockCipherStreamErrorCases, CounterOverflow>;
};

class StreamError : public CaseError<StreamError, StreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace aes_ctr

// ---------------------------------------------------------------------------

namespace aes_gcm {

struct OperationErrorCases {
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Provider = cases::Provider;
  struct IvMissing {
    static constexpr ErrorCase row{"IvMissing", "An IV is required for this AES GCM operation", false, false};
  };
  struct TagLengthMissing {
    static constexpr ErrorCase row{"TagLengthMissing", "A tag length is required for this AES GCM operation", false,
                                   false};
  };
  struct InvalidTagLength {
    std::string reason;
    static constexpr ErrorCase row{"InvalidTagLength", "Invalid tag length for AES GCM operation: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  struct InvalidIv {
    std::string reason;
    static constexpr ErrorCase row{"InvalidIv", "Invalid IV for AES GCM operation: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  struct InvalidIvLength {
    std::string reason;
    static constexpr ErrorCase row{"InvalidIvLength", "Invalid IV length for AES GCM operation: {}", false, false};
    auto fields() const { return std::tie(reason); }
  };
  using List = CaseList<Authentication, Device, KeyUsage, Provider, IvMissing, TagLengthMissing, InvalidTagLength,
                        InvalidIv, InvalidIvLength>;
};

class OperationError : public CaseError<OperationError, OperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct StreamErrorCases {
  using ArgumentsBad = cases::ArgumentsBad;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Data = cases::Data;
  using KeyUsage = cases::KeyUsage;
  using InternalError = cases::InternalError;
  using Authentication = cases::Authentication;
  using List = CaseList<ArgumentsBad, Device, Provider, Data, KeyUsage, InternalError, Authentication>;
};

class StreamError : public CaseError<StreamError, StreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace aes_gcm

// ---------------------------------------------------------------------------

namespace des3_dukpt {

struct OperationErrorCases : MechanismOperationCases {};

class OperationError : public CaseError<OperationError, OperationErrorCases> {
 public:
  using CaseError::CaseError;
};

struct Family;
using StreamError = BlockCipherStreamError<Family>;

}  // namespace des3_dukpt

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::aes_cbc::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::aes_cbc::StreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::aes_ecb::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::aes_ecb::StreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::des3_cbc::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::des3_cbc::StreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::des3_ecb::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::des3_ecb::StreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::aes_ctr::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::aes_ctr::StreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::aes_gcm::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::aes_gcm::StreamError>;
extern template struct quillon::core::ErrorBodies<quillon::core::des3_dukpt::OperationError>;
extern template struct quillon::core::ErrorBodies<quillon::core::des3_dukpt::StreamError>;
