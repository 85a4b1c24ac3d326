/*
 * Keeps gathered secret bytes in one vector and wipes each block it gives up. Growth is done by
 * hand, because a vector that reallocates by itself frees the old block with its contents intact.
 */
#include "provider/operations/pending_bytes.hpp"

#include "support/secure_wipe.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillon::provider::operations {

void wipe(Bytes& bytes) noexcept {
  // Bytes past the size may still hold old data, so the vector is first stretched over its whole
  // capacity, which never reallocates.
  bytes.resize(bytes.capacity());
  support::secure_wipe(bytes.data(), bytes.size());
  bytes.clear();
}

void wipe_and_release(Bytes& bytes) noexcept {
  wipe(bytes);
  Bytes().swap(bytes);
}

void PendingBytes::append(std::span<const std::uint8_t> chunk) {
  const std::size_t needed = bytes_.size() + chunk.size();
  if (needed > bytes_.capacity()) {
    Bytes grown;
    // Doubling keeps repeated appends cheap: 100 bytes of capacity and 101 needed reserve 200.
    grown.reserve(std::max(needed, 2 * bytes_.capacity()));
    grown.assign(bytes_.begin(), bytes_.end());
    wipe_and_release(bytes_);
    bytes_ = std::move(grown);
  }
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
}

void PendingBytes::append_and_wipe(Bytes& chunk) {
  // Nothing gathered and no buffer yet, as for an input that comes whole:
  // the chunk's own buffer becomes the gathered one, with no copy to wipe.
  if (bytes_.capacity() == 0) {
    bytes_ = std::exchange(chunk, Bytes());
    return;
  }
  append(chunk);
  wipe_and_release(chunk);
}

Bytes PendingBytes::take() noexcept {
  return std::exchange(bytes_, Bytes());
}

Bytes PendingBytes::take_front(std::size_t n) {
  // Asking for too much yields everything gathered.
  n = std::min(n, bytes_.size());
  Bytes front(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  const std::size_t rest = bytes_.size() - n;
  std::memmove(bytes_.data(), bytes_.data() + n, rest);
  support::secure_wipe(bytes_.data() + rest, n);
  bytes_.resize(rest);
  return front;
}

}  // namespace quillon::provider::operations
