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

namespace des3_dukpt {
struct Family;
using StreamError = BlockCipherStreamError<Family>;
}  // namespace des3_dukpt

}  // namespace quillon::core

// The error types, from their table.
#include "core/cipher_errors.gen.hpp"
