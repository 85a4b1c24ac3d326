#include "link/e2e/e2e_exchange.hpp"

#include "error/variant_error_bodies.hpp"
#include "link/e2e/record_checks.hpp"
#include "log/log.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::link::e2e {

namespace {
// The connection's target, not the link's: users filter these lines by it.
constexpr std::string_view kConnectionTarget = "quillon_provider::qv1::hsm_connection::hsm_connection_internal";

template <class Request>
auto frame(const Request& request) {
  if constexpr (std::same_as<Request, wire::SecretHsmRequest>) {
    // The framed copy lives in locked memory too.
    return wire::e2e_channel::prepare_packet_data_wrapper_into_secret_vec(request);
  } else {
    return wire::e2e_channel::prepare_packet_data_wrapper(request);
  }
}

template <class Reply>
std::expected<Reply, E2eExchangeError> open_reply(const TavrinE2eConnection& session, wire::HsmResponse reply) {
  auto opened = [&] {
    if constexpr (std::same_as<Reply, wire::SecretHsmResponse>) {
      return session.process_e2e_secret_response(std::move(reply));
    } else {
      return session.process_e2e_response(std::move(reply));
    }
  }();
  if (!opened) return std::unexpected(E2eExchangeError(std::move(opened.error())));
  return std::move(*opened);
}

template <class Reply>
asio::awaitable<std::expected<Reply, E2eExchangeError>> ready_failure(E2eExchangeError error) {
  co_return std::unexpected(std::move(error));
}

// The exchange of a framed request. The frame is read only while it is
// sealed. One coroutine from the guard to the opened reply, so that a
// request costs one frame here, small enough for Asio to recycle.
template <class Reply, class Framed>
asio::awaitable<std::expected<Reply, E2eExchangeError>> exchange(
    std::shared_ptr<ServerConnection> link, TavrinE2eConnection session, Framed framed,
    std::pair<std::uint32_t, std::uint32_t> fragment_lengths, std::chrono::nanoseconds timeout,
    std::shared_ptr<E2eExchangeMetrics> metrics, wire::RequestWritten* told) {
  using Result = std::expected<Reply, E2eExchangeError>;
  // `metrics`, kept in this frame, outlives the guard.
  PendingRequest pending(*metrics);
  auto sealed = session.create_e2e_request(framed, fragment_lengths);
  if (!sealed) co_return Result(std::unexpect, std::move(sealed.error()));
  // The record is what goes on the link: its writing is the request's.
  sealed->tell_when_written(told);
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
  co_return open_reply<Reply>(session, std::move(*reply));
}
}  // namespace

template <class Reply, class Request>
requires E2eSendable<Reply, Request> asio::awaitable<std::expected<Reply, E2eExchangeError>> send_e2e(
    const Request& request, std::shared_ptr<ServerConnection> link, TavrinE2eConnection session,
    std::chrono::nanoseconds timeout, std::shared_ptr<E2eExchangeMetrics> metrics) {
  auto framed = frame(request);
  if (!framed) return ready_failure<Reply>(E2eExchangeError(std::move(framed.error())));
  log::trace(kConnectionTarget, "Successfully formatted e2e request.");
  wire::RequestWritten* told = nullptr;
  if constexpr (std::same_as<Request, wire::HsmRequest>) told = request.told_when_written();
  return exchange<Reply>(std::move(link), std::move(session), std::move(framed->request),
                         {framed->frag0_len, framed->frag1_len}, timeout, std::move(metrics), told);
}

// The three kinds of exchange there are; no other is compiled.
template asio::awaitable<E2eExchangeResult> send_e2e<wire::HsmResponse, wire::HsmRequest>(
    const wire::HsmRequest&, std::shared_ptr<ServerConnection>, TavrinE2eConnection, std::chrono::nanoseconds,
    std::shared_ptr<E2eExchangeMetrics>);
template asio::awaitable<E2eExchangeResult> send_e2e<wire::HsmResponse, wire::SecretHsmRequest>(
    const wire::SecretHsmRequest&, std::shared_ptr<ServerConnection>, TavrinE2eConnection, std::chrono::nanoseconds,
    std::shared_ptr<E2eExchangeMetrics>);
template asio::awaitable<E2eSecretExchangeResult> send_e2e<wire::SecretHsmResponse, wire::HsmRequest>(
    const wire::HsmRequest&, std::shared_ptr<ServerConnection>, TavrinE2eConnection, std::chrono::nanoseconds,
    std::shared_ptr<E2eExchangeMetrics>);

}  // namespace quillon::link::e2e

// The compiled bodies of the error types declared in the header.
#include "link/e2e/e2e_exchange.gen.inc"
