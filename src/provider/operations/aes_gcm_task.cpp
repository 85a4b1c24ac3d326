/*
 * Gathers the whole input of an AES-GCM operation and sends it to the HSM in one request when the
 * stream ends. Updates append to a pending buffer under its lock and return items without data;
 * the final step takes the buffer out, builds and sends the request, and maps refusals to stream
 * errors. An encryption returns the ciphertext with the HSM's IV beside it or in front of it,
 * while a decryption first cuts its input into IV, ciphertext and tag. The state must hold the
 * key, tag length and input limit before the first piece arrives.
 */
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/cipher_tasks.hpp"
#include "provider/operations/firmware_maps.hpp"
#include "provider/operations/stream_task.hpp"
#include "wire/crypto/aes.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace quillon::provider::operations {

namespace {

namespace gcm = wire::aes_encrypt_decrypt::aes_gcm;
using EncryptItem = std::expected<AesGcmEncryptOutput, AesGcmStreamError>;
using DecryptItem = std::expected<std::optional<Bytes>, AesGcmStreamError>;

// The bytes that additional data, tag and message share in one request;
// aes_gcm_maximum_input_length derives the input limit from it.
constexpr std::size_t kGcmRequestRoom = 16264;

// The HSM's refusals of the one GCM request. The key kinds are named only for
// encryption: a decryption refused for its key reads as an internal failure
// carrying the HSM's answer, while a refused decryption input (a tag that does
// not match) is the caller's bad data. Named kinds are logged; the rest is
// carried whole.
constexpr FirmwareRow kGcmRows[] = {
    {MapRowKind::FunctionFailed, Mapped::FunctionFailed},
    {MapRowKind::DeviceFailure, Mapped::DeviceError},
    {MapRowKind::BadArguments, Mapped::ArgumentsBad},
    {MapRowKind::UserNotLoggedIn, Mapped::UserNotLoggedIn},
    {MapRowKind::KeyTypeInconsistent, Mapped::KeyTypeInconsistent},
};
constexpr FirmwareRow kGcmEncryptRows[] = {
    {MapRowKind::KeyNotPermitted, Mapped::KeyFunctionNotPermitted},
    {MapRowKind::InvalidKey, Mapped::KeyHandleInvalid},
    {MapRowKind::KeyNotFound, Mapped::KeyHandleInvalid},
};
constexpr FirmwareRow kGcmDecryptRows[] = {{MapRowKind::InvalidInputData, Mapped::DataInvalid}};

// The same tables serve twice, first to decide whether to log and then to map, so a row added to a
// table is logged without further change. A kind that no row names is still mapped, but not logged
// here.
AesGcmStreamError from_firmware_error(const wire::FirmwareError& error, bool decrypt, std::string_view target) {
  std::span<const FirmwareRow> extra =
      decrypt ? std::span<const FirmwareRow>(kGcmDecryptRows) : std::span<const FirmwareRow>(kGcmEncryptRows);
  const auto named = [&](std::span<const FirmwareRow> rows) {
    return std::any_of(rows.begin(), rows.end(), [&](const FirmwareRow& row) { return row.kind == error.kind(); });
  };
  if (named(extra) || named(kGcmRows)) log::error(target, "{}", error.to_string());
  return map_firmware_error<AesGcmStreamError>(error, kGcmRows, extra);
}

// The builders' refusals: a bad IV length or a length beyond 16 bits is the
// caller's; anything else is carried whole.
template <class RequestError>
AesGcmStreamError from_request_error(const RequestError& error, std::string_view target) {
  if (error.template is<typename RequestError::InvalidIvLength>() ||
      error.template is<typename RequestError::TypeConversion>()) {
    log::error(target, "{}", error.to_string());
    return AesGcmStreamError(AesGcmStreamError::ArgumentsBad{});
  }
  return AesGcmStreamError(AesGcmStreamError::InternalError{{core::box_error(error)}});
}

// Item and the decrypt flag must agree: the type picks the kind of value returned, the flag picks
// the log target and messages. In both directions the item carries no output, since nothing is
// sent before the end.
template <class Item>
asio::awaitable<Item> gcm_update(std::shared_ptr<AesGcmState> state, Bytes chunk, bool decrypt) {
  const std::string_view target = decrypt ? kAesGcmDecryptTarget : kAesGcmEncryptTarget;
  if (decrypt) {
    log::trace(target, "Decrypt update closure for AES GCM called.");
  } else {
    log::trace(target, "Encrypt update closure for AES-GCM called");
  }
  // Held from the size check to the append, so that two updates cannot both pass the check and
  // together exceed the limit.
  auto guard = co_await state->pending->lock.write();
  const std::size_t length = state->pending->bytes.size() + chunk.size();
  // A total equal to the limit is accepted. A refusal leaves earlier pieces in place: with a limit
  // of 100 and 80 bytes pending, a piece of 30 is refused and the 80 remain.
  if (length > state->maximum_input_length) {
    // A refused piece is not kept: what the caller was told was refused is
    // never sent.
    if (decrypt) {
      log::error(target, "Maximum size {} of AES GCM decrypt request reached. Ciphertext length: {}",
                 state->maximum_input_length, length);
    } else {
      log::error(target, "Maximum size {} of AES GCM encrypt request reached. Plaintext length: {}",
                 state->maximum_input_length, length);
    }
    wipe_and_release(chunk);
    co_return std::unexpected(data_length_error<AesGcmStreamError>());
  }
  // The length was computed before this line, so the log lines below report the total with this
  // piece included.
  state->pending->bytes.append_and_wipe(chunk);
  // Must be a constexpr branch, because each return value exists for only one of the two item
  // types.
  if constexpr (std::is_same_v<Item, DecryptItem>) {
    log::debug(target, "AES GCM decryption: cipher text data length is: {}", length);
    co_return std::optional<Bytes>();
  } else {
    log::debug(target, "AES GCM encryption: plain text data length is: {}", length);
    co_return AesGcmEncryptOutput();
  }
}

// Empties the buffer and releases the lock on return, so the lock is not held while the HSM works
// on the request. A second call would find the buffer empty.
asio::awaitable<Bytes> take_pending(SharedPendingBuffer pending) {
  auto guard = co_await pending->lock.write();
  co_return pending->bytes.take();
}

asio::awaitable<EncryptItem> gcm_encrypt_final(std::shared_ptr<AesGcmState> state) {
  const std::string_view target = kAesGcmEncryptTarget;
  log::trace(target, "Encrypt final closure for AES-GCM called");
  Bytes plaintext = co_await take_pending(state->pending);
  // An empty plaintext is not treated apart: GCM can seal an empty message, and the tag then
  // vouches for the additional data alone.
  auto request = gcm::create_encrypt_aes_gcm_request(state->key.key_handle, state->key.session_handle, state->iv,
                                                     state->aad, std::move(plaintext), state->tag_length);
  if (!request) co_return std::unexpected(from_request_error(request.error(), target));
  log::trace(target, "Created AES-GCM encryption request. Header: {}", request->header().debug_string());
  log::trace(target, "Doing AES-GCM encryption");
  auto response = co_await state->key.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<AesGcmStreamError>(std::move(response.error())));
  log::trace(target, "Received AES-GCM encryption response from the HSM");
  log::trace(target, "Processing AES-GCM encryption response");
  auto sealed = gcm::process_encrypt_response(std::move(*response), state->tag_length);
  if (!sealed) {
    AesGcmStreamError error = from_firmware_error(sealed.error(), false, target);
    // Called with the mapped error before that error is moved out to the caller.
    co_await update_connection_metrics_from_quillon_inner_error(error, state->key.connection);
    co_return std::unexpected(std::move(error));
  }
  auto& [iv, ciphertext] = *sealed;
  log::debug(target, "AES-GCM encryption cipher text length: {}, IV length: {}", ciphertext.size(), iv.size());
  // The IV goes back with the ciphertext because the HSM chose it, and the message cannot be
  // opened without it.
  if (!state->iv_prepended) co_return AesGcmEncryptOutput{std::move(ciphertext), std::move(iv)};
  // Joined as IV first, then ciphertext, the order in which gcm_decrypt_final takes them apart
  // when its state has no IV.
  Bytes joined = std::move(iv);
  joined.insert(joined.end(), ciphertext.begin(), ciphertext.end());
  co_return AesGcmEncryptOutput{std::move(joined), std::nullopt};
}

// Cuts the input from both ends. With the IV in front, a 16-byte tag and 48 bytes of input, bytes
// 0 to 11 are the IV, 12 to 31 the ciphertext and 32 to 47 the tag.
asio::awaitable<DecryptItem> gcm_decrypt_final(std::shared_ptr<AesGcmState> state) {
  const std::string_view target = kAesGcmDecryptTarget;
  log::trace(target, "Decrypt final closure for AES GCM called.");
  Bytes input = co_await take_pending(state->pending);
  Bytes iv = state->iv;
  // Only a view into input, which must stay unchanged until ciphertext and tag have been copied
  // out below.
  auto rest = std::span<const std::uint8_t>(input);
  // An empty IV, not the iv_prepended flag, selects the form with the IV in front.
  if (iv.empty()) {
    if (input.size() < gcm::kIvLength) {
      log::error(target, "First 12 bytes of ciphertext should be the IV, but overall length is only {}", input.size());
      co_return std::unexpected(data_length_error<AesGcmStreamError>());
    }
    iv.assign(input.begin(), input.begin() + gcm::kIvLength);
    rest = rest.subspan(gcm::kIvLength);
  }
  // Keeps the subtraction below from wrapping. Exactly one tag's worth of bytes is accepted and
  // gives an empty ciphertext.
  if (rest.size() < state->tag_length) {
    log::error(target, "Cipher text should be at least {} bytes but got {} bytes", state->tag_length, rest.size());
    co_return std::unexpected(data_length_error<AesGcmStreamError>());
  }
  const std::size_t ciphertext_length = rest.size() - state->tag_length;
  Bytes ciphertext(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(ciphertext_length));
  Bytes tag(rest.begin() + static_cast<std::ptrdiff_t>(ciphertext_length), rest.end());
  log::trace(target, "Ciphertext length {}, Tag length {}", ciphertext.size(), tag.size());
  auto request = gcm::create_decrypt_aes_gcm_request(state->key.key_handle, state->key.session_handle, std::move(iv),
                                                     state->aad, std::move(ciphertext), std::move(tag));
  if (!request) co_return std::unexpected(from_request_error(request.error(), target));
  auto response = co_await state->key.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<AesGcmStreamError>(std::move(response.error())));
  log::trace(target, "Received aes gcm decrypt response from the HSM.");
  auto opened = gcm::process_decrypt_response(std::move(*response));
  if (!opened) {
    // The flag selects the decryption rows, so a tag mismatch is reported as invalid data.
    AesGcmStreamError error = from_firmware_error(opened.error(), true, target);
    co_await update_connection_metrics_from_quillon_inner_error(error, state->key.connection);
    co_return std::unexpected(std::move(error));
  }
  // A present value even when the plaintext is empty, unlike the absent value that each accepted
  // update returns.
  co_return std::optional<Bytes>(std::move(*opened));
}

}  // namespace

// The additional data counts at its length rounded up to a multiple of 8. With 20 bytes of it and
// a 16-byte tag, 24 + 16 = 40 are taken and 16224 remain; a decryption passes 0 for the tag and
// gets 16240.
std::size_t aes_gcm_maximum_input_length(std::size_t aad_length, std::size_t tag_length) {
  const std::size_t rounded = (aad_length + 7) / 8 * 8;
  const std::size_t taken = rounded + tag_length;
  // The sizes are unsigned, so subtracting too much would wrap to a huge limit. A limit of 0 still
  // lets an empty message through but refuses any piece with data.
  return taken >= kGcmRequestRoom ? 0 : kGcmRequestRoom - taken;
}

// The update and final callbacks share one state, and that is how the final step finds what the
// updates gathered. Each coroutine holds its own shared pointer, so the state outlives every wait.
void start_aes_gcm_encrypt_task(const asio::any_io_executor& executor, AesGcmEncryptTaskEnds ends,
                                std::shared_ptr<AesGcmState> state) {
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](Bytes chunk) { return gcm_update<EncryptItem>(state, std::move(chunk), false); },
      [state] { return gcm_encrypt_final(state); });
}

// The item type and the flag are set together here, which keeps them in agreement for gcm_update.
void start_aes_gcm_decrypt_task(const asio::any_io_executor& executor, AesGcmDecryptTaskEnds ends,
                                std::shared_ptr<AesGcmState> state) {
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](Bytes chunk) { return gcm_update<DecryptItem>(state, std::move(chunk), true); },
      [state] { return gcm_decrypt_final(state); });
}

}  // namespace quillon::provider::operations
