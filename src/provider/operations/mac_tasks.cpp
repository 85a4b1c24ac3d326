/*
 * Runs streamed HMAC and CMAC signing and verification as loop tasks, each built from an update
 * step for incoming items and a final step. The steps of one operation share a state object
 * through a shared pointer, and they reach its gathered bytes only under that buffer's
 * asynchronous write lock. A final step takes the bytes out of the buffers before it builds its
 * request, so no buffer lock is held while the HSM answers. Firmware refusals go through row
 * tables into the stream's own error type and are then counted against the connection.
 */
#include "provider/operations/mac_tasks.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/firmware_maps.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/stream_task.hpp"
#include "wire/crypto/mac_random.hpp"

#include <openssl/crypto.h>

#include <utility>

namespace quillon::provider::operations {

namespace {

namespace cmac = wire::cmac::sign_verify;
using HashAlgorithm = core::HashAlgorithm;
using ByteSign = core::SignStatus<Bytes>;
using HmacSignItem = std::expected<ByteSign, HmacSignStreamError>;
using HmacVerifyItem = std::expected<core::VerifyStatus, HmacVerifyStreamError>;
using CmacSignItem = std::expected<ByteSign, CmacSignStreamError>;
using CmacVerifyItem = std::expected<core::VerifyStatus, CmacVerifyStreamError>;

// Appends `chunk` when the buffer stays within `limit` and gives the new
// total; a refused chunk is wiped and dropped, leaving the buffer as it was.
template <class Check>
asio::awaitable<std::optional<std::size_t>> gather(SharedPendingBuffer buffer, Bytes chunk, std::size_t limit,
                                                   Check check) {
  // The size test and the append happen under one write lock, so no other writer can add bytes
  // between them. The guard lives until the coroutine ends, after the new size has been read for
  // the return value.
  auto guard = co_await buffer->lock.write();
  // The sum is tested, not the chunk alone: with 15990 bytes gathered and a 20-byte chunk, 16010
  // is held against `limit`. `check` is a parameter because HMAC and CMAC signing use different
  // limit functions.
  if (!check(buffer->bytes.size() + chunk.size(), limit)) {
    wipe_and_release(chunk);
    co_return std::nullopt;
  }
  buffer->bytes.append_and_wipe(chunk);
  co_return buffer->bytes.size();
}

// The HMAC request over `message`, sent and answered; the HSM's refusal is
// mapped by `map`, logged and counted against the connection.
template <class E, class Map>
asio::awaitable<std::expected<Bytes, E>> hmac_on_hsm(Bytes message, KeyOnHsm key, HashAlgorithm algorithm,
                                                     std::string_view target, std::string_view created,
                                                     std::string_view received, Map map) {
  // `message` is moved into the request, so the caller keeps no copy to wipe. If the request can't
  // be built, the coroutine ends before the connection is used.
  auto request = wire::hmac::create_hmac_request(key.session_handle, key.key_handle, std::move(message), algorithm);
  if (!request) co_return std::unexpected(provider_internal<E>(core::box_error(request.error())));
  // Empty `created` and `received` mean that no trace is written, which is how signing calls this.
  // They are views held across a suspension, so the text behind them must outlive the awaited
  // call; literals and constants do.
  if (!created.empty()) log::trace(target, "{}", created);
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  // A failed send never reaches `map`: it becomes an internal error here, and the metrics are not
  // updated on this path. Only a refusal read from the HSM's answer takes the mapped route below.
  if (!response) {
    log::error(target, "Connection error, {} during send_to_e2e", response.error().to_string());
    co_return std::unexpected(provider_internal<E>(core::box_error(std::move(response.error()))));
  }
  if (!received.empty()) log::trace(target, "{}", received);
  auto mac = wire::hmac::get_hmac_result(std::move(*response));
  if (!mac) {
    log::error(target, "Error from HSM during HMAC operation: {}", mac.error().to_string());
    // The metrics update reads the mapped error, so mapping comes first and the move into the
    // result comes last. Moving it earlier would leave the update looking at a moved-from value.
    E error = map(mac.error());
    co_await update_connection_metrics_from_quillon_inner_error(error, key.connection);
    co_return std::unexpected(std::move(error));
  }
  co_return std::move(*mac);
}

// Signing passes no extra rows, so only the shared `kMacRows` and the mapper's own fallback decide
// the result.
HmacSignStreamError map_firmware_error_to_hmac_sign_stream_error(const wire::FirmwareError& error) {
  log::error(kHmacSignTarget, "{}", error.to_string());
  return map_firmware_error<HmacSignStreamError>(error, kMacRows, {}, kHmacSignTarget);
}

// Verification adds its own rows to the shared ones, and it logs under the error target rather
// than the verify target, so a search of the logs has to cover both.
HmacVerifyStreamError from_firmware_error_to_hmac_verify_stream_error(const wire::FirmwareError& error) {
  log::error(kHmacErrorTarget, "{}", error.to_string());
  return map_firmware_error<HmacVerifyStreamError>(error, kMacRows, kHmacVerifyExtraRows, kHmacErrorTarget);
}

// --- HMAC sign -------------------------------------------------------------------

asio::awaitable<HmacSignItem> hmac_sign_update(std::shared_ptr<HmacState> state, Bytes chunk) {
  // The lambda reduces the limit check to yes or no, so its error detail is lost and the length
  // error is built afresh when no total comes back. The limit is the state's `maximum_length`,
  // which starts at 0 and so has to be set before the task starts.
  const std::optional<std::size_t> total = co_await gather(
      state->message, std::move(chunk), state->maximum_length, [](std::size_t length, std::size_t limit) {
        return ensure_data_size_doesnt_exceed_limit(length, limit).has_value();
      });
  if (!total) co_return std::unexpected(data_length_error<HmacSignStreamError>());
  log::trace(kHmacSignTarget, "Added chunk, total size of buffer is now {}", *total);
  co_return ByteSign::in_progress();
}

asio::awaitable<HmacSignItem> hmac_sign_final(std::shared_ptr<HmacState> state) {
  log::trace(kHmacSignTarget, "Finalizing HMAC");
  // Taking the bytes empties the buffer, so this step can give the stream's MAC only once; a
  // second run would work on an empty message. A stream without chunks takes the same path, with
  // an empty message handed to the request.
  Bytes message = co_await take_all(state->message);
  auto mac =
      co_await hmac_on_hsm<HmacSignStreamError>(std::move(message), state->key, state->algorithm, kHmacSignTarget, {},
                                                {}, map_firmware_error_to_hmac_sign_stream_error);
  if (!mac) co_return std::unexpected(std::move(mac.error()));
  co_return ByteSign::complete(std::move(*mac));
}

// --- HMAC verify -----------------------------------------------------------------

asio::awaitable<HmacVerifyItem> hmac_verify_update(std::shared_ptr<HmacState> state, core::HmacVerifyInputData item) {
  // Message buffer first, then the signature buffer, as every step does.
  auto message_guard = co_await state->message->lock.write();
  // Both locks are taken before the item's kind is known, although an item changes just one
  // buffer. With one fixed order, two steps can't each hold the lock the other is waiting for.
  auto signature_guard = co_await state->signature->lock.write();
  // The outcome is kept in a variable instead of being returned from the branches, so that
  // accepted and refused items both pass through the wipe and the unlocking below.
  std::expected<core::VerifyStatus, HmacVerifyStreamError> result = core::VerifyStatus::InProgress;
  if (item.kind == core::HmacVerifyInputData::Kind::Data) {
    log::trace(kHmacVerifyTarget, "Updating the plaintext with additional message data.");
    auto checked =
        ensure_data_size_doesnt_exceed_limit(state->message->bytes.size() + item.bytes.size(), state->maximum_length);
    if (checked) {
      state->message->bytes.append_and_wipe(item.bytes);
    } else {
      result = std::unexpected(HmacVerifyStreamError(checked.error()));
    }
  } else {
    log::trace(kHmacVerifyTarget, "Updating signature used for HMAC signature verification.");
    // The signature may arrive in pieces, capped at the hash's MAC length. For SHA-256, which
    // gives 32 bytes, pieces of 20 and 12 fit, while 20 and 13 make 33 and are refused. A
    // signature that is too short can't be noticed here and is left to the final step.
    auto checked = ensure_data_size_doesnt_exceed_limit(state->signature->bytes.size() + item.bytes.size(),
                                                        hmac_length(state->algorithm));
    if (checked) {
      state->signature->bytes.append_and_wipe(item.bytes);
    } else {
      result = std::unexpected(HmacVerifyStreamError(HmacVerifyStreamError::SignatureDataLenRange{}));
    }
  }
  // This is what clears a refused item. An accepted one was already emptied by `append_and_wipe`,
  // so wiping it again changes nothing.
  wipe_and_release(item.bytes);
  signature_guard.unlock();
  message_guard.unlock();
  co_return result;
}

// Has the HSM compute the MAC over the gathered message and compares it with the supplied one. A
// wrong length is reported as an error, while a MAC of the right length that differs is an
// ordinary `NotVerified` result.
asio::awaitable<HmacVerifyItem> hmac_verify_final(std::shared_ptr<HmacState> state) {
  Bytes message = co_await take_all(state->message);
  Bytes supplied = co_await take_all(state->signature);
  // The length is settled before anything is sent, so a short or absent signature costs no HSM
  // request. The message has not been moved into a request at this point and must be wiped here.
  if (supplied.size() != hmac_length(state->algorithm)) {
    wipe_and_release(message);
    co_return std::unexpected(HmacVerifyStreamError(HmacVerifyStreamError::SignatureDataLenRange{}));
  }
  auto computed = co_await hmac_on_hsm<HmacVerifyStreamError>(
      std::move(message), state->key, state->algorithm, kHmacVerifyTarget,
      "Successfully created HMAC Verify HSM request.", "Successfully received HMAC verify response from HSM.",
      from_firmware_error_to_hmac_verify_stream_error);
  if (!computed) co_return std::unexpected(std::move(computed.error()));
  // Constant time: how much of a forged MAC matches must not show.
  const bool equal =
      computed->size() == supplied.size() && CRYPTO_memcmp(computed->data(), supplied.data(), supplied.size()) == 0;
  co_return equal ? core::VerifyStatus::Verified : core::VerifyStatus::NotVerified;
}

// --- CMAC --------------------------------------------------------------------------

template <class E, class ProcessError>
E from_process_cmac_response(const ProcessError& error, std::string_view target, std::string_view what,
                             std::span<const FirmwareRow> extra) {
  // Only a firmware error can be looked up in the rows. Other processing errors, such as a reply
  // that can't be read, become internal errors and are not logged here. `extra` carries the rows
  // that differ between signing and verifying.
  const auto* firmware = error.template get_if<typename ProcessError::FirmwareError>();
  if (!firmware) return provider_internal<E>(core::box_error(error));
  log::error(target, "{}{}", what, firmware->error.to_string());
  return map_firmware_error<E>(firmware->error, kMacRows, extra, target);
}

asio::awaitable<CmacSignItem> cmac_sign_update(std::shared_ptr<CmacState> state, Bytes chunk) {
  // Uses the fixed `kCmacMessageLimit`, unlike HMAC, whose limit depends on the hash. The running
  // total is needed only to tell acceptance from refusal.
  const std::optional<std::size_t> total =
      co_await gather(state->message, std::move(chunk), kCmacMessageLimit, [](std::size_t length, std::size_t limit) {
        return ensure_data_size_u64_doesnt_exceed_limit(length, limit).has_value();
      });
  if (!total) co_return std::unexpected(data_length_error<CmacSignStreamError>());
  co_return ByteSign::in_progress();
}

asio::awaitable<CmacSignItem> cmac_sign_final(std::shared_ptr<CmacState> state) {
  using E = CmacSignStreamError;
  Bytes message = co_await take_all(state->message);
  auto request = cmac::create_cmac_sign_request(state->key.session_handle, state->key.key_handle, std::move(message));
  if (!request) {
    // The request builder has a size check of its own. Its refusal is turned into the same length
    // error that the update step gives, so callers see one error for a message that is too long.
    if (request.error().is<cmac::CreateCmacSignRequestError::DataBufferTooLarge>()) {
      co_return std::unexpected(data_length_error<E>());
    }
    co_return std::unexpected(provider_internal<E>(core::box_error(request.error())));
  }
  log::trace(kCmacSignTarget, "Successfully created CMAC sign request");
  auto response = co_await state->key.connection->send_to_cryptographic_e2e(std::move(*request));
  // Connection failures go through `map_common_errors` here, whereas the HMAC path wraps them as
  // internal errors.
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  log::trace(kCmacSignTarget, "Successfully received CMAC sign response from HSM");
  auto mac = cmac::process_cmac_sign_response(std::move(*response));
  if (!mac) {
    E error = from_process_cmac_response<E>(mac.error(), kCmacSignTarget,
                                            "Cmac sign operation received firmware error: ", kCmacExtraRows);
    co_await update_connection_metrics_from_quillon_inner_error(error, state->key.connection);
    co_return std::unexpected(std::move(error));
  }
  log::trace(kCmacSignTarget, "Successfully processed CMAC sign response");
  co_return ByteSign::complete(std::move(*mac));
}

asio::awaitable<CmacVerifyItem> cmac_verify_update(std::shared_ptr<CmacState> state, core::VerifyInputData item) {
  using E = CmacVerifyStreamError;
  auto message_guard = co_await state->message->lock.write();
  auto signature_guard = co_await state->signature->lock.write();
  std::expected<core::VerifyStatus, E> result = core::VerifyStatus::InProgress;
  if (item.kind == core::VerifyInputData::Kind::Signature) {
    log::trace(kCmacVerifyTarget, "Updating signature used for Aes Cmac signature verification.");
    // The cap is 16 bytes in total: after a 10-byte piece, another 6 bytes fit and 7 do not. As
    // with HMAC, both locks are held whichever buffer the item goes to.
    auto checked = ensure_signature_size_doesnt_exceed_limit(state->signature->bytes.size() + item.bytes.size(),
                                                             kCmacSignatureLimit);
    if (checked) {
      state->signature->bytes.append_and_wipe(item.bytes);
    } else {
      result = std::unexpected(E(checked.error()));
    }
  } else {
    log::trace(kCmacVerifyTarget, "Updating the plaintext with additional message data.");
    auto checked =
        ensure_data_size_u64_doesnt_exceed_limit(state->message->bytes.size() + item.bytes.size(), kCmacMessageLimit);
    if (checked) {
      state->message->bytes.append_and_wipe(item.bytes);
    } else {
      result = std::unexpected(E(checked.error()));
    }
  }
  wipe_and_release(item.bytes);
  signature_guard.unlock();
  message_guard.unlock();
  co_return result;
}

asio::awaitable<CmacVerifyItem> cmac_verify_final(std::shared_ptr<CmacState> state) {
  using E = CmacVerifyStreamError;
  using RE = cmac::CreateCmacVerifyRequestError;
  Bytes message = co_await take_all(state->message);
  // The MAC goes to the HSM with the message and is not compared in this function. Its length is
  // not checked here either, so a short one is left to the request builder and the HSM.
  Bytes mac = co_await take_all(state->signature);
  auto request = cmac::CmacVerify::create_request(state->key.session_handle, state->key.key_handle, std::move(message),
                                                  std::move(mac));
  if (!request) {
    const RE& refused = request.error();
    // The two size refusals are logged and given their own errors; other build failures become
    // internal errors. `refused` refers into `request`, which therefore has to stay alive through
    // these branches.
    if (refused.is<RE::SignatureBufferTooLarge>() || refused.is<RE::MessageBufferTooLarge>()) {
      log::error(kCmacVerifyTarget, "{}", refused.to_string());
    }
    if (refused.is<RE::SignatureBufferTooLarge>()) {
      co_return std::unexpected(E(core::SignatureError(core::SignatureError::SignatureLenRange)));
    }
    if (refused.is<RE::MessageBufferTooLarge>()) co_return std::unexpected(data_length_error<E>());
    co_return std::unexpected(provider_internal<E>(core::box_error(refused)));
  }
  log::trace(kCmacVerifyTarget, "Successfully created CMAC verify request");
  auto response = co_await state->key.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  log::trace(kCmacVerifyTarget, "Successfully received CMAC verify response from HSM");
  auto checked = cmac::CmacVerify::process_response(std::move(*response));
  if (!checked) {
    E error = from_process_cmac_response<E>(checked.error(), kCmacVerifyTarget,
                                            "Cmac verify operation received firmware error: ", kVerifyExtraRows);
    co_await update_connection_metrics_from_quillon_inner_error(error, state->key.connection);
    co_return std::unexpected(std::move(error));
  }
  log::trace(kCmacVerifyTarget, "Successfully processed CMAC verify response");
  // Reached only when the response was processed without error. `NotVerified` is never returned by
  // this function, so callers must treat the error result as the failed verification.
  co_return core::VerifyStatus::Verified;
}

}  // namespace

std::optional<HashAlgorithm> hmac_algorithm(std::uint8_t selector) {
  return core::hash_algorithm_from_selector(selector);
}

std::size_t hmac_maximum_message_length(HashAlgorithm algorithm) {
  // A digest the HSM does not know never reaches an HMAC request; the
  // shortest of the known limits keeps the answer safe all the same.
  const auto& hsm = core::sha_digest(algorithm).hsm;
  return hsm ? hsm->hmac_maximum_message_length : 16224;
}

// Serves both as the cap while a signature is gathered and as the exact length demanded at the
// end, so the two checks can't drift apart.
std::size_t hmac_length(HashAlgorithm algorithm) {
  return wire::crypto::digest_length(algorithm);
}

// The lambdas hold the state by shared pointer and are not coroutines themselves: they pass a copy
// to the step, whose frame then owns it. A suspended step therefore keeps its state even if the
// lambda is gone.
void start_hmac_sign_task(const asio::any_io_executor& executor, HmacSignTaskEnds ends,
                          std::shared_ptr<HmacState> state) {
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](Bytes chunk) { return hmac_sign_update(state, std::move(chunk)); },
      [state] { return hmac_sign_final(state); });
}

void start_hmac_verify_task(const asio::any_io_executor& executor, HmacVerifyTaskEnds ends,
                            std::shared_ptr<HmacState> state) {
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](core::HmacVerifyInputData item) { return hmac_verify_update(state, std::move(item)); },
      [state] { return hmac_verify_final(state); });
}

// `ends` is taken by value and its two halves are moved into the loop, so the caller can't use
// them afterwards.
void start_cmac_sign_task(const asio::any_io_executor& executor, CmacSignTaskEnds ends,
                          std::shared_ptr<CmacState> state) {
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](Bytes chunk) { return cmac_sign_update(state, std::move(chunk)); },
      [state] { return cmac_sign_final(state); });
}

void start_cmac_verify_task(const asio::any_io_executor& executor, CmacVerifyTaskEnds ends,
                            std::shared_ptr<CmacState> state) {
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](core::VerifyInputData item) { return cmac_verify_update(state, std::move(item)); },
      [state] { return cmac_verify_final(state); });
}

}  // namespace quillon::provider::operations
