/*
 * Logs a connection error and, when the caller flags it as a cause, counts it in that connection's
 * metrics; failing to get the metrics is logged and swallowed.
 */
#include "provider/operations/connection_metrics.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/stream_task.hpp"

namespace quillon::provider::operations {

asio::awaitable<void> record_connection_error(std::string debug_form, bool error_cause,
                                              std::shared_ptr<HsmConnection> connection) {
  log::trace(kUtilsTarget, "update metrics error: {}", debug_form);
  // A null connection ends here, before the dereference below.
  if (!error_cause || !connection) co_return;
  auto metrics = co_await connection->metrics();
  if (!metrics) {
    log::warn(kUtilsTarget, "UX000: Failed to retrieve metrics: {}", metrics.error().to_string());
    co_return;
  }
  (*metrics)->add_error();
}

}  // namespace quillon::provider::operations
