#include "link/e2e/e2e_exchange.hpp"

#include "link/e2e/record_checks.hpp"
#include "log/log.hpp"

namespace quillon::link::e2e {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kConnectionTarget = "quillon_provider::qv1::hsm_connection::hsm_connection_internal";

// Gives the pending count back however the exchange ends, its caller
// dropping it included.
class PendingRequest {
 public:
  explicit PendingRequest(std::shared_ptr<E2eExchangeMetrics> metrics) : metrics_(std::move(metrics)) {
    metrics_->increment_pending_requests();
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() { metrics_->decrement_pending_requests(); }

 private:
  std::shared_ptr<E2eExchangeMetrics> metrics_;
};
}  // namespace

asio::awaitable<E2eExchangeResult> send_to_e2e(std::shared_ptr<ServerConnection> link, TavrinE2eConnection session,
                                               wire::HsmRequest framed,
                                               std::pair<std::uint32_t, std::uint32_t> fragment_lengths,
                                               std::chrono::nanoseconds timeout,
                                               std::shared_ptr<E2eExchangeMetrics> metrics) {
  auto sealed = session.create_e2e_request(framed, fragment_lengths);
  if (!sealed) co_return std::unexpected(E2eExchangeError(std::move(sealed.error())));
  log::trace(kConnectionTarget, "Successfully encrypted e2e request.");

  auto sending = link->send(std::move(*sealed), timeout);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(E2eExchangeError(std::move(reply.error())));
  log::trace(kConnectionTarget, "Received response for e2e request from HSM.");

  // Counted before it is opened, whatever opening it then gives.
  if (has_korv_server_error(reply->header())) {
    metrics->add_error();
  } else {
    metrics->add_success();
  }
  auto opened = session.process_e2e_response(std::move(*reply));
  if (!opened) co_return std::unexpected(E2eExchangeError(std::move(opened.error())));
  co_return std::move(*opened);
}

asio::awaitable<E2eExchangeResult> send_to_e2e_internal_with_metrics(wire::HsmRequest request,
                                                                     std::chrono::nanoseconds timeout,
                                                                     std::shared_ptr<ServerConnection> link,
                                                                     TavrinE2eConnection session,
                                                                     std::shared_ptr<E2eExchangeMetrics> metrics) {
  auto framed = wire::e2e_channel::prepare_packet_data_wrapper(request);
  if (!framed) co_return std::unexpected(E2eExchangeError(std::move(framed.error())));
  log::trace(kConnectionTarget, "Successfully formatted e2e request.");
  PendingRequest pending(metrics);
  // Built outside the co_await expression: GCC 12 may destroy temporaries
  // of such an expression twice.
  auto exchange = send_to_e2e(std::move(link), std::move(session), std::move(framed->request),
                              {framed->frag0_len, framed->frag1_len}, timeout, std::move(metrics));
  auto outcome = co_await std::move(exchange);
  co_return outcome;
}

}  // namespace quillon::link::e2e
