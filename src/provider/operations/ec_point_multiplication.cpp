/*
 * Multiplies a peer's EC point on an HSM and hands back the product's coordinates, or an error in
 * the operation's own terms. The session method settles the configuration flag, the base key's
 * curve and its permission to derive, then passes a copy of the key to the exchange. The exchange
 * decodes the point, finds the key's handle and gathers one immutable set of inputs, from which a
 * request is built for whichever connection is chosen. The reply is parsed and its padding cut
 * off. The exchange does not repeat the flag and permission checks, so a caller that enters there
 * must make them first.
 */
#include "provider/operations/ec_point_multiplication.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/dispatch_retry.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/operations/derivation_support.hpp"
#include "provider/operations/key_lookup.hpp"
#include "provider/session.hpp"
#include "support/openssl/ec_point.hpp"
#include "wire/key_mgmt/key_derivation.hpp"

#include <utility>
#include <variant>

namespace quillon::provider {

namespace operations {

namespace {

namespace mult = wire::ec_point_mult;

constexpr std::string_view kTarget = kEcPointMultiplicationTarget;

// The last field is where the Unavailable case puts the key's reference; a connection failure
// concerns no particular key, so it is 0.
EcPointMultiplicationError from_get_hsm_connection_error(const GetHsmConnectionError& error) {
  return from_key_lookup_failure<EcPointMultiplicationError>({KeyLookupFailure::Kind::Connection, error, 0});
}

// Sorts firmware refusals into the caller's error families. Three kinds, InvalidObject, InvalidKey
// and KeyNotFound, read alike as an invalid key handle.
EcPointMultiplicationError from_firmware_error_to_ec_point_multiplication_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  using U = core::CommonKeyUsageError;
  std::optional<EcPointMultiplicationError> mapped;
  switch (error.kind()) {
    case K::FunctionFailed:
      mapped = EcPointMultiplicationError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
      break;
    case K::DeviceFailure:
      mapped = EcPointMultiplicationError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
      break;
    case K::UserNotLoggedIn:
      mapped = EcPointMultiplicationError(
          core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
      break;
    case K::InvalidObject:
    case K::InvalidKey:
    case K::KeyNotFound: mapped = EcPointMultiplicationError(U(U::KeyHandleInvalid{})); break;
    case K::KeyTypeInconsistent: mapped = EcPointMultiplicationError(U(U::KeyTypeInconsistent{})); break;
    // Returns at once, so the log line below is written just for the kinds named above. A new case
    // that breaks out of the switch must set `mapped`, because it is dereferenced without a test.
    default: return provider_internal<EcPointMultiplicationError>(core::box_error(error));
  }
  log::error(kTarget, "{}", error.to_string());
  return std::move(*mapped);
}

// A firmware refusal is translated by kind; other failures to process the response are boxed whole
// as an internal error, which keeps their detail.
EcPointMultiplicationError from_process_ec_point_multi_response_error_to_ec_point_multiplication_error(
    mult::ProcessEcPointMultiplicationResponseError error) {
  using R = mult::ProcessEcPointMultiplicationResponseError;
  if (auto* firmware = error.get_if<R::Firmware>()) {
    return from_firmware_error_to_ec_point_multiplication_error(firmware->error);
  }
  return provider_internal<EcPointMultiplicationError>(core::box_error(std::move(error)));
}

// The part of the request that stays the same whichever connection carries it. The session handle
// is absent because it belongs to a connection and is fetched when the request is built.
struct MultiplicationInputs {
  std::uint64_t key_handle = 0;
  support::CurveId curve;
  std::vector<std::uint8_t> prime;
  mult::EcPoint point;
};

// Runs once a connection has been picked. Both arguments are shared pointers taken by value, so
// the coroutine keeps them alive across its wait for the session handle.
asio::awaitable<std::expected<wire::HsmRequest, EcPointMultiplicationError>>
create_ec_point_multiplication_request_for_connection(std::shared_ptr<HsmConnection> connection,
                                                      std::shared_ptr<const MultiplicationInputs> inputs) {
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle)
    co_return std::unexpected(map_common_errors<EcPointMultiplicationError>(std::move(session_handle.error())));
  auto request = mult::create_ec_point_multiplication_request(*session_handle, inputs->key_handle, inputs->curve,
                                                              inputs->prime, inputs->point);
  if (!request)
    co_return std::unexpected(
        provider_internal<EcPointMultiplicationError>(core::box_error(std::move(request.error()))));
  log::trace(kTarget, "Successfully created request for EC Point Multiplication");
  co_return std::move(*request);
}

}  // namespace

// Works in two stages, and the flag in the error tells which one failed, so that callers can
// report a bad point differently from a failed read of a good one.
std::expected<support::EcPointCoordinates, PeerPointError> decode_peer_point(support::CurveId curve,
                                                                             const core::EcdhPublicKey& point) {
  auto decoded = std::visit(
      [&](const auto& form) {
        using T = std::decay_t<decltype(form)>;
        // Raw coordinates are paired with the curve; the other form is handed on as its encoded
        // bytes in `der`. Both give the same wrapper type, as std::visit needs one return type.
        if constexpr (std::is_same_v<T, core::EcdhPublicKey::Coordinates>) {
          return support::EcPointWrapper::from_ec_public_key_coordinates(curve,
                                                                         support::EcPointCoordinates{form.x, form.y});
        } else {
          return support::EcPointWrapper::from_ec_public_key_encoded(curve, form.der);
        }
      },
      point.value);
  // False here means that no point was obtained on this curve from the peer's data.
  if (!decoded) return std::unexpected(PeerPointError{core::box_error(std::move(decoded.error())), false});
  auto coordinates = std::move(*decoded).into_ec_point();
  // True means that the point was accepted and just the extraction of its coordinates failed.
  if (!coordinates) return std::unexpected(PeerPointError{core::box_error(std::move(coordinates.error())), true});
  return std::move(*coordinates);
}

// Serves both the direct multiplication and the derivation without a KDF. A missing provider
// connection is reported as a connection failure, not as a disabled option.
std::expected<void, EcPointMultiplicationError> validate_ecdh_kdf_flag(const TavrinSession& session) {
  auto host = session.provider_connection_arc();
  if (!host) return std::unexpected(from_get_hsm_connection_error(host.error()));
  const bool allowed = (*host)->key_operation_options().ecdh_without_kdf;
  log::trace(kTarget, "ecdh without kdf is {}", allowed);
  if (!allowed) {
    return std::unexpected(
        EcPointMultiplicationError(core::CommonProviderError(core::CommonProviderError::OperationNotImplemented{
            "ecdh_without_derivation option not configured, check Quillon client configuration"})));
  }
  return {};
}

std::expected<core::EcPoint, EcPointMultiplicationError> fit_point_to_prime(core::EcPoint point,
                                                                            support::CurveId curve) {
  const std::size_t m = support::curve_prime_length(curve);
  // Rounds up to a multiple of 8. A 66-byte coordinate (P-521) gives 73 / 8 = 9, so a slot of 72;
  // a 32-byte one gives 39 / 8 = 4 and stays at 32.
  const std::size_t slot = (m + 7) / 8 * 8;
  // Tested before the resize, since resize would silently fill a short coordinate with zeros and
  // hide a malformed reply.
  if (point.x.size() != slot || point.y.size() != slot) {
    log::error(kTarget, "Expected the resulting coordinates to be of length {}, found: ({}, {}).", slot, point.x.size(),
               point.y.size());
    return std::unexpected(
        EcPointMultiplicationError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
  }
  // Keeps the first m bytes: on P-521 the last 6 of 72 go.
  point.x.resize(m);
  point.y.resize(m);
  return point;
}

asio::awaitable<std::expected<core::EcPoint, EcPointMultiplicationError>> call_ec_point_multiplication(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, support::CurveId curve,
    core::EcdhPublicKey point) {
  auto prime = support::EcKeyCurve(curve).into_prime_info();
  if (!prime)
    co_return std::unexpected(provider_internal<EcPointMultiplicationError>(core::box_error(std::move(prime.error()))));
  const std::size_t m = support::curve_prime_length(curve);
  // Zeros in front leave a big-endian number unchanged while giving it the full width: 64 bytes
  // with m = 66 gain two.
  if (prime->size() < m) prime->insert(prime->begin(), m - prime->size(), 0);
  auto coordinates = decode_peer_point(curve, point);
  if (!coordinates) {
    auto& failure = coordinates.error();
    // A failed read of an accepted point is an internal fault. A point that did not decode becomes
    // InternalError, the case that the ECDH derivation later turns into EcPointDerDecoding.
    if (failure.on_curve)
      co_return std::unexpected(provider_internal<EcPointMultiplicationError>(std::move(failure.error)));
    co_return std::unexpected(
        EcPointMultiplicationError(EcPointMultiplicationError::InternalError{{std::move(failure.error)}}));
  }

  const HsmKey* ours = as_hsm_key(*key);
  if (ours == nullptr) {
    co_return std::unexpected(
        EcPointMultiplicationError(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  }
  // Copied by value because the connection chooser below captures it and may run again for another
  // attempt.
  const HsmKey base = *ours;
  log::trace(kTarget, "Successfully retrieved base HSM key");
  auto handle = co_await get_hsm_handle(session->key_session(), base);
  if (!handle) co_return std::unexpected(from_get_hsm_connection_error(handle.error()));
  // Two levels of failure: the outer error is about the connection, while an empty handle means
  // the lookup worked but the key is not available.
  if (!*handle) {
    std::uint64_t reference = 0;
    // Folds the reference bytes into a number, first byte highest: 01 02 becomes 1 * 256 + 2 =
    // 258. Beyond eight bytes the earliest ones would be shifted out.
    for (std::uint8_t byte : base.key_reference()) reference = (reference << 8) | byte;
    co_return std::unexpected(
        from_key_lookup_failure<EcPointMultiplicationError>({KeyLookupFailure::Kind::Unavailable, {}, reference}));
  }
  log::trace(kTarget, "Base HSM key handle is {}", **handle);

  // Prime and coordinates are moved out here and must not be read afterwards. The const shared
  // object lets repeated builds use the same data.
  auto inputs = std::make_shared<const MultiplicationInputs>(MultiplicationInputs{
      **handle, curve, std::move(*prime), mult::EcPoint{std::move(coordinates->x), std::move(coordinates->y)}});
  auto key_session = session->key_session();
  // Captures the key session and the key themselves, not this frame's TavrinSession pointer, so
  // that a connection can be chosen anew for the key.
  auto choose = [key_session, base] { return KeySession::get_hsm_connection_for_key(key_session, base); };
  auto build = [inputs](std::shared_ptr<HsmConnection> c) {
    return create_ec_point_multiplication_request_for_connection(std::move(c), inputs);
  };
  // The product is a shared secret: the reply is opened into locked memory.
  auto sent = co_await secret_reply_send_to_any_connection_with_key_crypto_session<EcPointMultiplicationError>(
      session, RequestKind::Repeatable, std::move(choose), std::move(build));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto [reply, connection] = std::move(*sent);
  log::trace(kTarget, "Successfully received response for EC Point Multiplication");
  auto result = mult::process_ec_point_multiplication_response(reply);
  if (!result) {
    auto mapped =
        from_process_ec_point_multi_response_error_to_ec_point_multiplication_error(std::move(result.error()));
    // Reached just when an HSM answered and the answer was a failure; a request that could not be
    // sent has already returned above.
    co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
    co_return std::unexpected(std::move(mapped));
  }
  co_return fit_point_to_prime(std::move(*result), curve);
}

}  // namespace operations

// Cheapest check first: the flag needs no await, so a disabled configuration ends the call before
// the curve is read.
core::AsyncResult<core::EcPoint, operations::EcPointMultiplicationError> TavrinSession::ec_point_multiply(
    const core::Key& key, core::EcPointMultiplyParams params) {
  using Error = operations::EcPointMultiplicationError;
  if (auto allowed = operations::validate_ecdh_kdf_flag(*this); !allowed) co_return std::unexpected(allowed.error());
  // Taken before the first co_await: the shared pointer keeps the session alive, and the clone
  // below means that the caller's key reference is not read after a suspension.
  auto self = shared_from_this();
  auto owned = key.clone_box();
  auto curve_pending = operations::get_ec_curve<Error>(self, owned->clone_box());
  auto curve = co_await std::move(curve_pending);
  if (!curve) co_return std::unexpected(std::move(curve.error()));
  // The permission is settled before the HSM is asked: a key that may not
  // derive costs no exchange.
  auto check = operations::validate_key_for_derive<Error>(self, owned->clone_box());
  auto permitted = co_await std::move(check);
  if (!permitted) co_return std::unexpected(std::move(permitted.error()));
  auto exchange = operations::call_ec_point_multiplication(self, std::move(owned), *curve, std::move(params.point));
  co_return co_await std::move(exchange);
}

}  // namespace quillon::provider
