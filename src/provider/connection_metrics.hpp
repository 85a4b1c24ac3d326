#pragma once
// Counts an operation's failure against the HSM connection that carried its
// request, when the failure was the HSM side's (the error's `error_cause`).
// The load balancer weighs connections by these counts. Never fails: a
// connection whose metrics cannot be reached any more is logged and skipped.

#include "error/inner_error.hpp"
#include "support/async/asio_alias.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace quillon::provider {

class HsmConnection;

asio::awaitable<void> record_connection_error(std::string debug_form, bool error_cause,
                                              std::shared_ptr<HsmConnection> connection);

// Reads the error only; the caller still owns and delivers it.
template <class E>
asio::awaitable<void> update_connection_metrics_from_quillon_inner_error(const E& error,
                                                                         std::shared_ptr<HsmConnection> connection) {
  return record_connection_error(error.debug_string(), error.error_cause(), std::move(connection));
}

}  // namespace quillon::provider
