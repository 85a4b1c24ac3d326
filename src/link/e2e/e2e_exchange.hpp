#pragma once
// One request through the end-to-end channel: framed, sealed into one record under
// the session lock, sent on the link like any request (the lock is not held
// while the HSM works, so many exchanges of one session are in flight at
// once), counted in the connection's health metrics, and opened, in whatever
// order the replies come, under the session lock again.

#include "core/error_cases.hpp"
#include "link/e2e/e2e_connection.hpp"
#include "link/e2e/e2e_error.hpp"
#include "link/request_error.hpp"
#include "link/server_connection.hpp"
#include "wire/commands/e2e_framing.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>

namespace quillon::link::e2e {

// What an exchange reports to the health metrics of its HSM connection.
class E2eExchangeMetrics {
 public:
  virtual ~E2eExchangeMetrics() = default;
  virtual void add_error() = 0;
  virtual void add_success() = 0;
  virtual void increment_pending_requests() = 0;
  virtual void decrement_pending_requests() = 0;
};

// Counts one exchange as pending for as long as it lives, however it ends,
// its caller dropping it included; the metrics must outlive it.
class PendingRequest {
 public:
  explicit PendingRequest(E2eExchangeMetrics& metrics) : metrics_(metrics) { metrics_.increment_pending_requests(); }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() { metrics_.decrement_pending_requests(); }

 private:
  E2eExchangeMetrics& metrics_;
};

}  // namespace quillon::link::e2e

// The error types, from their table.
#include "link/e2e/e2e_exchange.gen.hpp"

namespace quillon::link::e2e {

using E2eExchangeResult = std::expected<wire::HsmResponse, E2eExchangeError>;
using E2eSecretExchangeResult = std::expected<wire::SecretHsmResponse, E2eExchangeError>;

// What one exchange may carry: a plain request with its reply opened as
// plain or into locked memory (a reply that carries key material), or a
// request whose body carries key material, framed into locked memory where
// it stays until it is sealed.
template <class Reply, class Request>
concept E2eSendable = (std::same_as<Request, wire::HsmRequest> &&
                       (std::same_as<Reply, wire::HsmResponse> || std::same_as<Reply, wire::SecretHsmResponse>)) ||
                      (std::same_as<Request, wire::SecretHsmRequest> && std::same_as<Reply, wire::HsmResponse>);

// The one way a request goes through the channel. Frames `request` now,
// before any coroutine frame exists, so a caller may lend it and send it
// again; a request that cannot be framed fails at once, with nothing sent or
// counted. The exchange then counts itself as pending for as long as it
// lives, however it ends (its caller dropping it included), seals the frame,
// sends it, counts the reply as an error or a success by its header before
// it is opened (a failure to send counts as neither), and opens it as
// `Reply`. The exchange owns what it uses: the link, the session and the
// metrics may be dropped by the caller meanwhile.
template <class Reply, class Request>
requires E2eSendable<Reply, Request> boost::asio::awaitable<std::expected<Reply, E2eExchangeError>> send_e2e(
    const Request& request, std::shared_ptr<ServerConnection> link, TavrinE2eConnection session,
    std::chrono::nanoseconds timeout, std::shared_ptr<E2eExchangeMetrics> metrics);

}  // namespace quillon::link::e2e
