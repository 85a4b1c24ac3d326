#pragma once
// The bytes a streamed operation gathers before it sends them: plaintext,
// MAC input, signatures. Every byte that ever held them is wiped before the
// memory goes back, when the buffer grows, shrinks from the front or dies,
// and the chunks handed in are wiped once copied.

#include "support/async/async_rw_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillon::provider::operations {

using Bytes = std::vector<std::uint8_t>;

// Wipes every capacity byte of `bytes` and leaves it empty, without freeing.
void wipe(Bytes& bytes) noexcept;
// Wipes and frees.
void wipe_and_release(Bytes& bytes) noexcept;

class PendingBytes {
 public:
  PendingBytes() = default;
  PendingBytes(const PendingBytes&) = delete;
  PendingBytes& operator=(const PendingBytes&) = delete;
  ~PendingBytes() { wipe_and_release(bytes_); }

  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  std::span<const std::uint8_t> view() const noexcept { return bytes_; }

  // Appends a copy of `chunk`; a larger block replaces the old one, which is
  // wiped first.
  void append(std::span<const std::uint8_t> chunk);
  // Appends `chunk` and wipes it; into an empty buffer that has none, the
  // chunk's own buffer is taken over instead of copied.
  void append_and_wipe(Bytes& chunk);
  // Everything gathered; the buffer is left empty. The caller owns (and
  // wipes) what it takes.
  Bytes take() noexcept;
  // The first `n` bytes; the rest moves to the front and the vacated tail
  // is wiped.
  Bytes take_front(std::size_t n);

 private:
  Bytes bytes_;
};

// Gathered bytes behind the asynchronous read-write lock that a step's write
// side and an output-length calculator's read side share.
struct PendingBuffer {
  support::AsyncRwLock lock;
  PendingBytes bytes;
};
using SharedPendingBuffer = std::shared_ptr<PendingBuffer>;

inline SharedPendingBuffer make_pending_buffer() {
  return std::make_shared<PendingBuffer>();
}

// Everything gathered, taken under the write lock; the buffer is left empty.
inline boost::asio::awaitable<Bytes> take_all(SharedPendingBuffer buffer) {
  auto guard = co_await buffer->lock.write();
  co_return buffer->bytes.take();
}

}  // namespace quillon::provider::operations
