#pragma once
// UTF-8 checks for the codecs' borrowed input.

#include "sdk/types/error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk {

// The byte position of the first byte that does not start a valid UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF are
// invalid), or nothing when the whole text is valid.
std::optional<std::size_t> utf8_error_position(std::string_view text) noexcept;
inline bool is_valid_utf8(std::string_view text) noexcept {
  return !utf8_error_position(text).has_value();
}

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Bytes that were required to be UTF-8 text and are not.
class Utf8Error final : public Error {
 public:
  explicit Utf8Error(std::size_t valid_up_to) : valid_up_to_(valid_up_to) {}
  // The length of the valid prefix.
  std::size_t valid_up_to() const noexcept { return valid_up_to_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  std::size_t valid_up_to_;
};

}  // namespace quillon::sdk
