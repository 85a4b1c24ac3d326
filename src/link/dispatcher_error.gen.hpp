// clang-format off
// Generated from src/link/dispatcher_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by dispatcher_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::link {
class DispatcherError;
}  // namespace quillon::link

namespace quillon::link {

struct DispatcherErrorCases {
#line 5 "src/link/dispatcher_error.def"
  using RequestProcessingFailed = dispatcher_error_cases::RequestProcessingFailed;
  using RegisterRequest = dispatcher_error_cases::RegisterRequest;
  using Disconnected = dispatcher_error_cases::Disconnected;
  using IoOperationOtherError = dispatcher_error_cases::IoOperationOtherError;
  using IoOperationWouldBlock = dispatcher_error_cases::IoOperationWouldBlock;
  using IoOperationInvalidData = dispatcher_error_cases::IoOperationInvalidData;
  using IoOperationInterrupted = dispatcher_error_cases::IoOperationInterrupted;
  using IoOperationTimedOut = dispatcher_error_cases::IoOperationTimedOut;
  using ChannelReceiveError = dispatcher_error_cases::ChannelReceiveError;
  using ReaderClosed = dispatcher_error_cases::ReaderClosed;
  using StrategyDisconnected = dispatcher_error_cases::StrategyDisconnected;
  using PayloadReadTimeout = dispatcher_error_cases::PayloadReadTimeout;
  using ResponseReceiveTimeout = dispatcher_error_cases::ResponseReceiveTimeout;
#line 33 "src/link/dispatcher_error.gen.hpp"
  using List = ::quillon::core::CaseList<RequestProcessingFailed, RegisterRequest, Disconnected, IoOperationOtherError, IoOperationWouldBlock, IoOperationInvalidData, IoOperationInterrupted, IoOperationTimedOut, ChannelReceiveError, ReaderClosed, StrategyDisconnected, PayloadReadTimeout, ResponseReceiveTimeout>;
};

#line 19 "src/link/dispatcher_error.def"
class DispatcherError : public ::quillon::core::CaseError<DispatcherError, DispatcherErrorCases> {
#line 39 "src/link/dispatcher_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<DispatcherError, DispatcherErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::link
extern template struct quillon::core::ErrorBodies<quillon::link::DispatcherError>;

