// clang-format off
// Generated from src/provider/keys/mitigate_ephemeral_key_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by mitigate_ephemeral_key_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class MitigateEphemeralKeyError;
}  // namespace quillon::provider

namespace quillon::provider {

struct MitigateEphemeralKeyErrorCases {
#line 6 "src/provider/keys/mitigate_ephemeral_key_error.def"
  using SessionHandleRetrieval = mitigate_ephemeral_key_error_cases::Reason<"SessionHandleRetrieval", "Session handle retrieval failed. mitigate_ephemeral_key_error_cases::Reason: {}">;
  using ExtractMaskedObject = mitigate_ephemeral_key_error_cases::Reason<"ExtractMaskedObject", "Extract masked object failed. mitigate_ephemeral_key_error_cases::Reason: {}">;
  using InsertMaskedObject = mitigate_ephemeral_key_error_cases::Reason<"InsertMaskedObject", "Insert masked object failed. mitigate_ephemeral_key_error_cases::Reason: {}">;
  using OperationTrackerUnavailable = mitigate_ephemeral_key_error_cases::OperationTrackerUnavailable;
#line 24 "src/provider/keys/mitigate_ephemeral_key_error.gen.hpp"
  struct MitigateFutureUnavailable {
    static constexpr ::quillon::core::ErrorCase row{"MitigateFutureUnavailable", "UX001: Mitigation future is unavailable after mitigation is complete.", true, false};
  };
#line 11 "src/provider/keys/mitigate_ephemeral_key_error.def"
  using GetProviderConnection = mitigate_ephemeral_key_error_cases::Reason<"GetProviderConnection", "Unable to get underlying provider connection: {}", true>;
#line 30 "src/provider/keys/mitigate_ephemeral_key_error.gen.hpp"
  using List = ::quillon::core::CaseList<SessionHandleRetrieval, ExtractMaskedObject, InsertMaskedObject, OperationTrackerUnavailable, MitigateFutureUnavailable, GetProviderConnection>;
};

#line 13 "src/provider/keys/mitigate_ephemeral_key_error.def"
class MitigateEphemeralKeyError : public ::quillon::core::CaseError<MitigateEphemeralKeyError, MitigateEphemeralKeyErrorCases> {
#line 36 "src/provider/keys/mitigate_ephemeral_key_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<MitigateEphemeralKeyError, MitigateEphemeralKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::MitigateEphemeralKeyError>;

