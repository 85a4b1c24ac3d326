// clang-format off
// Generated from src/provider/connection_pool.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by connection_pool.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class CreationError;
class ClusterInfoSaveToFileError;
}  // namespace quillon::provider

namespace quillon::provider {

struct PoolCreationErrorCases {
  struct NotEnoughHsm {
#line 5 "src/provider/connection_pool.def"
    std::uint64_t provided; std::uint64_t required;
#line 25 "src/provider/connection_pool.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"NotEnoughHsm", "Need at least {1} HSMs, but {0} HSMs provided", false, false};
    auto fields() const { return std::tie(provided, required); }
  };
#line 6 "src/provider/connection_pool.def"
  using AllServersDisabled = pool_creation_error_cases::AllServersDisabled;
  using Internal = core::BoxedCase<"Internal">;
#line 32 "src/provider/connection_pool.gen.hpp"
  using List = ::quillon::core::CaseList<NotEnoughHsm, AllServersDisabled, Internal>;
};

// Why a pool could not be filled, or one of its HSMs not connected.
#line 10 "src/provider/connection_pool.def"
class CreationError : public ::quillon::core::CaseError<CreationError, PoolCreationErrorCases> {
#line 39 "src/provider/connection_pool.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreationError, PoolCreationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::CreationError>;

namespace quillon::provider {

struct ClusterInfoSaveToFileErrorCases {
  struct FileWriteFailure {
#line 13 "src/provider/connection_pool.def"
    std::string path; std::string error;
#line 54 "src/provider/connection_pool.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"FileWriteFailure", "Failed to save to {} due to: {}", false, false};
    auto fields() const { return std::tie(path, error); }
  };
  struct JsonSerializationFailure {
#line 14 "src/provider/connection_pool.def"
    std::string error;
#line 61 "src/provider/connection_pool.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"JsonSerializationFailure", "Error serializing to JSON: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
#line 15 "src/provider/connection_pool.def"
  using ZoneIdNotSet = wire::commands::PlainCase<"ZoneIdNotSet", "HSM does not have zone id set yet.">;
  using NodeIdNotSet = wire::commands::PlainCase<"NodeIdNotSet", "HSM does not have a node ID yet.">;
#line 68 "src/provider/connection_pool.gen.hpp"
  using List = ::quillon::core::CaseList<FileWriteFailure, JsonSerializationFailure, ZoneIdNotSet, NodeIdNotSet>;
};

#line 18 "src/provider/connection_pool.def"
class ClusterInfoSaveToFileError : public ::quillon::core::CaseError<ClusterInfoSaveToFileError, ClusterInfoSaveToFileErrorCases> {
#line 74 "src/provider/connection_pool.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ClusterInfoSaveToFileError, ClusterInfoSaveToFileErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::ClusterInfoSaveToFileError>;

