#include "provider/retry_decision.hpp"

#include "log/log.hpp"

namespace quillon::provider {

std::optional<RetryReason> should_retry(const wire::VerifiableHsmResponse& response) {
  auto status = response.verify_header();
  if (status) return std::nullopt;
  if (status.error().busy()) return RetryReason::Throttled;
  // Most requests end here with a success code other than the plain one:
  // the text is made only when the line is written.
  if (log::enabled(log::Level::Debug, kRetryTarget))
    log::debug(kRetryTarget, "Request will not be retried due to firmware error: {}", status.error().to_string());
  return std::nullopt;
}

std::optional<RetryReason> should_retry(const HsmConnectionError& error) {
  // Lost to the stop, the request would be refused wherever it went again.
  if (support::caused_by_stop(error)) {
    log::debug(kRetryTarget, "Request will not be retried: the stop ended it. Error: {}", error.to_string());
    return std::nullopt;
  }
  if (error.is<HsmConnectionError::Disconnected>()) return RetryReason::ConnectionLost;
  if (const auto* server = error.get_if<HsmConnectionError::ServerResponseError>(); server && server->error.busy()) {
    return RetryReason::Throttled;
  }
  if (log::enabled(log::Level::Debug, kRetryTarget))
    log::debug(kRetryTarget, "Request will not be retried due to connection error: {}", error.to_string());
  return std::nullopt;
}

}  // namespace quillon::provider
