#pragma once
// The byte stream under a link's dispatcher, as its reader and writer tasks
// see it: one read and one write may be pending at the same time (from two
// tasks), and either side may end the stream.
//
// The production stream is TLS over TCP (tls_stream.cpp); tests substitute
// streams whose bytes they script.

#include "link/dispatcher_error.hpp"
#include "support/async/task_strand.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

namespace quillon::link {

struct WriteOutcome {
  std::size_t written = 0;       // bytes accepted before any failure
  std::optional<IoError> error;  // set when not every byte was accepted
};

// What a host thread needs to read a stream itself while it waits for a
// reply (the reading hand-over, link/reader_writer.cpp). Every call is
// non-blocking and may come from any thread, one reader at a time, beside the
// stream's writer.
class HostReadableStream {
 public:
  // The descriptor to poll, kept open until `let_go_descriptor` (a close
  // meanwhile only shuts it down); -1 once the stream is closed.
  virtual int hold_descriptor() = 0;
  virtual void let_go_descriptor() = 0;
  // What can be read now into `buffer`: 0 when nothing can without waiting.
  virtual std::expected<std::size_t, IoError> read_now(std::span<std::uint8_t> buffer) = 0;
  // A poll said the descriptor is readable.
  virtual void readable() = 0;
  // Takes the socket out of the runtime's reactor (whose edge-triggered
  // registration wakes a worker for every arrival, waited for or not), or
  // puts it back. False when it cannot leave now (a wait is pending).
  virtual bool leave_reactor() = 0;
  virtual void join_reactor() = 0;
  // Calls `hung_up` on the runtime once the peer closes or resets the
  // connection, wherever the socket is, without a wake-up for the bytes that
  // arrive: with nobody reading, a close is still noticed at once.
  virtual void watch_hang_up(std::function<void()> hung_up) = 0;

 protected:
  ~HostReadableStream() = default;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // At least one byte, or the failure (the end of the stream included).
  virtual boost::asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t> buffer) = 0;
  // Every byte, or how far it got. A step that accepts nothing is a failure.
  virtual boost::asio::awaitable<WriteOutcome> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Ends the stream from any thread: pending and later operations fail.
  virtual void close() = 0;
  // The strand the stream's operations run on, when it has one. The tasks
  // that drive the stream are spawned on it, so that their steps and the
  // stream's never hand work to each other across threads.
  virtual std::optional<support::TaskStrand> strand() const { return std::nullopt; }
  // The stream as a host thread may read it, when it can.
  virtual HostReadableStream* host_readable() { return nullptr; }

 protected:
  ByteStream() = default;
  ByteStream(const ByteStream&) = default;
  ByteStream& operator=(const ByteStream&) = default;
};

}  // namespace quillon::link
