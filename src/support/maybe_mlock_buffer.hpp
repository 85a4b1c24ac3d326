#pragma once
// A secret byte buffer in locked memory where the system allows it, else a
// plain heap buffer with the same wiping guarantees.

#include "support/mem_locked_data_buffer.hpp"
#include "support/zeroize_on_drop_box.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace quillon::support {

class MaybeMlockBuffer {
 public:
  // An empty plain buffer.
  MaybeMlockBuffer() = default;

  // Takes the bytes over. When locked memory is available they are copied
  // into it and the incoming storage is wiped before it is freed; otherwise
  // the incoming storage itself becomes the buffer (no copy is made).
  static MaybeMlockBuffer from(std::vector<std::uint8_t>&& bytes);
  // `len` zero bytes, locked when possible.
  static MaybeMlockBuffer zeroed(std::size_t len);

  MaybeMlockBuffer(MaybeMlockBuffer&&) noexcept = default;
  MaybeMlockBuffer& operator=(MaybeMlockBuffer&&) noexcept = default;
  MaybeMlockBuffer(const MaybeMlockBuffer& other) : MaybeMlockBuffer(other.clone()) {}
  MaybeMlockBuffer& operator=(const MaybeMlockBuffer& other);

  // Same length, same bytes, locked when possible.
  MaybeMlockBuffer clone() const;

  bool is_locked() const noexcept { return std::holds_alternative<MemLockedDataBuffer>(buffer_); }
  std::size_t size() const noexcept;
  std::uint8_t* data() noexcept;
  const std::uint8_t* data() const noexcept;
  std::span<std::uint8_t> bytes() noexcept { return {data(), size()}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data(), size()}; }

 private:
  template <class B>
  explicit MaybeMlockBuffer(B&& buffer) noexcept : buffer_(std::forward<B>(buffer)) {}

  std::variant<ZeroizeOnDropBox, MemLockedDataBuffer> buffer_;
};

}  // namespace quillon::support
