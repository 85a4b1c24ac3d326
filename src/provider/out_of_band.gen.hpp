// clang-format off
// Generated from src/provider/out_of_band.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by out_of_band.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class OutOfBandMessageHandlingError;
class PersistentKeyMitigationResponseError;
class PersistentKeyMitigationResponseHandlingError;
}  // namespace quillon::provider

namespace quillon::provider {

struct OutOfBandMessageHandlingErrorCases {
#line 5 "src/provider/out_of_band.def"
  using PayloadTooSmall = wire::commands::PlainCase<"PayloadTooSmall", "Unable to read payload. Cluster Info payload is too small.", true, false>;
#line 25 "src/provider/out_of_band.gen.hpp"
  struct PayloadConversion {
#line 6 "src/provider/out_of_band.def"
    std::string message;
#line 29 "src/provider/out_of_band.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"PayloadConversion", "{}", true, false};
    auto fields() const { return std::tie(message); }
  };
#line 7 "src/provider/out_of_band.def"
  using InternalFailure = wire::commands::BoxedTextCase<"InternalFailure", "Internal failure while handling out of band message. Error: {}">;
#line 35 "src/provider/out_of_band.gen.hpp"
  using List = ::quillon::core::CaseList<PayloadTooSmall, PayloadConversion, InternalFailure>;
};

#line 9 "src/provider/out_of_band.def"
class OutOfBandMessageHandlingError : public ::quillon::core::CaseError<OutOfBandMessageHandlingError, OutOfBandMessageHandlingErrorCases> {
#line 41 "src/provider/out_of_band.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<OutOfBandMessageHandlingError, OutOfBandMessageHandlingErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::OutOfBandMessageHandlingError>;

namespace quillon::provider {

// An HSM's answer to a persistent-key mitigation that cannot be used.
struct PersistentKeyMitigationResponseErrorCases {
#line 13 "src/provider/out_of_band.def"
  using ResponseProcessing = wire::commands::PlainCase<"ResponseProcessing", "Failed to process the response received.", true, false>;
#line 56 "src/provider/out_of_band.gen.hpp"
  struct Internal {
#line 14 "src/provider/out_of_band.def"
    wire::FirmwareError error;
#line 60 "src/provider/out_of_band.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"Internal", "Persistent key mitigation failed. Reason: {}", true, false};
    auto fields() const { return std::tie(error); }
  };
  using List = ::quillon::core::CaseList<ResponseProcessing, Internal>;
};

#line 16 "src/provider/out_of_band.def"
class PersistentKeyMitigationResponseError : public ::quillon::core::CaseError<PersistentKeyMitigationResponseError, PersistentKeyMitigationResponseErrorCases> {
#line 69 "src/provider/out_of_band.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<PersistentKeyMitigationResponseError, PersistentKeyMitigationResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::PersistentKeyMitigationResponseError>;

namespace quillon::provider {

struct PersistentKeyMitigationResponseHandlingErrorCases {
#line 19 "src/provider/out_of_band.def"
  using TrackerAcquisitionFailure = wire::commands::BoxedTextCase<"TrackerAcquisitionFailure", "Failed to acquire the persistent key mitigation tracker. Reason: {}">;
  using MitigationResponseFailure = wire::commands::BoxedTextCase<"MitigationResponseFailure", "Failed to process mitigation response. Reason: {}">;
  using NodeIdUnavailable = wire::commands::PlainCase<"NodeIdUnavailable", "Node Id of the sender is not available.", true, false>;
#line 85 "src/provider/out_of_band.gen.hpp"
  struct TrackerNotFound {
#line 22 "src/provider/out_of_band.def"
    std::uint64_t key_handle;
#line 89 "src/provider/out_of_band.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"TrackerNotFound", "Persistent key mitigation tracker not found for key with hsm handle {}.", true, false};
    auto fields() const { return std::tie(key_handle); }
  };
  struct NodeTrackerNotFound {
#line 23 "src/provider/out_of_band.def"
    std::uint64_t key_handle; std::uint32_t node_id;
#line 96 "src/provider/out_of_band.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"NodeTrackerNotFound", "Persistent key mitigation tracker not found for key with hsm handle {} on node with ID {}.", true, false};
    auto fields() const { return std::tie(key_handle, node_id); }
  };
  using List = ::quillon::core::CaseList<TrackerAcquisitionFailure, MitigationResponseFailure, NodeIdUnavailable, TrackerNotFound, NodeTrackerNotFound>;
};

#line 25 "src/provider/out_of_band.def"
class PersistentKeyMitigationResponseHandlingError : public ::quillon::core::CaseError<PersistentKeyMitigationResponseHandlingError, PersistentKeyMitigationResponseHandlingErrorCases> {
#line 105 "src/provider/out_of_band.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<PersistentKeyMitigationResponseHandlingError, PersistentKeyMitigationResponseHandlingErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::PersistentKeyMitigationResponseHandlingError>;

