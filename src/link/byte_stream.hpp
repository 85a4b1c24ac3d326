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

#include <atomic>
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

// What a write made at once, without waiting, came to: every byte of it was
// taken and sent (`done`), or a failure, or neither (the socket had no room,
// or the TLS session must read first): the bytes from `taken` on, and the
// records of the others still held by the stream, are then for a write that
// may wait.
struct WriteNow {
  std::size_t taken = 0;
  bool done = false;
  std::optional<IoError> error;
};

// What a host thread needs to read a stream itself while it waits for a
// reply (the reading hand-over, link/reading_role.hpp). Every call is
// non-blocking and may come from any thread, one reader at a time, beside the
// stream's writer.
class HostReadableStream {
 public:
  // Makes what hosts read with: the host's wait set and the watch, both on
  // the socket. False when it cannot; hosts then never read the stream.
  // `watch_ended` is called on the runtime once for each `arm_watch`: true
  // when bytes (or the peer's close) arrived while no host slept on the
  // socket, false when the watch was closed.
  virtual bool prepare_host_reading(std::function<void(bool fired)> watch_ended) = 0;
  // The wait set a host sleeps on until the socket is readable, holding the
  // socket and the stream's own wake-up (an eventfd the host's wakers write
  // while it sleeps there), both kept open until `let_go_descriptor` (a
  // close meanwhile only shuts the socket down); -1s once the stream is
  // closed. The set is the same for every host that leads, so a change of
  // leader changes nothing in it.
  struct HostWaitSet {
    int set = -1;
    int wake_fd = -1;
  };
  virtual HostWaitSet hold_for_host() = 0;
  virtual void let_go_descriptor() = 0;
  // What can be read now into `buffer` (`read`: 0 when nothing can without
  // waiting), and whether the stream still holds bytes above the socket
  // after it (`held`: records of its TLS session, whole or in part).
  // `readable`: the socket was seen readable since the last read (a wait on
  // it ended), so this one receives, whatever the last one found.
  struct ReadNow {
    std::size_t read = 0;
    bool held = false;
  };
  virtual std::expected<ReadNow, IoError> read_now(std::span<std::uint8_t> buffer, bool readable) = 0;
  // Takes the socket out of the runtime's reactor (whose edge-triggered
  // registration wakes a worker for every arrival, waited for or not). False
  // when it cannot leave now (a wait is pending); any wait puts it back.
  virtual bool leave_reactor() = 0;
  // Starts the watch's wait (see `prepare_host_reading`).
  virtual void arm_watch() = 0;
  // Takes the socket out of the watch's set (`out`) or puts it back, as
  // `out` holds when the stream's lock is taken: of calls made in any order
  // after each change of it, the last leaves the place it says last. A wait
  // pending stays so; put back, bytes already there end it at once. A socket
  // that cannot be put back ends the stream.
  virtual void place_watch(const std::atomic<bool>& out) = 0;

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
  // Writes from the calling thread without waiting, beside a pending read,
  // one write at a time with `write_all`; nothing when the stream writes
  // only by `write_all`.
  virtual std::optional<WriteNow> write_now(std::span<const std::uint8_t> bytes) {
    (void)bytes;
    return std::nullopt;
  }
  // Ends the stream from any thread: pending and later operations fail.
  virtual void close() = 0;
  // The strand the stream's operations run on, when it has one. The tasks
  // that drive the stream are spawned on it, so that their steps and the
  // stream's never hand work to each other across threads.
  virtual std::optional<support::TaskStrand> strand() const { return std::nullopt; }
  // The stream as a host thread may read it, when it can.
  virtual HostReadableStream* host_readable() { return nullptr; }
  // Whether bytes read from the transport wait in the stream for a read
  // (records its TLS session took in ahead): no wait on the transport sees
  // them, so a reader that stops with them held leaves them unread.
  virtual bool holds_bytes() { return false; }
  // Whether bytes the peer sent have arrived that no read took yet: in the
  // transport's receive queue, or held in the stream (`holds_bytes`). Asked
  // by the reply deadlines before they fail what came due: a reply that
  // arrived came in time, however late its reader gets to it.
  virtual bool holds_unread_arrivals() { return holds_bytes(); }
  // `about_to_wait` is called, on the stream's strand, each time a
  // `read_some` is about to wait for the transport: what it took in so far
  // is read out (or, short of a record, held), so the reader may look at
  // `holds_unread_arrivals` then. The read that took the last bytes in may
  // have handed out none (records that carry no data, as the HSM's session
  // tickets), so a reader waiting in `read_some` learns it only here. Set
  // once, before the first read; the reply deadlines give a reader waiting
  // in a stream that never calls it their whole grace.
  virtual void on_read_wait(std::function<void()> about_to_wait) { (void)about_to_wait; }

 protected:
  ByteStream() = default;
  ByteStream(const ByteStream&) = default;
  ByteStream& operator=(const ByteStream&) = default;
};

}  // namespace quillon::link
