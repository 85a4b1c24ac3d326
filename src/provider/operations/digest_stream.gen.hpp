// clang-format off
// Generated from src/provider/operations/digest_stream.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by digest_stream.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider::operations {
class DigestOperationError;
}  // namespace quillon::provider::operations

namespace quillon::provider::operations {

struct DigestOperationErrorCases {
  struct InputStreamDrop {
    static constexpr ::quillon::core::ErrorCase row{"InputStreamDrop", "Digest input stream is unexpectedly dropped", true, false};
  };
  struct OutputStreamDrop {
    static constexpr ::quillon::core::ErrorCase row{"OutputStreamDrop", "Digest output stream is unexpectedly dropped", true, false};
  };
  struct DigestedDataReceivedDuringUpdate {
    static constexpr ::quillon::core::ErrorCase row{"DigestedDataReceivedDuringUpdate", "Did not expect to receive digested data during update operation", true, false};
  };
  struct DigestedDataRetrievalFailure {
    static constexpr ::quillon::core::ErrorCase row{"DigestedDataRetrievalFailure", "Did not receive digested data during final operation", true, false};
  };
  struct NotInitialized {
    static constexpr ::quillon::core::ErrorCase row{"NotInitialized", "Digest streams are not initialized for use", true, false};
  };
#line 10 "src/provider/operations/digest_stream.def"
  using Digest = core::WrapCase<"Digest", core::digest::DigestError>;
#line 36 "src/provider/operations/digest_stream.gen.hpp"
  using List = ::quillon::core::CaseList<InputStreamDrop, OutputStreamDrop, DigestedDataReceivedDuringUpdate, DigestedDataRetrievalFailure, NotInitialized, Digest>;
};

#line 12 "src/provider/operations/digest_stream.def"
class DigestOperationError : public ::quillon::core::CaseError<DigestOperationError, DigestOperationErrorCases> {
#line 42 "src/provider/operations/digest_stream.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<DigestOperationError, DigestOperationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider::operations
extern template struct quillon::core::ErrorBodies<quillon::provider::operations::DigestOperationError>;

