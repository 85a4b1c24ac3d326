#pragma once
// A user name exactly as the vendor protocol stores it: a 32-byte field
// holding at most 31 name bytes followed by zeros, so that the field is always
// a zero-terminated string as well.

#include "core/user_credential.hpp"
#include "support/byte_reader.hpp"
#include "support/conversion_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillon::wire {

class Username {
 public:
  static constexpr std::size_t kFieldSize = 32;
  static constexpr std::size_t kMaxLength = 31;

  // The empty name (32 zero bytes).
  Username() = default;

  // From text: at most 31 bytes, no zero byte; ASCII capitals are folded to
  // small letters, as the HSM compares names.
  static std::expected<Username, core::CredentialError> try_from(std::string_view text);

  // From a reply: 32 bytes holding at most 31 UTF-8 name bytes before a zero
  // byte. The case is kept as the HSM reports it. Advances the reader by 32.
  static std::expected<Username, support::ConversionError> read(support::ByteReader& reader);

  // The name bytes, without the trailing zeros.
  std::span<const std::uint8_t> bytes() const { return std::span(field_).first(length_); }
  std::string_view view() const { return {reinterpret_cast<const char*>(field_.data()), length_}; }
  std::string to_string() const { return std::string(view()); }
  const std::array<std::uint8_t, kFieldSize>& field() const { return field_; }
  std::uint8_t length() const { return length_; }

  std::string debug_string() const;
  friend bool operator==(const Username&, const Username&) = default;

 private:
  std::array<std::uint8_t, kFieldSize> field_{};
  std::uint8_t length_ = 0;
};

}  // namespace quillon::wire
