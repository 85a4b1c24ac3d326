/*
 * Runs an AES-CTR encryption or decryption as a series of requests to the HSM, with one body for
 * both directions. Incoming pieces gather in a pending buffer held by the shared state; an update
 * sends the whole 16-byte blocks it finds there and the final step sends the shorter rest. A
 * 32-bit counter at the end of the counter block moves on by the blocks sent, so the next request
 * continues the key stream where the previous one stopped. A failure is stored beside the counter
 * and returned for later items. Where both locks are held, the pending lock is taken before the
 * counter lock.
 */
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/cipher_tasks.hpp"
#include "provider/operations/firmware_maps.hpp"
#include "provider/operations/stream_task.hpp"
#include "wire/crypto/aes.hpp"

#include <algorithm>
#include <utility>

namespace quillon::provider::operations {

namespace {

namespace ctr = wire::aes_encrypt_decrypt::aes_ctr;
using Item = std::expected<std::optional<Bytes>, AesCtrStreamError>;

constexpr std::string_view kOverflowed = "Counter has overflowed during the AES-CTR operation.";
constexpr std::string_view kWillOverflow = "Counter will overflow during AES-CTR operation.";
// How many values a 32-bit counter can take, 2^32. The type is 64 bits wide because this count
// itself does not fit in 32.
constexpr std::uint64_t kCounterSpace = 0x100000000ULL;

AesCtrStreamError counter_overflow(std::string_view reason) {
  return AesCtrStreamError(AesCtrStreamError::CounterOverflow{std::string(reason)});
}

// One chunk under one counter block: built, sent and answered.
asio::awaitable<std::expected<Bytes, AesCtrStreamError>> run_chunk(Bytes chunk, ctr::CounterBlock block, KeyOnHsm key,
                                                                   bool decrypt) {
  const std::string_view target = decrypt ? kAesCtrDecryptTarget : kAesCtrEncryptTarget;
  // Declared outside the branches because the two builders fail with different error types, while
  // sending and answering are shared.
  std::optional<wire::HsmRequest> request;
  if (decrypt) {
    auto built = ctr::create_aes_ctr_decrypt_request(key.key_handle, key.session_handle, block, std::move(chunk));
    if (!built) {
      // A conversion failure in the builder becomes a bad-arguments error; any other builder
      // failure is boxed whole as an internal error.
      if (built.error().is<ctr::DecryptAesCtrCommandError::TypeConversion>())
        co_return std::unexpected(AesCtrStreamError(AesCtrStreamError::ArgumentsBad{}));
      co_return std::unexpected(AesCtrStreamError(
          core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(built.error())})));
    }
    request.emplace(std::move(*built));
  } else {
    auto built = ctr::create_aes_ctr_encrypt_request(key.key_handle, key.session_handle, block, std::move(chunk));
    if (!built) {
      if (built.error().is<ctr::CreateEncryptAesCtrRequestError::TypeConversion>()) {
        co_return std::unexpected(AesCtrStreamError(AesCtrStreamError::ArgumentsBad{}));
      }
      co_return std::unexpected(AesCtrStreamError(
          core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(built.error())})));
    }
    request.emplace(std::move(*built));
  }
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  // This covers a failed exchange with the HSM. A refusal inside a received answer only shows when
  // the response is processed below.
  if (!response) co_return std::unexpected(map_common_errors<AesCtrStreamError>(std::move(response.error())));
  if (decrypt) {
    log::trace(target, "Received aes ctr decrypt response from the HSM.");
  } else {
    log::trace(target, "Received aes ctr encrypt response from the HSM.");
  }
  auto output = decrypt ? ctr::process_ctr_decrypt_response(std::move(*response))
                        : ctr::process_ctr_encrypt_response(std::move(*response));
  if (!output) {
    // Decryption adds its own rows to the shared cipher table, and encryption passes an empty
    // span. The mapped error, not the firmware's, is what the metrics update receives.
    AesCtrStreamError error = map_firmware_error<AesCtrStreamError>(
        output.error(), kCipherRows,
        decrypt ? std::span<const FirmwareRow>(kDecryptExtraRows) : std::span<const FirmwareRow>());
    co_await update_connection_metrics_from_quillon_inner_error(error, key.connection);
    co_return std::unexpected(std::move(error));
  }
  co_return std::move(*output);
}

// Ends the operation: the failure is kept for every later item and what is
// still pending is wiped, never sent.
AesCtrStreamError end_operation(AesCtrCounter& counter, PendingBytes& pending, AesCtrStreamError error) {
  // The error arrives by value, so a caller may pass the content of counter.failure itself, as
  // ctr_update does for a piece that follows a failure.
  counter.failure = error;
  Bytes dropped = pending.take();
  wipe_and_release(dropped);
  return error;
}

// Appends the piece, then sends every whole block that is pending. With 10 bytes pending and a
// piece of 30, 32 bytes go out as two blocks, if the chunk limit allows it, and 8 bytes wait for
// the next call.
asio::awaitable<Item> ctr_update(std::shared_ptr<AesCtrState> state, Bytes piece, bool decrypt) {
  const std::string_view target = decrypt ? kAesCtrDecryptTarget : kAesCtrEncryptTarget;
  if (decrypt) {
    log::trace(target, "Decrypt update closure for AES CTR called.");
  } else {
    log::trace(target, "Encrypt update closure for AES-CTR called");
  }
  // Both guards live until the coroutine returns, across the awaited requests. Without that, two
  // updates could mix their pieces or use the same counter value twice, which in CTR mode repeats
  // key stream.
  auto pending_guard = co_await state->pending->lock.write();
  PendingBytes& pending = state->pending->bytes;
  pending.append_and_wipe(piece);
  auto counter_guard = co_await state->counter->mutex.lock();
  AesCtrCounter& counter = *state->counter;
  // The new piece is already in the pending buffer at this point, so it is wiped along with the
  // rest.
  if (counter.failure) co_return std::unexpected(end_operation(counter, pending, *counter.failure));
  // Gathered in a buffer that wipes what it outgrows: a decryption's
  // output is plaintext, and a piece may take several requests.
  PendingBytes output;
  while (pending.size() >= 16) {
    // fits also refuses a maxed counter; the separate test picks the message saying that the
    // overflow has already happened.
    if (counter.block.maxed()) {
      co_return std::unexpected(end_operation(counter, pending, counter_overflow(kOverflowed)));
    }
    // Rounds down to whole blocks before the cap, so 50 pending bytes give 48. The cap must itself
    // be a multiple of 16, or the block count below would drop a part block and the counter would
    // advance too little.
    const std::size_t n = std::min(pending.size() / 16 * 16, kAesCtrMaximumChunk);
    const auto blocks = static_cast<std::uint32_t>(n / 16);
    if (!counter.block.fits(blocks)) {
      co_return std::unexpected(end_operation(counter, pending, counter_overflow(kWillOverflow)));
    }
    Bytes chunk = pending.take_front(n);
    auto result = co_await run_chunk(std::move(chunk), counter.block.get_counter_block(), state->key, decrypt);
    if (!result) {
      // Output of earlier requests in this same call is discarded with the error; the caller gets
      // no partial result.
      co_return std::unexpected(end_operation(counter, pending, std::move(result.error())));
    }
    output.append_and_wipe(*result);
    // Moved on only after the HSM has answered. The check with fits above means the sum may reach
    // 2^32 exactly but not pass it.
    if (auto advanced = counter.block.increment_counter(blocks); !advanced) {
      co_return std::unexpected(end_operation(counter, pending, std::move(advanced.error())));
    }
  }
  if (decrypt) {
    log::trace(target, "Plaintext length after decrypt update: {}", output.size());
  } else {
    log::debug(target, "AES CTR encryption: data length is: {}", output.size());
  }
  // With less than one block pending this is a present value of length zero, whereas ctr_final
  // returns an absent value when nothing is left.
  co_return std::optional<Bytes>(output.take());
}

// Sends what the updates left over, fewer than 16 bytes after a successful update. CTR needs no
// padding, so a rest of 5 bytes goes out as 5 bytes and uses one counter value.
asio::awaitable<Item> ctr_final(std::shared_ptr<AesCtrState> state, bool decrypt) {
  const std::string_view target = decrypt ? kAesCtrDecryptTarget : kAesCtrEncryptTarget;
  if (decrypt) {
    log::trace(target, "Decrypt final closure for AES CTR called.");
  } else {
    log::trace(target, "Encrypt final closure for AES-CTR called");
  }
  // Once taken, these bytes are no longer in the shared buffer, so the early error exits below
  // must wipe them here and hand end_operation an empty buffer.
  Bytes remainder;
  {
    auto guard = co_await state->pending->lock.write();
    remainder = state->pending->bytes.take();
  }
  if (decrypt) {
    log::trace(target, "Remaining ciphertext length in final: {}", remainder.size());
  } else {
    log::debug(target, "Remaining plaintext length: {}", remainder.size());
  }
  auto counter_guard = co_await state->counter->mutex.lock();
  AesCtrCounter& counter = *state->counter;
  PendingBytes none;
  if (counter.failure) {
    wipe_and_release(remainder);
    co_return std::unexpected(*counter.failure);
  }
  if (remainder.empty()) {
    if (decrypt) {
      log::trace(target, "Ciphertext length in final is 0, returning empty plaintext");
    } else {
      log::trace(target, "Plaintext length is 0. Returning empty ciphertext.");
    }
    co_return std::optional<Bytes>();
  }
  // Rounds up, since a part block still uses a counter value: 5 bytes give (5 + 15) / 16 = 1.
  const std::uint64_t blocks = (remainder.size() + 15) / 16;
  if (counter.block.maxed() || !counter.block.fits(blocks)) {
    wipe_and_release(remainder);
    co_return std::unexpected(
        end_operation(counter, none, counter_overflow(counter.block.maxed() ? kOverflowed : kWillOverflow)));
  }
  // The counter is not advanced afterwards, so this has to be the last request of the operation.
  auto result = co_await run_chunk(std::move(remainder), counter.block.get_counter_block(), state->key, decrypt);
  if (!result) co_return std::unexpected(end_operation(counter, none, std::move(result.error())));
  co_return std::optional<Bytes>(std::move(*result));
}

}  // namespace

// Keeps the front of the IV as a fixed prefix and reads its last four bytes as a big-endian
// counter: 00 00 01 02 gives 258. Counting starts from that value, which leaves 2^32 minus it
// blocks.
Qv1AesCtrCounterBlock::Qv1AesCtrCounterBlock(const std::array<std::uint8_t, 16>& iv) {
  std::copy_n(iv.begin(), prefix_.size(), prefix_.begin());
  counter_ = (std::uint32_t{iv[12]} << 24) | (std::uint32_t{iv[13]} << 16) | (std::uint32_t{iv[14]} << 8) | iv[15];
}

std::array<std::uint8_t, 16> Qv1AesCtrCounterBlock::get_counter_block() const {
  std::array<std::uint8_t, 16> block{};
  std::copy(prefix_.begin(), prefix_.end(), block.begin());
  block[12] = static_cast<std::uint8_t>(counter_ >> 24);
  block[13] = static_cast<std::uint8_t>(counter_ >> 16);
  block[14] = static_cast<std::uint8_t>(counter_ >> 8);
  block[15] = static_cast<std::uint8_t>(counter_);
  return block;
}

// The sum is taken in 64 bits so it cannot wrap. Equality is allowed: at 0xFFFFFFFF one more block
// fits, but two do not.
bool Qv1AesCtrCounterBlock::fits(std::uint64_t blocks) const {
  return !maxed_ && std::uint64_t{counter_} + blocks <= kCounterSpace;
}

// From 0xFFFFFFFE, one block gives 0xFFFFFFFF, two land on 0 and mark the counter as maxed, and
// three wrap to 1, which is less than 3 and is refused with the counter unchanged.
std::expected<void, AesCtrStreamError> Qv1AesCtrCounterBlock::increment_counter(std::uint32_t blocks) {
  log::trace(kAesCtrEncryptTarget, "counter block is currently: {} ({:#x})", counter_, counter_);
  const std::uint32_t next = counter_ + blocks;  // modulo 2^32
  // Landing on zero means the last value was used up, which is not yet an error. The flag is
  // needed because a counter of 0 alone looks like a fresh one, and a step of zero blocks must not
  // set it.
  if (next == 0 && blocks != 0) {
    log::warn(kAesCtrEncryptTarget,
              "Counter has been maxed. The next attempt to use this counter for an operation will result in overflow");
    maxed_ = true;
    counter_ = 0;
    return {};
  }
  if (next < blocks) return std::unexpected(counter_overflow(kWillOverflow));
  counter_ = next;
  log::trace(kAesCtrEncryptTarget, "counter block incremented to: {} ({:#x})", counter_, counter_);
  return {};
}

// Both callbacks work on one state. The coroutines take the shared pointer by value, so their
// frames keep the state alive while they wait for a lock or for the HSM.
void start_aes_ctr_encrypt_task(const asio::any_io_executor& executor, AesCtrTaskEnds ends,
                                std::shared_ptr<AesCtrState> state) {
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](Bytes piece) { return ctr_update(state, std::move(piece), false); },
      [state] { return ctr_final(state, false); });
}

void start_aes_ctr_decrypt_task(const asio::any_io_executor& executor, AesCtrTaskEnds ends,
                                std::shared_ptr<AesCtrState> state) {
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](Bytes piece) { return ctr_update(state, std::move(piece), true); },
      [state] { return ctr_final(state, true); });
}

}  // namespace quillon::provider::operations
