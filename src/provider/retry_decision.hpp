#pragma once
// The one rule that tells every sender of HSM requests whether an outcome is
// worth sending again: a busy HSM (retry after a wait), a lost connection
// (retry on a connection that works), or neither. Busy is the answer's own
// flag (`FirmwareError::busy`, the kind's row in wire/firmware_error_kinds.def);
// the error interface's `retryable()` decides nothing here. Waits and counts
// belong to the caller's retry policy.

#include "provider/hsm_connection_error.hpp"
#include "wire/response.hpp"

#include <expected>
#include <optional>

namespace quillon::provider {

inline constexpr std::string_view kRetryTarget = "quillon_provider::common::retry";

enum class RetryReason { Throttled, ConnectionLost };

// Whether a request may be carried out twice, declared by every sender that
// sends again. One that makes an object on the HSM (a key generated, imported,
// unwrapped or derived, an object inserted) may already have been carried out
// by an HSM whose link was lost before its answer came: sent again elsewhere,
// the object would exist twice, and the first HSM would keep its copy under a
// handle the cluster may give another key. One that uses up what its HSM
// alone holds (a quorum approval, a key-use token) cannot be carried out by
// another. Only a `Repeatable` request goes to another HSM once it may have
// reached one; a busy answer means the HSM did nothing, so it is sent again
// whatever the kind.
enum class RequestKind { Repeatable, CreatesObject, BoundToItsHsm };

std::optional<RetryReason> should_retry(const wire::VerifiableHsmResponse& response);
std::optional<RetryReason> should_retry(const HsmConnectionError& error);

template <class Response>
std::optional<RetryReason> should_retry(const std::expected<Response, HsmConnectionError>& outcome) {
  return outcome ? should_retry(static_cast<const wire::VerifiableHsmResponse&>(*outcome))
                 : should_retry(outcome.error());
}

}  // namespace quillon::provider
