#pragma once
// Failures of the session factories that hand out key-pair builders and
// AES-GCM wrap contexts, and of certificate-request generation.

#include "core/big_uint.hpp"
#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "core/wrap_unwrap_errors.hpp"
#include "error/inner_error.hpp"

#include <cstdint>
#include <tuple>
#include <vector>

namespace quillon::core {

// The four cases of `CommonProviderError`, with its texts and answers.
struct GenerateKeyPairBuilderErrorCases {
  using InternalError = CommonProviderErrorCases::InternalError;
  using HostMemory = CommonProviderErrorCases::HostMemory;
  using FunctionFailed = CommonProviderErrorCases::FunctionFailed;
  using OperationNotImplemented = CommonProviderErrorCases::OperationNotImplemented;
  using List = CaseList<InternalError, HostMemory, FunctionFailed, OperationNotImplemented>;
};

class GenerateKeyPairBuilderError : public CaseError<GenerateKeyPairBuilderError, GenerateKeyPairBuilderErrorCases> {
 public:
  using CaseError::CaseError;
};

struct CreateAesGcmWrapKeyContextErrorCases {
  using InternalError = BoxedCase<"InternalError">;
  using Provider = WrapCase<"Provider", CommonProviderError>;
  // A tag length that is not 64, 96 or 128 bits.
  struct InvalidTagLength {
    std::uint64_t tag_length_bits;
    static constexpr ErrorCase row{
        "InvalidTagLength", "Tag length {} should be a multiple of 32 between {} bits and {} bits", false, false};
    auto fields() const { return std::tie(tag_length_bits); }
    std::string text() const { return format_error_text(row.text, tag_length_bits, 64, 128); }
  };
  struct MissingTagLength {
    static constexpr ErrorCase row{"MissingTagLength", "A tag length is required for AES GCM key wrapping", false,
                                   false};
  };
  using List = CaseList<InternalError, Provider, InvalidTagLength, MissingTagLength>;
};

class CreateAesGcmWrapKeyContextError
    : public CaseError<CreateAesGcmWrapKeyContextError, CreateAesGcmWrapKeyContextErrorCases> {
 public:
  using CaseError::CaseError;
};

// The refusal of an AES key-wrap context's IV: carries the mechanism and the
// IV that would have been accepted (the mechanism's 8-byte default).
struct CreateAesWrapKeyContextErrorCases {
  struct InvalidIV {
    ErrorWrapUnwrapMechanism mechanism;
    std::vector<std::uint8_t> expected_iv;
    static constexpr ErrorCase row{"InvalidIV", "Invalid IV provided for {}. Expected IV: {}", false, false};
    auto fields() const { return std::tie(mechanism, expected_iv); }
    std::string text() const { return format_error_text(row.text, mechanism, debug_bytes(expected_iv)); }
  };
  using InternalError = BoxedCase<"InternalError">;
  using List = CaseList<InvalidIV, InternalError>;
};

class CreateAesWrapKeyContextError : public CaseError<CreateAesWrapKeyContextError, CreateAesWrapKeyContextErrorCases> {
 public:
  using CaseError::CaseError;
};

// Only the refusal of sessions that cannot generate certificate requests.
struct GenerateCsrErrorCases {
  using Provider = WrapCase<"Provider", CommonProviderError>;
  using List = CaseList<Provider>;
};

class GenerateCsrError : public CaseError<GenerateCsrError, GenerateCsrErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::GenerateKeyPairBuilderError>;
extern template struct quillon::core::ErrorBodies<quillon::core::CreateAesGcmWrapKeyContextError>;
extern template struct quillon::core::ErrorBodies<quillon::core::CreateAesWrapKeyContextError>;
extern template struct quillon::core::ErrorBodies<quillon::core::GenerateCsrError>;
