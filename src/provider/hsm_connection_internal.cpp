/*
 * Sets up the connection to one HSM and sends requests and keep-alives over it.
 * `create_hsm_connection` runs the setup strictly in order, since each step uses what earlier ones
 * produced: link, handshake, end-to-end session, authorisation, then the optional second link and
 * the partition record. The finished `HsmConnectionInternal` picks the management or cryptographic
 * link for a request and sends it either through that link's session or directly on the link.
 * Failures come back as values in `std::expected`, and for a failed request the stop is asked
 * about right where it failed, before the error is converted. The links and the metrics are shared
 * by pointer between the object and the coroutines in flight.
 */
#include "provider/hsm_connection_internal.hpp"

#include "link/e2e/e2e_exchange.hpp"
#include "link/e2e/handshake_setup.hpp"
#include "log/log.hpp"
#include "provider/out_of_band.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/task.hpp"
#include "support/async/unbounded_channel.hpp"
#include "wire/commands/authorize_session.hpp"
#include "wire/commands/keepalive.hpp"
#include "wire/commands/partition_info.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillon::provider {

using HsmFailure = HsmConnectionError;

namespace {

// Lets a plain function return an already known result under the same awaitable type as a real
// exchange. The result is taken by value because the coroutine body does not run until it is
// awaited.
template <class Result>
asio::awaitable<Result> ready_with(Result result) {
  co_return result;
}

// Asked only once a request failed, where it failed: whether the stop
// failed it. A coroutine of its own, on a copy of the failure, so that the
// frames of the sends stay the size a success needs.
template <class Failure>
asio::awaitable<Stopping> stopping_for(Failure failure) {
  // The stop is looked up through the executor of the awaiting coroutine, so this has to be
  // awaited from the coroutine whose request failed.
  const asio::any_io_executor where = co_await asio::this_coro::executor;
  co_return support::caused_by_stop(failure, where) ? Stopping::Yes : Stopping::No;
}

// Sends directly on the link, with no session check and no end-to-end framing. The parameters are
// taken by value since the body starts only when awaited; the frame's `shared_ptr` then keeps the
// link alive until the reply is in.
asio::awaitable<SendResult> send_on_server_connection(std::shared_ptr<link::ServerConnection> link,
                                                      wire::HsmRequest request, std::chrono::nanoseconds timeout) {
  auto sending = link->send(std::move(request), timeout);
  auto reply = co_await std::move(sending);
  if (reply) co_return std::move(*reply);
  // Passes the error without moving it, because the conversion below still needs it intact.
  auto asking = stopping_for(reply.error());
  const Stopping stopping = co_await std::move(asking);
  co_return std::unexpected(HsmFailure::from(std::move(reply.error()), stopping));
}

// The channel's failure as the connection's. A coroutine of its own, so
// that the channel's exchange stays one small frame for all its callers.
template <class Response>
asio::awaitable<std::expected<Response, HsmFailure>> as_connection_result(
    asio::awaitable<std::expected<Response, link::e2e::E2eExchangeError>> exchange) {
  // The exchange was created by the caller, so this wrapper holds no reference to the request,
  // just the awaitable and later its outcome.
  auto outcome = co_await std::move(exchange);
  if (outcome) co_return std::move(*outcome);
  auto asking = stopping_for(outcome.error());
  const Stopping stopping = co_await std::move(asking);
  co_return std::unexpected(HsmFailure::from(std::move(outcome.error()), stopping));
}

// One request through `link`'s end-to-end session: the session check, which
// refuses before anything is framed, sent or counted, then the channel's one
// send (link::e2e::send_e2e), which frames the request now. Not a coroutine:
// the request is only read, so a caller may send it again.
template <class Response, class Request>
asio::awaitable<std::expected<Response, HsmFailure>> send_through_session(
    const ConnectionWrapper& link, const Request& request, std::chrono::nanoseconds timeout,
    const std::shared_ptr<HsmConnectionMetrics>& metrics) {
  using Result = std::expected<Response, HsmFailure>;
  // A request made for session 7 on a link whose session is 9 ends here. The caller still gets an
  // awaitable and learns of the mismatch on awaiting it.
  if (request.session_handle() != link.session_handle()) {
    return ready_with(Result(std::unexpect, HsmFailure::E2eSessionHandleMismatch{}));
  }
  return as_connection_result<Response>(
      link::e2e::send_e2e<Response>(request, link.server_connection, link.e2e_connection, timeout, metrics));
}

using KeepAliveOutcome = std::expected<void, link::KeepAliveError>;

// One keep-alive on one link, sent outside the end-to-end session. It owns copies of all it uses,
// so it can be awaited directly or spawned as one half of a pair.
asio::awaitable<KeepAliveOutcome> send_keepalive_to_server(std::shared_ptr<link::ServerConnection> link,
                                                           link::HsmInfo hsm_info,
                                                           std::shared_ptr<HsmConnectionMetrics> metrics,
                                                           std::chrono::nanoseconds timeout) {
  log::trace(kInternalTarget, "Sending keep alive to server {}", hsm_info.debug_string());
  auto sending = send_on_server_connection(std::move(link), wire::keep_alive::create_keepalive_request(), timeout);
  auto reply = co_await std::move(sending);
  // The connection error is boxed, so a `KeepAliveError` can carry either a failed send or,
  // further down, an invalid reply.
  if (!reply) co_return std::unexpected(link::KeepAliveError(core::box_error(std::move(reply.error()))));
  log::trace(kInternalTarget, "Received keep alive response from HSM {}", hsm_info.debug_string());
  if (auto valid = wire::keep_alive::is_keepalive_response_valid(*reply); !valid) {
    // Counts a reply that arrived but did not pass the check. A failed send has already returned
    // above without reaching this line.
    metrics->add_error();
    using R = wire::keep_alive::KeepAliveResponseError;
    co_return std::unexpected(link::KeepAliveError(core::box_error(R(R::InvalidResponseError{valid.error()}))));
  }
  co_return KeepAliveOutcome{};
}

// Ends the wait for both exchanges at the first one that fails.
struct FirstFailure {
  // Asio calls this as each exchange completes, with that exchange's results; `terminal` cancels
  // the one still running and `none` lets it go on. `thrown` has to be looked at as well: after an
  // exception the outcome is a default-constructed `std::expected`, which reads as success.
  asio::cancellation_type_t operator()(const std::exception_ptr& thrown, const KeepAliveOutcome& outcome) const {
    return thrown || !outcome ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
};

// Rethrows first for the same reason: next to an exception, the outcome would pass for a success.
KeepAliveOutcome failure_or_success(const std::exception_ptr& thrown, KeepAliveOutcome outcome) {
  if (thrown) std::rethrow_exception(thrown);
  return outcome;
}

// Runs one keep-alive per link side by side, each with the full `timeout`. It succeeds when both
// succeed, and otherwise reports the failure that ended the wait.
asio::awaitable<KeepAliveOutcome> send_keepalive_to_both(std::shared_ptr<link::ServerConnection> management,
                                                         std::shared_ptr<link::ServerConnection> cryptographic,
                                                         link::HsmInfo hsm_info,
                                                         std::shared_ptr<HsmConnectionMetrics> metrics,
                                                         std::chrono::nanoseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  // `deferred` only packages the two coroutines; they start together at `async_wait`. `hsm_info`
  // and `metrics` are passed unmoved because both halves need them.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, send_keepalive_to_server(std::move(management), hsm_info, metrics, timeout),
                     asio::deferred),
      asio::co_spawn(executor, send_keepalive_to_server(std::move(cryptographic), hsm_info, metrics, timeout),
                     asio::deferred));
  // `order` lists the exchanges as they finished, 0 for management and 1 for cryptographic. If the
  // cryptographic one fails first, `order[0]` is 1, the management one is cancelled and the
  // cryptographic error is returned.
  auto [order, management_thrown, management_outcome, cryptographic_thrown, cryptographic_outcome] =
      co_await group.async_wait(FirstFailure{}, asio::use_awaitable);
  // The one that finished first decides when it failed; the other was then
  // abandoned and its outcome means nothing.
  KeepAliveOutcome first = order[0] == 0 ? failure_or_success(management_thrown, std::move(management_outcome))
                                         : failure_or_success(cryptographic_thrown, std::move(cryptographic_outcome));
  if (!first) co_return first;
  // Reached only when the first to finish succeeded. Nothing was cancelled then, so the second
  // outcome is genuine and decides the result: with `order` {0, 1}, that is the cryptographic one.
  co_return order[0] == 0 ? failure_or_success(cryptographic_thrown, std::move(cryptographic_outcome))
                          : failure_or_success(management_thrown, std::move(management_outcome));
}

// What the connect keeps of the partition record.
struct PartitionInfo {
  PartitionValues values;
  std::uint8_t fips_state;
};

asio::awaitable<std::expected<PartitionInfo, HsmFailure>> get_partition_info(
    ConnectionWrapper management, wire::server_handshake::ServerDetails server_information,
    std::shared_ptr<HsmConnectionMetrics> metrics, std::chrono::nanoseconds timeout);

}  // namespace

// Only stores its arguments. The links in `connection_profile` must already be open and their
// sessions authorised, as `create_hsm_connection` does before it builds the object.
// `keep_alive_answered` may be empty.
HsmConnectionInternal::HsmConnectionInternal(link::HsmInfo hsm_info, std::shared_ptr<HsmConnectionMetrics> metrics,
                                             ServerProperties server_properties, ConnectionProfile connection_profile,
                                             PartitionValues partition_values, std::uint8_t fips_state,
                                             std::chrono::nanoseconds keep_alive_reply_limit,
                                             std::function<void(std::chrono::nanoseconds)> keep_alive_answered)
    : hsm_info_(std::move(hsm_info)),
      metrics_(std::move(metrics)),
      server_properties_(std::move(server_properties)),
      connection_profile_(std::move(connection_profile)),
      partition_values_(partition_values),
      fips_state_(fips_state),
      keep_alive_reply_limit_(keep_alive_reply_limit),
      keep_alive_answered_(std::move(keep_alive_answered)) {}

// With separate links both must be healthy. On a shared link the management answer covers both
// roles, and the cryptographic side is not asked.
bool HsmConnectionInternal::is_healthy() const {
  if (!connection_profile_.management().is_healthy()) return false;
  return connection_profile_.is_shared() || connection_profile_.cryptographic().is_healthy();
}

// Defined in this source file, so other files can link only against the pairs of reply and request
// types instantiated below. A new pair needs its own line there.
template <class Reply, class Request>
asio::awaitable<std::expected<Reply, HsmFailure>> HsmConnectionInternal::send_e2e(
    const Request& request, HsmLink link, std::chrono::nanoseconds timeout) const {
  return send_through_session<Reply>(connection_profile_.of(link), request, timeout, metrics_);
}

template asio::awaitable<SendResult> HsmConnectionInternal::send_e2e<wire::HsmResponse, wire::HsmRequest>(
    const wire::HsmRequest&, HsmLink, std::chrono::nanoseconds) const;
// The framed copy lives in locked memory too.
template asio::awaitable<SendResult> HsmConnectionInternal::send_e2e<wire::HsmResponse, wire::SecretHsmRequest>(
    const wire::SecretHsmRequest&, HsmLink, std::chrono::nanoseconds) const;
template asio::awaitable<SecretSendResult> HsmConnectionInternal::send_e2e<wire::SecretHsmResponse, wire::HsmRequest>(
    const wire::HsmRequest&, HsmLink, std::chrono::nanoseconds) const;

// Goes around the end-to-end session, unlike `send_e2e`: the session handle is not compared, and
// the connection's metrics are not passed on.
asio::awaitable<SendResult> HsmConnectionInternal::send_on_link(wire::HsmRequest request, HsmLink link,
                                                                std::chrono::nanoseconds timeout) const {
  return send_on_server_connection(connection_profile_.of(link).server_connection, std::move(request), timeout);
}

// The reference to `request` has to hold only for this call, not until the awaitable finishes,
// because the request is framed before the awaitable is returned.
asio::awaitable<SendResult> HsmConnectionInternal::send_to_cryptographic_e2e(const wire::HsmRequest& request,
                                                                             std::chrono::nanoseconds timeout) const {
  return send_e2e<wire::HsmResponse>(request, HsmLink::Cryptographic, timeout);
}

asio::awaitable<SendResult> HsmConnectionInternal::send_secret_request_to_cryptographic_e2e(
    wire::SecretHsmRequest request, std::chrono::nanoseconds timeout) const {
  // Framed before this returns; the request is wiped then, before the
  // exchange runs.
  return send_e2e<wire::HsmResponse>(request, HsmLink::Cryptographic, timeout);
}

// The request is an ordinary one here; it is the reply that is received as a `SecretHsmResponse`.
asio::awaitable<SecretSendResult> HsmConnectionInternal::send_to_cryptographic_e2e_for_secure_response(
    const wire::HsmRequest& request, std::chrono::nanoseconds timeout) const {
  return send_e2e<wire::SecretHsmResponse>(request, HsmLink::Cryptographic, timeout);
}

asio::awaitable<SendResult> HsmConnectionInternal::send_to_management_e2e(const wire::HsmRequest& request,
                                                                          std::chrono::nanoseconds timeout) const {
  return send_e2e<wire::HsmResponse>(request, HsmLink::Management, timeout);
}

// Takes the request by value, as the direct path hands it over to the link; to send it again the
// caller must keep a copy.
asio::awaitable<SendResult> HsmConnectionInternal::send_to_management_server(wire::HsmRequest request,
                                                                             std::chrono::nanoseconds timeout) const {
  return send_on_link(std::move(request), HsmLink::Management, timeout);
}

asio::awaitable<SendResult> HsmConnectionInternal::send_to_cryptographic_server(
    wire::HsmRequest request, std::chrono::nanoseconds timeout) const {
  return send_on_link(std::move(request), HsmLink::Cryptographic, timeout);
}

// A member coroutine that uses the object's fields after it has been suspended, so the caller must
// keep the object alive until it completes.
asio::awaitable<std::expected<void, link::KeepAliveError>> HsmConnectionInternal::send_keepalive() {
  const auto began = std::chrono::steady_clock::now();
  std::optional<KeepAliveOutcome> sent;
  if (connection_profile_.is_shared()) {
    // A shared link gets one keep-alive, since both roles would otherwise test the same link
    // twice.
    auto one = co_await send_keepalive_to_server(connection_profile_.management().server_connection, hsm_info_,
                                                 metrics_, keep_alive_reply_limit_);
    sent.emplace(std::move(one));
  } else {
    auto both = co_await send_keepalive_to_both(connection_profile_.management().server_connection,
                                                connection_profile_.cryptographic().server_connection, hsm_info_,
                                                metrics_, keep_alive_reply_limit_);
    sent.emplace(std::move(both));
  }
  // `sent` is filled on both branches, so `*sent` asks whether the keep-alive succeeded; failures
  // are not reported to the callback. With separate links the time covers both exchanges running
  // side by side: replies after 20 ms and 35 ms report about 35 ms. The callback is tested because
  // calling an empty `std::function` throws.
  if (*sent && keep_alive_answered_) keep_alive_answered_(std::chrono::steady_clock::now() - began);
  co_return std::move(*sent);
}

std::string HsmConnectionInternal::get_sender_id() const {
  return hsm_info_.address();
}

// Ends the operations still pending on the links with a `Disconnected` dispatcher error. No field
// of this object changes, and `is_healthy` goes on asking the links themselves.
void HsmConnectionInternal::mark_disconnected() {
  const auto clear = [](const ConnectionWrapper& link) {
    link.server_connection->exit_all_active_operations(
        link::DispatcherError(link::DispatcherError::Disconnected{"All pending messages cleared"}));
  };
  clear(connection_profile_.management());
  // A shared link was already cleared through its management role.
  if (!connection_profile_.is_shared()) clear(connection_profile_.cryptographic());
}

// The request always travels through the management session, while `target_session_handle` names
// the session to authorise. With a management session 5 and a cryptographic session 9, setup calls
// this for 5 first and then, on separate links, for 9. It uses the channel's `send_e2e` directly
// because `send_through_session` would already have converted the error, and a framing failure
// could no longer be told apart by its case.
asio::awaitable<std::expected<void, HsmFailure>> perform_session_authorization(
    ConnectionWrapper management_link, std::shared_ptr<HsmConnectionMetrics> metrics,
    std::uint32_t target_session_handle, std::chrono::nanoseconds timeout) {
  namespace authorize = wire::authorize_session;
  const authorize::AuthorizeSessionCommandBuilder builder{management_link.session_handle(), target_session_handle};
  auto request = builder.create_authorize_request();
  if (!request)
    co_return std::unexpected(HsmFailure::AuthorizeSessionRequestFailed{core::box_error(std::move(request.error()))});
  log::trace(kInternalTarget, "Sending authorize request to HSM.");
  // A request that cannot be framed fails as such, any other failure as the
  // authorisation's.
  auto exchange = link::e2e::send_e2e<wire::HsmResponse>(*request, management_link.server_connection,
                                                         management_link.e2e_connection, timeout, std::move(metrics));
  auto reply = co_await std::move(exchange);
  if (!reply) {
    using X = link::e2e::E2eExchangeError;
    // Tested before the error is moved and before the stop is asked about. It becomes an
    // `E2eRequestProcessingError`, not an `AuthorizeSessionFailed`.
    if (reply.error().get_if<X::Framing>() != nullptr)
      co_return std::unexpected(HsmFailure::from(std::move(reply.error())));
    auto asking = stopping_for(reply.error());
    const Stopping stopping = co_await std::move(asking);
    // The inner conversion runs first, so a lost link is logged with its reason, at the level
    // `stopping` gives, before the result is boxed as the authorisation's failure.
    co_return std::unexpected(
        HsmFailure::AuthorizeSessionFailed{core::box_error(HsmFailure::from(std::move(reply.error()), stopping))});
  }
  log::trace(kInternalTarget, "Received authorize session response from the HSM using e2e.");
  // A delivered reply is not yet a success: the HSM's answer inside it may still refuse the
  // authorisation.
  if (auto accepted = authorize::AuthorizeSessionCommandBuilder::process_authorize_response(*reply); !accepted) {
    co_return std::unexpected(HsmFailure::AuthorizeSessionFailed{core::box_error(std::move(accepted.error()))});
  }
  log::trace(kInternalTarget, "Authorization command succeeded on HSM.");
  co_return std::expected<void, HsmFailure>{};
}

namespace {

// Reads the partition record through the management session. A failed exchange keeps the case it
// already has, while a request that cannot be built or a record that cannot be read becomes an
// `InitializationError`.
asio::awaitable<std::expected<PartitionInfo, HsmFailure>> get_partition_info(
    ConnectionWrapper management, wire::server_handshake::ServerDetails server_information,
    std::shared_ptr<HsmConnectionMetrics> metrics, std::chrono::nanoseconds timeout) {
  namespace partition = wire::get_partition_info;
  log::trace(kInternalTarget, "Creating GetPartitionInfo request");
  // The partition is named by the first 16 bytes of the server details.
  const std::span<const std::uint8_t> name = server_information.bytes().first(16);
  auto request = partition::create_get_partition_info_request(management.session_handle(), name);
  if (!request) co_return std::unexpected(HsmFailure::from(std::move(request.error())));
  log::trace(kInternalTarget, "Invoking GetPartitionInfo on HSM");
  // The request was built with this link's own handle, so it meets the session check in
  // `send_through_session`.
  auto exchange = send_through_session<wire::HsmResponse>(management, *request, timeout, metrics);
  auto reply = co_await std::move(exchange);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  log::trace(kInternalTarget, "Processing GetPartitionInfo response");
  auto record = partition::process_get_partition_info_response(*reply);
  if (!record) co_return std::unexpected(HsmFailure::InitializationError{core::box_error(std::move(record.error()))});
  // The second id goes first: a record with first id A and second id B gives the values {B, A}.
  // The initialisation is by position, so swapping the two would still compile.
  co_return PartitionInfo{{record->second_hsm_id(), record->first_hsm_id()}, record->fips_state()};
}

}  // namespace

// Builds the whole connection or returns the first failure, in which case the links opened so far
// are released with this coroutine's frame. `settings.answered` is called after each completed
// exchange with the HSM, not after a link merely opens: four times on a shared link (handshake,
// session, authorisation, partition record) and seven times with separate links.
asio::awaitable<std::expected<std::shared_ptr<HsmConnectionInternal>, HsmFailure>> create_hsm_connection(
    std::unique_ptr<ClusterMessageReceiver> cluster_message_handler, link::AuthenticationData authentication_data,
    config::NetworkData network_data, link::HsmInfo hsm_info, core::SdkVersion sdk_version,
    support::Notify monitor_notify, bool shared_link, ConnectSettings settings) {
  // Checked once, then used for both links and for the end-to-end handshakes, so all of them rest
  // on the same credentials.
  const link::CheckedAuthenticationData checked =
      link::check_authentication_data(authentication_data, settings.default_credentials);
  // The links get the sending end, and the receiving end goes to the out-of-band task once the
  // management session is authorised.
  auto out_of_band = support::make_unbounded_channel<wire::HsmResponse>();
  auto metrics = std::make_shared<HsmConnectionMetrics>();
  const link::e2e::OpenSslE2eHandshakeSetup e2e_setup(checked);
  // Refers to `settings` in this coroutine's frame, which lives across every suspension. The
  // callback is optional.
  const auto answered = [&settings] {
    if (settings.answered) settings.answered();
  };

  // The sending end is passed without a move, because a separate cryptographic link needs it again
  // below.
  auto opening =
      link::ServerConnection::create(checked, network_data, hsm_info, out_of_band.first, monitor_notify, settings.link);
  auto opened = co_await std::move(opening);
  // The stop is not asked about here: the `CreationError` stays boxed in the result, and
  // `stop_marked` finds the mark there.
  if (!opened) co_return std::unexpected(HsmFailure::from(std::move(opened.error())));
  std::shared_ptr<link::ServerConnection> management_link = std::move(*opened);

  // Comes before the session because its result supplies the `app_id` that the session setup
  // takes.
  auto handshake = ServerProperties::handshake(management_link, sdk_version, settings.setup_timeout);
  auto properties = co_await std::move(handshake);
  if (!properties) co_return std::unexpected(HsmFailure::from(std::move(properties.error())));
  answered();

  // The last argument is true for the management link and false for the cryptographic one further
  // down.
  auto establishing = link::e2e::TavrinE2eConnection::create(management_link, e2e_setup, properties->app_id(), true);
  auto management_session = co_await std::move(establishing);
  if (!management_session) {
    auto asking = stopping_for(management_session.error());
    const Stopping stopping = co_await std::move(asking);
    co_return std::unexpected(HsmFailure::from(std::move(management_session.error()), stopping));
  }
  answered();
  ConnectionWrapper management{*management_session, management_link};

  // The management session is authorised through itself, so its own handle is both sender and
  // target.
  auto authorizing =
      perform_session_authorization(management, metrics, management.session_handle(), settings.setup_timeout);
  auto authorized = co_await std::move(authorizing);
  if (!authorized) co_return std::unexpected(std::move(authorized.error()));
  answered();

  // Detached: it ends once no link can deliver messages any more.
  auto executor = co_await asio::this_coro::executor;
  (void)support::create_child_task_on_cluster(
      executor, handle_oob_response(std::move(out_of_band.second), hsm_info, std::move(cluster_message_handler)));

  // Empty only until the branch below ends: both ways either fill it or return, so the later
  // dereferences need no check.
  std::optional<ConnectionProfile> profile;
  if (shared_link) {
    profile = ConnectionProfile::shared(management);
  } else {
    // The last use of the sending end, so it is moved into the second link.
    auto crypto_opening = link::ServerConnection::create(checked, network_data, hsm_info, std::move(out_of_band.first),
                                                         monitor_notify, settings.link);
    auto crypto_opened = co_await std::move(crypto_opening);
    if (!crypto_opened) co_return std::unexpected(HsmFailure::from(std::move(crypto_opened.error())));
    std::shared_ptr<link::ServerConnection> cryptographic_link = std::move(*crypto_opened);

    // Uses the properties obtained on the management link and checks only for failure; the
    // connection keeps that one set for both links.
    auto crypto_handshake = properties->cryptographic_connection_handshake(cryptographic_link, settings.setup_timeout);
    auto crypto_handshaken = co_await std::move(crypto_handshake);
    if (!crypto_handshaken) co_return std::unexpected(HsmFailure::from(std::move(crypto_handshaken.error())));
    answered();

    auto crypto_establishing =
        link::e2e::TavrinE2eConnection::create(cryptographic_link, e2e_setup, properties->app_id(), false);
    auto cryptographic_session = co_await std::move(crypto_establishing);
    if (!cryptographic_session) {
      auto asking = stopping_for(cryptographic_session.error());
      const Stopping stopping = co_await std::move(asking);
      co_return std::unexpected(HsmFailure::from(std::move(cryptographic_session.error()), stopping));
    }
    answered();
    // The wrapper is needed before the authorisation, which takes the new session's handle from
    // it.
    ConnectionWrapper cryptographic{*cryptographic_session, cryptographic_link};

    // Through the management session, naming the cryptographic one.
    auto crypto_authorizing =
        perform_session_authorization(management, metrics, cryptographic.session_handle(), settings.setup_timeout);
    auto crypto_authorized = co_await std::move(crypto_authorizing);
    if (!crypto_authorized) co_return std::unexpected(std::move(crypto_authorized.error()));
    answered();
    // Moved only now, after the authorisation has read the handle.
    profile = ConnectionProfile::separate(management, std::move(cryptographic));
  }

  auto reading =
      get_partition_info(profile->management(), properties->server_information, metrics, settings.setup_timeout);
  auto partition = co_await std::move(reading);
  if (!partition) co_return std::unexpected(std::move(partition.error()));
  answered();

  // The remaining state is moved into the object, as the setup no longer needs it.
  // `keep_alive_answered` is a different callback from `answered`: it is kept for the life of the
  // connection and called from `send_keepalive`.
  co_return std::make_shared<HsmConnectionInternal>(
      std::move(hsm_info), std::move(metrics), std::move(*properties), std::move(*profile), partition->values,
      partition->fips_state, settings.keep_alive.reply_limit(), std::move(settings.keep_alive_answered));
}

}  // namespace quillon::provider
