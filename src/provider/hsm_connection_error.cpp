/*
 * Turns the failures of the layers under an HSM connection into `HsmConnectionError`, and supplies
 * the names under which the connection's states are shown. Each `from` overload chooses its result
 * by the type or case of the failure it gets, and the overload for an exchange unwraps a link or
 * channel failure and passes it to a further overload. Conversions that end in `Disconnected`
 * write a log line as they run, so converting the same failure twice logs it twice. The `Stopping`
 * answer sets the level for a lost link and travels on in `Disconnected`, where `stop_marked`
 * reads it back.
 */
#include "provider/hsm_connection_error.hpp"

#include "error/variant_error_bodies.hpp"

#include <array>
#include <type_traits>
#include <variant>

namespace quillon::provider {

namespace {
using Channel = link::e2e::E2eEncryptionError;

// Indexed by the enumerator's value, so the order must follow `InternalStateDiscriminants`: Ready
// has the value 3 and finds the fourth name. A state added to the enum needs its name at the same
// position here.
constexpr auto kStateNames =
    std::to_array<std::string_view>({"Connected", "Connecting", "Disconnected", "Ready", "FailedAuthentication"});

// Where each end-to-end channel case goes that keeps the whole channel error.
enum class Keep { Internal, Request, Response };

// Sorts channel cases at compile time. The visit asks this only for cases that none of its
// explicit branches took, and a case named nowhere falls to `Internal` without a compile error.
template <class Case>
constexpr Keep kept_as() {
  if constexpr (std::is_same_v<Case, Channel::EncryptFailed> ||
                std::is_same_v<Case, Channel::EncryptFormattingFailed>) {
    return Keep::Request;
  } else if constexpr (std::is_same_v<Case, Channel::DecryptFailed> ||
                       std::is_same_v<Case, Channel::E2eResponseHeaderFailed> ||
                       std::is_same_v<Case, Channel::E2eResponseFormattingFailed>) {
    return Keep::Response;
  } else {
    return Keep::Internal;
  }
}

log::Level lost_link_level(Stopping stopping) {
  return stopping == Stopping::Yes ? log::Level::Debug : log::Level::Error;
}
}  // namespace

std::string_view state_name(InternalStateDiscriminants state) {
  // Not range checked: `state` must be one of the five enumerators, with values 0 to 4.
  return kStateNames[static_cast<std::size_t>(state)];
}

// A timeout keeps the whole request error in a box, a lost link keeps just the stop's mark, and
// the remaining cases keep just their text. Code further up can therefore look inside a `Timeout`
// but not inside a `FailedToSend`.
HsmConnectionError HsmConnectionError::from(link::RequestError error, Stopping stopping) {
  using R = link::RequestError;
  if (error.is<R::RequestTimeout>()) return Timeout{core::box_error(std::move(error))};
  if (const auto* lost = error.get_if<R::Disconnected>()) {
    log::log(lost_link_level(stopping), kErrorTarget, "Disconnected with server. Message: {}", lost->reason);
    return Disconnected{stopping == Stopping::Yes};
  }
  return FailedToSend{error.to_string()};
}

HsmConnectionError HsmConnectionError::from(Channel error, Stopping stopping) {
  // Built before the visit, which only reads the error it keeps.
  const auto whole = [&error] { return core::box_error(error); };
  // `c` refers into `error`, so `error` must stay unmoved while the visit runs; that is why
  // `whole` hands it over without `std::move`.
  return error.visit([&](const auto& c) -> HsmConnectionError {
    using Case = std::remove_cvref_t<decltype(c)>;
    // The explicit branches come first and the `kept_as` groups last. A case handled by name must
    // therefore stay above the groups, or it would end as an `E2eInternalError`.
    if constexpr (std::is_same_v<Case, Channel::InvalidCACertPath>) {
      return E2eInvalidCACertPath{c.text_value, c.reason};
    } else if constexpr (std::is_same_v<Case, Channel::ServerConnection>) {
      // The one channel case that looks at `stopping`: with `Yes` the line is logged at DEBUG and
      // the result is `Disconnected{true}`. The later branches that give `Disconnected{}` log at
      // ERROR and leave `by_stop` false.
      log::log(lost_link_level(stopping), kErrorTarget,
               "Server connection hit an error during e2e negotiation. Internal Error: {}", c.error.to_string());
      return Disconnected{stopping == Stopping::Yes};
    } else if constexpr (std::is_same_v<Case, Channel::HandshakeStepResponseFailed>) {
      log::error(kErrorTarget, "Handshake failed. Message: {}", c.reason);
      return Disconnected{};
    } else if constexpr (std::is_same_v<Case, Channel::E2eInitializeResponseFailed>) {
      log::error(kErrorTarget, "Could not process E2e initialization response.");
      return Disconnected{};
    } else if constexpr (std::is_same_v<Case, Channel::Disconnected>) {
      log::error(kErrorTarget, "E2e disconnected. Message: {}", c.text_value);
      return Disconnected{};
    } else if constexpr (std::is_same_v<Case, Channel::ServerResponseError>) {
      // Keeps the firmware error itself, because `ServerResponseError` takes its cause and retry
      // answers from it.
      return ServerResponseError{c.error};
    } else if constexpr (std::is_same_v<Case, Channel::E2eInitializeFailed>) {
      // The text fills the case's sentence, giving "Failed to initialize E2E with the HSM. E2E
      // Encryption Initialization failed".
      return E2eInitializeError{"E2E Encryption Initialization failed"};
    } else if constexpr (std::is_same_v<Case, Channel::HandshakeStepRequestFailed> ||
                         std::is_same_v<Case, Channel::NegotiateFailed>) {
      return E2eInitializeError{error.to_string()};
    } else if constexpr (kept_as<Case>() == Keep::Request) {
      return E2eRequestProcessingError{whole()};
    } else if constexpr (kept_as<Case>() == Keep::Response) {
      return E2eResponseProcessingError{whole()};
    } else {
      return E2eInternalError{whole()};
    }
  });
}

// Framing failures are boxed whatever `stopping` says. The other two cases are unwrapped first, so
// the result names the link's or channel's own failure and not the exchange around it.
HsmConnectionError HsmConnectionError::from(link::e2e::E2eExchangeError error, Stopping stopping) {
  using X = link::e2e::E2eExchangeError;
  if (auto* framing = error.get_if<X::Framing>()) return E2eRequestProcessingError{core::box_error(framing->error)};
  if (auto* failed = error.get_if<X::Link>()) return from(failed->error, stopping);
  // Dereferenced without a check, which relies on `Channel` being the one case left after
  // `Framing` and `Link`. A further case in `E2eExchangeError` needs its own line above.
  return from(error.get_if<X::Channel>()->error, stopping);
}

// The mark can sit in two places: as the flag in `Disconnected`, or inside the `CreationError`
// boxed in an `InitializationError`. An `InitializationError` that boxes another type gives a null
// `link` and so answers false, as do the remaining cases.
bool stop_marked(const HsmConnectionError& error) {
  using E = HsmConnectionError;
  if (const auto* lost = error.get_if<E::Disconnected>()) return lost->by_stop;
  if (const auto* setup = error.get_if<E::InitializationError>()) {
    const auto* link = core::error_as<link::CreationError>(setup->inner());
    return link != nullptr && support::caused_by_stop(*link);
  }
  return false;
}

HsmConnectionError HsmConnectionError::from(ServerHandshakeError error) {
  using H = ServerHandshakeError;
  // Takes the inner error out of the handshake error, so the "Failed to retrieve server
  // information" sentence is followed directly by the reason. The other two results box the
  // handshake error whole.
  if (const auto* info = error.get_if<H::ServerInfoExchange>()) return ServerInfoRequestFailed{info->error};
  if (error.is<H::AppInitialization>()) return InitializationError{core::box_error(std::move(error))};
  return VersionHandshakeFailed{core::box_error(std::move(error))};
}

// The box must hold the `CreationError` itself: `stop_marked` looks for exactly that type, and
// another wrapper in between would hide the stop's mark.
HsmConnectionError HsmConnectionError::from(link::CreationError error) {
  return InitializationError{core::box_error(std::move(error))};
}

HsmConnectionError HsmConnectionError::from(wire::get_partition_info::CreateGetPartitionInfoRequestError error) {
  return InitializationError{core::box_error(std::move(error))};
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/hsm_connection_error.gen.inc"
