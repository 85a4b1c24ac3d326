#pragma once
// Streamed operations hand the caller a pair of channel ends: input chunks go
// in, statuses (or the family's stream error) come out, and a calculator tells
// how long the output will be. The operation's task owns the other ends.

#include "core/stream_channel.hpp"
#include "core/stream_values.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::core {

using ByteVec = std::vector<std::uint8_t>;

// The output length of a streamed operation, per family.
template <class E>
class GetExpectedOutputLength {
 public:
  virtual ~GetExpectedOutputLength() = default;
  virtual std::string debug_string() const = 0;

  // The expected output length for `input_length` more bytes of input,
  // `is_final` when that input ends the stream. May refuse the length.
  virtual boost::asio::awaitable<std::expected<std::size_t, E>> get_expected_output_length(std::size_t input_length,
                                                                                           bool is_final) = 0;

  // For operations whose output length is known only once the HSM has looked
  // at the key. A calculator that cannot answer this gives nothing, logged as
  // a fault, rather than stopping the host process.
  virtual boost::asio::awaitable<std::optional<std::expected<std::size_t, E>>> get_expected_output_length_verified(
      bool is_final);
};

void report_expected_length_not_implemented(std::string_view calculator);

template <class E>
boost::asio::awaitable<std::optional<std::expected<std::size_t, E>>>
GetExpectedOutputLength<E>::get_expected_output_length_verified(bool) {
  report_expected_length_not_implemented(debug_string());
  co_return std::nullopt;
}

template <class TInput, class TOutput, class TStreamError>
struct MessageStreams {
  using Input = StreamSender<TInput>;
  using Output = StreamReceiver<std::expected<TOutput, TStreamError>>;

  Input input;
  Output output;
  std::unique_ptr<GetExpectedOutputLength<TStreamError>> calculator;

  // Takes the pair apart; the calculator is released first. Ask it before.
  std::pair<Input, Output> streams() && {
    calculator.reset();
    return {std::move(input), std::move(output)};
  }
};

// The task's side of a `MessageStreams`: what it reads from and answers on.
template <class TInput, class TOutput, class TStreamError>
struct MessageStreamsTaskEnds {
  StreamReceiver<TInput> input;
  StreamSender<std::expected<TOutput, TStreamError>> output;
};

// Creates both sides; the caller's record gets `calculator`.
template <class TInput, class TOutput, class TStreamError>
std::pair<MessageStreams<TInput, TOutput, TStreamError>, MessageStreamsTaskEnds<TInput, TOutput, TStreamError>>
make_message_streams(std::unique_ptr<GetExpectedOutputLength<TStreamError>> calculator) {
  auto [in_tx, in_rx] = make_stream_channel<TInput>();
  auto [out_tx, out_rx] = make_stream_channel<std::expected<TOutput, TStreamError>>();
  return {MessageStreams<TInput, TOutput, TStreamError>{std::move(in_tx), std::move(out_rx), std::move(calculator)},
          MessageStreamsTaskEnds<TInput, TOutput, TStreamError>{std::move(in_rx), std::move(out_tx)}};
}

// The digest operation's pair, without a calculator.
template <class TDigestError>
struct BasicDigestStreams {
  StreamSender<ByteVec> input;
  StreamReceiver<std::expected<std::optional<ByteVec>, TDigestError>> output;
};

// Why a signing stream produced no signature.
enum class SignStreamEnd : std::uint8_t {
  // The output channel ended before `Complete` or an error: the task ended
  // abnormally.
  ChannelClosed,
};

// Reads a byte-signature stream to its end: parts of `InProgress` statuses
// are concatenated in arrival order until `Complete`, whose signature, if it
// carries one, comes last. An error status ends it
// with that error; an output that ends early is a failure even when parts have
// arrived.
template <class E>
boost::asio::awaitable<std::expected<ByteVec, std::variant<E, SignStreamEnd>>> collect_signature(
    StreamReceiver<std::expected<SignStatus<ByteVec>, E>>& output) {
  ByteVec signature;
  for (;;) {
    auto message = co_await output.recv();
    if (!message) co_return std::unexpected(std::variant<E, SignStreamEnd>(SignStreamEnd::ChannelClosed));
    if (!*message) co_return std::unexpected(std::variant<E, SignStreamEnd>(std::move(message->error())));
    SignStatus<ByteVec>& status = **message;
    if (status.is_complete()) {
      if (auto* whole = status.signature(); whole && *whole) {
        signature.insert(signature.end(), (*whole)->begin(), (*whole)->end());
      }
      co_return signature;
    }
    if (auto* part = status.part(); part && *part) signature.insert(signature.end(), (*part)->begin(), (*part)->end());
  }
}

// An in-progress block-cipher operation (CBC and ECB, encryption and
// decryption). `finalize` and `finalize_with_data` consume the context: call
// them on an rvalue and drop the context afterwards.
template <class E>
class MultipartContext {
 public:
  virtual ~MultipartContext() = default;
  virtual boost::asio::awaitable<std::expected<ByteVec, E>> update(ByteVec input) = 0;
  virtual boost::asio::awaitable<std::expected<ByteVec, E>> finalize() && = 0;
  virtual boost::asio::awaitable<std::expected<ByteVec, E>> finalize_with_data(
      std::span<const std::uint8_t> input) && = 0;
  virtual boost::asio::awaitable<std::expected<std::size_t, E>> expected_update_length(std::size_t input_length) = 0;
  virtual boost::asio::awaitable<std::expected<std::size_t, E>> expected_final_length(std::size_t input_length) = 0;
};

}  // namespace quillon::core
