// clang-format off
// Generated from src/provider/cluster_message_receiver.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by cluster_message_receiver.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class GetConnectionPoolError;
class HandleClusterInfoMessageError;
class GetPersistentKeyMitigationTrackerError;
}  // namespace quillon::provider

namespace quillon::provider {

struct GetConnectionPoolErrorCases {
#line 5 "src/provider/cluster_message_receiver.def"
  using ConnectionPoolTerminated = wire::commands::PlainCase<"ConnectionPoolTerminated", "Underlying ConnectionPool was terminated", true, false>;
#line 23 "src/provider/cluster_message_receiver.gen.hpp"
  using List = ::quillon::core::CaseList<ConnectionPoolTerminated>;
};

#line 7 "src/provider/cluster_message_receiver.def"
class GetConnectionPoolError : public ::quillon::core::CaseError<GetConnectionPoolError, GetConnectionPoolErrorCases> {
#line 29 "src/provider/cluster_message_receiver.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetConnectionPoolError, GetConnectionPoolErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::GetConnectionPoolError>;

namespace quillon::provider {

struct HandleClusterInfoMessageErrorCases {
#line 10 "src/provider/cluster_message_receiver.def"
  using ConnectionPoolTerminated = wire::commands::PlainCase<"ConnectionPoolTerminated", "Underlying ConnectionPool was terminated", true, false>;
#line 43 "src/provider/cluster_message_receiver.gen.hpp"
  using List = ::quillon::core::CaseList<ConnectionPoolTerminated>;
};

#line 12 "src/provider/cluster_message_receiver.def"
class HandleClusterInfoMessageError : public ::quillon::core::CaseError<HandleClusterInfoMessageError, HandleClusterInfoMessageErrorCases> {
#line 49 "src/provider/cluster_message_receiver.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<HandleClusterInfoMessageError, HandleClusterInfoMessageErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::HandleClusterInfoMessageError>;

namespace quillon::provider {

struct GetPersistentKeyMitigationTrackerErrorCases {
#line 15 "src/provider/cluster_message_receiver.def"
  using TrackerUnavailable = wire::commands::PlainCase<"TrackerUnavailable", "Persistent key mitigation tracker is unavailable.", true, false>;
#line 63 "src/provider/cluster_message_receiver.gen.hpp"
  using List = ::quillon::core::CaseList<TrackerUnavailable>;
};

#line 17 "src/provider/cluster_message_receiver.def"
class GetPersistentKeyMitigationTrackerError : public ::quillon::core::CaseError<GetPersistentKeyMitigationTrackerError, GetPersistentKeyMitigationTrackerErrorCases> {
#line 69 "src/provider/cluster_message_receiver.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetPersistentKeyMitigationTrackerError, GetPersistentKeyMitigationTrackerErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::GetPersistentKeyMitigationTrackerError>;

