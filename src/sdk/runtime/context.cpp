/*
 * Moves an operation call through its phases, keeps a spare copy of the request so that an attempt
 * can be repeated, and turns the final state into the caller's result. The enter methods log and
 * record the phase, and entering 'before transmit' also takes the checkpoint. rewind restores the
 * request from that checkpoint, fail records an error without changing the phase, and finalize
 * uses the phase and the response to choose the caller's error.
 */
#include "sdk/runtime/context.hpp"

#include "log/log.hpp"

#include <string>

namespace quillon::sdk::interceptors {

namespace {
constexpr std::string_view kContextTarget = "forgel_runtime_api::client::interceptors::context";
}

void missing_item(std::string_view accessor) {
  internal_fault("`" + std::string(accessor) + "` wasn't set in the underlying interceptor context. This is a bug.");
}

void InterceptorContext::enter(Phase phase, std::string_view message) {
  log::debug(kContextTarget, "{}", message);
  phase_ = phase;
}

void InterceptorContext::enter_serialization_phase() {
  enter(Phase::Serialization, "entering 'serialization' phase");
}

void InterceptorContext::enter_before_transmit_phase() {
  enter(Phase::BeforeTransmit, "entering 'before transmit' phase");
  if (!request_) internal_fault("checked above");
  // try_clone can yield nothing. The call still goes on, but a later rewind then returns
  // CannotRewind unless save_checkpoint has succeeded in between.
  request_checkpoint_ = request_->try_clone();
}

void InterceptorContext::enter_transmit_phase() {
  enter(Phase::Transmit, "entering 'transmit' phase");
}
void InterceptorContext::enter_before_deserialization_phase() {
  enter(Phase::BeforeDeserialization, "entering 'before deserialization' phase");
}
void InterceptorContext::enter_deserialization_phase() {
  enter(Phase::Deserialization, "entering 'deserialization' phase");
}
void InterceptorContext::enter_after_deserialization_phase() {
  enter(Phase::AfterDeserialization, "entering 'after deserialization' phase");
}

void InterceptorContext::save_checkpoint() {
  log::trace(kContextTarget, "saving request checkpoint...");
  // The earlier checkpoint is overwritten even when the clone fails or no request is set, so this
  // call can also lose one.
  request_checkpoint_ = request_ ? request_->try_clone() : std::nullopt;
  if (request_checkpoint_) {
    log::trace(kContextTarget, "successfully saved request checkpoint");
  } else {
    log::trace(kContextTarget, "failed to save request checkpoint: request body could not be cloned");
  }
}

RewindOutcome InterceptorContext::rewind() {
  // The first call only sets dirty_, with or without a checkpoint. From the second call on, the
  // request is really restored.
  if (!dirty_) {
    dirty_ = true;
    return RewindOutcome::NothingToUndo;
  }
  if (!request_checkpoint_) return RewindOutcome::CannotRewind;
  // Copies the checkpoint instead of moving it, so that a third or later attempt can be rewound
  // too.
  auto copy = request_checkpoint_->try_clone();
  phase_ = Phase::BeforeTransmit;
  if (!copy) internal_fault("if the request wasn't cloneable, then we should have already returned from this method.");
  request_ = std::move(copy);
  // Without these two resets, response() and is_failed() would still report the last attempt
  // during the new one.
  response_.reset();
  output_or_error_.reset();
  return RewindOutcome::Rewound;
}

void InterceptorContext::fail(OrchestratorErr error) {
  if (!is_failed()) {
    log::trace(kContextTarget, "orchestrator is transitioning to the 'failure' phase from the '{}' phase",
               debug_string(phase_));
  }
  // The newest error wins. A replaced success is dropped silently, while a replaced error is
  // logged below.
  std::optional<OutputOrError> previous =
      std::exchange(output_or_error_, OutputOrError(std::unexpected(std::move(error))));
  if (previous && !previous->has_value()) {
    log::error(kContextTarget,
               "orchestrator context received an error but one was already present; Throwing away previous error: {}",
               debug_string(previous->error()));
  }
}

std::expected<Output, SdkError<Error>> InterceptorContext::finalize() && {
  if (!output_or_error_) internal_fault("output_or_error must always be set before finalize is called.");
  OutputOrError result = std::move(*output_or_error_);
  // Moving out of an optional leaves it engaged, so this reset is what makes a second finalize
  // stop at the check above.
  output_or_error_.reset();
  std::optional<http::Response> response = std::move(response_);
  response_.reset();
  if (result) return std::move(*result);
  return std::unexpected(std::move(result.error()).into_sdk_error<http::Response>(phase_, std::move(response)));
}

}  // namespace quillon::sdk::interceptors
