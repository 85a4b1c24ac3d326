#pragma once
// The channel ends of streamed operations: an unbounded multi-producer input
// and a single-consumer output. Every value sent before the last sender goes
// away is delivered; only then does the receiver see the end.
//
// Built on Asio's concurrent channel with an explicit end-of-stream marker,
// because closing that channel drops values still buffered.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace quillon::core {

namespace stream_detail {

template <class T>
using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

// Sends the end marker when the last sender handle goes.
template <class T>
struct SenderState {
  std::shared_ptr<Channel<T>> channel;
  explicit SenderState(std::shared_ptr<Channel<T>> c) : channel(std::move(c)) {}
  SenderState(const SenderState&) = delete;
  SenderState& operator=(const SenderState&) = delete;
  ~SenderState() { channel->try_send(boost::system::error_code(), std::optional<T>()); }
};

}  // namespace stream_detail

template <class T>
class StreamSender {
 public:
  StreamSender() = default;
  explicit StreamSender(std::shared_ptr<stream_detail::Channel<T>> channel)
      : state_(std::make_shared<stream_detail::SenderState<T>>(std::move(channel))) {}

  // False once the receiving end is gone (or this handle was closed).
  bool send(T value) {
    return state_ && state_->channel->try_send(boost::system::error_code(), std::optional<T>(std::move(value)));
  }
  // Drops this handle; the receiver sees the end once every copy is closed.
  void close() { state_.reset(); }
  bool is_open() const { return state_ != nullptr; }

 private:
  std::shared_ptr<stream_detail::SenderState<T>> state_;
};

template <class T>
class StreamReceiver {
 public:
  StreamReceiver() = default;
  explicit StreamReceiver(std::shared_ptr<stream_detail::Channel<T>> channel) : channel_(std::move(channel)) {}
  StreamReceiver(StreamReceiver&&) noexcept = default;
  StreamReceiver& operator=(StreamReceiver&& other) noexcept {
    if (this != &other) {
      shut();
      channel_ = std::move(other.channel_);
      ended_ = other.ended_;
    }
    return *this;
  }
  StreamReceiver(const StreamReceiver&) = delete;
  StreamReceiver& operator=(const StreamReceiver&) = delete;
  ~StreamReceiver() { shut(); }

  // The next value, or nothing once every sender has gone and the values
  // sent before have been taken.
  boost::asio::awaitable<std::optional<T>> receive() {
    if (!channel_ || ended_) co_return std::nullopt;
    auto [ec, value] = co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec || !value) {
      ended_ = true;
      co_return std::nullopt;
    }
    co_return std::move(value);
  }

 private:
  // Senders learn that nobody listens any more.
  void shut() {
    if (channel_) channel_->close();
    channel_.reset();
  }

  std::shared_ptr<stream_detail::Channel<T>> channel_;
  bool ended_ = false;
};

template <class T>
std::pair<StreamSender<T>, StreamReceiver<T>> make_stream_channel(const boost::asio::any_io_executor& executor) {
  auto channel = std::make_shared<stream_detail::Channel<T>>(executor, std::numeric_limits<std::size_t>::max());
  return {StreamSender<T>(channel), StreamReceiver<T>(channel)};
}

}  // namespace quillon::core
