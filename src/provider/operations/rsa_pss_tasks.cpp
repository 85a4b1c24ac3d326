// RSA-PSS: the HSM pads and signs a digest, or checks a signature over one.
// The digest is the caller's (exactly the hash's length) or computed here
// from the message.

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/rsa_support.hpp"
#include "provider/operations/rsa_tasks.hpp"
#include "provider/operations/signature_send.hpp"
#include "provider/operations/stream_task.hpp"
#include "wire/crypto/rsa.hpp"
#include "wire/return_values.hpp"

#include <limits>
#include <utility>

namespace quillon::provider::operations {

namespace {

namespace pss = wire::rsa::rsa_pkcs_pss;

constexpr std::string_view kPssSignTarget = "quillon_provider::qv1::session::rsa_pkcs_pss::sign::common";
constexpr std::string_view kPssVerifyTarget = "quillon_provider::qv1::session::rsa_pkcs_pss::verify::common";

using PssSignItem = std::expected<RsaSignStatus, RsaPssSignStreamError>;
using PssVerifyItem = std::expected<core::VerifyStatus, RsaPssVerifyStreamError>;

// The one length that governs a caller-supplied digest: it caps what the updates may gather and is
// the exact size the final step demands, so the two checks cannot drift apart.
std::uint64_t digest_size(core::HashAlgorithm hash) {
  return core::sha_digest(hash).digest_length;
}

// The error type is a parameter because signing and verification have separate stream errors, both
// of which can be built from a CommonDataError.
template <class E>
E pss_data_length_range() {
  return E(core::CommonDataError(core::CommonDataError::DataLenRange));
}

template <class E>
E data_invalid() {
  return E(core::CommonDataError(core::CommonDataError::DataInvalid));
}

// Used both when gathered signature bytes run past the modulus and when the finished signature has
// the wrong length, so the caller sees one error for either.
RsaPssVerifyStreamError signature_length_range() {
  return RsaPssVerifyStreamError(core::SignatureError(core::SignatureError::SignatureLenRange));
}

// Gathers a chunk when the total stays within `limit`; otherwise drops it.
asio::awaitable<bool> gather_pss_input(SharedPendingBuffer pending, std::uint64_t limit, Bytes chunk) {
  // The lock is held from the size check through the append. Released in between, two chunks could
  // each pass the check and together overrun the limit.
  auto guard = co_await pending->lock.write();
  // The test is on the total, not on the chunk alone. With a limit of 32 and 20 bytes held, a
  // chunk of 13 would make 33 and is refused, and the 20 bytes stay as they were; a chunk of 12
  // makes exactly 32, which has to pass for a whole digest to fit.
  if (!ensure_data_size_u64_doesnt_exceed_limit(pending->bytes.size() + chunk.size(), limit)) {
    wipe_and_release(chunk);
    co_return false;
  }
  pending->bytes.append_and_wipe(chunk);
  co_return true;
}

// Takes the gathered bytes out under the same lock that the gathering uses, so it cannot catch a
// chunk half appended.
asio::awaitable<Bytes> take_pss_pending(SharedPendingBuffer buffer) {
  auto guard = co_await buffer->lock.write();
  co_return buffer->bytes.take();
}

// The digest to sign or check: the hashed message, or the caller's bytes,
// which must be exactly as long as the hash's output.
template <class E>
asio::awaitable<std::expected<Bytes, E>> pss_digest_of(std::shared_ptr<RsaPssState> state, std::string_view target) {
  Bytes digest;
  // A digest object in the state means that the message is hashed here, and the update steps fed
  // it. Without one, the updates gathered the caller's own digest in `pending`. The updates branch
  // on this same field, so it must not change while the stream runs.
  if (state->digest) {
    auto computed = co_await do_digest_final_operation(state->digest);
    if (!computed) co_return std::unexpected(from_rsa_digest_error<E>(computed.error()));
    digest = std::move(*computed);
  } else {
    digest = co_await take_pss_pending(state->pending);
  }
  // The gathering only stops a digest from growing too long; a short one is caught here. With a
  // 32-byte hash, 20 gathered bytes pass every update and fail at this line, as does a stream that
  // brought no data at all. A digest computed here goes through the same test.
  if (digest.size() != digest_size(state->hash)) {
    log::error(target, "Buffer length {} does not match expected input length {}", digest.size(),
               digest_size(state->hash));
    wipe_and_release(digest);
    co_return std::unexpected(pss_data_length_range<E>());
  }
  co_return digest;
}

// Builds the request, sends it and turns each kind of failure into the stream's error. The digest
// comes in by value, so this coroutine owns the copy that it wipes.
asio::awaitable<std::expected<Bytes, RsaPssSignStreamError>> sign_on_hsm(Bytes digest,
                                                                         std::shared_ptr<RsaPssState> state,
                                                                         RequestKind kind) {
  using E = RsaPssSignStreamError;
  const KeyOnHsm& key = state->key;
  auto request = pss::PrivateKeyRsaPkcsPssSign::create_request(key.session_handle, key.key_handle, digest, state->hash,
                                                               static_cast<std::size_t>(state->salt_length),
                                                               static_cast<std::size_t>(state->modulus_size));
  // Comes after the request is built, which reads the digest, and before the result is looked at,
  // so the refusal paths below need no wipe of their own.
  wipe_and_release(digest);
  if (!request) {
    using RE = pss::CreatePrivateKeyRsaPkcsPssSignRequestError;
    log::error(kPssSignTarget, "{}", request.error().to_string());
    // Refusals that come from the caller's parameters keep a specific meaning: an oversized digest
    // is a data length error, an oversized salt carries the offending length, and an oversized
    // modulus is a key size error. What is left is wrapped as an own or internal provider error.
    if (request.error().is<RE::DataBufferTooLarge>()) co_return std::unexpected(pss_data_length_range<E>());
    if (request.error().is<RE::SaltLengthTooLarge>()) {
      co_return std::unexpected(E(E::InvalidSaltLength{state->salt_length}));
    }
    if (request.error().is<RE::ModulusSizeTooLarge>()) {
      co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::KeySizeRange{})));
    }
    co_return std::unexpected(own_or_provider_internal<E>(core::box_error(request.error())));
  }
  log::trace(kPssSignTarget, "Successfully created RSA Pkcs Pss sign HSM request.");
  // `sent` carries the connection along with the outcome. Later steps must use that one, since it
  // need not be the one in `key`.
  auto sent = co_await send_signature(key, std::move(*request), kind);
  auto& response = sent.outcome;
  // A failure to get an answer returns here and does not reach the metrics update below, which is
  // for answers that report a failure.
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  log::trace(kPssSignTarget, "Successfully received Rsa Pkcs Pss sign response from HSM.");
  auto signature = pss::PrivateKeyRsaPkcsPssSign::process_response(std::move(*response));
  if (!signature) {
    // `firmware` is null when the answer failed for a reason other than a firmware error. The row
    // table applies only to firmware errors, so the others are wrapped instead.
    const auto* firmware = firmware_of(signature.error());
    E error = firmware ? map_firmware_error<E>(*firmware, kRsaRows)
                       : own_or_provider_internal<E>(core::box_error(signature.error()));
    // Charged to the connection that the send reported, not to `key.connection`, so that one HSM's
    // failure is not booked on another.
    co_await update_connection_metrics_from_quillon_inner_error(error, sent.connection);
    co_return std::unexpected(std::move(error));
  }
  log::trace(kPssSignTarget, "Successfully processed Rsa Pkcs Pss sign response from HSM.");
  co_return std::move(*signature);
}

// A chunk either feeds the running hash, with no length limit at this point, or is gathered as
// part of the caller's digest. Both ways answer "in progress"; the signature comes only from the
// final step.
asio::awaitable<PssSignItem> pss_sign_update(std::shared_ptr<RsaPssState> state, Bytes chunk) {
  using E = RsaPssSignStreamError;
  if (state->digest) {
    auto updated = co_await do_digest_update_operation(state->digest, std::move(chunk));
    if (!updated) co_return std::unexpected(from_rsa_digest_error<E>(updated.error()));
    co_return RsaSignStatus::in_progress();
  }
  // The digest length is the cap, so a caller who streams a whole message where a digest is
  // expected is refused at the first chunk that goes past it, before anything is sent to the HSM.
  const bool taken = co_await gather_pss_input(state->pending, digest_size(state->hash), std::move(chunk));
  if (!taken) co_return std::unexpected(pss_data_length_range<E>());
  co_return RsaSignStatus::in_progress();
}

asio::awaitable<PssSignItem> pss_sign_final(std::shared_ptr<RsaPssState> state) {
  using E = RsaPssSignStreamError;
  // The HSM that holds the approval's tokens alone may make a signature that
  // uses it up.
  const RequestKind kind = state->approval ? RequestKind::BoundToItsHsm : RequestKind::Repeatable;
  // The exchange empties `state->approval`, so `kind` has to be worked out before this line;
  // afterwards a quorum-approved signature would look repeatable. The cleanup is set up before the
  // first wait, so it already holds the approval if the digest step fails.
  QuorumCleanup cleanup(state->session, kRsaKeyUseService, std::exchange(state->approval, std::nullopt));
  std::expected<Bytes, E> signature = co_await pss_digest_of<E>(state, kPssSignTarget);
  // The same variable holds first the digest and then the signature. After a digest failure the
  // HSM step is skipped and the error passes on unchanged.
  if (signature) signature = co_await sign_on_hsm(std::move(*signature), state, kind);
  // Runs for success and failure alike, because the approval has to be settled either way. The
  // caller gets the settled result, so a signature that was made is returned only if this step
  // hands it back.
  auto settled =
      co_await settle_key_use_approval(state->session, kRsaKeyUseService, std::move(cleanup), std::move(signature));
  if (!settled) co_return std::unexpected(std::move(settled.error()));
  co_return RsaSignStatus::complete(std::move(*settled));
}

// Signature bytes and data go to separate buffers, so the two kinds of item may arrive in any
// order and in any number of pieces.
asio::awaitable<PssVerifyItem> pss_verify_update(std::shared_ptr<RsaPssState> state, core::VerifyInputData item) {
  using E = RsaPssVerifyStreamError;
  if (item.kind == core::VerifyInputData::Kind::Signature) {
    log::trace(kPssVerifyTarget, "Updating signature used for Rsa Pkcs Pss signature verification.");
    // The signature is capped at the modulus size in bytes. With a modulus of 256 bytes, a 257th
    // signature byte is refused, and as a signature length error, not a data length error.
    const bool taken = co_await gather_pss_input(state->signature, state->modulus_size, std::move(item.bytes));
    if (!taken) co_return std::unexpected(signature_length_range());
    co_return core::VerifyStatus::InProgress;
  }
  if (state->digest) {
    auto updated = co_await do_digest_update_operation(state->digest, std::move(item.bytes));
    if (!updated) co_return std::unexpected(from_rsa_digest_error<E>(updated.error()));
    co_return core::VerifyStatus::InProgress;
  }
  log::trace(kPssVerifyTarget, "Updating the plaintext with additional message data.");
  const bool taken = co_await gather_pss_input(state->pending, digest_size(state->hash), std::move(item.bytes));
  if (!taken) co_return std::unexpected(pss_data_length_range<E>());
  co_return core::VerifyStatus::InProgress;
}

// Failures are ranked by the order of the checks: the digest first, then the key's probe, then the
// signature's length. The request is built only after all three pass.
asio::awaitable<PssVerifyItem> pss_verify_final(std::shared_ptr<RsaPssState> state) {
  using E = RsaPssVerifyStreamError;
  auto digest = co_await pss_digest_of<E>(state, kPssVerifyTarget);
  // Taken before the digest's result is examined, so the signature buffer is drained even when the
  // digest step failed.
  Bytes signature = co_await take_pss_pending(state->signature);
  if (!digest) co_return std::unexpected(std::move(digest.error()));
  // Waits for the key's probe to finish. A key that fails it is reported here, and neither digest
  // nor signature goes to the HSM.
  ModulusResult modulus = co_await state->validation.get();
  if (!modulus) co_return std::unexpected(from_validate_key_error<E>(modulus.error()));
  // The updates only refuse an excess, so a short or absent signature is found here. The length is
  // compared with the modulus size that the probe returned, not with `state->modulus_size`, which
  // served as the cap.
  if (signature.size() != *modulus) {
    log::error(kPssVerifyTarget, "Signature length {} does not match modulus size {}", signature.size(), *modulus);
    co_return std::unexpected(signature_length_range());
  }
  const KeyOnHsm& key = state->key;
  auto request =
      pss::PublicKeyRsaPkcsPssVerify::create_request(key.session_handle, key.key_handle, *digest, signature,
                                                     state->hash, static_cast<std::size_t>(state->salt_length));
  if (!request) {
    using RE = pss::CreatePublicKeyRsaPkcsPssVerifyRequestError;
    log::error(kPssVerifyTarget, "{}", request.error().to_string());
    // The request builder tells a wrong length from an oversized buffer; the caller does not need
    // the difference, so each pair is folded into one error, for the digest here and for the
    // signature below.
    if (request.error().is<RE::InvalidDigestLength>() || request.error().is<RE::DataBufferTooLarge>()) {
      co_return std::unexpected(pss_data_length_range<E>());
    }
    if (request.error().is<RE::InvalidSignatureLength>() || request.error().is<RE::SignatureBufferTooLarge>()) {
      co_return std::unexpected(signature_length_range());
    }
    if (request.error().is<RE::SaltLengthTooLarge>()) {
      co_return std::unexpected(E(E::SaltLength{static_cast<std::size_t>(state->salt_length)}));
    }
    co_return std::unexpected(own_or_provider_internal<E>(core::box_error(request.error())));
  }
  log::trace(kPssVerifyTarget, "Successfully created RSA Pkcs Pss verify HSM request.");
  // Verification goes straight over the key's own connection, not through `send_signature`, which
  // is why the metrics below can use `key.connection`.
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  log::trace(kPssVerifyTarget, "Successfully received Rsa Pkcs Pss verify response from HSM.");
  auto verdict = pss::PublicKeyRsaPkcsPssVerify::process_response(std::move(*response));
  if (!verdict) {
    const auto* firmware = firmware_of(verdict.error());
    // The starting value covers failures that are not firmware errors. A firmware error replaces
    // it through the row table, and the invalid-input kind then replaces that again, so the order
    // of these assignments matters.
    E error = own_or_provider_internal<E>(core::box_error(verdict.error()));
    if (firmware) {
      log::error(kPssVerifyTarget, "Rsa Pcs Pss Verify failed with: {}", firmware->to_string());
      error = map_firmware_error<E>(*firmware, kRsaRows);
      // The HSM's generic invalid-input code refuses the request's data; its
      // other invalid-input codes reject the signature.
      if (firmware->kind() == wire::FirmwareErrorKind::InvalidInputData) {
        error = firmware->code() == wire::codes::RET_INVALID_INPUT
                    ? data_invalid<E>()
                    : E(core::SignatureError(core::SignatureError::SignatureInvalid));
      }
    }
    // Must follow the last assignment to `error`, because the metrics are updated from the final,
    // mapped error.
    co_await update_connection_metrics_from_quillon_inner_error(error, key.connection);
    co_return std::unexpected(std::move(error));
  }
  // A signature that does not match never gets this far: the HSM reports it as a firmware error,
  // so the stream ends in SignatureInvalid and not in a "not verified" status.
  co_return core::VerifyStatus::Verified;
}

}  // namespace

void start_rsa_pss_sign_task(const asio::any_io_executor& executor, RsaPssSignTaskEnds ends,
                             std::shared_ptr<RsaPssState> state) {
  // Each callback holds its own reference to the state, which keeps the buffers and the digest
  // alive for as long as the loop may still call either of them.
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](Bytes chunk) { return pss_sign_update(state, std::move(chunk)); },
      [state] { return pss_sign_final(state); });
}

void start_rsa_pss_verify_task(const asio::any_io_executor& executor, RsaPssVerifyTaskEnds ends,
                               std::shared_ptr<RsaPssState> state) {
  // Unlike signing, the input items are tagged as signature or data, and the update step sorts
  // them by that tag.
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](core::VerifyInputData item) { return pss_verify_update(state, std::move(item)); },
      [state] { return pss_verify_final(state); });
}

}  // namespace quillon::provider::operations
