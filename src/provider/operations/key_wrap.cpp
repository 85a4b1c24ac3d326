// The wrap of a key on an HSM that holds both keys (see key_wrap.hpp).

#include "provider/operations/key_wrap.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/session.hpp"
#include "support/async/asio_alias.hpp"

#include <utility>

namespace quillon::provider {

namespace {

using core::CommonKeyUsageError;
using core::CommonProviderError;
using core::WrapKeyError;
using wire::wrap_key::WrapKeyMechanism;

// The choice of the HSM is logged under the session target; sending, the reply and the later class
// check go under the wrap target. The two error mappers below use kWrapTarget from the header
// instead.
constexpr std::string_view kWrapModuleTarget = "quillon_provider::qv1::session::key_management::wrap::mod";
constexpr std::string_view kSessionModuleTarget = "quillon_provider::qv1::session::mod";

using WrapResult = std::expected<std::vector<std::uint8_t>, WrapKeyError>;

// No HSM holding both keys reads as an invalid handle; a lost provider or
// HSM as the device lost.
WrapKeyError from_routing_error(const GetHsmConnectionError& error) {
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) {
    return key_usage<WrapKeyError>(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
  }
  return WrapKeyError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

// Picks out the one refusal that wrap() follows up with a class read. An error outside the key
// usage group, such as a lost device, gives a null pointer here and counts as false.
bool is_wrong_key_type(const WrapKeyError& error) {
  const auto* usage = error.get_if<WrapKeyError::KeyUsage>();
  return usage != nullptr && usage->error.is<CommonKeyUsageError::KeyTypeInconsistent>();
}

// With these two mechanisms a private key as payload is reported as an unsupported class. RsaAes
// is left out on purpose of the rule: its refusal for a private key is passed on as the HSM gave
// it.
bool is_rsa_secret_only(WrapKeyMechanism mechanism) {
  return mechanism == WrapKeyMechanism::RsaOaep || mechanism == WrapKeyMechanism::RsaPkcs;
}

// Steps one to eight: route, look the handles up, send one request.
asio::awaitable<WrapResult> wrap_once(std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> wrapping_key,
                                      std::unique_ptr<core::Key> key_to_wrap, WrapKeyMechanism mechanism,
                                      std::optional<core::HashAlgorithm> hash,
                                      std::optional<std::vector<std::uint8_t>> iv) {
  // These raw pointers look into the keys that the coroutine's own parameters hold, so they stay
  // valid across every co_await below as long as neither unique_ptr is moved from or reset.
  const HsmKey* wrapping = as_hsm_key(*wrapping_key);
  const HsmKey* payload = as_hsm_key(*key_to_wrap);
  if (wrapping == nullptr || payload == nullptr) {
    co_return std::unexpected(key_usage<WrapKeyError>(CommonKeyUsageError(CommonKeyUsageError::UnsupportedKeyType{})));
  }
  // The handles first: looking them up learns which HSMs hold each key,
  // which the choice of one HSM holding both needs.
  auto keys = session->key_session();
  // Index 0 is the wrapping key and index 1 the key to wrap. The request below takes the handles
  // in that same order, so swapping the entries would wrap the wrong key.
  std::uint64_t handles[2] = {};
  const HsmKey* both[2] = {wrapping, payload};
  for (std::size_t i = 0; i < 2; ++i) {
    auto handle = co_await get_hsm_handle(keys, *both[i]);
    if (!handle) co_return std::unexpected(from_routing_error(handle.error()));
    // Two layers of failure: the outer one is a routing error, handled above, while an empty inner
    // value means that no handle came back. The second case names the key at fault by its own
    // reference, so the caller can tell which of the two it was.
    if (!*handle) {
      co_return std::unexpected(
          key_usage<WrapKeyError>(CommonKeyUsageError(CommonKeyUsageError::KeyAvailabilityCheckFailed{
              std::to_string(both[i]->handle()), kMinimumKeyAvailability})));
    }
    handles[i] = **handle;
  }
  auto chosen = co_await KeySession::get_hsm_connection_for_keys(keys, *wrapping, *payload);
  if (!chosen) co_return std::unexpected(from_routing_error(chosen.error()));
  std::shared_ptr<HsmConnection> connection = std::move(*chosen);
  log::trace(kSessionModuleTarget, "Chosen connection: {}", connection->to_string());

  // The session handle comes from the chosen connection, and the request is sent over that same
  // connection. Both must stay paired if this code is rearranged.
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<WrapKeyError>(session_handle.error()));

  auto request = wire::wrap_key::create_wrap_key_request(*session_handle, handles[0], handles[1], mechanism, hash,
                                                         kMaxWrappedKeyLength, std::move(iv), false);
  // A request that can't be built ends here, before anything is sent, and is reported as an
  // internal error.
  if (!request) co_return std::unexpected(map_wrap_key_request_error_to_wrap_key_error(std::move(request.error())));

  log::trace(kWrapModuleTarget, "Sending request over e2e");
  auto sent = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!sent) co_return std::unexpected(map_common_errors<WrapKeyError>(std::move(sent.error())));
  log::trace(kWrapModuleTarget, "Processing response");
  auto blob = wire::wrap_key::process_wrap_key_response_blob(std::move(*sent));
  if (!blob) {
    // Mapped once and used twice: the metrics update reads the error first, and only then is it
    // moved into the result. The other order would hand the metrics a moved-from error.
    auto mapped = map_firmware_error_to_wrap_key_error(blob.error());
    co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
    co_return std::unexpected(std::move(mapped));
  }
  log::trace(kWrapModuleTarget, "Successfully received wrapped key blob");
  co_return std::move(*blob);
}

// Step nine: the class of the key to wrap says whether the mechanism could
// ever wrap it.
asio::awaitable<WrapResult> refine_wrong_key_type(std::shared_ptr<TavrinSession> session,
                                                  std::unique_ptr<core::Key> key_to_wrap, WrapKeyMechanism mechanism,
                                                  WrapKeyError refusal) {
  // Any failure to read the class replaces the HSM's original refusal with an internal or
  // function-failed error. The refusal survives only when a class was read and it doesn't explain
  // the problem.
  auto builder = session->build_get_attribute_collection_builder(*key_to_wrap);
  if (!builder) co_return std::unexpected(WrapKeyError(provider_internal<WrapKeyError>(builder.error())));
  std::unique_ptr<core::GetAttributesBuilder> reader = std::move(*builder);
  // The class acted on below is taken from the response, not from the SecretKey value given here.
  if (auto added = reader->add_attribute(core::Attribute::ObjectClass(core::ObjectClass::SecretKey)); !added) {
    co_return std::unexpected(WrapKeyError(provider_internal<WrapKeyError>(added.error())));
  }
  auto fetched = co_await std::move(*reader).fetch();
  if (!fetched) co_return std::unexpected(WrapKeyError(provider_internal<WrapKeyError>(fetched.error())));
  // Stays empty if the response has no entries, if the first entry isn't an attribute, or if its
  // value isn't an object class. One attribute was asked for, so only the first entry is looked
  // at.
  std::optional<core::ObjectClass> object_class;
  if (!fetched->empty()) {
    if (const auto* read = std::get_if<core::GetAttributeResponse>(&fetched->front())) {
      if (const auto* value = std::get_if<core::ObjectClass>(&read->attribute.value())) object_class = *value;
    }
  }
  if (!object_class) {
    log::error(kWrapModuleTarget, "There was a failure retrieving the object class attribute for the key to wrap.");
    co_return std::unexpected(WrapKeyError(CommonProviderError(CommonProviderError::FunctionFailed{})));
  }
  switch (*object_class) {
    // A secret key is a fit payload class for each mechanism, so the class explains nothing and
    // the HSM's refusal stands.
    case core::ObjectClass::SecretKey: co_return std::unexpected(std::move(refusal));
    case core::ObjectClass::PrivateKey:
      // For example, a private key under RsaAes gets its KeyTypeInconsistent back, while the same
      // key under RsaOaep is logged and ends as UnsupportedPayloadKeyClass with PrivateKey.
      if (!is_rsa_secret_only(mechanism)) co_return std::unexpected(std::move(refusal));
      log::error(kWrapModuleTarget, "{} can only be performed on a secret key.", error_mechanism(mechanism).text());
      break;
    case core::ObjectClass::PublicKey:
    case core::ObjectClass::Certificate: break;
  }
  co_return std::unexpected(WrapKeyError(WrapKeyError::UnsupportedPayloadKeyClass{*object_class}));
}

}  // namespace

core::ErrorWrapUnwrapMechanism error_mechanism(WrapKeyMechanism mechanism) {
  using M = core::ErrorWrapUnwrapMechanism;
  // Without a default label, compilers can warn when a new mechanism has no case here. The return
  // after the switch is reached only by a value that matches no enumerator.
  switch (mechanism) {
    case WrapKeyMechanism::AesZeroPad: return M::AesZeroPad;
    case WrapKeyMechanism::AesPkcsPad: return M::AesPkcsPad;
    case WrapKeyMechanism::AesNoPad: return M::AesNoPad;
    case WrapKeyMechanism::RsaAes: return M::RsaAes;
    case WrapKeyMechanism::RsaOaep: return M::RsaOaep;
    case WrapKeyMechanism::RsaPkcs: return M::RsaPkcs;
  }
  return M::AesNoPad;
}

// The lambda returns empty for kinds without a common meaning, which splits the two paths after
// it: a mapped kind is logged here with the HSM's text, an unmapped one is wrapped as an internal
// error and not logged here.
WrapKeyError map_firmware_error_to_wrap_key_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  auto mapped = [&]() -> std::optional<WrapKeyError> {
    switch (error.kind()) {
      case K::FunctionFailed: return WrapKeyError(CommonProviderError(CommonProviderError::FunctionFailed{}));
      case K::KeyNotPermitted:
        return key_usage<WrapKeyError>(CommonKeyUsageError(CommonKeyUsageError::KeyFunctionNotPermitted{}));
      case K::DeviceFailure: return WrapKeyError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
      case K::UserNotLoggedIn:
        return WrapKeyError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
      case K::InvalidObject:
      case K::InvalidKey:
      case K::KeyNotFound: return key_usage<WrapKeyError>(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
      case K::InvalidKeyLength:
      case K::KeySize: return key_usage<WrapKeyError>(CommonKeyUsageError(CommonKeyUsageError::KeySizeRange{}));
      // Both kinds become KeyTypeInconsistent, the error that is_wrong_key_type looks for. Mapping
      // either to something else would stop wrap() from reading the payload's class for it.
      case K::KeyTypeInconsistent:
      case K::WrappingKeyInconsistent:
        return key_usage<WrapKeyError>(CommonKeyUsageError(CommonKeyUsageError::KeyTypeInconsistent{}));
      case K::UnextractableKey: return WrapKeyError(WrapKeyError::KeyNotExtractable{});
      // The HSM's policy forbids this wrap of this key.
      case K::Policy: return WrapKeyError(WrapKeyError::NotSupportedInCurrentMode{});
      case K::WrappingKeyInvalid: return WrapKeyError(WrapKeyError::WrappingKeyNotUsable{});
      default: return std::nullopt;
    }
  }();
  if (!mapped) return WrapKeyError(provider_internal<WrapKeyError>(error));
  log::error(kWrapTarget, "{}", error.to_string());
  return std::move(*mapped);
}

WrapKeyError map_wrap_key_request_error_to_wrap_key_error(wire::wrap_key::WrapKeyRequestError error) {
  log::error(kWrapTarget, "Error creating a request packet for wrap_key: {}", error.debug_string());
  return WrapKeyError(provider_internal<WrapKeyError>(std::move(error)));
}

// Runs the wrap once and returns its result, unless the HSM refused for the key type. That refusal
// is refined by a class read, which never retries the wrap and always ends in an error.
asio::awaitable<WrapResult> wrap(std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> wrapping_key,
                                 std::unique_ptr<core::Key> key_to_wrap, WrapKeyMechanism mechanism,
                                 std::optional<core::HashAlgorithm> hash, std::optional<std::vector<std::uint8_t>> iv) {
  // Cloned up front because wrap_once takes ownership of key_to_wrap, and the class read
  // afterwards still needs the key.
  auto payload = key_to_wrap->clone_box();
  auto result =
      co_await wrap_once(session, std::move(wrapping_key), std::move(key_to_wrap), mechanism, hash, std::move(iv));
  if (result || !is_wrong_key_type(result.error())) co_return result;
  auto refusal = std::move(result.error());
  co_return co_await refine_wrong_key_type(std::move(session), std::move(payload), mechanism, std::move(refusal));
}

}  // namespace quillon::provider
