// The session's software digest and its random bytes from one HSM.

#include "core/random_generation_error.hpp"
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/dispatch_retry.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/login.hpp"
#include "provider/operations/digest_stream.hpp"
#include "provider/operations/request_support.hpp"
#include "provider/session.hpp"
#include "wire/crypto/mac_random.hpp"

#include <utility>

namespace quillon::provider {

namespace {

namespace ops = operations;
using core::generate_random::RandomGenerationError;
using RandomResult = std::expected<core::Bytes, RandomGenerationError>;

constexpr std::string_view kRandomTarget = "quillon_provider::qv1::session::generate_random";
// The most one request can carry.
constexpr std::size_t kMaximumRandomLength = 8856;

// The digest is computed in software, yet it is open only to a logged-in session: a missing
// provider connection and a missing login record both read as UserNotLoggedIn.
asio::awaitable<std::expected<core::DigestStreams, core::digest::DigestError>> create_digest_inner(
    std::shared_ptr<TavrinSession> session, core::DigestMechanism mechanism) {
  using D = core::digest::DigestError;
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(D(D::UserNotLoggedIn{}));
  auto logged_in = co_await (*host)->last_login_record()->user_type();
  if (!logged_in) co_return std::unexpected(D(D::UserNotLoggedIn{}));
  // The stream's task is started on the executor that runs this coroutine.
  co_return ops::start_digest_stream(co_await asio::this_coro::executor, mechanism);
}

RandomGenerationError random_from_connection_error(HsmConnectionError error) {
  return map_common_errors<RandomGenerationError>(std::move(error));
}

// Four firmware errors have a counterpart the caller can act on and are returned without a log
// line. The rest are logged and wrapped as an internal error that keeps the firmware error inside.
RandomGenerationError random_from_firmware_error(const wire::FirmwareError& error) {
  using E = RandomGenerationError;
  using K = wire::FirmwareErrorKind;
  switch (error.kind()) {
    case K::FunctionFailed: return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case K::DeviceFailure: return E(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case K::BadArguments: return E(E::ArgumentsBad{});
    case K::UserNotLoggedIn: return E(E::UserNotLoggedIn{});
    default: break;
  }
  log::error(kRandomTarget, "Received unexpected FirmwareError {}", error.debug_string());
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// The request for the connection the dispatch loop chose.
asio::awaitable<std::expected<wire::HsmRequest, RandomGenerationError>> create_generate_random_request_for_connection(
    std::shared_ptr<HsmConnection> connection, std::uint16_t length) {
  using E = RandomGenerationError;
  // The session handle belongs to the chosen connection, so the request is built anew for each
  // choice and cannot be prepared once up front.
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(random_from_connection_error(std::move(session_handle.error())));
  auto request = wire::generate_random::create_generate_random_request(*session_handle, length);
  if (!request) {
    log::error(kRandomTarget, "Error creating a request packet for generate_random: {}", request.error().to_string());
    co_return std::unexpected(E(E::Internal{{core::box_error(request.error())}}));
  }
  co_return std::move(*request);
}

asio::awaitable<RandomResult> generate_random_inner(std::shared_ptr<TavrinSession> session, std::size_t length) {
  using E = RandomGenerationError;
  log::info(kRandomTarget, "Starting to generate {} random bytes.", length);
  // Zero bytes are answered here with an empty result, without choosing a connection or sending
  // anything.
  if (length == 0) co_return core::Bytes{};
  // Besides refusing what one request cannot carry, this bound makes the later cast to 16 bits
  // lossless, since 8856 is below 65535.
  if (length > kMaximumRandomLength)
    co_return std::unexpected(E(E::RequestedLengthTooLarge{length, kMaximumRandomLength}));
  // The loop reads a failed choice in its own way; this operation names the
  // choice's error instead, so the choice keeps it aside.
  auto choice_failure = std::make_shared<std::optional<GetHsmConnectionError>>();
  // The failure lives behind a shared_ptr because this closure is moved into the dispatch loop,
  // while the slot is read here afterwards. A later failed choice overwrites an earlier one.
  auto choose = [session, choice_failure]() -> asio::awaitable<ConnectionChoice> {
    auto chosen = co_await dispatch::choose_any(session);
    if (!chosen) *choice_failure = chosen.error();
    co_return chosen;
  };
  auto generate = [length](std::shared_ptr<HsmConnection> connection) {
    return create_generate_random_request_for_connection(std::move(connection), static_cast<std::uint16_t>(length));
  };
  // Repeatable suits this request: sending it again merely draws other bytes.
  auto answered = co_await send_to_any_connection<E>(RequestKind::Repeatable, dispatch::retry_strategy_of(session),
                                                     std::move(choose), std::move(generate));
  if (!answered) {
    // Looked at only once the whole dispatch has failed, so a choice that failed before a
    // successful answer does no harm. When both are present, the choice's error wins over the
    // loop's.
    if (*choice_failure) {
      log::error(kRandomTarget, "No available connections for the request: {}", (*choice_failure)->to_string());
      co_return std::unexpected(E(E::Internal{{core::box_error(**choice_failure)}}));
    }
    co_return std::unexpected(std::move(answered.error()));
  }
  // The connection comes back with the response so that a firmware error is counted against the
  // HSM that gave it.
  auto& [response, connection] = *answered;
  log::trace(kRandomTarget, "Processing response");
  auto bytes = wire::generate_random::get_generate_random_response(std::move(response));
  if (!bytes) {
    auto metrics = co_await connection->metrics();
    // If the metrics cannot be had, that connection error is returned in place of the firmware's.
    if (!metrics) co_return std::unexpected(random_from_connection_error(std::move(metrics.error())));
    (*metrics)->add_error();
    co_return std::unexpected(random_from_firmware_error(bytes.error()));
  }
  // An answer of another length is refused, neither trimmed nor topped up: asking for 32 bytes and
  // getting 16 gives ReceivedLengthMismatch{32, 16}.
  if (bytes->size() != length) co_return std::unexpected(E(E::ReceivedLengthMismatch{length, bytes->size()}));
  log::debug(kRandomTarget, "Successfully generated {} random bytes", length);
  co_return std::move(*bytes);
}

}  // namespace

core::AsyncResult<core::DigestStreams, core::digest::DigestError> TavrinSession::create_digest(
    core::DigestMechanism mechanism) {
  return create_digest_inner(shared_from_this(), mechanism);
}

// Passing a shared_ptr to the session keeps it alive until the request has finished, even if the
// caller lets go of it.
core::AsyncResult<core::Bytes, RandomGenerationError> TavrinSession::generate_random(std::size_t length) {
  return generate_random_inner(shared_from_this(), length);
}

}  // namespace quillon::provider
