#pragma once
// Sending one request that any suitable HSM of the cluster can serve: choose
// a connection, have the caller build the request for it, send it once, and
// when the HSM was busy or the link was lost, count an error against that
// connection, wait as the retry strategy says and start again with a fresh
// choice and a freshly built request. A built request is never sent twice,
// and a request that creates an object is not sent again once it may have
// reached an HSM (its `RequestKind`, which every caller declares): it fails
// with the lost link's error, unless its call keeps its `CreationAttempts`
// (creation_attempts.hpp): then the HSM it may have reached is left out of
// the call, and the request is built and sent anew on the next choice at
// once, whatever the retry strategy says (the strategy's waits are for an
// HSM to recover, and another HSM makes the key). A request the stop failed (the runtime winding
// down, the process exiting) is sent nowhere again and counts against no HSM
// (`should_retry`); its failure is told at DEBUG. On success the
// caller gets the reply (whatever its status: the caller judges it) and the
// connection that produced it.

#include "link/retry.hpp"
#include "log/log.hpp"
#include "provider/creation_attempts.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/retry_decision.hpp"
#include "provider/session.hpp"
#include "provider/user_admin_steps.hpp"
#include "support/secret_vec.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quillon::provider {

inline constexpr std::string_view kDispatchTarget = "quillon_provider::qv1::session::send_to_any_connection";

using ConnectionChoice = std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>;

template <class Response, class E>
using DispatchResultOf = std::expected<std::pair<Response, std::shared_ptr<HsmConnection>>, E>;
template <class E>
using DispatchResult = DispatchResultOf<wire::HsmResponse, E>;
// A reply that holds a secret, opened into locked memory.
template <class E>
using SecretDispatchResult = DispatchResultOf<wire::SecretHsmResponse, E>;

namespace dispatch {

// The wait as whole milliseconds: "1500ms".
std::string wait_text(std::chrono::nanoseconds wait);

// What happens between a failed attempt and the next: the strategy's wait
// (none: no further attempt), an error counted against the connection and
// the warning. `attempt` is the attempt that just failed.
boost::asio::awaitable<std::optional<std::chrono::nanoseconds>> before_retry(std::shared_ptr<const link::Retry> retry,
                                                                             std::uint8_t attempt,
                                                                             std::shared_ptr<HsmConnection> connection,
                                                                             RetryReason reason);
boost::asio::awaitable<void> wait_for(std::chrono::nanoseconds wait);

// The warning of a request not sent again after its link was lost.
void log_not_sent_again(const HsmConnection& connection, RequestKind kind);
// The warning of a creating request cut off on `connection`, made again on
// another HSM.
void log_made_elsewhere(const HsmConnection& connection);

// The session's own retry strategy, kept alive with the session (none: one
// attempt).
std::shared_ptr<const link::Retry> retry_strategy_of(const std::shared_ptr<TavrinSession>& session);
// The balancer's pick among the usable connections.
boost::asio::awaitable<ConnectionChoice> choose_any(std::shared_ptr<TavrinSession> session);
inline auto any_of(std::shared_ptr<TavrinSession> session) {
  return [session = std::move(session)] { return choose_any(session); };
}
// A request generator that builds each attempt's request from its own copy
// of `material`, in locked memory.
template <class Generate>
auto from_copy_of(support::SecretVec material, Generate generate) {
  auto shared = std::make_shared<const support::SecretVec>(std::move(material));
  return [shared, generate = std::move(generate)](std::shared_ptr<HsmConnection> connection) {
    return generate(std::move(connection), support::SecretVec(*shared));
  };
}

}  // namespace dispatch

// `choose()` yields a `ConnectionChoice`, `generate(connection)` the request
// (an `HsmRequest`, or a `SecretHsmRequest` whose body stays in locked
// memory) or an E. Each attempt takes the chosen connection's live state
// itself and sends on it once (`HsmConnection::send` with that live state),
// within `timeout` (none: the connection's own time limit); a `Reply` of
// `SecretHsmResponse` is opened into locked memory. `attempts`, for a
// creating request: the call's, which `choose` leaves the cut-off HSMs out
// of.
template <class E, class Reply = wire::HsmResponse, class Choose, class Generate>
boost::asio::awaitable<DispatchResultOf<Reply, E>> send_to_any_connection(
    RequestKind kind, std::shared_ptr<const link::Retry> retry, Choose choose, Generate generate,
    std::optional<std::chrono::nanoseconds> timeout = std::nullopt,
    std::shared_ptr<CreationAttempts> attempts = nullptr) {
  std::uint8_t attempt = 1;
  std::shared_ptr<HsmConnection> connection;
  std::optional<std::expected<Reply, HsmConnectionError>> last;
  for (;;) {
    log::trace(kDispatchTarget, "Getting a connection to the HSM (attempt {})", attempt);
    auto chosen = co_await choose();
    if (!chosen) {
      // Nothing left to make it on after a cut-off: the lost link is why.
      if (last && !*last) break;
      co_return std::unexpected(user_admin::from_get_hsm_connection_error<E>(chosen.error()));
    }
    connection = std::move(*chosen);
    log::trace(kDispatchTarget, "Generating a request packet to send over e2e");
    auto request = co_await generate(connection);
    if (!request) co_return std::unexpected(std::move(request.error()));
    log::debug(kDispatchTarget, "Sending request over e2e to connection: {}", connection->to_string());
    last.reset();
    // Without a live connection nothing was sent; once the request is handed
    // to the live one, the HSM may have received it.
    auto live = co_await connection->hsm_connection_internal();
    const bool handed_over = live.has_value();
    if (!handed_over) {
      last.emplace(std::unexpect, std::move(live.error()));
    } else {
      auto sending =
          connection->send<Reply>(std::move(*request), {.timeout = timeout, .kind = kind, .live = std::move(*live)});
      auto outcome = co_await std::move(sending);
      last.emplace(std::move(outcome));
    }
    const bool creating = kind == RequestKind::CreatesObject && attempts != nullptr;
    if (!retry && !creating) break;
    log::trace(kDispatchTarget, "Determining if response should be retried");
    const auto reason = should_retry(*last);
    if (creating && reason == RetryReason::ConnectionLost && handed_over) {
      attempts->cut_off(connection);
      dispatch::log_made_elsewhere(*connection);
      if (attempt == UINT8_MAX) break;
      ++attempt;
      continue;
    }
    if (!retry || !reason) break;
    if (*reason == RetryReason::ConnectionLost && kind != RequestKind::Repeatable && handed_over) {
      dispatch::log_not_sent_again(*connection, kind);
      break;
    }
    auto wait = co_await dispatch::before_retry(retry, attempt, connection, *reason);
    if (!wait) break;
    co_await dispatch::wait_for(*wait);
    if (attempt == UINT8_MAX) {
      log::warn(kDispatchTarget, "Max retry #{} reached. Will not retry further.", attempt);
      break;
    }
    ++attempt;
  }
  if (*last) co_return std::pair{std::move(**last), std::move(connection)};
  connection.reset();
  co_return std::unexpected(map_common_errors<E>(std::move(last->error())));
}

// The entry points, each one way of dispatching: the session's retry strategy,
// the balancer's pick (or the key's connection choice, `choose_for_key()`).

// A keyless request on the cryptographic session.
template <class E, class Generate>
boost::asio::awaitable<DispatchResult<E>> send_to_any_connection_crypto_session(std::shared_ptr<TavrinSession> session,
                                                                                RequestKind kind, Generate generate) {
  return send_to_any_connection<E>(kind, dispatch::retry_strategy_of(session), dispatch::any_of(session),
                                   std::move(generate));
}

// A request bound to a key.
template <class E, class ChooseForKey, class Generate>
boost::asio::awaitable<DispatchResult<E>> send_to_any_connection_with_key_crypto_session(
    std::shared_ptr<TavrinSession> session, RequestKind kind, ChooseForKey choose_for_key, Generate generate,
    std::shared_ptr<CreationAttempts> attempts = nullptr) {
  return send_to_any_connection<E>(kind, dispatch::retry_strategy_of(session), std::move(choose_for_key),
                                   std::move(generate), std::nullopt, std::move(attempts));
}

// A request bound to a key whose reply holds a secret.
template <class E, class ChooseForKey, class Generate>
boost::asio::awaitable<SecretDispatchResult<E>> secret_reply_send_to_any_connection_with_key_crypto_session(
    std::shared_ptr<TavrinSession> session, RequestKind kind, ChooseForKey choose_for_key, Generate generate) {
  return send_to_any_connection<E, wire::SecretHsmResponse>(kind, dispatch::retry_strategy_of(session),
                                                            std::move(choose_for_key), std::move(generate));
}

// A keyless request with the caller's time limit per attempt.
template <class E, class Generate>
boost::asio::awaitable<DispatchResult<E>> send_to_any_connection_crypto_session_with_operation_configuration(
    std::shared_ptr<TavrinSession> session, RequestKind kind, Generate generate, OperationConfiguration configuration) {
  return send_to_any_connection<E>(kind, dispatch::retry_strategy_of(session), dispatch::any_of(session),
                                   std::move(generate), configuration.timeout);
}

// A keyless request that carries key material: every attempt builds its
// request from a copy of `material` in locked memory, wiped when released.
// `generate(connection, material)` yields a `SecretHsmRequest` or an E.
template <class E, class Generate>
boost::asio::awaitable<DispatchResult<E>> secret_send_to_any_connection_crypto_session(
    std::shared_ptr<TavrinSession> session, RequestKind kind, support::SecretVec material, Generate generate) {
  return send_to_any_connection<E>(kind, dispatch::retry_strategy_of(session), dispatch::any_of(session),
                                   dispatch::from_copy_of(std::move(material), std::move(generate)));
}

}  // namespace quillon::provider
