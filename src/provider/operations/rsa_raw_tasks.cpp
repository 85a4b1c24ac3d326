// Raw RSA: the modular exponentiation alone, with the private key (signing,
// decryption) or the public key (verification, encryption). A chunk that
// would take the gathered input past the modulus is refused and dropped.
// The key's probe completes before the request is sent, so a key that may
// not do the operation never sees the caller's data.

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/rsa_support.hpp"
#include "provider/operations/rsa_tasks.hpp"
#include "provider/operations/signature_send.hpp"
#include "provider/operations/stream_task.hpp"
#include "wire/crypto/rsa.hpp"

#include <utility>

namespace quillon::provider::operations {

namespace {

namespace raw = wire::rsa::rsa_no_padding;

constexpr std::string_view kRawSignTarget = "quillon_provider::qv1::session::rsa_no_padding::sign";
constexpr std::string_view kRawVerifyTarget = "quillon_provider::qv1::session::rsa_no_padding::verify";
constexpr std::string_view kRawEncryptTarget = "quillon_provider::qv1::session::rsa_no_padding::encrypt";
constexpr std::string_view kRawDecryptTarget = "quillon_provider::qv1::session::rsa_no_padding::decrypt";

template <class E>
E raw_data_length_range() {
  return E(core::CommonDataError(core::CommonDataError::DataLenRange));
}

// The log texts of one direction's round trip.
struct RoundTripTexts {
  // The calls fill these members by position, and all of them have the same type, so changing
  // their order would silently put texts under the wrong step.
  std::string_view target;
  std::string_view created;
  std::string_view received;
  std::string_view processed;
};

// Sends a built request and reads the bare result. `count_failures`: the
// HSM's refusals count against the connection. A signature is not held by
// one silent HSM (signature_send.hpp).
template <class E, class Parse>
asio::awaitable<std::expected<Bytes, E>> round_trip(KeyOnHsm key, wire::HsmRequest request, Parse parse,
                                                    RoundTripTexts texts, std::span<const FirmwareRow> extra,
                                                    bool count_failures, bool signature = false) {
  log::trace(texts.target, "{}", texts.created);
  // Only there to give the variable a value; both branches below assign the real outcome before it
  // is read.
  SendResult response = std::unexpected(HsmConnectionError(HsmConnectionError::Disconnected{}));
  if (signature) {
    // Repeatable, as no quorum approval is tied to a raw signature in this code, so no single HSM
    // has to be the one that makes it.
    auto sent = co_await send_signature(key, std::move(request), RequestKind::Repeatable);
    response = std::move(sent.outcome);
    // `key` is this coroutine's own copy, so the caller's key keeps its connection. From here on,
    // the metrics are charged to the connection that the send reported.
    key.connection = std::move(sent.connection);
    // Noted before the outcome is examined, so it also happens after a failed send. A key without
    // a session has nowhere to record it.
    if (key.key_session) key.key_session->note_signer(key.key_handle, key.connection);
  } else {
    auto sending = key.connection->send_to_cryptographic_e2e(std::move(request));
    response = co_await std::move(sending);
  }
  // No answer was had, so there is no firmware error to map, and the failure is not counted below
  // even when `count_failures` is set.
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  log::trace(texts.target, "{}", texts.received);
  auto result = parse(std::move(*response));
  if (!result) {
    log::error(texts.target, "Operation failed on the HSM. Error: {}", result.error().to_string());
    // `extra` adds rows for one direction to the shared table. Verification and decryption pass
    // their own, while signing and encryption pass none.
    E error = map_firmware_error<E>(result.error(), kRsaRows, extra);
    // Signing and verification ask for this; encryption and decryption do not, so a refusal there
    // leaves the connection's metrics alone.
    if (count_failures) co_await update_connection_metrics_from_quillon_inner_error(error, key.connection);
    co_return std::unexpected(std::move(error));
  }
  log::trace(texts.target, "{}", texts.processed);
  co_return std::move(*result);
}

// Takes a chunk only while the gathered input stays within the limit.
template <class E, class Ok>
asio::awaitable<std::expected<Ok, E>> gather_within_limit(SharedPendingBuffer pending, std::uint64_t limit, Bytes chunk,
                                                          Ok accepted) {
  // Held until the chunk is appended or refused, so the size that was checked is still the size
  // when the bytes go in.
  auto guard = co_await pending->lock.write();
  // The limit applies to the running total. With a limit of 256 and 250 bytes held, 6 more fit and
  // 7 are refused; the refused chunk is wiped whole, not cut to fit, and the 250 bytes remain.
  auto checked = ensure_data_size_u64_doesnt_exceed_limit(pending->bytes.size() + chunk.size(), limit);
  if (!checked) {
    wipe_and_release(chunk);
    co_return std::unexpected(E(checked.error()));
  }
  pending->bytes.append_and_wipe(chunk);
  co_return accepted;
}

// Called once per buffer by the final steps, under the lock that the gathering takes.
asio::awaitable<Bytes> take_raw_pending(SharedPendingBuffer buffer) {
  auto guard = co_await buffer->lock.write();
  co_return buffer->bytes.take();
}

// The key's probe, run here unless the set-up already did.
template <class E>
asio::awaitable<std::expected<std::uint64_t, E>> validated_modulus(std::shared_ptr<RsaNoPaddingState> state) {
  // The number is the modulus size found by the probe. Callers that need only the go-ahead ignore
  // it, but must still wait for it before they build a request.
  ModulusResult modulus = co_await state->validation.get();
  if (!modulus) co_return std::unexpected(from_validate_key_error<E>(modulus.error()));
  co_return *modulus;
}

// The key's probe and, for the checked forms, the modulus and the input's
// check against it: a failed modulus lookup outranks a failed probe, and
// both outrank the check. Nothing is sent to the HSM unless all pass.
template <class E>
asio::awaitable<std::expected<std::uint64_t, E>> ready_to_send(std::shared_ptr<RsaNoPaddingState> state,
                                                               std::span<const std::uint8_t> input) {
  // Stays empty for the unchecked forms, which have no modulus lookup in their state. Empty
  // therefore means "no check wanted", which is different from a lookup that failed.
  std::optional<PublicModulusResult> modulus;
  if (state->public_modulus) modulus.emplace(co_await state->public_modulus->get());
  // Both waits come before either result is examined. This makes the ranking of errors fixed: if
  // lookup and probe both fail, the caller sees the lookup's error, whichever finished first.
  ModulusResult init = co_await state->validation.get();
  // Two levels are tested: the outer one says whether a lookup was wanted at all, the inner one
  // whether it succeeded.
  if (modulus && !*modulus) co_return std::unexpected(from_modulus_validation_error<E>(modulus->error()));
  if (!init) co_return std::unexpected(from_validate_key_error<E>(init.error()));
  if (modulus) {
    // The double dereference goes through the optional and then the result to the modulus bytes.
    // Both levels are known to hold a value by now.
    auto below = validate_input_data(**modulus, input);
    if (!below) co_return std::unexpected(from_modulus_validation_error<E>(below.error()));
  }
  // This is the modulus size from the probe, not the modulus that was just compared; encryption
  // passes it on to its request.
  co_return *init;
}

// --- sign and verify ---------------------------------------------------------------

using RawSignItem = std::expected<RsaSignStatus, RsaNoPaddingSignStreamError>;
using RawVerifyItem = std::expected<core::VerifyStatus, RsaNoPaddingVerifyStreamError>;

// Final step of a raw signature, used both by the streaming task and by the one-chunk form. The
// gathered bytes are the number that is raised to the private exponent, with no hash or padding
// added here.
asio::awaitable<RawSignItem> raw_sign_final(std::shared_ptr<RsaNoPaddingState> state) {
  using E = RsaNoPaddingSignStreamError;
  Bytes data = co_await take_raw_pending(state->pending);
  // The check only borrows `data` through a span, so the buffer must stay in place and unchanged
  // until the wait below is over. It is moved into the request only after that.
  auto checking = ready_to_send<E>(state, std::span<const std::uint8_t>(data));
  auto ready = co_await std::move(checking);
  // On this path the bytes are not handed to a request, so they are wiped here.
  if (!ready) {
    wipe_and_release(data);
    co_return std::unexpected(std::move(ready.error()));
  }
  auto request = raw::PrivateKeyRsaNoPaddingEncrypt::create_request(state->key.session_handle, state->key.key_handle,
                                                                    std::move(data));
  if (!request) co_return std::unexpected(own_or_provider_internal<E>(core::box_error(request.error())));
  // The closing arguments mean: no extra firmware rows, count the HSM's refusals, and send by the
  // signature route, which may end on another connection.
  auto signature = co_await round_trip<E>(
      state->key, std::move(*request),
      [](wire::HsmResponse r) { return raw::PrivateKeyRsaNoPaddingEncrypt::process_response(std::move(r)); },
      {kRawSignTarget, "Successfully created RSA No Padding sign HSM request.",
       "Successfully received Rsa No Padding sign response from HSM.",
       "Successfully processed Rsa No Padding sign response from HSM."},
      {}, true, true);
  if (!signature) co_return std::unexpected(std::move(signature.error()));
  co_return RsaSignStatus::complete(std::move(*signature));
}

// Takes items tagged as signature or data in any order, each kind into its own buffer. Both
// buffers have the same limit.
asio::awaitable<RawVerifyItem> raw_verify_update(std::shared_ptr<RsaNoPaddingState> state, core::VerifyInputData item) {
  using E = RsaNoPaddingVerifyStreamError;
  if (item.kind == core::VerifyInputData::Kind::Signature) {
    log::trace(kRawVerifyTarget, "Updating signature used for Rsa No Padding signature verification.");
    auto taken = co_await gather_within_limit<E>(state->signature, state->limit, std::move(item.bytes),
                                                 core::VerifyStatus::InProgress);
    // The gathering reports an overrun as its own size error; for signature bytes this is
    // replaced, so that the caller can tell which of the two inputs was too long. Data items below
    // keep the original error.
    if (!taken) co_return std::unexpected(E(core::SignatureError(core::SignatureError::SignatureLenRange)));
    co_return *taken;
  }
  log::trace(kRawVerifyTarget, "Updating the plaintext with additional message data.");
  co_return co_await gather_within_limit<E>(state->pending, state->limit, std::move(item.bytes),
                                            core::VerifyStatus::InProgress);
}

// Applies the public key to the signature and compares what comes out with the data the caller
// streamed. The expected data never leaves this process; only the signature is sent to the HSM.
asio::awaitable<RawVerifyItem> raw_verify_final(std::shared_ptr<RsaNoPaddingState> state) {
  using E = RsaNoPaddingVerifyStreamError;
  Bytes expected = co_await take_raw_pending(state->pending);
  Bytes signature = co_await take_raw_pending(state->signature);
  // Awaited for its success alone. The modulus size that it returns is not used in this function.
  auto modulus = co_await validated_modulus<E>(state);
  if (!modulus) co_return std::unexpected(std::move(modulus.error()));
  auto request = raw::PublicKeyRsaNoPaddingDecrypt::create_request(state->key.session_handle, state->key.key_handle,
                                                                   std::move(signature));
  if (!request) {
    // The signature is the only data in this request, so a wrong data length means a wrong
    // signature length and is reported as such.
    if (request.error().is<raw::CreatePublicKeyRsaNoPaddingDecryptRequestError::InvalidDataLength>()) {
      log::error(kRawVerifyTarget, "{}", request.error().to_string());
      co_return std::unexpected(E(core::SignatureError(core::SignatureError::SignatureLenRange)));
    }
    co_return std::unexpected(own_or_provider_internal<E>(core::box_error(request.error())));
  }
  // The last flag is left at its default, so this goes over the key's own connection, although it
  // belongs to signature checking: no signature is being made.
  auto recovered = co_await round_trip<E>(
      state->key, std::move(*request),
      [](wire::HsmResponse r) { return raw::PublicKeyRsaNoPaddingDecrypt::process_response(std::move(r)); },
      {kRawVerifyTarget, "Successfully created RSA No Padding verify HSM request.",
       "Successfully received Rsa No Padding verify response from HSM.",
       "Successfully processed Rsa No Padding verify response from HSM."},
      kRsaVerifyExtraRows, true);
  if (!recovered) co_return std::unexpected(std::move(recovered.error()));
  const bool same = bytes_equal(*recovered, expected);
  // A mismatch is a normal result with the status NotVerified, not an error. The PSS path differs:
  // there the HSM compares, and a bad signature arrives as an error.
  co_return same ? core::VerifyStatus::Verified : core::VerifyStatus::NotVerified;
}

// --- encrypt and decrypt ---------------------------------------------------------

using RawEncryptItem = std::expected<CipherOutput, RsaNoPaddingEncryptStreamError>;
using RawDecryptItem = std::expected<CipherOutput, RsaNoPaddingDecryptStreamError>;

// Unlike the other directions, the request here also needs the modulus size, which is why the
// number returned by `ready_to_send` is kept.
asio::awaitable<RawEncryptItem> encrypt_final(std::shared_ptr<RsaNoPaddingState> state) {
  using E = RsaNoPaddingEncryptStreamError;
  Bytes data = co_await take_raw_pending(state->pending);
  // As in signing, the span borrows `data`, which may be moved or wiped only once this check has
  // been awaited.
  auto checking = ready_to_send<E>(state, std::span<const std::uint8_t>(data));
  auto modulus = co_await std::move(checking);
  if (!modulus) {
    wipe_and_release(data);
    co_return std::unexpected(std::move(modulus.error()));
  }
  auto request = raw::PublicKeyRsaNoPaddingEncrypt::create_request(state->key.session_handle, state->key.key_handle,
                                                                   std::move(data), static_cast<std::size_t>(*modulus));
  if (!request) co_return std::unexpected(own_or_provider_internal<E>(core::box_error(request.error())));
  // The closing `false` keeps the HSM's refusals of an encryption out of the connection's metrics.
  auto ciphertext = co_await round_trip<E>(
      state->key, std::move(*request),
      [](wire::HsmResponse r) { return raw::PublicKeyRsaNoPaddingEncrypt::process_response(std::move(r)); },
      {kRawEncryptTarget, "Successfully created RSA No Padding encrypt HSM request.",
       "Successfully received Rsa No Padding encrypt response from HSM.",
       "Successfully processed Rsa No Padding encrypt response from HSM."},
      {}, false);
  if (!ciphertext) co_return std::unexpected(std::move(ciphertext.error()));
  co_return CipherOutput(std::move(*ciphertext));
}

// Waits for the key's probe alone before it sends the ciphertext; the comparison with the public
// modulus is not part of this step.
asio::awaitable<RawDecryptItem> decrypt_final(std::shared_ptr<RsaNoPaddingState> state) {
  using E = RsaNoPaddingDecryptStreamError;
  Bytes data = co_await take_raw_pending(state->pending);
  auto modulus = co_await validated_modulus<E>(state);
  if (!modulus) co_return std::unexpected(std::move(modulus.error()));
  auto request = raw::PrivateKeyRsaNoPaddingDecrypt::create_request(state->key.session_handle, state->key.key_handle,
                                                                    std::move(data));
  if (!request) co_return std::unexpected(own_or_provider_internal<E>(core::box_error(request.error())));
  // The extra decrypt rows refine how firmware errors are mapped for this direction, and as with
  // encryption the refusals are not counted.
  auto plaintext = co_await round_trip<E>(
      state->key, std::move(*request),
      [](wire::HsmResponse r) { return raw::PrivateKeyRsaNoPaddingDecrypt::process_response(std::move(r)); },
      {kRawDecryptTarget, "Successfully created RSA No Padding decrypt HSM request.",
       "Successfully received Rsa No Padding decrypt response from HSM.",
       "Successfully processed Rsa No Padding decrypt response from HSM."},
      kRsaDecryptExtraRows, false);
  if (!plaintext) co_return std::unexpected(std::move(plaintext.error()));
  co_return CipherOutput(std::move(*plaintext));
}

template <class E, class Ok, class Ends, class Final>
void start_gathering(const asio::any_io_executor& executor, Ends ends, std::shared_ptr<RsaNoPaddingState> state,
                     Ok accepted, Final final_step) {
  // Shared by the directions whose input is one plain stream of bytes. Only the error type has to
  // be named at the call; the other template arguments are deduced. `accepted` is copied into the
  // callback and returned for each chunk that was taken.
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [pending = state->pending, limit = state->limit, accepted](Bytes chunk) {
        return gather_within_limit<E>(pending, limit, std::move(chunk), accepted);
      },
      [state, final_step] { return final_step(state); });
}

}  // namespace

// Compares two unsigned big-endian numbers of any length. The input 00 05 against the modulus C1
// becomes 05 against C1 and passes. An empty or all-zero input counts as zero, which is below any
// modulus other than zero.
bool is_below_modulus(std::span<const std::uint8_t> input, std::span<const std::uint8_t> modulus) {
  auto strip = [](std::span<const std::uint8_t> bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
    return bytes.subspan(zeros);
  };
  const auto a = strip(input);
  const auto m = strip(modulus);
  // With leading zeros gone, the number with fewer bytes is the smaller one. FF is below 01 00,
  // although its first byte is larger, so this test has to come before the bytes are compared.
  if (a.size() != m.size()) return a.size() < m.size();
  // The lengths are equal here. The first differing byte, from the most significant end, decides:
  // 12 34 is below 12 40 because 34 is less than 40.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != m[i]) return a[i] < m[i];
  }
  // Reached only when both numbers are equal. An input equal to the modulus is not below it, and
  // neither is zero when the modulus is zero.
  return false;
}

void start_rsa_no_padding_sign_task(const asio::any_io_executor& executor, RsaNoPaddingSignTaskEnds ends,
                                    std::shared_ptr<RsaNoPaddingState> state) {
  // `in_progress()` is the answer to each accepted chunk; the signature follows once, from the
  // final step.
  start_gathering<RsaNoPaddingSignStreamError>(executor, std::move(ends), std::move(state),
                                               RsaSignStatus::in_progress(),
                                               [](std::shared_ptr<RsaNoPaddingState> s) { return raw_sign_final(s); });
}

// Signs without the streaming task when the whole input is at hand. It uses the same gathering and
// final steps, so limits, checks and errors are those of the stream.
asio::awaitable<std::expected<Bytes, RsaNoPaddingSignStreamError>> sign_rsa_no_padding_one_chunk(
    std::shared_ptr<RsaNoPaddingState> state, bool probed_at_set_up, Bytes chunk) {
  using E = RsaNoPaddingSignStreamError;
  // Comes first, so an input that is too long is refused without a probe of the key.
  auto taken = co_await gather_within_limit<E>(state->pending, state->limit, std::move(chunk), true);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  if (!probed_at_set_up) {
    // The final step would wait for the probe at once: it needs no task.
    ModulusResult probed = co_await validate_rsa_key(state->key, RsaProbe::Sign);
    // `raw_sign_final` waits on this future, so it has to be set first. A failed probe is stored,
    // not reported here: the final step ranks it against the modulus lookup, and an early return
    // would change which error wins.
    state->validation = ModulusFuture::ready(std::move(probed));
  }
  auto finished = co_await raw_sign_final(std::move(state));
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  // `signature()` can give a null pointer or an empty optional when the status carries no
  // signature. Both are tested before the double dereference below.
  std::optional<Bytes>* signature = finished->signature();
  if (signature == nullptr || !*signature) co_return Bytes{};
  co_return std::move(**signature);
}

void start_rsa_no_padding_verify_task(const asio::any_io_executor& executor, RsaNoPaddingVerifyTaskEnds ends,
                                      std::shared_ptr<RsaNoPaddingState> state) {
  // Does not use `start_gathering`, because its items carry a kind and go to two buffers instead
  // of one.
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](core::VerifyInputData item) { return raw_verify_update(state, std::move(item)); },
      [state] { return raw_verify_final(state); });
}

void start_rsa_no_padding_encrypt_task(const asio::any_io_executor& executor, RsaNoPaddingEncryptTaskEnds ends,
                                       std::shared_ptr<RsaNoPaddingState> state) {
  // An accepted chunk is answered with an empty CipherOutput. The ciphertext comes out in one
  // piece at the end, since the operation works on the whole input as one number.
  start_gathering<RsaNoPaddingEncryptStreamError>(
      executor, std::move(ends), std::move(state), CipherOutput(),
      [](std::shared_ptr<RsaNoPaddingState> s) { return encrypt_final(s); });
}

void start_rsa_no_padding_decrypt_task(const asio::any_io_executor& executor, RsaNoPaddingDecryptTaskEnds ends,
                                       std::shared_ptr<RsaNoPaddingState> state) {
  start_gathering<RsaNoPaddingDecryptStreamError>(
      executor, std::move(ends), std::move(state), CipherOutput(),
      [](std::shared_ptr<RsaNoPaddingState> s) { return decrypt_final(s); });
}

}  // namespace quillon::provider::operations
