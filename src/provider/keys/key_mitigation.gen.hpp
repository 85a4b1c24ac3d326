// clang-format off
// Generated from src/provider/keys/key_mitigation.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_mitigation.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class MitigatePersistentKeyError;
class MitigateKeyError;
}  // namespace quillon::provider

namespace quillon::provider {

struct MitigatePersistentKeyErrorCases {
#line 5 "src/provider/keys/key_mitigation.def"
  using RequestCreation = mitigate_persistent_key_error_cases::WithHandle<"RequestCreation", "Failed to create mitigation request for persistent key with handle: {}. Reason: {}">;
  using Internal = mitigate_persistent_key_error_cases::WithHandle<"Internal", "Persistent key (hsm_handle: {}) mitigation failed. {}">;
  using ProcessResponse = mitigate_persistent_key_error_cases::WithHandle<"ProcessResponse", "Mitigation failed for persistent key with handle {}. Reason: {}">;
#line 26 "src/provider/keys/key_mitigation.gen.hpp"
  struct NodeIdNotFound {
#line 8 "src/provider/keys/key_mitigation.def"
    std::uint32_t node_id{};
#line 30 "src/provider/keys/key_mitigation.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"NodeIdNotFound", "Node ID {} of hsm connection not found in persistent key's list.", true, false};
    auto fields() const { return std::tie(node_id); }
  };
  struct HsmConnectionNodeIdUnavailable {
    static constexpr ::quillon::core::ErrorCase row{"HsmConnectionNodeIdUnavailable", "Node ID is not available from Hsm connection.", true, false};
  };
  using List = ::quillon::core::CaseList<RequestCreation, Internal, ProcessResponse, NodeIdNotFound, HsmConnectionNodeIdUnavailable>;
};

#line 11 "src/provider/keys/key_mitigation.def"
class MitigatePersistentKeyError : public ::quillon::core::CaseError<MitigatePersistentKeyError, MitigatePersistentKeyErrorCases> {
#line 42 "src/provider/keys/key_mitigation.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<MitigatePersistentKeyError, MitigatePersistentKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::MitigatePersistentKeyError>;

namespace quillon::provider {

struct MitigateKeyErrorCases {
#line 14 "src/provider/keys/key_mitigation.def"
  using Internal = mitigate_key_error_cases::Internal;
#line 56 "src/provider/keys/key_mitigation.gen.hpp"
  using List = ::quillon::core::CaseList<Internal>;
};

#line 16 "src/provider/keys/key_mitigation.def"
class MitigateKeyError : public ::quillon::core::CaseError<MitigateKeyError, MitigateKeyErrorCases> {
#line 62 "src/provider/keys/key_mitigation.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<MitigateKeyError, MitigateKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::MitigateKeyError>;

