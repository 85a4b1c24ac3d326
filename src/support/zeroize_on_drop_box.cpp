#include "support/zeroize_on_drop_box.hpp"

#include "support/secure_wipe.hpp"

namespace quillon::support {

void wipe_and_free(std::vector<std::uint8_t>& bytes) noexcept {
  // Growing within the capacity never reallocates; it makes the spare bytes,
  // which may hold an earlier secret, part of the range that is wiped.
  bytes.resize(bytes.capacity());
  wipe_and_verify(bytes.data(), bytes.size());
  std::vector<std::uint8_t>().swap(bytes);
}

ZeroizeOnDropBox& ZeroizeOnDropBox::operator=(ZeroizeOnDropBox&& other) noexcept {
  if (this != &other) {
    wipe_and_free(bytes_);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

}  // namespace quillon::support
