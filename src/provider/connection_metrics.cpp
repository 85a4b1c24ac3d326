#include "provider/connection_metrics.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"

namespace quillon::provider {

namespace {

// The session helpers' log target (operations' kUtilsTarget), so a filter
// set for those helpers keeps covering these lines.
constexpr std::string_view kConnectionMetricsTarget = "quillon_provider::qv1::session::utils";

}  // namespace

asio::awaitable<void> record_connection_error(std::string debug_form, bool error_cause,
                                              std::shared_ptr<HsmConnection> connection) {
  log::trace(kConnectionMetricsTarget, "update metrics error: {}", debug_form);
  if (!error_cause || !connection) co_return;
  auto metrics = co_await connection->metrics();
  if (!metrics) {
    log::warn(kConnectionMetricsTarget, "UX000: Failed to retrieve metrics: {}", metrics.error().to_string());
    co_return;
  }
  (*metrics)->add_error();
}

}  // namespace quillon::provider
