#pragma once
// Text out of NUL-padded byte arrays, and the UTF-8 check behind it.

#include "support/conversion_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillon::support {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;
inline bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The bytes before the first zero byte (all of them when there is none), as
// text; `InvalidUTF8` when they are not UTF-8. Trailing characters other than
// zero bytes are kept.
std::expected<std::string, ConversionError> string_from_null_terminated_utf8(std::span<const std::uint8_t> bytes);
template <std::size_t N>
std::expected<std::string, ConversionError> string_from_null_terminated_utf8(const std::array<std::uint8_t, N>& bytes) {
  return string_from_null_terminated_utf8(std::span<const std::uint8_t>(bytes));
}

// The bytes up to and including the last non-zero byte; empty for an empty
// or all-zero input.
std::span<const std::uint8_t> slice_from_bytes_remove_trailing_zeros(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace quillon::support
