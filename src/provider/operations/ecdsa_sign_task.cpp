/*
 * Carries out ECDSA signing against the HSM, from the probe of the key to the finished signature.
 * Chunks are gathered or hashed by an update step, and sign_final then takes the data, waits for
 * the prime length, checks the digest's strength and sends the request. Streams reach that step
 * through a loop task, a whole input through sign_ecdsa_one_chunk. The steps work on one shared
 * EcdsaSignState, whose digest holder selects the mode. Errors from the HSM, the connection and
 * the input are translated into the stream's error type on the way out.
 */
#include "provider/operations/ecdsa_sign_task.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/operations/firmware_maps.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/quorum_cleanup.hpp"
#include "provider/operations/signature_send.hpp"
#include "provider/operations/stream_task.hpp"
#include "provider/session.hpp"

#include <utility>

namespace quillon::provider::operations {

namespace {

namespace sv = wire::ecdsa::sign_verify;
using VError = ValidateEcKeyForSignAndGetPrimeLengthError;
using SignStatus = core::SignStatus<core::BoxedEcdsaSignature>;

// The probe's refusals that say something about the key or the caller.
VError from_probe_firmware_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  using core::CommonKeyUsageError;
  // Logs the kinds that the second switch maps to an error of their own. The two lists have to be
  // kept in step; any other kind is not logged here but boxed whole as an unexpected failure.
  switch (error.kind()) {
    case K::UserNotLoggedIn:
    case K::DeviceFailure:
    case K::KeyNotPermitted:
    case K::InvalidObject:
    case K::InvalidKey:
    case K::KeyNotFound:
    case K::KeyTypeInconsistent:
    case K::InvalidKeyLength:
    case K::KeySize: log::error(kEcdsaSignTarget, "{}", error.to_string()); break;
    default: break;
  }
  // Several firmware kinds fold into one error: an invalid object, an invalid key and a key that
  // was not found all become an invalid key handle, and both size complaints become a key size out
  // of range.
  switch (error.kind()) {
    case K::UserNotLoggedIn:
      return VError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case K::DeviceFailure: return VError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case K::KeyNotPermitted: return VError(CommonKeyUsageError(CommonKeyUsageError::KeyFunctionNotPermitted{}));
    case K::InvalidObject:
    case K::InvalidKey:
    case K::KeyNotFound: return VError(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
    case K::KeyTypeInconsistent: return VError(CommonKeyUsageError(CommonKeyUsageError::KeyTypeInconsistent{}));
    case K::InvalidKeyLength:
    case K::KeySize: return VError(CommonKeyUsageError(CommonKeyUsageError::KeySizeRange{}));
    default: return VError(VError::UnexpectedFailure{{core::box_error(error)}});
  }
}

// Keeps the login, device and key usage errors as they are, so a probe's late refusal reads the
// same as one met at set-up; the rest becomes an internal error.
EcdsaSignStreamError from_validation_error(const VError& error) {
  if (const auto* c = error.get_if<VError::Authentication>()) return EcdsaSignStreamError(c->error);
  if (const auto* c = error.get_if<VError::Device>()) return EcdsaSignStreamError(c->error);
  if (const auto* c = error.get_if<VError::KeyUsage>()) return EcdsaSignStreamError(c->error);
  return EcdsaSignStreamError(
      core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

EcdsaSignStreamError internal_sign_error(core::BoxedError error) {
  return EcdsaSignStreamError(core::CommonProviderError(core::CommonProviderError::InternalError{std::move(error)}));
}

// Awaits the future only to make the probe run, and drops the answer, which stays with the future
// for its other holders. The parameter is a copy, since this coroutine outlives the call that
// starts it.
asio::awaitable<void> drive(PrimeLengthFuture future) {
  co_await future.get();
}

// The write lock is held from the check to the append, so the size that was checked is still the
// size appended to. A chunk over the limit is wiped and refused, and what was gathered before it
// stays in the buffer.
asio::awaitable<EcdsaSignItem> update_no_digest(SharedPendingBuffer pending, Bytes chunk) {
  auto guard = co_await pending->lock.write();
  auto checked = ensure_data_size_doesnt_exceed_limit(pending->bytes.size() + chunk.size(), kEcdsaNoDigestLimit);
  if (!checked) {
    wipe_and_release(chunk);
    co_return std::unexpected(EcdsaSignStreamError(checked.error()));
  }
  pending->bytes.append_and_wipe(chunk);
  co_return SignStatus::in_progress();
}

// Needs no limit, as the chunk goes into the running digest and is not kept.
asio::awaitable<EcdsaSignItem> update_with_digest(SharedDigestHolder holder, Bytes chunk) {
  auto updated = co_await do_digest_update_operation(std::move(holder), std::move(chunk));
  if (!updated) co_return std::unexpected(from_digest_operation_error<EcdsaSignStreamError>(updated.error()));
  co_return SignStatus::in_progress();
}

// Gets the bytes to sign from one of three places: the digest, the whole buffer of a one-chunk
// call, or the pending buffer of a stream. The data is taken before the probe is awaited, so a
// digest failure is reported ahead of a refused key.
asio::awaitable<std::expected<sv::Qv1EcdsaSignature, EcdsaSignStreamError>> signature_of_input(
    std::shared_ptr<EcdsaSignState> state, RequestKind kind) {
  const bool with_digest = state->digest != nullptr;
  const std::string_view target = with_digest ? kEcdsaSignWithDigestTarget : kEcdsaSignNoDigestTarget;
  Bytes data;
  if (with_digest) {
    auto digest = co_await do_digest_final_operation(state->digest);
    if (!digest) co_return std::unexpected(from_digest_operation_error<EcdsaSignStreamError>(digest.error()));
    data = std::move(*digest);
    log::trace(target, "Total data length for ECDSA Sign with digest {}", data.size());
  } else {
    if (state->whole) {
      // No lock is taken, because a one-chunk call shares its state with no task; its pending
      // buffer is null, so this branch has to be tested first.
      data = state->whole->take();
      state->whole.reset();
    } else {
      // The lock ends with this block and is not held while the probe or the signature is awaited.
      auto guard = co_await state->pending->lock.write();
      data = state->pending->bytes.take();
    }
    log::trace(target, "Total data length for ECDSA Sign with no digest {}", data.size());
  }
  PrimeLengthResult prime = co_await state->prime_length.get();
  if (!prime) co_return std::unexpected(from_validation_error(prime.error()));
  if (with_digest) {
    log::trace(target, "Prime length for ECDSA Sign with digest {}", *prime);
  } else {
    log::trace(target, "Prime length for ECDSA Sign with no digest {}", *prime);
  }
  // Applies to undigested input too, whose length is then treated as that of a digest. A 20-byte
  // value with a prime length of 32 is compared as 160 bits against 256 and refused, while a
  // 32-byte one passes.
  if (!state->allow_weak_digest) {
    const bool strong_enough = enforce_minimum_digest_strength(static_cast<std::uint16_t>(data.size() * 8),
                                                               static_cast<std::uint16_t>(*prime * 8));
    if (!strong_enough) {
      wipe_and_release(data);
      co_return std::unexpected(
          EcdsaSignStreamError(core::CommonMechanismError(core::CommonMechanismError::MechanismInvalid)));
    }
  }
  co_return co_await sign_on_hsm(std::move(data), state->key, *prime, kind);
}

asio::awaitable<EcdsaSignItem> sign_final(std::shared_ptr<EcdsaSignState> state) {
  // Whatever happens, the approval goes with this step: used up by a
  // signature, revoked by a failure.
  std::optional<QuorumCleanup> quorum;
  // The HSM that holds the approval's tokens alone may make a signature that
  // uses it up.
  const RequestKind kind = state->approval ? RequestKind::BoundToItsHsm : RequestKind::Repeatable;
  // The request's kind has to be read before this line, since the exchange empties the state's
  // approval. It also means the approval is held in one place only, here in this frame.
  if (state->session) quorum.emplace(state->session, kKeyUseService, std::exchange(state->approval, std::nullopt));
  auto signature = co_await signature_of_input(state, kind);
  if (!signature) {
    if (quorum) co_await quorum->revoke();
    co_return std::unexpected(std::move(signature.error()));
  }
  core::BoxedEcdsaSignature boxed = std::make_unique<sv::Qv1EcdsaSignature>(std::move(*signature));
  // The signature is handed out only after the approval has been completed. If that fails, the
  // caller gets an internal error and the signature is dropped.
  if (quorum) {
    auto completed = co_await quorum->complete();
    if (!completed) co_return std::unexpected(internal_sign_error(core::box_error(std::move(completed.error()))));
  }
  co_return SignStatus::complete(std::move(boxed));
}

}  // namespace

// Sends a sign-init request, whose reply carries the prime length. A refusal by the firmware is
// mapped to a key, login or device error, and a lost connection to Disconnected; everything else
// is boxed as an unexpected failure. The key is taken by value, since the probe may outlive its
// caller's copy.
asio::awaitable<PrimeLengthResult> validate_ec_key_for_sign_and_get_prime_length(KeyOnHsm key) {
  auto request = sv::EcdsaSignInit::create_request(key.session_handle, key.key_handle);
  if (!request) co_return std::unexpected(VError(VError::UnexpectedFailure{{core::box_error(request.error())}}));
  log::trace(kEcdsaSignTarget, "Successfully created EC Sign init HSM request");
  // A probe makes nothing and uses nothing up.
  auto sent = co_await send_signature(key, std::move(*request), RequestKind::Repeatable, RaceWinner::KeyProbe);
  auto& response = sent.outcome;
  if (!response) {
    if (is_disconnection(response.error())) {
      co_return std::unexpected(VError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
    }
    co_return std::unexpected(VError(VError::UnexpectedFailure{{core::box_error(std::move(response.error()))}}));
  }
  log::trace(kEcdsaSignTarget, "Successfully received EC Sign init response from HSM");
  auto prime = sv::EcdsaSignInit::process_response_and_get_prime_length(std::move(*response));
  if (!prime) {
    if (const auto* firmware = prime.error().get_if<sv::ProcessEcdsaSignInitResponseError::FirmwareError>()) {
      co_return std::unexpected(from_probe_firmware_error(firmware->error));
    }
    co_return std::unexpected(VError(VError::UnexpectedFailure{{core::box_error(prime.error())}}));
  }
  log::trace(kEcdsaSignTarget, "Successfully processed EC Sign init response from HSM");
  co_return *prime;
}

// The child task and the caller hold copies of one future, so a single request serves them all.
// Without the child task the probe would not start until somebody first asked for the answer.
PrimeLengthFuture start_prime_length_probe(const asio::any_io_executor& executor, KeyOnHsm key) {
  PrimeLengthFuture future(validate_ec_key_for_sign_and_get_prime_length(std::move(key)));
  support::create_child_task_on_cluster(executor, drive(future));
  return future;
}

// Compares security strengths, not lengths, and logs a refusal. Keys under 160 bits pass with any
// digest.
bool enforce_minimum_digest_strength(std::uint16_t digest_bits, std::uint16_t key_bits) {
  if (key_bits < 160) return true;
  // A key of 256 bits counts as 128, so it needs a digest of at least 256 bits; a 224-bit digest
  // reaches only 112 and is refused. A prime length of 66 bytes arrives as 528 bits and asks for
  // 512.
  const unsigned key_strength = key_bits < 224   ? 80
                                : key_bits < 256 ? 112
                                : key_bits < 384 ? 128
                                : key_bits < 512 ? 192
                                                 : 256;
  // A digest's strength against collisions is half its length in bits.
  const unsigned digest_strength = digest_bits / 2u;
  if (digest_strength >= key_strength) return true;
  log::error(kEcdsaSignTarget, "Digest security strength ({}) is weaker than the key security strength ({}).",
             digest_strength, key_strength);
  return false;
}

namespace {

// The signature's request sent, or why it could not be made. Plain
// functions on either side of the round trip keep their locals out of the
// signing frame, which Asio recycles only while it is small.
std::expected<asio::awaitable<SignatureReply>, EcdsaSignStreamError> send_ecdsa_sign_request(Bytes data,
                                                                                             const KeyOnHsm& key,
                                                                                             std::uint16_t prime_length,
                                                                                             RequestKind kind) {
  auto request = sv::EcdsaSign::create_request(key.session_handle, key.key_handle, std::move(data), prime_length);
  if (!request) {
    log::error(kEcdsaSignTarget, "Failed to create ECDSA Sign request. Internal error: {}",
               request.error().to_string());
    using RE = sv::CreateEcdsaSignRequestError;
    // These two failures come from the size of the caller's data and are reported as a data length
    // error; other failures to build the request are internal.
    if (request.error().is<RE::DataBufferTooLarge>() || request.error().is<RE::DataBufferLengthInvalid>()) {
      return std::unexpected(data_length_error<EcdsaSignStreamError>());
    }
    return std::unexpected(internal_sign_error(core::box_error(request.error())));
  }
  log::trace(kEcdsaSignTarget, "Successfully created ECDSA Sign HSM request");
  return send_signature(key, std::move(*request), kind);
}

// The signature in the HSM's reply; `refused` when the HSM's refusal counts
// against its connection.
struct EcdsaSignReply {
  std::expected<sv::Qv1EcdsaSignature, EcdsaSignStreamError> signature;
  // Stays false when no reply arrived. It is set for every reply that process_response rejects,
  // one without a firmware error included.
  bool refused = false;
};

EcdsaSignReply read_ecdsa_sign_reply(SendResult response) {
  if (!response) return {std::unexpected(map_common_errors<EcdsaSignStreamError>(std::move(response.error())))};
  log::trace(kEcdsaSignTarget, "Successfully received ECDSA Sign response from HSM");
  auto signature = sv::EcdsaSign::process_response(std::move(*response));
  if (!signature) {
    const auto* firmware = signature.error().get_if<sv::ProcessEcdsaSignResponseError::FirmwareError>();
    if (firmware) {
      log::error(kEcdsaSignErrorTarget, "ECDSA Sign operation received firmware error: {}",
                 firmware->error.to_string());
    }
    // A firmware error is looked up in the common rows and the extra rows for signing; a reply
    // that could not be processed for another reason becomes an internal error.
    EcdsaSignStreamError error =
        firmware ? map_firmware_error<EcdsaSignStreamError>(firmware->error, kMacRows, kEcdsaSignExtraRows)
                 : internal_sign_error(core::box_error(signature.error()));
    return {std::unexpected(std::move(error)), true};
  }
  log::trace(kEcdsaSignTarget, "Successfully processed ECDSA Sign response from HSM");
  return {std::move(*signature)};
}

}  // namespace

// One round trip: build and send, read the reply, then update the metrics. The key lives in this
// frame, so the reference given to the sending function stays valid while the request is under
// way.
asio::awaitable<std::expected<sv::Qv1EcdsaSignature, EcdsaSignStreamError>> sign_on_hsm(Bytes data, KeyOnHsm key,
                                                                                        std::uint16_t prime_length,
                                                                                        RequestKind kind) {
  auto sending = send_ecdsa_sign_request(std::move(data), key, prime_length, kind);
  if (!sending) co_return std::unexpected(std::move(sending.error()));
  SignatureReply sent = co_await std::move(*sending);
  // Recorded before the reply is read, so the connection is noted for a failed signature as well.
  // A key without a key session has nowhere to record it.
  if (key.key_session) key.key_session->note_signer(key.key_handle, sent.connection);
  EcdsaSignReply read = read_ecdsa_sign_reply(std::move(sent.outcome));
  if (read.refused)
    co_await update_connection_metrics_from_quillon_inner_error(read.signature.error(), sent.connection);
  co_return std::move(read.signature);
}

// Does the work of an update and the final step in one call, without a task. The limit is the same
// as for a stream, and the state must come with neither digest nor pending buffer.
asio::awaitable<std::expected<core::BoxedEcdsaSignature, EcdsaSignStreamError>> sign_ecdsa_one_chunk(
    std::shared_ptr<EcdsaSignState> state, Bytes chunk) {
  // The update's check of an empty buffer, with nothing gathered to lock.
  auto checked = ensure_data_size_doesnt_exceed_limit(chunk.size(), kEcdsaNoDigestLimit);
  if (!checked) {
    wipe_and_release(chunk);
    co_return std::unexpected(EcdsaSignStreamError(checked.error()));
  }
  state->whole.emplace().append_and_wipe(chunk);
  auto finished = co_await sign_final(std::move(state));
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  std::optional<core::BoxedEcdsaSignature>* signature = finished->signature();
  // Both levels are tested before the double dereference below: the pointer is null for a status
  // without a signature, and what it points to may be empty.
  if (signature == nullptr || !*signature) co_return core::BoxedEcdsaSignature{};
  co_return std::move(**signature);
}

void start_ecdsa_sign_task(const asio::any_io_executor& executor, EcdsaSignTaskEnds ends,
                           std::shared_ptr<EcdsaSignState> state) {
  // Captures the state by copy, which keeps it alive until the loop task drops the final step,
  // whatever the caller does with its streams.
  auto final_step = [state] { return sign_final(state); };
  // The same test as in signature_of_input, so the update step fills the place the final step
  // reads from. The lambdas are plain functions that pass their captures by value into the
  // coroutines, which therefore do not depend on the lambda's lifetime.
  if (state->digest) {
    set_up_async_loop_task(
        executor, std::move(ends.input), std::move(ends.output),
        [holder = state->digest](Bytes chunk) { return update_with_digest(holder, std::move(chunk)); },
        std::move(final_step));
  } else {
    set_up_async_loop_task(
        executor, std::move(ends.input), std::move(ends.output),
        [pending = state->pending](Bytes chunk) { return update_no_digest(pending, std::move(chunk)); },
        std::move(final_step));
  }
}

}  // namespace quillon::provider::operations

// The compiled bodies of the error types declared in the header.
#include "provider/operations/ecdsa_sign_task.gen.inc"
