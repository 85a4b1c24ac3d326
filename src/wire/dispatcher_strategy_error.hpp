#pragma once
// The failures of the packet operations a link's dispatcher relies on
// (request verification, packet conversions, reply routing). Declared here,
// below the link layer, because the packets themselves produce them.

#include "error/inner_error.hpp"

#include <string>
#include <tuple>

namespace quillon::wire {

namespace dispatcher_strategy_error {
using core::ErrorCase;

struct RequestInProgress {
  std::string message_type;  // the reply type in decimal
  static constexpr ErrorCase row{
      "RequestInProgress", "Request with this message type is active on the HSM. Message type: {}.", false, false};
  auto fields() const { return std::tie(message_type); }
  std::string text() const { return core::format_error_text(row.text, core::debug_quote(message_type)); }
};
struct InvalidRequestPayloadLen {
  std::string reason;
  static constexpr ErrorCase row{"InvalidRequestPayloadLen", "Invalid length of the request payload: {}.", false,
                                 false};
  auto fields() const { return std::tie(reason); }
  std::string text() const { return core::format_error_text(row.text, core::debug_quote(reason)); }
};
struct SliceToStructFailed {
  static constexpr ErrorCase row{"SliceToStructFailed", "Slice cannot be converted to C structure.", false, false};
};
struct StructToSliceFailed {
  static constexpr ErrorCase row{"StructToSliceFailed", "C structure could not be converted into byte slice.", false,
                                 false};
};
struct Disconnected {
  static constexpr ErrorCase row{"Disconnected", "Dispatcher Strategy is disconnected.", false, false};
};

}  // namespace dispatcher_strategy_error

class DispatcherStrategyError
    : public core::VariantError<
          DispatcherStrategyError, dispatcher_strategy_error::RequestInProgress,
          dispatcher_strategy_error::InvalidRequestPayloadLen, dispatcher_strategy_error::SliceToStructFailed,
          dispatcher_strategy_error::StructToSliceFailed, dispatcher_strategy_error::Disconnected> {
 public:
  using VariantError::VariantError;
  using RequestInProgress = dispatcher_strategy_error::RequestInProgress;
  using InvalidRequestPayloadLen = dispatcher_strategy_error::InvalidRequestPayloadLen;
  using SliceToStructFailed = dispatcher_strategy_error::SliceToStructFailed;
  using StructToSliceFailed = dispatcher_strategy_error::StructToSliceFailed;
  using Disconnected = dispatcher_strategy_error::Disconnected;
};

}  // namespace quillon::wire

// The bodies of the error types, from their table.
#include "wire/dispatcher_strategy_error.gen.hpp"
