#pragma once
// A plain heap byte buffer that is wiped and checked before it is freed: the
// fallback when memory cannot be locked, and the storage of every request
// packet on its way to the link.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon::support {

// Wipes the vector's whole allocation, spare capacity included, checks it and
// frees it; the vector is left empty.
void wipe_and_free(std::vector<std::uint8_t>& bytes) noexcept;

class ZeroizeOnDropBox {
 public:
  ZeroizeOnDropBox() = default;
  // Takes the vector's storage over without copying.
  explicit ZeroizeOnDropBox(std::vector<std::uint8_t>&& bytes) noexcept : bytes_(std::move(bytes)) {}
  // `len` zero bytes.
  static ZeroizeOnDropBox zeroed(std::size_t len) { return ZeroizeOnDropBox(std::vector<std::uint8_t>(len)); }

  ZeroizeOnDropBox(ZeroizeOnDropBox&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  ZeroizeOnDropBox& operator=(ZeroizeOnDropBox&& other) noexcept;
  ZeroizeOnDropBox(const ZeroizeOnDropBox&) = delete;
  ZeroizeOnDropBox& operator=(const ZeroizeOnDropBox&) = delete;
  ~ZeroizeOnDropBox() { wipe_and_free(bytes_); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::span<std::uint8_t> bytes() noexcept { return bytes_; }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace quillon::support
