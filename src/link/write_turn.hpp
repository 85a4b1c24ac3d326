#pragma once
// The writing side of a link: who writes it now (its write turn), what waits
// for that writer, and the writer task that finishes a write that must wait.
// A failed write clears the writer's health flag and pokes the reconnect
// notifier when the link must be replaced; a packet partly written leaves the
// stream out of frame, and the stream is closed.

#include "link/byte_stream.hpp"
#include "link/dispatcher_error.hpp"
#include "link/dispatcher_strategy.hpp"
#include "link/response_map.hpp"
#include "support/async/notify.hpp"
#include "support/async/task.hpp"
#include "support/async/unbounded_channel.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <variant>

namespace quillon::link {

// A packet for the writer: its wire bytes, or a stamped request that the
// writer lays out straight into the buffer it sends (no packet of its own).
using OutgoingPacket = std::variant<wire::PacketBytes, wire::HsmRequest>;

namespace detail {
struct WriteTurn;
}

// What an exchange hands the writer task: the packets it gathered, to be
// written from byte `taken` on (the stream took the bytes before at once,
// and holds what of their records the socket had no room for).
struct WriterHandoff {
  std::size_t taken = 0;
};

// The turn of a link's writers over `write_half`; `healthy` is the writer's
// flag, which a failed write clears.
std::shared_ptr<detail::WriteTurn> make_write_turn(std::shared_ptr<ByteStream> write_half,
                                                   std::shared_ptr<StandardDispatcherStrategy> strategy,
                                                   ResponseMap response_map, std::shared_ptr<std::atomic<bool>> healthy,
                                                   support::Notify reconnect);

// The queue end of a writer, shareable with the request paths of the link.
//
// Who writes is a turn: a request whose exchange finds nobody writing is laid
// out and written by that exchange itself, on its own thread, when the
// stream takes it at once (`ByteStream::write_now`), so a lone request wakes
// nobody. One that comes while another is written waits in the turn's queue,
// and the holder of the turn writes every packet waiting there in its next
// write before it lets the turn go: requests that meet go out together. The
// writer task holds the turn only when a write must wait (a socket without
// room, a stream that writes only by waiting), and then writes what piled up
// behind it the same way.
class WriterQueue {
 public:
  using Item = std::pair<OutgoingPacket, std::uint64_t>;
  WriterQueue(std::shared_ptr<std::atomic<bool>> healthy, support::UnboundedSender<WriterHandoff> sender,
              std::shared_ptr<detail::WriteTurn> turn)
      : healthy_(std::move(healthy)), sender_(std::move(sender)), turn_(std::move(turn)) {}

  // Writes the packet now, or queues it for the holder of the turn; never
  // waits. Fails once the writer task has ended.
  std::expected<void, DispatcherError> write(OutgoingPacket packet, std::uint64_t unique_id);
  bool is_healthy() const { return healthy_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> healthy_;
  support::UnboundedSender<WriterHandoff> sender_;
  std::shared_ptr<detail::WriteTurn> turn_;

  // With the turn held and its batch filled: writes until nothing is
  // queued, then lets the turn go, or hands it to the task.
  std::expected<void, DispatcherError> write_held(std::uint64_t unique_id);
  std::expected<void, DispatcherError> hand_to_task(std::size_t taken, std::uint64_t unique_id);
};

class Writer {
 public:
  Writer(const boost::asio::any_io_executor& executor, std::shared_ptr<ByteStream> write_half,
         std::shared_ptr<StandardDispatcherStrategy> strategy, ResponseMap response_map, support::Notify reconnect);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::expected<void, DispatcherError> write(OutgoingPacket packet, std::uint64_t unique_id) {
    return queue_->write(std::move(packet), unique_id);
  }
  bool is_healthy() const { return queue_->is_healthy(); }
  std::shared_ptr<WriterQueue> queue() const { return queue_; }

 private:
  std::shared_ptr<WriterQueue> queue_;
  support::AbortOnDropHandle task_;
};

}  // namespace quillon::link
