#include "support/maybe_mlock_buffer.hpp"

#include <algorithm>

namespace quillon::support {

MaybeMlockBuffer MaybeMlockBuffer::from(std::vector<std::uint8_t>&& bytes) {
  auto locked = MemLockedDataBuffer::create(bytes.size());
  if (!locked) return MaybeMlockBuffer(ZeroizeOnDropBox(std::move(bytes)));
  std::copy(bytes.begin(), bytes.end(), locked->data());
  { ZeroizeOnDropBox incoming(std::move(bytes)); }
  return MaybeMlockBuffer(std::move(*locked));
}

MaybeMlockBuffer MaybeMlockBuffer::zeroed(std::size_t len) {
  auto locked = MemLockedDataBuffer::create(len);
  if (locked) return MaybeMlockBuffer(std::move(*locked));
  return MaybeMlockBuffer(ZeroizeOnDropBox::zeroed(len));
}

MaybeMlockBuffer& MaybeMlockBuffer::operator=(const MaybeMlockBuffer& other) {
  if (this != &other) *this = other.clone();
  return *this;
}

MaybeMlockBuffer MaybeMlockBuffer::clone() const {
  // The plain fallback is allocated zero-filled and then filled, so a copy
  // of the secret never sits in memory that is freed unwiped.
  MaybeMlockBuffer copy = zeroed(size());
  std::copy_n(data(), size(), copy.data());
  return copy;
}

std::size_t MaybeMlockBuffer::size() const noexcept {
  return std::visit([](const auto& b) { return b.size(); }, buffer_);
}

std::uint8_t* MaybeMlockBuffer::data() noexcept {
  return std::visit([](auto& b) { return b.data(); }, buffer_);
}

const std::uint8_t* MaybeMlockBuffer::data() const noexcept {
  return std::visit([](const auto& b) { return b.data(); }, buffer_);
}

}  // namespace quillon::support
