#pragma once
// The multipart contexts of the block ciphers (AES and triple DES, in CBC
// and ECB mode). Every HSM request is a complete operation on whole blocks,
// so the context gathers the caller's data, sends every whole block as soon
// as it has it (in requests of at most the mode's cap) and, in CBC, chains
// the requests itself: the last ciphertext block of one request is the IV
// of the next, so the output equals one operation over all the data.
// Padding is added before the last encrypt request and removed after the
// last decrypt request; a padded decryption always keeps its last block
// back for the final step.
//
// A context that failed stays failed: a request that fails has already
// taken its bytes out of the pending buffer (and, in CBC, the chaining value
// no longer matches what the caller gave), so carrying on would hand out
// output with a silent gap. Every later call repeats the first failure.
//
// Gathered data and output are wiped before their memory goes back.

#include "core/common_errors.hpp"
#include "core/message_streams.hpp"
#include "log/log.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/pkcs7_padding.hpp"
#include "support/async/asio_alias.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace quillon::provider::operations {

// How one mode of one cipher cuts and chains its data.
struct BlockCipherShape {
  std::size_t block_size = 16;
  // Largest amount of data in one request.
  std::size_t request_cap = 16272;
  bool decrypt = false;
  bool padding = false;
  // CBC: the requests carry and hand on a chaining value.
  bool chained = false;
  std::string_view target = {};
  // "AES CBC", "AES ECB", "DES3 CBC", "DES3 ECB", as the log lines name it.
  std::string_view name = {};
};

inline constexpr std::size_t kAesCbcRequestCap = 16272;
inline constexpr std::size_t kAesEcbRequestCap = 16288;
inline constexpr std::size_t kDes3CbcRequestCap = 16272;
inline constexpr std::size_t kDes3EcbRequestCap = 16288;

// How many bytes of output `update` (not final) or `finalize_with_data`
// (final) gives for `input_length` more bytes when `pending_length` wait.
// A padded decryption's final length is an upper bound (the padding goes).
// A final length on data that is not whole blocks (unless padding is added)
// is refused, as the final step would refuse it.
std::expected<std::size_t, core::CommonDataError> block_cipher_expected_length(const BlockCipherShape& shape,
                                                                               std::size_t pending_length,
                                                                               std::size_t input_length, bool is_final);

// One HSM request on whole blocks. `chaining_value` is the IV the request
// starts from (empty in ECB). The sender owns what it is given.
template <class E>
class BlockRequestSender {
 public:
  virtual ~BlockRequestSender() = default;
  virtual asio::awaitable<std::expected<Bytes, E>> send(Bytes data, Bytes chaining_value) = 0;
};

template <class E>
class BlockCipherContext final : public core::MultipartContext<E> {
 public:
  // `iv`: the caller's IV in CBC, empty in ECB.
  BlockCipherContext(BlockCipherShape shape, std::unique_ptr<BlockRequestSender<E>> sender, Bytes iv)
      : shape_(shape), sender_(std::move(sender)), iv_(std::move(iv)) {}
  ~BlockCipherContext() override { wipe_and_release(iv_); }

  asio::awaitable<std::expected<Bytes, E>> update(Bytes input) override {
    log::trace(shape_.target, "{} update closure for {} called", direction(), shape_.name);
    if (failed_) {
      wipe_and_release(input);
      co_return std::unexpected(*failed_);
    }
    pending_.append_and_wipe(input);
    auto sent = co_await send_buffer(false);
    co_return sent;
  }

  asio::awaitable<std::expected<Bytes, E>> finalize() && override {
    auto result = co_await final_step();
    co_return result;
  }

  asio::awaitable<std::expected<Bytes, E>> finalize_with_data(std::span<const std::uint8_t> input) && override {
    if (!failed_) pending_.append(input);
    auto result = co_await final_step();
    co_return result;
  }

  asio::awaitable<std::expected<std::size_t, E>> expected_update_length(std::size_t input_length) override {
    co_return expected_length(input_length, false);
  }
  asio::awaitable<std::expected<std::size_t, E>> expected_final_length(std::size_t input_length) override {
    co_return expected_length(input_length, true);
  }

 private:
  std::string_view direction() const { return shape_.decrypt ? "Decrypt" : "Encrypt"; }
  bool holds_back_last_block() const { return shape_.decrypt && shape_.padding; }
  std::size_t whole_blocks(std::size_t n) const { return n / shape_.block_size * shape_.block_size; }

  static E data_error(core::CommonDataError error) { return E(error); }

  std::expected<std::size_t, E> expected_length(std::size_t input_length, bool is_final) const {
    auto length = block_cipher_expected_length(shape_, pending_.size(), input_length, is_final);
    if (!length) return std::unexpected(data_error(length.error()));
    return *length;
  }

  // Ends the context: the failure is kept and the pending bytes are wiped.
  E fail(E error) {
    failed_ = error;
    Bytes dropped = pending_.take();
    wipe_and_release(dropped);
    return error;
  }

  // One request; in CBC the chaining value moves on when it succeeds.
  asio::awaitable<std::expected<Bytes, E>> run_request(Bytes chunk) {
    Bytes next_iv;
    if (shape_.chained && shape_.decrypt) next_iv.assign(chunk.end() - shape_.block_size, chunk.end());
    Bytes chaining_value = iv_;
    const std::size_t sent_length = chunk.size();
    auto output = co_await sender_->send(std::move(chunk), std::move(chaining_value));
    if (!output) co_return output;
    if (shape_.chained && !shape_.decrypt) {
      // The HSM returns as many bytes as it was given; without a last block
      // there is no chaining value to go on with.
      if (output->size() != sent_length) {
        log::error(shape_.target, "Expected {} bytes of ciphertext from the HSM, received {}", sent_length,
                   output->size());
        wipe_and_release(*output);
        co_return std::unexpected(data_error(core::CommonDataError(core::CommonDataError::DataLenRange)));
      }
      next_iv.assign(output->end() - shape_.block_size, output->end());
    }
    if (shape_.chained) {
      wipe_and_release(iv_);
      iv_ = std::move(next_iv);
    }
    co_return output;
  }

  // Sends what the rules allow: from `update` every whole block (a padded
  // decryption keeps its last block back); from the final step only full
  // requests, leaving the rest for the last one.
  asio::awaitable<std::expected<Bytes, E>> send_buffer(bool final_call) {
    log::debug(shape_.target, "{} {}: data length is: {}", shape_.name, shape_.decrypt ? "decryption" : "encryption",
               pending_.size());
    const std::size_t minimum = holds_back_last_block() ? 2 * shape_.block_size : shape_.block_size;
    PendingBytes output;
    for (;;) {
      const std::size_t threshold = final_call ? shape_.request_cap : minimum;
      if (pending_.size() < threshold || pending_.size() < minimum) break;
      const std::size_t available = pending_.size() - (holds_back_last_block() ? shape_.block_size : 0);
      const std::size_t length = available >= shape_.request_cap ? shape_.request_cap : whole_blocks(available);
      if (length == 0) break;
      Bytes chunk = pending_.take_front(length);
      auto result = co_await run_request(std::move(chunk));
      if (!result) {
        Bytes gathered = output.take();
        wipe_and_release(gathered);
        co_return std::unexpected(fail(std::move(result.error())));
      }
      output.append_and_wipe(*result);
    }
    co_return output.take();
  }

  asio::awaitable<std::expected<Bytes, E>> final_step() {
    log::trace(shape_.target, "{} final closure for {} called", direction(), shape_.name);
    if (failed_) co_return std::unexpected(*failed_);
    const auto not_whole_blocks = [&] {
      log::error(shape_.target, "Expected {} in final to be multiple of {} bytes for {} {}, received {} of size: {}",
                 shape_.decrypt ? "ciphertext" : "plaintext", shape_.block_size, shape_.name,
                 shape_.decrypt ? "Decrypt" : "No Pad Encrypt", shape_.decrypt ? "ciphertext" : "plaintext",
                 pending_.size());
      return fail(data_error(core::CommonDataError(core::CommonDataError::DataLenRange)));
    };
    // Refused before anything is sent, so no request goes out for data
    // that cannot end well.
    if ((shape_.decrypt || !shape_.padding) && pending_.size() % shape_.block_size != 0) {
      co_return std::unexpected(not_whole_blocks());
    }
    auto sent = co_await send_buffer(true);
    if (!sent) co_return sent;
    PendingBytes output;
    output.append_and_wipe(*sent);
    if (pending_.empty() && (shape_.decrypt || !shape_.padding)) {
      log::trace(shape_.target, "No additional data to process. Returning the result without calling HSM.");
      co_return output.take();
    }
    Bytes rest = pending_.take();
    if (shape_.padding && !shape_.decrypt) {
      auto padded = add_pkcs7_padding(std::move(rest), shape_.block_size);
      if (!padded) {
        log::error(shape_.target, "Failed to add padding to plaintext");
        Bytes gathered = output.take();
        wipe_and_release(gathered);
        co_return std::unexpected(fail(E(typename E::ArgumentsBad{})));
      }
      rest = std::move(*padded);
    }
    auto last = co_await run_request(std::move(rest));
    if (!last) {
      Bytes gathered = output.take();
      wipe_and_release(gathered);
      co_return std::unexpected(fail(std::move(last.error())));
    }
    if (shape_.decrypt && shape_.padding) {
      auto stripped = get_plaintext_with_padding_removed(std::move(*last), shape_.block_size);
      if (!stripped) {
        Bytes gathered = output.take();
        wipe_and_release(gathered);
        co_return std::unexpected(fail(data_error(stripped.error())));
      }
      *last = std::move(*stripped);
    } else if (shape_.decrypt) {
      log::warn(shape_.target, "Found some plaintext left on final with NoPad.");
    }
    output.append_and_wipe(*last);
    co_return output.take();
  }

  BlockCipherShape shape_;
  std::unique_ptr<BlockRequestSender<E>> sender_;
  Bytes iv_;
  PendingBytes pending_;
  std::optional<E> failed_;
};

}  // namespace quillon::provider::operations
