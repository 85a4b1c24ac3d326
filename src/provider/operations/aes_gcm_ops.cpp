// The session's AES-GCM operations. The HSM seals or opens a whole message in
// one command, so an entry only checks its arguments, resolves the key to one
// HSM and starts the stream task (aes_gcm_task.cpp) that gathers the input
// and sends it at the end. The validation entries check the same arguments
// and, when the cluster asks for it, probe the key without moving any data.

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/operations/aes_key_probe.hpp"
#include "provider/operations/block_cipher_entry.hpp"
#include "provider/operations/cipher_tasks.hpp"
#include "provider/operations/gcm_tag_length.hpp"
#include "provider/operations/optional_bytes.hpp"
#include "provider/session.hpp"
#include "wire/crypto/aes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace quillon::provider {

namespace {

namespace ops = operations;
using AesGcmOperationError = core::aes_gcm::OperationError;
using StreamError = ops::AesGcmStreamError;
using GcmEncryptStreams = core::AesGcm::EncryptStreams;
using GcmDecryptStreams = core::AesGcm::CipherStreams;

// Turns the tag length from bits into bytes. The converter's result is nested: the outer level
// tells a rejected length, the inner one an absent length, and each becomes its own error. GCM
// callers here must therefore always name a tag length.
std::expected<std::size_t, AesGcmOperationError> required_tag_length(std::optional<std::uint64_t> bits) {
  auto bytes = ops::tag_length_in_bits_maybe_to_tag_length_in_bytes(bits);
  if (!bytes)
    return std::unexpected(AesGcmOperationError(AesGcmOperationError::InvalidTagLength{std::move(bytes.error())}));
  if (!*bytes) return std::unexpected(AesGcmOperationError(AesGcmOperationError::TagLengthMissing{}));
  return **bytes;
}

// Shared by the encrypt and decrypt checks, so a wrong length reads the same in both directions.
AesGcmOperationError wrong_iv_length(std::size_t length) {
  return AesGcmOperationError(AesGcmOperationError::InvalidIvLength{
      fmt::format("The IV provided was {} bytes, but AES GCM only accepts {} bytes.", length,
                  wire::aes_encrypt_decrypt::aes_gcm::kIvLength)});
}

// The encrypt side accepts only an IV the HSM may replace: none, or zeros.
std::expected<void, AesGcmOperationError> validate_gcm_iv(const core::OptionalByteView& iv) {
  // An absent IV passes because aes_gcm_unified fills in zeros for it. Only the validation entry
  // calls this function; the encryption itself leaves the judgement to the request builder.
  if (!iv) return {};
  if (iv->size() != wire::aes_encrypt_decrypt::aes_gcm::kIvLength) return std::unexpected(wrong_iv_length(iv->size()));
  // Runs after the length check, so a 16-byte IV of zeros is reported for its length. A nonzero IV
  // is refused because the value the HSM puts in its place would not be the caller's.
  if (std::any_of(iv->begin(), iv->end(), [](std::uint8_t b) { return b != 0; })) {
    return std::unexpected(AesGcmOperationError(AesGcmOperationError::InvalidIv{"Expect IV to be all 0"}));
  }
  return {};
}

// Opening a message needs the very IV it was sealed with, so here a missing one is an error, and
// its content is not restricted.
std::expected<void, AesGcmOperationError> validate_decrypt_iv(const core::OptionalByteView& iv) {
  if (!iv) return std::unexpected(AesGcmOperationError(AesGcmOperationError::IvMissing{}));
  if (iv->size() != wire::aes_encrypt_decrypt::aes_gcm::kIvLength) return std::unexpected(wrong_iv_length(iv->size()));
  return {};
}

// Tells a caller how many output bytes to expect, using the same pending buffer that the task
// fills. With 100 bytes pending, 20 more as the final input and a 16-byte tag, an encryption
// answers 136, or 148 with a 12-byte IV in front. A decryption of those 136 bytes answers 120.
class AesGcmExpectedLength final : public core::GetExpectedOutputLength<StreamError> {
 public:
  AesGcmExpectedLength(ops::SharedPendingBuffer pending, std::size_t tag_length, std::size_t max_length,
                       bool quillon_special, bool decrypt)
      : pending_(std::move(pending)),
        tag_length_(tag_length),
        max_length_(max_length),
        quillon_special_(quillon_special),
        decrypt_(decrypt) {}

  // One class prints under two names, according to direction. The pending buffer is left as dots:
  // its content is message data, and even its size is read only under a lock that has to be
  // awaited.
  std::string debug_string() const override {
    return fmt::format("{} {{ pending_buffer: .., tag_length_in_bytes: {}, max_length: {}, quillon_special: {} }}",
                       decrypt_ ? "AesGcmDecryptExpectedLength" : "AesGcmEncryptExpectedLength", tag_length_,
                       max_length_, quillon_special_);
  }

  asio::awaitable<std::expected<std::size_t, StreamError>> get_expected_output_length(std::size_t input_length,
                                                                                      bool is_final) override {
    const std::string_view target = decrypt_ ? ops::kAesGcmDecryptTarget : ops::kAesGcmEncryptTarget;
    log::trace(target, "Computing {} Length. Expected Input Length: {}, is_final: {}", decrypt_ ? "Decrypt" : "Encrypt",
               input_length, is_final);
    // The size is copied out under a read lock and the lock is dropped before the arithmetic. The
    // answer is thus a snapshot, and a piece appended afterwards is not counted in it.
    std::size_t pending_length = 0;
    {
      auto guard = co_await pending_->lock.read();
      pending_length = pending_->bytes.size();
    }
    const StreamError bad_length{core::CommonDataError(core::CommonDataError::DataLenRange)};
    // Tested by subtraction because the sum itself could wrap: with 10 bytes pending, an input
    // length of the maximum minus 5 would otherwise pass as a total of 4.
    if (input_length > std::numeric_limits<std::size_t>::max() - pending_length) co_return std::unexpected(bad_length);
    const std::size_t total = input_length + pending_length;
    // The same limit that gcm_update applies to the real data, so a total refused here is also
    // refused there. A total equal to the limit is accepted.
    if (total > max_length_) {
      if (decrypt_) {
        log::error(target, "Maximum size {} of AES GCM decrypt request reached. Ciphertext length: {}", max_length_,
                   total);
      } else {
        log::error(target, "Maximum size {} of AES GCM encrypt request reached. Plaintext length: {}", max_length_,
                   total);
      }
      co_return std::unexpected(bad_length);
    }
    // Stays 0 for a call that is not final, because the task only gathers until the end.
    std::size_t result = 0;
    if (is_final) {
      // The bytes that surround the message: the tag, and the IV as well when it travels in front
      // of the data.
      const std::size_t framing = tag_length_ + (quillon_special_ ? wire::aes_encrypt_decrypt::aes_gcm::kIvLength : 0);
      if (!decrypt_) {
        result = total + framing;
      } else {
        // Shorter input cannot even hold the tag and IV, and the subtraction would wrap. Input of
        // exactly that size is valid and stands for an empty plaintext.
        if (total < framing) co_return std::unexpected(bad_length);
        result = total - framing;
      }
    }
    log::trace(target, "Expected {} Length: {}. Expected Input Length: {}, is_final: {}",
               decrypt_ ? "Decrypt" : "Encrypt", result, input_length, is_final);
    co_return result;
  }

 private:
  // Shared with the task's state, not a separate buffer; otherwise the pending length would not
  // follow the pieces already gathered.
  ops::SharedPendingBuffer pending_;
  std::size_t tag_length_;
  // Upper bound for pending and new input together, as computed by aes_gcm_maximum_input_length.
  std::size_t max_length_;
  // True when the IV is part of the data stream, which adds kIvLength to the framing.
  bool quillon_special_;
  bool decrypt_;
};

// One body for both directions and both IV forms. Checks run in the order
// callers rely on: the key and its HSM first, then the arguments.
template <class Streams>
asio::awaitable<std::expected<Streams, AesGcmOperationError>> aes_gcm_unified(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, std::optional<ops::Bytes> iv,
    std::optional<ops::Bytes> aad, std::optional<std::uint64_t> tag_length_bits, bool quillon_special) {
  // The direction follows from the stream type, which makes it a constant that the constexpr
  // branch below can use. The two stream aliases must therefore stay distinct types.
  constexpr bool decrypt = std::is_same_v<Streams, GcmDecryptStreams>;
  const std::string_view target = decrypt ? ops::kAesGcmDecryptTarget : ops::kAesGcmEncryptTarget;
  // Session and key are moved away here and must not be used below; what the operation needs from
  // them comes back in found.
  auto finding = ops::find_block_key<AesGcmOperationError>(std::move(session), std::move(key), target);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));

  // Stays empty for a decryption whose IV is in front of the data. gcm_decrypt_final takes an
  // empty IV as the sign to cut it from the input, so an empty IV must not get here in the other
  // form.
  ops::Bytes chosen_iv;
  if (decrypt) {
    if (!quillon_special) {
      // The view points into iv, so it has to be checked before iv is moved from. The check
      // refuses a missing IV, which is why the dereference that follows has a value to read.
      const core::OptionalByteView view = iv ? core::OptionalByteView(*iv) : std::nullopt;
      auto checked = validate_decrypt_iv(view);
      if (!checked) co_return std::unexpected(std::move(checked.error()));
      chosen_iv = std::move(*iv);
    }
  } else {
    // The builder judges the caller's IV; the HSM replaces it in any case.
    chosen_iv = iv ? std::move(*iv) : ops::Bytes(wire::aes_encrypt_decrypt::aes_gcm::kIvLength, 0);
  }
  // A decryption with both a bad IV and a bad tag length reports the IV. An encryption reports the
  // tag length, because its IV is judged only when the request is built at the end of the stream.
  auto tag_length = required_tag_length(tag_length_bits);
  if (!tag_length) co_return std::unexpected(std::move(tag_length.error()));

  auto state = std::make_shared<ops::AesGcmState>();
  state->iv = std::move(chosen_iv);
  // Read before the next line moves the additional data into the state.
  const std::size_t aad_length = aad ? aad->size() : 0;
  state->aad = std::move(aad);
  state->key = std::move(*found);
  state->tag_length = *tag_length;
  state->iv_prepended = quillon_special;
  // An encryption's tag comes on top of its input and is charged against the limit. A decryption's
  // input already contains its tag, so charging it again would shorten the limit for no reason.
  state->maximum_input_length = ops::aes_gcm_maximum_input_length(aad_length, decrypt ? 0 : *tag_length);
  // Built before the state is moved into the task, since it needs the state's pending buffer and
  // limit.
  auto calculator = std::make_unique<AesGcmExpectedLength>(state->pending, state->tag_length,
                                                           state->maximum_input_length, quillon_special, decrypt);
  // The task runs on the executor of this coroutine, which returns the streams without waiting for
  // any data.
  const auto executor = co_await asio::this_coro::executor;
  // The branches must be constexpr because the item types differ: an encryption's output can carry
  // the IV the HSM chose, a decryption's is plain optional bytes.
  if constexpr (decrypt) {
    auto [streams, ends] =
        core::make_message_streams<ops::Bytes, std::optional<ops::Bytes>, StreamError>(std::move(calculator));
    ops::start_aes_gcm_decrypt_task(executor, std::move(ends), std::move(state));
    log::debug(target, "Streams are ready for AES-GCM Decrypt");
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    co_return std::move(streams);
  } else {
    auto [streams, ends] =
        core::make_message_streams<ops::Bytes, ops::AesGcmEncryptOutput, StreamError>(std::move(calculator));
    ops::start_aes_gcm_encrypt_task(executor, std::move(ends), std::move(state));
    log::debug(target, "Streams are ready for AES-GCM Encrypt");
    co_return std::move(streams);
  }
}

// The key check of the validation entries. With validation at init off the
// HSM is not asked, but a key that is not one of ours is still refused: no
// later operation could use it, and passing it would tell the caller a lie.
asio::awaitable<std::expected<void, AesGcmOperationError>> validate_key(std::shared_ptr<TavrinSession> session,
                                                                        std::unique_ptr<core::Key> key, bool decrypt) {
  const std::string_view target = decrypt ? ops::kAesGcmDecryptTarget : ops::kAesGcmEncryptTarget;
  // Read first, while the session is still held here; the search below takes it over.
  auto options = ops::block_key_options<AesGcmOperationError>(*session);
  if (!options) co_return std::unexpected(std::move(options.error()));
  if (!options->validate_key_at_init) {
    if (dynamic_cast<const HsmKey*>(key.get()) == nullptr) {
      co_return std::unexpected(
          AesGcmOperationError(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
    }
    co_return std::expected<void, AesGcmOperationError>();
  }
  auto finding = ops::find_block_key<AesGcmOperationError>(std::move(session), std::move(key), target);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const ops::BlockKeyUse use{.target = target, .name = "AES", .decrypt = decrypt};
  // The probe depends on the direction, because a key may be allowed to encrypt but not to
  // decrypt. It can only run once the key has been resolved to an HSM.
  auto probe = ops::aes_key_probe<AesGcmOperationError>(decrypt);
  auto probing = ops::probe_block_key<AesGcmOperationError>(std::move(*found), *options, use, std::move(probe));
  auto probed = co_await std::move(probing);
  if (!probed) co_return std::unexpected(std::move(probed.error()));
  co_return std::expected<void, AesGcmOperationError>();
}

// The argument checks come first; a refused argument sends nothing.
asio::awaitable<std::expected<void, AesGcmOperationError>> validate_entry(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key,
    std::expected<void, AesGcmOperationError> iv_checked, std::optional<std::uint64_t> tag_length_bits, bool decrypt) {
  // The verdict on the IV was reached before this coroutine was called. With several bad arguments
  // the IV is reported first, then the tag length, then the key, unlike the operations, which look
  // at the key first.
  if (!iv_checked) co_return std::unexpected(std::move(iv_checked.error()));
  auto tag_length = required_tag_length(tag_length_bits);
  if (!tag_length) co_return std::unexpected(std::move(tag_length.error()));
  co_return co_await validate_key(std::move(session), std::move(key), decrypt);
}

}  // namespace

// The key is cloned and the views are copied before the coroutine is entered, as it can outlive
// what the caller's references point to. shared_from_this keeps the session alive meanwhile and
// requires that a shared pointer already owns it.
core::AsyncResult<GcmEncryptStreams, AesGcmOperationError> TavrinSession::encrypt_aes_gcm(
    const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
    std::optional<std::uint64_t> tag_length_bits) {
  return aes_gcm_unified<GcmEncryptStreams>(shared_from_this(), key.clone_box(), ops::copy_of(iv), ops::copy_of(aad),
                                            tag_length_bits, false);
}

// Takes no IV; the builder gets zeros. The flag makes the final step put the HSM's IV in front of
// the ciphertext, which is the form decrypt_quillon_aes_gcm reads, given the same additional data
// and tag length.
core::AsyncResult<GcmEncryptStreams, AesGcmOperationError> TavrinSession::encrypt_quillon_aes_gcm(
    const core::Key& key, core::OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) {
  return aes_gcm_unified<GcmEncryptStreams>(shared_from_this(), key.clone_box(), std::nullopt, ops::copy_of(aad),
                                            tag_length_bits, true);
}

// The IV is required, but it is checked only after the key search, so a call with an unusable key
// and no IV reports the key.
core::AsyncResult<GcmDecryptStreams, AesGcmOperationError> TavrinSession::decrypt_aes_gcm(
    const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
    std::optional<std::uint64_t> tag_length_bits) {
  return aes_gcm_unified<GcmDecryptStreams>(shared_from_this(), key.clone_box(), ops::copy_of(iv), ops::copy_of(aad),
                                            tag_length_bits, false);
}

// The flag skips the IV check, because the IV arrives as the first bytes of the data. The whole
// input must hold at least that IV and the tag.
core::AsyncResult<GcmDecryptStreams, AesGcmOperationError> TavrinSession::decrypt_quillon_aes_gcm(
    const core::Key& key, core::OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) {
  return aes_gcm_unified<GcmDecryptStreams>(shared_from_this(), key.clone_box(), std::nullopt, ops::copy_of(aad),
                                            tag_length_bits, true);
}

core::AsyncResult<void, AesGcmOperationError> TavrinSession::validate_encrypt_aes_gcm(
    const core::Key& key, core::OptionalByteView iv, std::optional<std::uint64_t> tag_length_bits) {
  // The IV is judged here, while the caller's view is still valid, and the coroutine receives only
  // the verdict.
  return validate_entry(shared_from_this(), key.clone_box(), validate_gcm_iv(iv), tag_length_bits, false);
}

core::AsyncResult<void, AesGcmOperationError> TavrinSession::validate_encrypt_quillon_aes_gcm(
    const core::Key& key, std::optional<std::uint64_t> tag_length_bits) {
  // The empty braces make a successful verdict: this form has no IV to check, so only the tag
  // length and the key remain.
  return validate_entry(shared_from_this(), key.clone_box(), {}, tag_length_bits, false);
}

// Additional data is not a parameter, so a success here says nothing about how much room it would
// leave for the input.
core::AsyncResult<void, AesGcmOperationError> TavrinSession::validate_decrypt_aes_gcm(
    const core::Key& key, core::OptionalByteView iv, std::optional<std::uint64_t> tag_length_bits) {
  return validate_entry(shared_from_this(), key.clone_box(), validate_decrypt_iv(iv), tag_length_bits, true);
}

// The IV will come with the data, so a stream that is too short to hold it shows up only in the
// decryption itself.
core::AsyncResult<void, AesGcmOperationError> TavrinSession::validate_decrypt_quillon_aes_gcm(
    const core::Key& key, std::optional<std::uint64_t> tag_length_bits) {
  return validate_entry(shared_from_this(), key.clone_box(), {}, tag_length_bits, true);
}

}  // namespace quillon::provider
