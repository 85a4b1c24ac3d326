#include "link/e2e/e2e_exchange.hpp"

#include "error/variant_error_bodies.hpp"
#include "link/e2e/record_checks.hpp"
#include "log/log.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::link::e2e {

namespace {
constexpr std::string_view kConnectionTarget = "quillon_provider::qv1::hsm_connection::hsm_connection_internal";

// Seals the framed request, sends it and counts the reply by its header
// before `open` opens it. The framed request is read only while it is sealed.
template <class Request, class Open>
asio::awaitable<std::invoke_result_t<Open, const TavrinE2eConnection&, wire::HsmResponse>> exchange(
    std::shared_ptr<ServerConnection> link, TavrinE2eConnection session, Request framed,
    std::pair<std::uint32_t, std::uint32_t> fragment_lengths, std::chrono::nanoseconds timeout,
    std::shared_ptr<E2eExchangeMetrics> metrics, Open open) {
  using Result = std::invoke_result_t<Open, const TavrinE2eConnection&, wire::HsmResponse>;
  auto sealed = session.create_e2e_request(framed, fragment_lengths);
  if (!sealed) co_return Result(std::unexpect, std::move(sealed.error()));
  log::trace(kConnectionTarget, "Successfully encrypted e2e request.");

  auto sending = link->send(std::move(*sealed), timeout);
  auto reply = co_await std::move(sending);
  if (!reply) co_return Result(std::unexpect, std::move(reply.error()));
  log::trace(kConnectionTarget, "Received response for e2e request from HSM.");

  // Counted before it is opened, whatever opening it then gives.
  if (has_korv_server_error(reply->header())) {
    metrics->add_error();
  } else {
    metrics->add_success();
  }
  co_return open(session, std::move(*reply));
}

E2eExchangeResult open_reply(const TavrinE2eConnection& session, wire::HsmResponse reply) {
  auto opened = session.process_e2e_response(std::move(reply));
  if (!opened) return std::unexpected(E2eExchangeError(std::move(opened.error())));
  return std::move(*opened);
}

E2eSecretExchangeResult open_secret_reply(const TavrinE2eConnection& session, wire::HsmResponse reply) {
  auto opened = session.process_e2e_secret_response(std::move(reply));
  if (!opened) return std::unexpected(E2eExchangeError(std::move(opened.error())));
  return std::move(*opened);
}
}  // namespace

asio::awaitable<E2eExchangeResult> send_to_e2e(std::shared_ptr<ServerConnection> link, TavrinE2eConnection session,
                                               wire::HsmRequest framed,
                                               std::pair<std::uint32_t, std::uint32_t> fragment_lengths,
                                               std::chrono::nanoseconds timeout,
                                               std::shared_ptr<E2eExchangeMetrics> metrics) {
  return exchange(std::move(link), std::move(session), std::move(framed), fragment_lengths, timeout, std::move(metrics),
                  open_reply);
}

asio::awaitable<E2eExchangeResult> send_secret_to_e2e(std::shared_ptr<ServerConnection> link,
                                                      TavrinE2eConnection session, wire::SecretHsmRequest framed,
                                                      std::pair<std::uint32_t, std::uint32_t> fragment_lengths,
                                                      std::chrono::nanoseconds timeout,
                                                      std::shared_ptr<E2eExchangeMetrics> metrics) {
  return exchange(std::move(link), std::move(session), std::move(framed), fragment_lengths, timeout, std::move(metrics),
                  open_reply);
}

asio::awaitable<E2eSecretExchangeResult> send_to_e2e_for_secure_response(
    std::shared_ptr<ServerConnection> link, TavrinE2eConnection session, wire::HsmRequest framed,
    std::pair<std::uint32_t, std::uint32_t> fragment_lengths, std::chrono::nanoseconds timeout,
    std::shared_ptr<E2eExchangeMetrics> metrics) {
  return exchange(std::move(link), std::move(session), std::move(framed), fragment_lengths, timeout, std::move(metrics),
                  open_secret_reply);
}

asio::awaitable<E2eExchangeResult> send_to_e2e_internal_with_metrics(wire::HsmRequest request,
                                                                     std::chrono::nanoseconds timeout,
                                                                     std::shared_ptr<ServerConnection> link,
                                                                     TavrinE2eConnection session,
                                                                     std::shared_ptr<E2eExchangeMetrics> metrics) {
  auto framed = wire::e2e_channel::prepare_packet_data_wrapper(request);
  if (!framed) co_return std::unexpected(E2eExchangeError(std::move(framed.error())));
  log::trace(kConnectionTarget, "Successfully formatted e2e request.");
  // `metrics`, kept in this frame, outlives the guard.
  PendingRequest pending(*metrics);
  // Built outside the co_await expression: GCC 12 may destroy temporaries
  // of such an expression twice.
  auto exchange = send_to_e2e(std::move(link), std::move(session), std::move(framed->request),
                              {framed->frag0_len, framed->frag1_len}, timeout, metrics);
  auto outcome = co_await std::move(exchange);
  co_return outcome;
}

}  // namespace quillon::link::e2e

// The compiled bodies of the error types declared in the header.
template struct quillon::core::ErrorBodies<quillon::link::e2e::E2eExchangeError>;
