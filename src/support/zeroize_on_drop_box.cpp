#include "support/zeroize_on_drop_box.hpp"

#include "support/secure_wipe.hpp"

namespace quillon::support {

ZeroizeOnDropBox& ZeroizeOnDropBox::operator=(ZeroizeOnDropBox&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void ZeroizeOnDropBox::wipe() noexcept {
  // Growing within the capacity never reallocates; it makes the spare bytes,
  // which may hold an earlier secret, part of the range that is wiped.
  bytes_.resize(bytes_.capacity());
  wipe_and_verify(bytes_.data(), bytes_.size());
  std::vector<std::uint8_t>().swap(bytes_);
}

}  // namespace quillon::support
