/*
 * Turns a token-service reply into SDK credentials or an unhandled-credentials error, and derives
 * session names from a clock reading the caller supplies.
 */
#include "sdk/providers/zorv_util.hpp"

#include <chrono>

namespace quillon::sdk::providers::zorv_util {

config::CredentialsResult into_credentials(const std::optional<zorv::Credentials>& credentials,
                                           std::string_view provider_name) {
  if (!credentials) return std::unexpected(config::CredentialsError::unhandled("ZORV credentials must be defined"));
  // The expiry is converted before the secrets are unwrapped, so an unrepresentable time yields an
  // error and no credentials.
  auto expiry = credentials->expiration.to_system_time();
  if (!expiry) {
    return std::unexpected(
        config::CredentialsError::unhandled("credential expiration time cannot be represented by a SystemTime"));
  }
  return config::Credentials(credentials->access_key_id, credentials->secret_access_key.inner_secret(),
                             credentials->session_token.inner_secret(), *expiry, provider_name);
}

std::string default_session_name(std::string_view base, SystemTime now) {
  // Digits below a millisecond are cut off: base "job" at 1.2349 s past the epoch gives
  // "job-1234".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return std::string(base) + "-" + std::to_string(millis);
}

}  // namespace quillon::sdk::providers::zorv_util
