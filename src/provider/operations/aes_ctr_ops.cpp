// The session's AES-CTR operations: the counter width and the key are
// checked and the key resolved (and probed, when the cluster asks for it)
// once; then one stream task per operation runs the counter across the
// caller's pieces (aes_ctr_task.cpp).

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/aes_key_probe.hpp"
#include "provider/operations/block_cipher_entry.hpp"
#include "provider/operations/cipher_tasks.hpp"
#include "provider/session.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace quillon::provider {

namespace {

namespace ops = operations;
using AesCtrOperationError = core::aes_ctr::OperationError;
using CipherStreams = core::AesCtr::CipherStreams;

// An operation starts in `aes_ctr_inner`, which refuses bad parameters before it touches the key,
// readies the key and then builds one shared state. The stream task and the length calculator both
// hold that state's pending buffer, so a length can be foretold while the task is running. The
// caller receives only its side of the streams; the task gets the other ends and the state.
constexpr std::size_t kCounterBits = 32;
// 2^32 blocks of 16 bytes: all the counter can number.
constexpr std::size_t kAesCtrMaximumLength = std::size_t{1} << 36;

// Foretells how many bytes the next piece will yield, counting those the task still holds back. It
// refuses totals the counter cannot cover and changes nothing itself.
class AesCtrExpectedLength final : public core::GetExpectedOutputLength<ops::AesCtrStreamError> {
 public:
  AesCtrExpectedLength(ops::SharedPendingBuffer pending, bool decrypt)
      : pending_(std::move(pending)), decrypt_(decrypt) {}

  std::string debug_string() const override {
    return std::string(decrypt_ ? "AesCtrDecryptExpectedLength" : "AesCtrEncryptExpectedLength") +
           " { pending_buffer: .., max_length: " + std::to_string(kAesCtrMaximumLength) + " }";
  }

  asio::awaitable<std::expected<std::size_t, ops::AesCtrStreamError>> get_expected_output_length(
      std::size_t input_length, bool is_final) override {
    using E = ops::AesCtrStreamError;
    const std::string_view target = decrypt_ ? ops::kAesCtrDecryptTarget : ops::kAesCtrEncryptTarget;
    if (decrypt_) {
      log::trace(target, "Computing Decrypt Length. Expected Input Length: {}, is_final: {}", input_length, is_final);
    }
    // The inner scope limits the read lock to copying the size, so the task is not kept from its
    // buffer during the logging and arithmetic below.
    std::size_t pending_length = 0;
    {
      auto guard = co_await pending_->lock.read();
      pending_length = pending_->bytes.size();
    }
    const E bad_length{core::CommonDataError(core::CommonDataError::DataLenRange)};
    // Tested by subtraction before the addition, since an unsigned sum would wrap round to a small
    // number and pass the limit test.
    if (input_length > std::numeric_limits<std::size_t>::max() - pending_length) co_return std::unexpected(bad_length);
    const std::size_t total = input_length + pending_length;
    // The limit itself is still allowed: a total of exactly 2^36 bytes passes and one byte more is
    // refused.
    if (total > kAesCtrMaximumLength) {
      if (decrypt_) {
        log::error(target, "Maximum size {} of AES CTR decrypt request reached. Ciphertext length: {}",
                   kAesCtrMaximumLength, total);
      } else {
        log::error(target, "Maximum size {} of AES CTR encrypt request reached. Plaintext length: {}",
                   kAesCtrMaximumLength, total);
        log::error(target, "{}", bad_length.to_string());
      }
      co_return std::unexpected(bad_length);
    }
    // Before the end only whole blocks come out and the rest waits; at the end the output is as
    // long as the input, because counter mode needs no padding. With 5 bytes pending and 30 more
    // given, the total is 35: 32 for a middle piece and 35 for the final one.
    const std::size_t result = is_final ? total : total / 16 * 16;
    if (decrypt_) {
      log::trace(target, "Expected Decrypt Length: {}. Expected Input Length: {}, is_final: {}", result, input_length,
                 is_final);
    } else {
      log::trace(target, "Expected encrypt length: {}, Expected Input Length: {}, is_final: {}", result, input_length,
                 is_final);
    }
    co_return result;
  }

 private:
  // The same buffer as the stream task's, not a copy; with one of its own the calculator would
  // miss the bytes held back.
  ops::SharedPendingBuffer pending_;
  bool decrypt_;
};

// Owns its session, key and counter block by value, since it suspends while the key is made ready
// and the caller's arguments may be gone by then.
asio::awaitable<std::expected<CipherStreams, AesCtrOperationError>> aes_ctr_inner(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, std::uint64_t counter_bits, ops::Bytes iv,
    bool decrypt) {
  const std::string_view target = decrypt ? ops::kAesCtrDecryptTarget : ops::kAesCtrEncryptTarget;
  const AesCtrOperationError bad_parameter{
      core::CommonMechanismError(core::CommonMechanismError::MechanismParamInvalid)};
  // Both parameter checks come before the key is resolved, so a bad call costs no request to an
  // HSM. Only a width of exactly 32 passes; 64 or 128 gives `MechanismParamInvalid`.
  if (counter_bits != kCounterBits) {
    if (decrypt) {
      log::error(target, "Invalid ulCounterBits value for AES CTR. Expected {}, got {}", kCounterBits, counter_bits);
    } else {
      log::error(target, "Invalid value specified for counter bits. Expected: {}, got: {}", kCounterBits, counter_bits);
    }
    co_return std::unexpected(bad_parameter);
  }
  // The interface takes any bytes; only a whole counter block can be used.
  if (iv.size() != 16) {
    log::error(target, "Expected an initial counter block of 16 bytes, got {}", iv.size());
    co_return std::unexpected(bad_parameter);
  }
  const ops::BlockKeyUse use{.target = target, .name = "AES-CTR", .decrypt = decrypt};
  auto probe = ops::aes_key_probe<AesCtrOperationError>(decrypt);
  auto readying = ops::ready_block_key<AesCtrOperationError>(std::move(session), std::move(key), use, std::move(probe));
  // An Asio awaitable can be moved but not copied, so the named one has to be moved into the
  // `co_await`.
  auto ready = co_await std::move(readying);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  std::array<std::uint8_t, 16> block{};
  // The copy fits exactly because the length was checked to be 16 above.
  std::copy(iv.begin(), iv.end(), block.begin());
  auto state = std::make_shared<ops::AesCtrState>(block);
  state->key = std::move(ready->key);
  // Takes its share of `pending` now, as `state` is moved into the task below and must not be used
  // after that. The key is likewise set before the task can start.
  auto calculator = std::make_unique<AesCtrExpectedLength>(state->pending, decrypt);
  auto [streams, ends] =
      core::make_message_streams<ops::Bytes, std::optional<ops::Bytes>, ops::AesCtrStreamError>(std::move(calculator));
  // The task is started on the executor that runs this coroutine.
  const auto executor = co_await asio::this_coro::executor;
  if (decrypt) {
    ops::start_aes_ctr_decrypt_task(executor, std::move(ends), std::move(state));
  } else {
    ops::start_aes_ctr_encrypt_task(executor, std::move(ends), std::move(state));
  }
  log::debug(target, "Streams are ready for AES-CTR {}", decrypt ? "Decrypt" : "Encrypt");
  co_return std::move(streams);
}

}  // namespace

// The counter block arrives as a view and the key as a reference; both are copied here, before the
// coroutine first runs, so the caller may release them once this call returns.
core::AsyncResult<CipherStreams, AesCtrOperationError> TavrinSession::aes_ctr_encrypt(
    const core::Key& key, std::uint64_t counter_bits, core::ByteView initial_counter_block) {
  return aes_ctr_inner(shared_from_this(), key.clone_box(), counter_bits,
                       ops::Bytes(initial_counter_block.begin(), initial_counter_block.end()), false);
}

core::AsyncResult<CipherStreams, AesCtrOperationError> TavrinSession::aes_ctr_decrypt(
    const core::Key& key, std::uint64_t counter_bits, core::ByteView initial_counter_block) {
  return aes_ctr_inner(shared_from_this(), key.clone_box(), counter_bits,
                       ops::Bytes(initial_counter_block.begin(), initial_counter_block.end()), true);
}

}  // namespace quillon::provider
