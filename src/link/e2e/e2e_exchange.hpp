#pragma once
// One request through the end-to-end channel: sealed into one record under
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
// its caller dropping it included. The one guard of both framing paths (the
// management one below, the provider's cryptographic one); the metrics must
// outlive it.
class PendingRequest {
 public:
  explicit PendingRequest(E2eExchangeMetrics& metrics) : metrics_(metrics) { metrics_.increment_pending_requests(); }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() { metrics_.decrement_pending_requests(); }

 private:
  E2eExchangeMetrics& metrics_;
};

// The failure of one exchange, by the step that failed: framing the request,
// the link, or the channel. Each case shows and answers as its error does;
// the HSM connection maps them into its own error.
struct E2eExchangeErrorCases {
  using Framing = core::WrapCase<"Framing", wire::e2e_channel::PreparePacketDataError>;
  using Link = core::WrapCase<"Link", RequestError>;
  using Channel = core::WrapCase<"Channel", E2eEncryptionError>;
  using List = core::CaseList<Framing, Link, Channel>;
};

class E2eExchangeError : public core::CaseError<E2eExchangeError, E2eExchangeErrorCases> {
 public:
  using CaseError::CaseError;
};

using E2eExchangeResult = std::expected<wire::HsmResponse, E2eExchangeError>;

// One exchange of a request already framed for the channel. A reply is
// counted as an error or a success by its header before it is opened; a
// failure to send counts as neither.
boost::asio::awaitable<E2eExchangeResult> send_to_e2e(std::shared_ptr<ServerConnection> link,
                                                      TavrinE2eConnection session, wire::HsmRequest framed,
                                                      std::pair<std::uint32_t, std::uint32_t> fragment_lengths,
                                                      std::chrono::nanoseconds timeout,
                                                      std::shared_ptr<E2eExchangeMetrics> metrics);

// The same for a request whose body carries key material; it was framed
// into locked memory and stays there until it is sealed.
boost::asio::awaitable<E2eExchangeResult> send_secret_to_e2e(std::shared_ptr<ServerConnection> link,
                                                             TavrinE2eConnection session, wire::SecretHsmRequest framed,
                                                             std::pair<std::uint32_t, std::uint32_t> fragment_lengths,
                                                             std::chrono::nanoseconds timeout,
                                                             std::shared_ptr<E2eExchangeMetrics> metrics);

using E2eSecretExchangeResult = std::expected<wire::SecretHsmResponse, E2eExchangeError>;

// The same for a reply that carries key material: it is opened into locked
// memory.
boost::asio::awaitable<E2eSecretExchangeResult> send_to_e2e_for_secure_response(
    std::shared_ptr<ServerConnection> link, TavrinE2eConnection session, wire::HsmRequest framed,
    std::pair<std::uint32_t, std::uint32_t> fragment_lengths, std::chrono::nanoseconds timeout,
    std::shared_ptr<E2eExchangeMetrics> metrics);

// Frames `request` and runs the exchange, counting it as pending for as long
// as it runs, also when its caller gives up on it: the management session's
// framing path. The cryptographic one is the provider's `frame_and_send`
// (provider/hsm_connection_internal.cpp), with the same steps and the same
// guard; it stays apart because it frames a borrowed request before any
// coroutine frame exists (the signing path never copies its request; this
// one owns its request, which the management sends copy at each attempt
// anyway), and because it picks the framing and the exchange per request: a
// `SecretHsmRequest` framed into locked memory and sent by
// `send_secret_to_e2e`, or a reply opened into locked memory by
// `send_to_e2e_for_secure_response`. One template over both would be a
// coroutine defined in a header; three more entries here would serve only
// the provider.
boost::asio::awaitable<E2eExchangeResult> send_to_e2e_internal_with_metrics(
    wire::HsmRequest request, std::chrono::nanoseconds timeout, std::shared_ptr<ServerConnection> link,
    TavrinE2eConnection session, std::shared_ptr<E2eExchangeMetrics> metrics);

}  // namespace quillon::link::e2e

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::link::e2e::E2eExchangeError>;
