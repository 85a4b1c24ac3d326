#include "link/server_connection.hpp"

#include "link/address_look_up.hpp"
#include "link/dispatcher.hpp"
#include "link/retry.hpp"
#include "link/tls_connector.hpp"
#include "link/tls_stream.hpp"
#include "log/log.hpp"
#include "support/address_form.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/future_retry.hpp"
#include "support/async/race.hpp"
#include "support/async/signal_blocked_thread.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/ssl/detail/openssl_init.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <exception>

namespace quillon::link {

namespace {
using asio::ip::tcp;
using detail::TlsByteStream;

constexpr std::string_view kServerConnectionTarget = "quillon_provider_common::server_connection";
constexpr std::string_view kTlsTarget = "quillon_provider_common::server_connection::openssl_connection";
constexpr std::string_view kTcpTarget = "quillon_provider_common::server_connection::common";

using AttemptResult = std::expected<std::shared_ptr<TlsByteStream>, ConnectionError>;

// A wait of the attempt that ended with the cancellation code was stopped:
// the process exits, the task making the link was stopped, or the attempt's
// time-out passed (which the retry tells). None is a fault of the attempt:
// it says so at DEBUG and ends as every other stopped wait does, with the
// cancellation error, so that no retry takes it for a failure to try again.
bool stopped(const boost::system::error_code& error) {
  return error == asio::error::operation_aborted;
}
[[noreturn]] void end_stopped_attempt(std::string_view target, std::string_view step, const HsmInfo& hsm) {
  log::debug(target, "{} {} was stopped before it ended.", step, hsm.debug_string());
  throw boost::system::system_error(asio::error::operation_aborted);
}

// TCP to the HSM's translated address, on the socket of `stream`.
asio::awaitable<std::expected<void, ConnectionError>> connect_tcp(TlsByteStream& stream,
                                                                  const config::NetworkData& network_data,
                                                                  const HsmInfo& hsm, const LinkSettings& settings) {
  log::info(kTcpTarget, "Initializing new connection: {}", hsm.debug_string());
  auto host = network_data.lookup_hostname(hsm.address());
  auto port = network_data.lookup_port(hsm.address(), hsm.port());
  if (!host || !port) co_return std::unexpected(ConnectionError::InvalidNetworkMapping{});

  auto tcp_failure = [&](const std::string& reason) {
    return ConnectionError::TcpServerConnection{fmt::format("{} with Error {}", hsm.debug_string(), reason)};
  };
  // The resolver would read such a text as another address than it seems to
  // name: it is looked up as nothing. The text is the configuration's, so no
  // other attempt can fare better.
  if (auto fault = support::ipv4_form_fault(*host)) {
    auto refused = tcp_failure(fmt::format("could not resolve to any address: the host name {} {}", *host, *fault));
    refused.address_refused = true;
    co_return std::unexpected(std::move(refused));
  }
  const std::string service = std::to_string(*port);
  AddressLookUp::Outcome found;
  if (settings.look_up) {
    // Built outside the await: GCC 12 may destroy temporaries of a co_await
    // expression twice.
    auto looking = settings.look_up->resolve(*host, service);
    found = co_await std::move(looking);
  } else {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    // The resolver starts its thread at its first look-up, on the thread that
    // asks, which may be a host's running a step of ours: started so, it
    // leaves the host's signals alone, as the engine's other threads do.
    auto ask = [&](auto handler) {
      const support::AsyncSignalsBlocked blocked;
      resolver.async_resolve(*host, service, std::move(handler));
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    auto resolving =
        asio::async_initiate<decltype(token), void(boost::system::error_code, tcp::resolver::results_type)>(
            std::move(ask), token);
    found = co_await std::move(resolving);
  }
  const auto& [resolve_error, endpoints] = found;
  // The look-up heard no stop that came while it ran (address_look_up.hpp):
  // whatever it found, such a stop ends the attempt here, as the stop's, not
  // as a name that did not resolve, which the retry would try again.
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (stopped(resolve_error) || state.cancelled() != asio::cancellation_type::none || settings.exiting()) {
    end_stopped_attempt(kTcpTarget, "The address look-up of", hsm);
  }
  if (resolve_error || endpoints.empty()) co_return std::unexpected(tcp_failure("could not resolve to any address"));

  // Each address in turn, as a range connect would, on a socket the stream
  // opens (and names to the fork handlers) before it connects.
  boost::system::error_code connect_error;
  for (const auto& entry : endpoints) {
    stream.open_socket(entry.endpoint().protocol(), connect_error);
    if (connect_error) continue;
    auto [error] =
        co_await stream.stream().lowest_layer().async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
    connect_error = error;
    if (!connect_error) break;
    if (stopped(connect_error)) end_stopped_attempt(kTcpTarget, "The TCP connect to", hsm);
  }
  if (connect_error) co_return std::unexpected(tcp_failure(connect_error.message()));
  if (settings.answered) settings.answered();
  // A request can go out in several writes (its TLS records), and with
  // Nagle's algorithm each write after the first waits for the HSM's delayed
  // acknowledgement: tens of milliseconds per request. Where the option cannot
  // be set the link still works, only slower.
  boost::system::error_code ignored;
  stream.stream().lowest_layer().set_option(tcp::no_delay(true), ignored);
  log::trace(kTcpTarget, "Successfully established TCP connection to {}", hsm.debug_string());
  co_return std::expected<void, ConnectionError>{};
}

// One attempt: TLS context, TCP, handshake.
asio::awaitable<AttemptResult> connect(const CheckedAuthenticationData& authentication,
                                       const config::NetworkData& network_data, const HsmInfo& hsm,
                                       const LinkSettings& settings) {
  auto connector = create_connector_from_authentication_data(authentication);
  if (!connector) co_return std::unexpected(std::move(connector.error()));
  log::trace(kTlsTarget, "Successfully created a context object for Tls connection to server.");

  // The session made from the context keeps its own reference to it.
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<TlsByteStream> stream;
  try {
    stream = std::make_shared<TlsByteStream>(executor, asio::ssl::context(connector->release()));
  } catch (const std::exception& failure) {
    // The TLS library could not make a session of the context.
    log::error(kTlsTarget, "Failed to create server connection context. Error: {}", core::debug_quote(failure.what()));
    co_return std::unexpected(ConnectionError::ClientSSLInitialization{"Failed to build connection context."});
  }
  if (auto tcp = co_await connect_tcp(*stream, network_data, hsm, settings); !tcp)
    co_return std::unexpected(tcp.error());
  log::trace(kTcpTarget, "Successfully created a TCP connection to the server.");

  if (!detail::expect_server_name(stream->stream(), settings.server_name)) {
    log::error(kTlsTarget, "Failed to negotiate TLS connection with the server. Error: {}",
               "Error { message: \"server name not accepted\" }");
    co_return std::unexpected(ConnectionError::TlsServerConnection{});
  }
  // Goes before the stream does, which owns what it watches.
  HandshakeReceipt receipt;
  receipt.watch(stream->stream().native_handle());
  auto [handshake_error] =
      co_await stream->stream().async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  receipt.stop();
  if (stopped(handshake_error)) end_stopped_attempt(kTlsTarget, "The TLS handshake with", hsm);
  if (handshake_error) {
    log::error(kTlsTarget, "Failed to negotiate TLS connection with the server. Error: {}",
               detail::handshake_error_debug(handshake_error, stream->stream()));
    // The TLS library names only how it judged the first record; what came
    // says what answered instead of an HSM.
    if (!receipt.begins_as_tls()) {
      log::warn(kTlsTarget,
                "{} answered the TLS handshake with bytes that begin no TLS record: it is most likely no HSM but "
                "another service on that address and port. {}",
                hsm.debug_string(), receipt.shown());
    }
    std::string reason = detail::handshake_failure_reason(handshake_error, stream->stream());
    const bool refused = detail::server_certificate_refused(stream->stream());
    // Refused for want of the trust anchors that should have come from the
    // default file: the file is the thing to fix.
    if (refused && !authentication.unread_default_trust_anchors.empty())
      reason += "; " + authentication.unread_default_trust_anchors;
    co_return std::unexpected(ConnectionError::TlsServerConnection{std::move(reason), refused});
  }
  if (settings.answered) settings.answered();
  log::trace(kTlsTarget, "Successfully negotiated TLS connection with server.");
  log::trace(kTlsTarget, "Successfully established a secure TLS connection to the server.");
  co_return stream;
}

// What an attempt that timed out waited for: the address it connects to
// (the translated one) and for how long.
std::string unanswered_attempt_reason(const config::NetworkData& network_data, const HsmInfo& hsm,
                                      const LinkSettings& settings) {
  const std::string host = network_data.lookup_hostname(hsm.address()).value_or(hsm.address());
  const std::uint16_t port = network_data.lookup_port(hsm.address(), hsm.port()).value_or(hsm.port());
  const bool ip6 = host.find(':') != std::string::npos;
  const double seconds = std::chrono::duration<double>(settings.connect_timeout).count();
  return fmt::format("no answer from {}{}{}:{} within {} s", ip6 ? "[" : "", host, ip6 ? "]" : "", port,
                     plain_decimal(seconds));
}

// An attempt raced against the connect time-out. An abandoned attempt is
// cancelled and releases its socket and TLS state as it unwinds.
asio::awaitable<AttemptResult> connect_with_timeout(const CheckedAuthenticationData& authentication,
                                                    const config::NetworkData& network_data, const HsmInfo& hsm,
                                                    const LinkSettings& settings) {
  // Told of the exit after the attempt before (in its back-off): this one
  // does not begin, so no TLS state is made, and it ends as each of its waits
  // that the exit stops does, with the cancellation error. The retry then
  // tells no failure and tries nothing again, and the connect gives up as the
  // exit's (ServerConnection::create).
  if (settings.exiting()) {
    log::debug(kServerConnectionTarget, "The next attempt to connect to {} was not begun: the process is exiting.",
               hsm.debug_string());
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(settings.connect_timeout);
  auto outcome = co_await support::with_deadline(connect(authentication, network_data, hsm, settings), deadline);
  if (!outcome)
    co_return std::unexpected(
        ConnectionError::ConnectionTimeout{unanswered_attempt_reason(network_data, hsm, settings)});
  co_return std::move(*outcome);
}

// Whether what the race of a connect against the exit threw is a stop while
// the process exits. An attempt's stop alone never leaves the race: the
// race waits for its other side, the exit's watch, which ends once it sees
// the mark. Only when that side was stopped too (the task making the link
// was stopped) does the race throw, and then both sides' stops as one
// multiple_exceptions, holding the first.
bool stopped_at_exit(const std::exception_ptr& thrown, const LinkSettings& settings) {
  try {
    std::rethrow_exception(thrown);
  } catch (const asio::multiple_exceptions& both) {
    return stopped_at_exit(both.first_exception(), settings);
  } catch (const boost::system::system_error& stop) {
    return stop.code() == asio::error::operation_aborted && settings.exiting();
  } catch (...) {
    return false;
  }
}

// The error given up with names the last attempt's failure (a failed
// handshake, a refused or unanswered connection): "after retries" alone
// would not say why. (A refused HSM certificate or address never gets here:
// neither is retried.)
CreationError give_up_after_retries(ConnectionError last) {
  return CreationError(CreationError::ConnectionFailureAfterRetry{last.to_string()});
}

}  // namespace

void hold_tls_set_up_for_process() {
  // Never freed, and in sight of leak checkers through the pointer.
  static auto* held = new asio::ssl::detail::openssl_init<>();
  (void)held;
}

struct ServerConnection::Impl {
  std::shared_ptr<ByteStream> stream;
  std::unique_ptr<Dispatcher> dispatcher;
};

ServerConnection::ServerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServerConnection::~ServerConnection() {
  impl_->dispatcher.reset();
  impl_->stream->close();
}

asio::awaitable<std::expected<std::unique_ptr<ServerConnection>, CreationError>> ServerConnection::create(
    CheckedAuthenticationData authentication, config::NetworkData network_data, HsmInfo hsm,
    support::UnboundedSender<wire::HsmResponse> out_of_band_sender, support::Notify reconnect, LinkSettings settings) {
  // The operation is built outside the co_await expression: GCC 12 may
  // destroy temporaries of such an expression twice.
  support::RetrySleep sleep = settings.retry_sleep ? settings.retry_sleep : support::RetrySleep(support::steady_sleep);
  auto retrying = support::future_exponential_retry(
      settings.connect_retries, settings.retry_base_delay, settings.retry_max_delay, "tls_connect_with_timeout",
      give_up_after_retries,
      [](ConnectionError error) { return CreationError(CreationError::ConnectionInternal{std::move(error)}); },
      [&]() { return connect_with_timeout(authentication, network_data, hsm, settings); }, std::move(sleep));
  // At exit the connect is given up, and says so: it is neither the HSM's
  // failure nor a time-out. The exit ends the race, or the attempt that saw
  // it first ends as stopped before the race looked.
  const auto given_up = [] { return CreationError(CreationError::Stopped{}); };
  if (settings.exiting()) co_return std::unexpected(given_up());
  auto raced = support::unless_first(std::move(retrying), support::exit_noticed(settings.exiting));
  std::optional<std::expected<std::shared_ptr<TlsByteStream>, CreationError>> outcome;
  try {
    outcome = co_await std::move(raced);
  } catch (...) {
    // Any other stop (the task making the link was stopped) goes on up.
    if (!stopped_at_exit(std::current_exception(), settings)) throw;
  }
  if (!outcome) co_return std::unexpected(given_up());
  auto& opened = *outcome;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  log::trace(kServerConnectionTarget, "Created TLS connection with the server");

  auto impl = std::make_unique<Impl>();
  impl->stream = std::move(*opened);
  impl->dispatcher = std::make_unique<Dispatcher>(co_await asio::this_coro::executor, impl->stream,
                                                  std::move(out_of_band_sender), std::move(reconnect),
                                                  settings.payload_deadline, settings.clock, settings.reader_caught_up);
  log::trace(kServerConnectionTarget, "Created server dispatcher");
  co_return std::unique_ptr<ServerConnection>(new ServerConnection(std::move(impl)));
}

asio::awaitable<std::expected<wire::HsmResponse, RequestError>> ServerConnection::send(
    wire::HsmRequest request, std::chrono::nanoseconds timeout) {
  return impl_->dispatcher->send_request(std::move(request), timeout);
}

std::expected<void, DispatcherError> ServerConnection::send_no_response(wire::HsmRequest request) {
  return impl_->dispatcher->send_no_response(std::move(request));
}

bool ServerConnection::reader_healthy() const {
  return impl_->dispatcher->reader_healthy();
}
bool ServerConnection::writer_healthy() const {
  return impl_->dispatcher->writer_healthy();
}

void ServerConnection::exit_all_active_operations(DispatcherError error) {
  impl_->dispatcher->response_map().exit_all_active_operations(std::move(error));
}

std::optional<support::TaskStrand> ServerConnection::strand() const {
  return impl_->stream->strand();
}

std::shared_ptr<ReaderCatchUp> ServerConnection::reader_catch_up() const {
  return impl_->dispatcher->reader_catch_up();
}

void ServerConnection::set_reply_receipt(std::shared_ptr<ReplyReceipt> receipt) {
  impl_->dispatcher->strategy().set_reply_receipt(std::move(receipt));
}

}  // namespace quillon::link
