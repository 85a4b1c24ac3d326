#pragma once
// The one rule that tells every sender of HSM requests whether an outcome is
// worth sending again: a busy HSM (retry after a wait), a lost connection
// (retry on a connection that works), or neither; a link the stop failed
// is neither, as its value says (support::caused_by_stop). Busy is the answer's own
// flag (`FirmwareError::busy`, the kind's row in wire/firmware_error_kinds.def);
// the error interface's `retryable()` decides nothing here. Waits and counts
// belong to the caller's retry policy.

#include "provider/hsm_connection_error.hpp"
#include "provider/request_kind.hpp"
#include "wire/response.hpp"

#include <expected>
#include <optional>

namespace quillon::provider {

inline constexpr std::string_view kRetryTarget = "quillon_provider::common::retry";

enum class RetryReason { Throttled, ConnectionLost };

std::optional<RetryReason> should_retry(const wire::VerifiableHsmResponse& response);
std::optional<RetryReason> should_retry(const HsmConnectionError& error);

template <class Response>
std::optional<RetryReason> should_retry(const std::expected<Response, HsmConnectionError>& outcome) {
  return outcome ? should_retry(static_cast<const wire::VerifiableHsmResponse&>(*outcome))
                 : should_retry(outcome.error());
}

}  // namespace quillon::provider
