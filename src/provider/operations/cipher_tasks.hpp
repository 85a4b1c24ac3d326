#pragma once
// The AES-GCM and AES-CTR stream tasks.
//
// AES-GCM: the HSM seals or opens a whole message in one command, so the
// update steps only gather (within the maximum the session operation
// computed) and the final step sends one request.
//
// AES-CTR: every complete block is sent as soon as it has arrived, in
// requests of at most 16256 bytes, under a 32-bit block counter kept across
// the pieces; the final step sends the partial block that is left. Keystream
// is never used twice: a chunk that would take the counter past 2^32 is
// refused before it is sent, and once a chunk has failed the operation is
// over: every later item repeats that failure and nothing more is sent.

#include "core/cipher_errors.hpp"
#include "core/message_streams.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/request_support.hpp"
#include "support/async/async_mutex.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace quillon::provider::operations {

inline constexpr std::string_view kAesGcmEncryptTarget = "quillon_provider::qv1::session::aes_gcm::encryption";
inline constexpr std::string_view kAesGcmDecryptTarget = "quillon_provider::qv1::session::aes_gcm::decryption";
inline constexpr std::string_view kAesCtrEncryptTarget = "quillon_provider::qv1::session::aes_ctr::encryption";
inline constexpr std::string_view kAesCtrDecryptTarget = "quillon_provider::qv1::session::aes_ctr::decryption";

// --- AES-GCM ---------------------------------------------------------------------

using AesGcmStreamError = core::aes_gcm::StreamError;
using AesGcmEncryptOutput = std::pair<std::optional<Bytes>, std::optional<Bytes>>;
using AesGcmEncryptTaskEnds = core::MessageStreamsTaskEnds<Bytes, AesGcmEncryptOutput, AesGcmStreamError>;
using AesGcmDecryptTaskEnds = core::MessageStreamsTaskEnds<Bytes, std::optional<Bytes>, AesGcmStreamError>;

// 16264 less the AAD rounded up to 8 bytes (and, to encrypt, less the tag);
// 0 when the AAD leaves no room (the request builder refuses what is too
// long in any case).
std::size_t aes_gcm_maximum_input_length(std::size_t aad_length, std::size_t tag_length);

struct AesGcmState {
  SharedPendingBuffer pending = make_pending_buffer();
  // Encrypt: 12 zero bytes (the HSM picks the IV). Decrypt: the caller's, or
  // empty when the input begins with it.
  Bytes iv;
  std::optional<Bytes> aad;
  KeyOnHsm key;
  std::size_t tag_length = 16;
  bool iv_prepended = false;  // encrypt: one byte string, IV first
  std::size_t maximum_input_length = 0;
};

void start_aes_gcm_encrypt_task(const asio::any_io_executor& executor, AesGcmEncryptTaskEnds ends,
                                std::shared_ptr<AesGcmState> state);
void start_aes_gcm_decrypt_task(const asio::any_io_executor& executor, AesGcmDecryptTaskEnds ends,
                                std::shared_ptr<AesGcmState> state);

// --- AES-CTR ---------------------------------------------------------------------

using AesCtrStreamError = core::aes_ctr::StreamError;
using AesCtrTaskEnds = core::MessageStreamsTaskEnds<Bytes, std::optional<Bytes>, AesCtrStreamError>;

inline constexpr std::size_t kAesCtrMaximumChunk = 16256;

// The counter state of one operation: the IV's first 12 bytes and a 32-bit
// big-endian block counter that never carries into them.
class Qv1AesCtrCounterBlock {
 public:
  explicit Qv1AesCtrCounterBlock(const std::array<std::uint8_t, 16>& iv);

  std::array<std::uint8_t, 16> get_counter_block() const;
  // Landing exactly on 2^32 marks the counter maxed; passing it refuses and
  // leaves the counter as it was.
  std::expected<void, AesCtrStreamError> increment_counter(std::uint32_t blocks);
  // Whether `blocks` more blocks fit before the counter would pass 2^32.
  bool fits(std::uint64_t blocks) const;

  std::uint32_t counter() const { return counter_; }
  bool maxed() const { return maxed_; }

 private:
  std::array<std::uint8_t, 12> prefix_{};
  std::uint32_t counter_ = 0;
  bool maxed_ = false;
};

struct AesCtrCounter {
  explicit AesCtrCounter(const std::array<std::uint8_t, 16>& iv) : block(iv) {}
  support::AsyncMutex mutex;
  Qv1AesCtrCounterBlock block;
  std::optional<AesCtrStreamError> failure;  // set once: the operation is over
};

struct AesCtrState {
  explicit AesCtrState(const std::array<std::uint8_t, 16>& iv) : counter(std::make_shared<AesCtrCounter>(iv)) {}
  SharedPendingBuffer pending = make_pending_buffer();
  std::shared_ptr<AesCtrCounter> counter;
  KeyOnHsm key;
};

void start_aes_ctr_encrypt_task(const asio::any_io_executor& executor, AesCtrTaskEnds ends,
                                std::shared_ptr<AesCtrState> state);
void start_aes_ctr_decrypt_task(const asio::any_io_executor& executor, AesCtrTaskEnds ends,
                                std::shared_ptr<AesCtrState> state);

}  // namespace quillon::provider::operations
