#pragma once
// One fixed-layout C record read out of a byte slice, with the size and
// alignment checks every crossing from wire bytes to a record goes through.

#include "log/log.hpp"
#include "support/conversion_error.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <type_traits>

namespace quillon::support {

template <class T>
concept PlainRecord = std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>;

namespace element_detail {
// The record filled in the result itself, returned by its one return so that
// no copy is made: a local record returned into an expected would leave a copy
// on the stack that the caller, who wipes a secret record, never sees.
template <PlainRecord T>
std::expected<T, ConversionError> copied_record(std::span<const std::uint8_t> bytes) {
  std::expected<T, ConversionError> record(std::in_place);
  std::memcpy(&*record, bytes.data(), sizeof(T));
  return record;
}
}  // namespace element_detail

// The checks alone, for a record read where it lies: a large one (a reply of
// a few KiB) copied would take that much of the caller's stack, which may be
// a host's small one.
template <PlainRecord T>
std::expected<void, ConversionError> element_fits_byte_slice(std::span<const std::uint8_t> bytes) {
  log::trace("quillon_utils::element", "Byte slice length: {}, expect element size {}", bytes.size(), sizeof(T));
  if (bytes.empty()) return std::unexpected(ConversionError(ConversionError::EmptySlice{}));
  if (bytes.size() != sizeof(T)) {
    return std::unexpected(ConversionError(ConversionError::InvalidLengthOfSlice{sizeof(T), bytes.size()}));
  }
  if constexpr (alignof(T) > 1) {
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(T) != 0) {
      return std::unexpected(ConversionError(ConversionError::BadAlignment{alignof(T)}));
    }
  }
  return {};
}

// Checks the slice against T exactly (non-empty, length == sizeof(T), start
// aligned for T when its alignment exceeds 1) and returns a copy of the record.
// A copy, not a pointer into the bytes: it keeps the result valid once the
// buffer is gone and avoids reading a record that was never constructed.
template <PlainRecord T>
std::expected<T, ConversionError> get_element_from_byte_slice(std::span<const std::uint8_t> bytes) {
  if (auto fits = element_fits_byte_slice<T>(bytes); !fits) return std::unexpected(std::move(fits.error()));
  return element_detail::copied_record<T>(bytes);
}

// The bytes of a record in its C layout.
template <PlainRecord T>
std::span<const std::uint8_t> record_bytes(const T& record) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(&record), sizeof(T)};
}

}  // namespace quillon::support
