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

}  // namespace quillon::core

// The error types, from their table.
#include "core/builder_factory_errors.gen.hpp"
