/*
 * Pads data to whole blocks without leaving a copy of it in freed memory.
 */
#include "provider/operations/pkcs7_padding.hpp"

#include "provider/operations/pending_bytes.hpp"

namespace quillon::provider::operations {

std::expected<std::vector<std::uint8_t>, Pkcs7PaddingTooLong> add_pkcs7_padding(std::vector<std::uint8_t> data,
                                                                                std::size_t block_size) {
  // The mask replaces a remainder and works only for powers of two. With 16-byte blocks, 20 bytes
  // leave 4 over and gain 12, while 32 bytes gain 16.
  const std::size_t padding = block_size - (data.size() & (block_size - 1));
  if (padding >= 256) {
    wipe_and_release(data);
    return std::unexpected(Pkcs7PaddingTooLong{padding});
  }
  if (data.capacity() < data.size() + padding) {
    // Grow by hand so the old block is wiped, not merely freed.
    std::vector<std::uint8_t> grown;
    grown.reserve(data.size() + padding);
    grown.assign(data.begin(), data.end());
    wipe_and_release(data);
    data = std::move(grown);
  }
  data.insert(data.end(), padding, static_cast<std::uint8_t>(padding));
  return data;
}

}  // namespace quillon::provider::operations
