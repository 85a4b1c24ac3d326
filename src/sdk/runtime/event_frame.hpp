#pragma once
// The binary frame of one event-stream message: a prelude with the total
// and header lengths and its CRC-32, the typed headers, the payload and a
// CRC-32 of everything before it. Also the hand-over of a message signer
// from the request signer to the event stream.

#include "sdk/body/event_stream.hpp"
#include "sdk/types/error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::sdk::event_stream {

class FrameError final : public Error {
 public:
  enum class Kind {
    InvalidHeaderNameLength,
    HeaderValueTooLong,
    TimestampValueTooLarge,
    HeadersTooLong,
    PayloadTooLong,
    MessageTooLong
  };
  explicit FrameError(Kind kind, std::optional<DateTime> timestamp = std::nullopt)
      : kind_(kind), timestamp_(timestamp) {}
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  Kind kind_;
  std::optional<DateTime> timestamp_;
};

// The standard CRC-32 (reflected, polynomial 0xEDB88320), continued from
// `crc` (0 to start).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

namespace frame {

// Appends each header's encoding; stops at the first failing header.
std::expected<void, FrameError> write_headers_to(const std::vector<Header>& headers, std::vector<std::uint8_t>& out);
// Appends the whole frame, or nothing.
std::expected<void, FrameError> write_message_to(const Message& message, std::vector<std::uint8_t>& out);

// Checks lengths in 64 bits, as a frame of any size would be.
std::expected<std::uint32_t, FrameError> total_length(std::uint64_t headers_len, std::uint64_t payload_len);

}  // namespace frame

class SignMessage {
 public:
  virtual ~SignMessage() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual std::expected<Message, BoxError> sign(Message message) = 0;
  virtual std::optional<std::expected<Message, BoxError>> sign_empty() = 0;
};

namespace detail {
struct SignerChannel {
  std::mutex mutex;
  std::vector<std::unique_ptr<SignMessage>> queue;
  bool receiver_alive = true;
};
}  // namespace detail

// The receiving half of the signer hand-over.
class DeferredSignerReceiver {
 public:
  explicit DeferredSignerReceiver(std::shared_ptr<detail::SignerChannel> channel) : channel_(std::move(channel)) {}
  DeferredSignerReceiver(DeferredSignerReceiver&&) noexcept = default;
  ~DeferredSignerReceiver();
  std::unique_ptr<SignMessage> try_recv();

 private:
  std::shared_ptr<detail::SignerChannel> channel_;
};

class DeferredSignerSender {
 public:
  static std::pair<DeferredSignerSender, DeferredSignerReceiver> channel();
  // The signer back when the receiving half is gone.
  std::expected<void, std::unique_ptr<SignMessage>> send(std::unique_ptr<SignMessage> signer) const;

 private:
  explicit DeferredSignerSender(std::shared_ptr<detail::SignerChannel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<detail::SignerChannel> channel_;
};

}  // namespace quillon::sdk::event_stream
