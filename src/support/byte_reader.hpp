#pragma once
// A read cursor over borrowed bytes with the fixed-width reads that the reply
// parsers use. A read that finds fewer bytes than it needs moves the cursor
// to the end and fails with `UndersizedSlice`; a successful read advances the
// cursor by its width.

#include "support/conversion.hpp"
#include "support/conversion_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quillon::support {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::uint64_t position() const noexcept { return position_; }
  void set_position(std::uint64_t position) noexcept { position_ = position; }
  // Bytes between the position (clamped to the end) and the end.
  std::size_t remaining() const noexcept { return bytes_.size() - clamped(); }
  std::span<const std::uint8_t> remaining_bytes() const noexcept { return bytes_.subspan(clamped()); }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

  // The next `n` bytes as a view into the borrowed bytes.
  std::expected<std::span<const std::uint8_t>, ConversionError> take(std::size_t n) noexcept {
    std::size_t start = clamped();
    if (bytes_.size() - start < n) {
      position_ = bytes_.size();
      return std::unexpected(ConversionError(ConversionError::UndersizedSlice{}));
    }
    position_ = start + n;
    return bytes_.subspan(start, n);
  }

  std::expected<std::vector<std::uint8_t>, ConversionError> read_bytes(std::size_t n) {
    auto s = take(n);
    if (!s) return std::unexpected(s.error());
    return std::vector<std::uint8_t>(s->begin(), s->end());
  }
  template <std::size_t N>
  std::expected<std::array<std::uint8_t, N>, ConversionError> read_array() {
    auto s = take(N);
    if (!s) return std::unexpected(s.error());
    std::array<std::uint8_t, N> out{};
    if constexpr (N > 0) std::memcpy(out.data(), s->data(), N);
    return out;
  }

  std::expected<std::uint8_t, ConversionError> read_u8() { return read_be<std::uint8_t>(); }
  std::expected<std::int8_t, ConversionError> read_i8() { return read_be<std::int8_t>(); }
  std::expected<std::uint16_t, ConversionError> read_u16_be() { return read_be<std::uint16_t>(); }
  std::expected<std::uint32_t, ConversionError> read_u32_be() { return read_be<std::uint32_t>(); }
  std::expected<std::uint64_t, ConversionError> read_u64_be() { return read_be<std::uint64_t>(); }
  std::expected<std::int16_t, ConversionError> read_i16_be() { return read_be<std::int16_t>(); }
  std::expected<std::int32_t, ConversionError> read_i32_be() { return read_be<std::int32_t>(); }
  std::expected<std::int64_t, ConversionError> read_i64_be() { return read_be<std::int64_t>(); }
  std::expected<std::uint16_t, ConversionError> read_u16_le() { return read_le<std::uint16_t>(); }
  std::expected<std::uint32_t, ConversionError> read_u32_le() { return read_le<std::uint32_t>(); }
  std::expected<std::uint64_t, ConversionError> read_u64_le() { return read_le<std::uint64_t>(); }
  std::expected<std::int16_t, ConversionError> read_i16_le() { return read_le<std::int16_t>(); }
  std::expected<std::int32_t, ConversionError> read_i32_le() { return read_le<std::int32_t>(); }
  std::expected<std::int64_t, ConversionError> read_i64_le() { return read_le<std::int64_t>(); }

  // One byte: 0 is false, 1 is true, anything else is `InvalidBool`.
  std::expected<bool, ConversionError> read_bool() {
    auto byte = read_u8();
    if (!byte) return std::unexpected(byte.error());
    if (*byte > 1) return std::unexpected(ConversionError(ConversionError::InvalidBool{*byte}));
    return *byte == 1;
  }

  // N bytes, turned into the text before the first zero byte.
  template <std::size_t N>
  std::expected<std::string, ConversionError> read_string() {
    auto bytes = take(N);
    if (!bytes) return std::unexpected(bytes.error());
    return string_from_null_terminated_utf8(*bytes);
  }

  // N unsigned 32-bit values, each big-endian.
  template <std::size_t N>
  std::expected<std::array<std::uint32_t, N>, ConversionError> read_u32_array() {
    auto bytes = take(4 * N);
    if (!bytes) return std::unexpected(bytes.error());
    std::array<std::uint32_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = decode_be<std::uint32_t>(bytes->data() + 4 * i);
    return out;
  }

 private:
  std::size_t clamped() const noexcept {
    return position_ < bytes_.size() ? static_cast<std::size_t>(position_) : bytes_.size();
  }

  template <class T>
  static T decode_be(const std::uint8_t* p) noexcept {
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<U>((value << 8) | p[i]);
    return static_cast<T>(value);
  }
  template <class T>
  static T decode_le(const std::uint8_t* p) noexcept {
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<U>((value << 8) | p[i]);
    return static_cast<T>(value);
  }
  template <class T>
  std::expected<T, ConversionError> read_be() {
    auto s = take(sizeof(T));
    if (!s) return std::unexpected(s.error());
    return decode_be<T>(s->data());
  }
  template <class T>
  std::expected<T, ConversionError> read_le() {
    auto s = take(sizeof(T));
    if (!s) return std::unexpected(s.error());
    return decode_le<T>(s->data());
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace quillon::support
