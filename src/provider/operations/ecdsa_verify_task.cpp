/*
 * Checks ECDSA signatures over streamed input, on the HSM or in OpenSSL. A task loop passes each
 * item to an update step, which gathers signature bytes and either gathers the data or hashes it,
 * and then runs a final step that takes what was gathered and decides. When the shared state holds
 * a curve lookup, the final step awaits it, asks the HSM, and turns to OpenSSL if the HSM reports
 * that it does not implement the operation. Without a lookup it goes straight to OpenSSL, with key
 * information already in the state or read on the spot. The steps share one state object, whose
 * pending buffers are written under their locks.
 */
#include "provider/operations/ecdsa_verify_task.hpp"

#include "core/attribute_value.hpp"
#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/key_attributes.hpp"
#include "provider/operations/firmware_maps.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/stream_task.hpp"
#include "wire/crypto/ecdsa.hpp"

#include <fmt/format.h>

#include <utility>

namespace quillon::provider::operations {

namespace {

namespace sv = wire::ecdsa::sign_verify;
using core::CommonKeyUsageError;
using core::VerifyStatus;
using VerifyResult = std::expected<void, EcdsaVerifyStreamError>;

// Bounds the sum of all data chunks in bytes, not the size of a single one. It applies when the
// caller's input is the digest itself.
constexpr std::size_t kVerifyNoDigestLimit = 64;

EcdsaVerifyStreamError signature_error(core::SignatureErrorKind kind) {
  return EcdsaVerifyStreamError(core::SignatureError(kind));
}

// --- error readings ------------------------------------------------------------------

EcdsaOperationError from_get_object_attributes_error(const core::GetObjectAttributesError& error) {
  using G = core::GetObjectAttributesError;
  // Unwraps the boxed error inside the case, so that it is not boxed a second time as the fallback
  // at the end would do.
  if (const auto* c = error.get_if<G::Internal>()) return provider_internal<EcdsaOperationError>(c->error);
  // The object asked for is the key, so an invalid object is reported as an invalid key handle.
  if (error.is<G::InvalidObject>())
    return key_usage<EcdsaOperationError>(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
  if (error.is<G::UserNotLoggedIn>()) {
    return EcdsaOperationError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
  }
  if (error.is<G::Disconnected>())
    return EcdsaOperationError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
  // This case and the three after it already carry an error type that EcdsaOperationError accepts,
  // so they pass through with their detail intact.
  if (const auto* c = error.get_if<G::Device>()) return EcdsaOperationError(c->error);
  if (const auto* c = error.get_if<G::KeyUsage>()) return EcdsaOperationError(c->error);
  if (const auto* c = error.get_if<G::Session>()) return EcdsaOperationError(c->error);
  if (const auto* c = error.get_if<G::Provider>()) return EcdsaOperationError(c->error);
  return provider_internal<EcdsaOperationError>(core::box_error(error));
}

// Keeps a wrong length apart from other decoding failures, which all become SignatureInvalid. The
// detail goes to the log, because the returned error has no room for it.
EcdsaVerifyStreamError from_decoding_error(const support::EcdsaDecodedSignatureCreationError& error) {
  log::error(kEcdsaVerifyErrorTarget, "Failed to create decoded ECDSA signature. Internal error: {}",
             error.to_string());
  if (error.is<support::ecdsa_cases::InvalidSignatureLength>()) {
    return signature_error(core::SignatureError::SignatureLenRange);
  }
  return signature_error(core::SignatureError::SignatureInvalid);
}

// The probe's refusal, in the operation's error. Refusals that say something
// about the key or the caller are logged with the HSM's own words.
EcdsaOperationError verify_from_probe_firmware_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  // Logs the HSM's text and hands the mapped error through unchanged, so each case below can log
  // and return in one expression.
  auto logged = [&](EcdsaOperationError mapped) {
    log::error(kValidateKeyTarget, "{}", error.to_string());
    return mapped;
  };
  switch (error.kind()) {
    case K::FunctionFailed:
      return logged(EcdsaOperationError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
    case K::KeyNotPermitted:
      return logged(
          key_usage<EcdsaOperationError>(CommonKeyUsageError(CommonKeyUsageError::KeyFunctionNotPermitted{})));
    case K::DeviceFailure:
      return logged(EcdsaOperationError(core::CommonDeviceError(core::CommonDeviceError::DeviceError)));
    case K::UserNotLoggedIn:
      return logged(
          EcdsaOperationError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{})));
    // The caller gave a key handle, so these three kinds mean the same to it: the handle does not
    // lead to a usable key.
    case K::InvalidObject:
    case K::InvalidKey:
    case K::KeyNotFound:
      return logged(key_usage<EcdsaOperationError>(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{})));
    case K::InvalidKeyLength:
    case K::KeySize:
      return logged(key_usage<EcdsaOperationError>(CommonKeyUsageError(CommonKeyUsageError::KeySizeRange{})));
    case K::KeyTypeInconsistent:
      return logged(key_usage<EcdsaOperationError>(CommonKeyUsageError(CommonKeyUsageError::KeyTypeInconsistent{})));
    // Becomes the case that is_operation_not_implemented tests for, so a caller can tell an HSM
    // that does not offer ECDSA verify from one that refuses this key. It is logged with its inner
    // code instead of through `logged`.
    case K::Policy:
      log::error(kValidateKeyTarget, "HSM policy error. Inner code: {}", error.code());
      return EcdsaOperationError(
          core::CommonProviderError(core::CommonProviderError::OperationNotImplemented{"ECDSA Verify on HSM."}));
    // Kinds without a row say nothing definite about the key or the caller; the whole firmware
    // error is kept inside an internal error.
    default: return provider_internal<EcdsaOperationError>(core::box_error(error));
  }
}

// --- attributes ------------------------------------------------------------------------

template <core::AttributeKind K>
const core::Attribute* find_present(const std::vector<core::AttributeValue>& values) {
  // Returns the first present attribute of kind K, skipping values that are not present. The
  // pointer leads into `values`, so it is good only while that vector lives and is not changed.
  for (const auto& value : values) {
    const auto* present = value.get_if<core::AttributeValue::Present>();
    if (present && present->attribute.kind() == K) return &present->attribute;
  }
  return nullptr;
}

// Compares kind and value together: a list holding Verify(false) does not contain Verify(true),
// and neither does a list without the attribute.
bool contains(const std::vector<core::AttributeValue>& values, const core::Attribute& wanted) {
  for (const auto& value : values) {
    const auto* present = value.get_if<core::AttributeValue::Present>();
    if (present && present->attribute == wanted) return true;
  }
  return false;
}

// Returns a copy, so the result may outlive `values`. The typed getter is dereferenced without a
// test because find_present has already matched the kind.
std::optional<Bytes> find_ec_param(const std::vector<core::AttributeValue>& values) {
  const auto* found = find_present<core::AttributeKind::EcParams>(values);
  if (!found) return std::nullopt;
  return *found->get<core::AttributeKind::EcParams>();
}

std::optional<Bytes> find_ec_point(const std::vector<core::AttributeValue>& values) {
  const auto* found = find_present<core::AttributeKind::EcPoint>(values);
  if (!found) return std::nullopt;
  return *found->get<core::AttributeKind::EcPoint>();
}

// Formats bytes for an error text: the bytes 6 and 10 give "[06, 0A]", and an empty span gives
// "[]".
std::string hex_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02X}", i == 0 ? "" : ", ", bytes[i]);
  return out + "]";
}

// --- the steps ------------------------------------------------------------------------------

asio::awaitable<void> drive_verify(CurveIdFuture future) {
  // Awaiting the future is what makes the lookup run. The result is dropped here because other
  // holders of the future read it through their own get().
  co_await future.get();
}

// The signature may arrive in several chunks, which are joined in order of arrival. Their total
// length is judged in the final step, once the curve is known.
asio::awaitable<EcdsaVerifyItem> append_signature(SharedPendingBuffer signature, Bytes chunk) {
  log::trace(kEcdsaVerifyCommonTarget, "Updating signature used for ECDSA verification");
  // Held until the coroutine returns, so the append cannot interleave with another user of the
  // buffer that takes the lock.
  auto guard = co_await signature->lock.write();
  signature->bytes.append_and_wipe(chunk);
  co_return VerifyStatus::InProgress;
}

// Signature and data items may come in any order, since each kind goes to its own buffer.
asio::awaitable<EcdsaVerifyItem> ecdsa_verify_with_no_digest_update(std::shared_ptr<EcdsaVerifyState> state,
                                                                    core::VerifyInputData item) {
  if (item.kind == core::VerifyInputData::Kind::Signature) {
    co_return co_await append_signature(state->signature, std::move(item.bytes));
  }
  log::trace(kEcdsaVerifyNoDigestTarget, "Updating the data buffer with additional data with size {}",
             item.bytes.size());
  // Taken before the size is read, so the size that is checked is the size the chunk is appended
  // to.
  auto guard = co_await state->pending->lock.write();
  // Checks the total the buffer would reach, before anything is added: 40 bytes held and a chunk
  // of 30 are checked as 70 and refused.
  auto checked =
      ensure_data_size_doesnt_exceed_limit(state->pending->bytes.size() + item.bytes.size(), kVerifyNoDigestLimit);
  if (!checked) {
    // A refused chunk never reaches append_and_wipe, so it has to be wiped here.
    wipe_and_release(item.bytes);
    co_return std::unexpected(EcdsaVerifyStreamError(checked.error()));
  }
  state->pending->bytes.append_and_wipe(item.bytes);
  co_return VerifyStatus::InProgress;
}

// The data goes into the running digest instead of a buffer, so the limit of the road without
// digest does not apply here.
asio::awaitable<EcdsaVerifyItem> ecdsa_verify_with_digest_update(std::shared_ptr<EcdsaVerifyState> state,
                                                                 core::VerifyInputData item) {
  if (item.kind == core::VerifyInputData::Kind::Signature) {
    co_return co_await append_signature(state->signature, std::move(item.bytes));
  }
  auto updated = co_await do_digest_update_operation(state->digest, std::move(item.bytes));
  if (!updated) co_return std::unexpected(from_digest_operation_error<EcdsaVerifyStreamError>(updated.error()));
  co_return VerifyStatus::InProgress;
}

// Reads the key's attributes at the time of the call, because the road that starts on the HSM has
// fetched no more than the curve. A key that fails the attribute checks is refused before OpenSSL
// is involved.
asio::awaitable<VerifyResult> software_check(KeyOnHsm key, Bytes data, support::EcdsaDecodedSignature signature) {
  auto information = co_await validate_attributes_and_get_verify_information_for_openssl(key);
  if (!information) co_return std::unexpected(core::rewrap<EcdsaVerifyStreamError>(information.error()));
  co_return verify_on_openssl(std::move(data), std::move(signature), information->ec_point, information->curve);
}

// The final check on either road. It first finishes the digest or takes the gathered data, then
// takes the signature, then picks the HSM or OpenSSL. It consumes the gathered input, so it is
// meant to run once per state.
asio::awaitable<VerifyResult> verify_gathered_input(std::shared_ptr<EcdsaVerifyState> state) {
  const std::string_view target = state->digest ? kEcdsaVerifyWithDigestTarget : kEcdsaVerifyNoDigestTarget;
  Bytes data;
  if (state->digest) {
    auto digest = co_await do_digest_final_operation(state->digest);
    if (!digest) co_return std::unexpected(from_digest_operation_error<EcdsaVerifyStreamError>(digest.error()));
    data = std::move(*digest);
  } else {
    data = co_await take_all(state->pending);
  }
  Bytes signature = co_await take_all(state->signature);

  if (state->curve) {
    // Waits if the lookup is still running. A failed lookup ends the operation with an internal
    // error, since without a curve the signature cannot be decoded, nor the prime length for the
    // request derived.
    CurveIdResult curve = co_await state->curve->get();
    if (!curve) co_return std::unexpected(provider_internal<EcdsaVerifyStreamError>(core::box_error(curve.error())));
    auto decoded = support::EcdsaDecodedSignature::from_signature_and_curve_id(std::move(signature), *curve);
    if (!decoded) co_return std::unexpected(from_decoding_error(decoded.error()));
    // The HSM gets copies: the task keeps both for the software check.
    auto on_hsm = co_await verify_on_hsm(state->key, data, *decoded, support::curve_prime_length(*curve));
    // A verdict from the HSM is final: a mismatch or a device failure returns as it is. Only the
    // "not implemented" provider error goes on to the software check, so OpenSSL cannot overrule a
    // signature the HSM has rejected.
    if (on_hsm) co_return on_hsm;
    // get_if gives null when the error is not a provider error, so the pointer is tested before it
    // is used.
    const auto* provider = on_hsm.error().get_if<EcdsaVerifyStreamError::Provider>();
    if (!provider || !is_operation_not_implemented(provider->error)) co_return on_hsm;
    log::trace(target, "Ecdsa verify is not implemented on the HSM. Retrying.");
    // The last use of both values, so they can be moved this time.
    co_return co_await software_check(state->key, std::move(data), std::move(*decoded));
  }

  // Information already placed in the state saves a round trip to the HSM; otherwise the
  // attributes are read and checked now.
  std::optional<SoftwareVerifyInformation> information = state->software;
  if (!information) {
    auto read = co_await validate_attributes_and_get_verify_information_for_openssl(state->key);
    if (!read) co_return std::unexpected(core::rewrap<EcdsaVerifyStreamError>(read.error()));
    information = std::move(*read);
  }
  // Comes after the attributes are known, because decoding depends on the curve.
  auto decoded = support::EcdsaDecodedSignature::from_signature_and_curve_id(std::move(signature), information->curve);
  if (!decoded) co_return std::unexpected(from_decoding_error(decoded.error()));
  co_return verify_on_openssl(std::move(data), std::move(*decoded), information->ec_point, information->curve);
}

// Turns the empty success into Verified. The update steps answer InProgress, so Verified reaches
// the caller only after the whole check has passed.
asio::awaitable<EcdsaVerifyItem> ecdsa_verify_final(std::shared_ptr<EcdsaVerifyState> state) {
  auto verified = co_await verify_gathered_input(state);
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  co_return VerifyStatus::Verified;
}

}  // namespace

// The one test that sends verify_gathered_input from the HSM to OpenSSL. An error mapped to this
// case by mistake would trigger that second check.
bool is_operation_not_implemented(const core::CommonProviderError& error) {
  return error.is<core::CommonProviderError::OperationNotImplemented>();
}

// Reads all attributes of the key and derives the curve from its EC parameters. Failure to read, a
// missing attribute and an unsupported curve are separate cases, each carrying its detail as text.
asio::awaitable<CurveIdResult> get_curve_id_of_ec_key(KeyOnHsm key) {
  using E = GetCurveIdOfEcKeyError;
  log::trace(kEcdsaCurveIdTarget, "Fetching EC params attribute of the EC key");
  auto attributes = co_await get_all_key_attributes_for_connection(key.connection, key.key_handle);
  if (!attributes) co_return std::unexpected(E(curve_id_cases::GetAttribute{attributes.error().to_string()}));
  log::trace(kEcdsaCurveIdTarget, "Received GetAttribute result");
  const core::ReadAttribute* params = nullptr;
  // Runs to the end without a break, so the last match would win if the kind appeared twice.
  // `params` points into `attributes`, which lives until the coroutine ends.
  for (const auto& attribute : *attributes) {
    if (attribute.kind() == core::AttributeKind::EcParams) params = &attribute;
  }
  if (!params) {
    co_return std::unexpected(
        E(curve_id_cases::NoAttributeFound{std::string(core::attribute_kind_name(core::AttributeKind::EcParams))}));
  }
  const Bytes& value = *params->get<core::AttributeKind::EcParams>();
  auto curve = support::EcKeyCurve::from_ec_params(value);
  if (!curve) {
    // The raw parameter bytes go into the message as hex, so an unsupported curve can be
    // identified from the error alone.
    co_return std::unexpected(E(curve_id_cases::UnsupportedEcParams{
        fmt::format("Unsupported EC Params, {}, {}", curve.error().to_string(), hex_list(value))}));
  }
  log::trace(kEcdsaCurveIdTarget, "CurveId of the EC key is {}", support::curve_name(curve->curve()));
  co_return curve->curve();
}

// An asio awaitable does nothing until it is awaited, so a child task drives a copy of the future.
// The lookup can then run while the caller is still streaming, and the final step awaits the
// returned copy.
CurveIdFuture start_curve_id_lookup(const asio::any_io_executor& executor, KeyOnHsm key) {
  CurveIdFuture future(get_curve_id_of_ec_key(std::move(key)));
  support::create_child_task_on_cluster(executor, drive_verify(future));
  return future;
}

// Does for the software road what the HSM would otherwise do: confirms that the object is an EC
// public key allowed to verify, then extracts its point and curve. The point is returned as read;
// it is decoded later, in verify_on_openssl.
asio::awaitable<std::expected<SoftwareVerifyInformation, EcdsaOperationError>>
validate_attributes_and_get_verify_information_for_openssl(KeyOnHsm key) {
  log::trace(kEcdsaVerifyCommonTarget, "Getting all attributes for key handle {}", key.key_handle);
  auto read = co_await get_all_key_attributes_for_connection(key.connection, key.key_handle);
  if (!read) co_return std::unexpected(from_get_object_attributes_error(read.error()));
  std::vector<core::AttributeValue> values;
  values.reserve(read->size());
  for (auto& attribute : *read) {
    auto value = core::AttributeValue::try_from(std::move(attribute));
    // A single attribute that cannot be converted fails the whole read, even if the checks below
    // would not need it.
    if (!value) co_return std::unexpected(EcdsaOperationError(std::move(value.error())));
    values.push_back(std::move(*value));
  }
  log::trace(kEcdsaVerifyCommonTarget, "Successfully received all attributes for ECDSA Verify");
  // The kind of key is judged before its permissions, so an EC private key yields
  // KeyTypeInconsistent whatever its Verify attribute says.
  if (!contains(values, core::Attribute::KeyType(core::KeyType::Ec)) ||
      !contains(values, core::Attribute::ObjectClass(core::ObjectClass::PublicKey))) {
    co_return std::unexpected(
        key_usage<EcdsaOperationError>(CommonKeyUsageError(CommonKeyUsageError::KeyTypeInconsistent{})));
  }
  // Shared by the four refusals below: no Verify permission, no EC parameters, no EC point, or
  // parameters that name no supported curve. The caller cannot tell them apart from the error.
  const auto not_permitted =
      key_usage<EcdsaOperationError>(CommonKeyUsageError(CommonKeyUsageError::KeyFunctionNotPermitted{}));
  if (!contains(values, core::Attribute::Verify(true))) co_return std::unexpected(not_permitted);
  auto params = find_ec_param(values);
  if (!params) co_return std::unexpected(not_permitted);
  auto point = find_ec_point(values);
  if (!point) co_return std::unexpected(not_permitted);
  auto curve = support::EcKeyCurve::from_ec_params(*params);
  if (!curve) co_return std::unexpected(not_permitted);
  co_return SoftwareVerifyInformation{std::move(*point), curve->curve()};
}

// Asks the HSM to begin a verify with this key, sending no data and no signature, to learn whether
// it would accept the key. Success carries no value.
asio::awaitable<std::expected<void, EcdsaOperationError>> probe_key_for_ecdsa_verify(KeyOnHsm key) {
  auto request = sv::EcdsaVerifyInit::create_request(key.session_handle, key.key_handle);
  if (!request) co_return std::unexpected(provider_internal<EcdsaOperationError>(core::box_error(request.error())));
  log::trace(kValidateKeyTarget, "Successfully created EC Verify init HSM request");
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  // Failures to deliver the request are mapped separately from the HSM's own refusals, which are
  // read from the processed response below.
  if (!response) co_return std::unexpected(map_common_errors<EcdsaOperationError>(std::move(response.error())));
  log::trace(kValidateKeyTarget, "Successfully received EC Verify init response from HSM");
  auto processed = sv::EcdsaVerifyInit::process_response(std::move(*response));
  if (processed) co_return std::expected<void, EcdsaOperationError>{};
  // A refusal by the HSM gets its own reading, case by case. What remains is a response that could
  // not be processed, which is an internal error.
  if (const auto* firmware = processed.error().get_if<sv::ProcessEcdsaVerifyInitResponseError::FirmwareError>()) {
    co_return std::unexpected(verify_from_probe_firmware_error(firmware->error));
  }
  co_return std::unexpected(provider_internal<EcdsaOperationError>(core::box_error(processed.error())));
}

// Sends digest and signature to the HSM in one request. Success means the HSM accepted the
// signature; a mismatch arrives as a firmware error and is mapped below. The values are taken by
// copy or move, so a caller that may need them again must keep its own.
asio::awaitable<VerifyResult> verify_on_hsm(KeyOnHsm key, Bytes message, support::EcdsaDecodedSignature signature,
                                            std::uint16_t prime_length) {
  auto request = sv::EcdsaVerify::create_request(key.session_handle, key.key_handle, std::move(message), signature.r(),
                                                 signature.s(), prime_length);
  if (!request) {
    using RE = sv::CreateEcdsaVerifyRequestError;
    // These two refusals concern the size of the caller's data, so they become DataLenRange. Other
    // failures to build the request are internal.
    if (request.error().is<RE::DataBufferTooLarge>() || request.error().is<RE::DataBufferLengthInvalid>()) {
      log::error(kEcdsaVerifyErrorTarget, "Failed to create ECDSA Verify request. Internal error: {}",
                 request.error().to_string());
      co_return std::unexpected(EcdsaVerifyStreamError(core::CommonDataError(core::CommonDataError::DataLenRange)));
    }
    co_return std::unexpected(provider_internal<EcdsaVerifyStreamError>(core::box_error(request.error())));
  }
  log::trace(kEcdsaVerifyCommonTarget, "Successfully created ECDSA Verify HSM request");
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<EcdsaVerifyStreamError>(std::move(response.error())));
  log::trace(kEcdsaVerifyCommonTarget, "Successfully received ECDSA Verify response from HSM");
  auto processed = sv::EcdsaVerify::process_response(std::move(*response));
  if (processed) {
    log::trace(kEcdsaVerifyCommonTarget, "Successfully processed ECDSA Verify response from HSM");
    co_return VerifyResult{};
  }
  const wire::FirmwareError& firmware = processed.error();
  // Must be handled before the general mapping: this result is what makes verify_gathered_input
  // try OpenSSL. It returns early, so a missing HSM feature is not passed to the connection
  // metrics.
  if (firmware.kind() == wire::FirmwareErrorKind::Policy) {
    log::error(kEcdsaVerifyCommonTarget, "HSM does not support ECDSA verify. Inner code: {}", firmware.code());
    co_return std::unexpected(EcdsaVerifyStreamError(
        core::CommonProviderError(core::CommonProviderError::OperationNotImplemented{"Ecdsa verify on HSM."})));
  }
  log::error(kEcdsaVerifyErrorTarget, "ECDSA Verify operation received firmware error: {}", firmware.to_string());
  EcdsaVerifyStreamError error = map_firmware_error<EcdsaVerifyStreamError>(firmware, kMacRows, kEcdsaVerifyExtraRows);
  // Runs before the return because the error is moved out there and the metrics need to read it.
  co_await update_connection_metrics_from_quillon_inner_error(error, key.connection);
  co_return std::unexpected(std::move(error));
}

// Whether `state->digest` is set selects the update step for the life of the task. Results and
// errors leave through the output end, as nothing is returned here.
void start_ecdsa_verify_task(const asio::any_io_executor& executor, EcdsaVerifyTaskEnds ends,
                             std::shared_ptr<EcdsaVerifyState> state) {
  // Each callable holds its own shared pointer, so the state lives as long as the loop keeps them,
  // even if the caller lets go of its copy.
  auto final_step = [state] { return ecdsa_verify_final(state); };
  if (state->digest) {
    set_up_async_loop_task(
        executor, std::move(ends.input), std::move(ends.output),
        [state](core::VerifyInputData item) { return ecdsa_verify_with_digest_update(state, std::move(item)); },
        std::move(final_step));
  } else {
    set_up_async_loop_task(
        executor, std::move(ends.input), std::move(ends.output),
        [state](core::VerifyInputData item) { return ecdsa_verify_with_no_digest_update(state, std::move(item)); },
        std::move(final_step));
  }
}

}  // namespace quillon::provider::operations

// The compiled bodies of the error types declared in the header.
#include "provider/operations/ecdsa_verify_task.gen.inc"
