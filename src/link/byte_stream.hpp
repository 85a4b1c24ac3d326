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
#include <optional>
#include <span>

namespace quillon::link {

struct WriteOutcome {
  std::size_t written = 0;       // bytes accepted before any failure
  std::optional<IoError> error;  // set when not every byte was accepted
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

 protected:
  ByteStream() = default;
  ByteStream(const ByteStream&) = default;
  ByteStream& operator=(const ByteStream&) = default;
};

}  // namespace quillon::link
