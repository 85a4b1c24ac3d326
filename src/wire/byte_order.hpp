#pragma once
// Fixed-width integer stores and loads at an offset of a byte buffer. The HSM
// protocol mixes both byte orders (headers little-endian, command parameters
// big-endian), so every field names its order where it is written.
//
// Offsets are checked: a store or load past the end is a programming error
// in this layer, caught in debug builds by the span's bounds.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillon::wire {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

namespace detail {
template <class T>
constexpr void store(MutableBytes out, std::size_t offset, T value, bool big_endian) {
  constexpr std::size_t n = sizeof(T);
  auto window = out.subspan(offset, n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t shift = 8 * (big_endian ? n - 1 - i : i);
    window[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> shift);
  }
}
template <class T>
constexpr T load(Bytes in, std::size_t offset, bool big_endian) {
  constexpr std::size_t n = sizeof(T);
  auto window = in.subspan(offset, n);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t shift = 8 * (big_endian ? n - 1 - i : i);
    value |= static_cast<std::uint64_t>(window[i]) << shift;
  }
  return static_cast<T>(value);
}
}  // namespace detail

constexpr void put_le16(MutableBytes out, std::size_t off, std::uint16_t v) {
  detail::store(out, off, v, false);
}
constexpr void put_le32(MutableBytes out, std::size_t off, std::uint32_t v) {
  detail::store(out, off, v, false);
}
constexpr void put_le64(MutableBytes out, std::size_t off, std::uint64_t v) {
  detail::store(out, off, v, false);
}
constexpr void put_be16(MutableBytes out, std::size_t off, std::uint16_t v) {
  detail::store(out, off, v, true);
}
constexpr void put_be32(MutableBytes out, std::size_t off, std::uint32_t v) {
  detail::store(out, off, v, true);
}
constexpr void put_be64(MutableBytes out, std::size_t off, std::uint64_t v) {
  detail::store(out, off, v, true);
}

constexpr std::uint16_t get_le16(Bytes in, std::size_t off) {
  return detail::load<std::uint16_t>(in, off, false);
}
constexpr std::uint32_t get_le32(Bytes in, std::size_t off) {
  return detail::load<std::uint32_t>(in, off, false);
}
constexpr std::uint64_t get_le64(Bytes in, std::size_t off) {
  return detail::load<std::uint64_t>(in, off, false);
}
constexpr std::uint16_t get_be16(Bytes in, std::size_t off) {
  return detail::load<std::uint16_t>(in, off, true);
}
constexpr std::uint32_t get_be32(Bytes in, std::size_t off) {
  return detail::load<std::uint32_t>(in, off, true);
}
constexpr std::uint64_t get_be64(Bytes in, std::size_t off) {
  return detail::load<std::uint64_t>(in, off, true);
}

// Whether a length fits a 32-bit length field.
inline constexpr bool fits_u32(std::uint64_t n) {
  return n <= 0xffffffffu;
}

}  // namespace quillon::wire
