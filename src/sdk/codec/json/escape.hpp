#pragma once
// JSON string escapes: decoding the text between the quotes of a token
// (`EscapedStr::to_unescaped`) and encoding text for the writer
// (`escape_string`). Both return their input unchanged, without a copy,
// when there is nothing to do.

#include "sdk/types/cow_str.hpp"
#include "sdk/types/error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillon::sdk::json {

class EscapeError final : public Error {
 public:
  enum class Kind {
    ExpectedSurrogatePair,
    InvalidEscapeCharacter,
    InvalidSurrogatePair,
    InvalidUnicodeEscape,
    InvalidUtf8,
    UnexpectedEndOfString,
  };

  static EscapeError expected_surrogate_pair(std::string text) {
    return EscapeError(Kind::ExpectedSurrogatePair, std::move(text));
  }
  static EscapeError invalid_escape_character(char32_t c) {
    EscapeError e(Kind::InvalidEscapeCharacter, {});
    e.character_ = c;
    return e;
  }
  static EscapeError invalid_surrogate_pair(std::uint16_t high, std::uint16_t low) {
    EscapeError e(Kind::InvalidSurrogatePair, {});
    e.high_ = high;
    e.low_ = low;
    return e;
  }
  static EscapeError invalid_unicode_escape(std::string text) {
    return EscapeError(Kind::InvalidUnicodeEscape, std::move(text));
  }
  static EscapeError invalid_utf8() { return EscapeError(Kind::InvalidUtf8, {}); }
  static EscapeError unexpected_end_of_string() { return EscapeError(Kind::UnexpectedEndOfString, {}); }

  Kind kind() const noexcept { return kind_; }
  std::string_view text() const noexcept { return text_; }
  char32_t character() const noexcept { return character_; }
  std::uint16_t high() const noexcept { return high_; }
  std::uint16_t low() const noexcept { return low_; }

  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  EscapeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  char32_t character_ = 0;
  std::uint16_t high_ = 0;
  std::uint16_t low_ = 0;
};

// The text between the quotes of a key or string value, escapes in place.
// Always valid UTF-8 (the tokenizer checked it).
class EscapedStr {
 public:
  constexpr EscapedStr() = default;
  constexpr explicit EscapedStr(std::string_view text) : text_(text) {}

  constexpr std::string_view as_escaped_str() const noexcept { return text_; }
  // Borrowed when there is no backslash; owned after decoding otherwise.
  std::expected<CowStr, EscapeError> to_unescaped() const;

  friend constexpr bool operator==(const EscapedStr&, const EscapedStr&) = default;
  void debug(Formatter& f) const { f.debug_tuple("EscapedStr").field(text_).finish(); }

 private:
  std::string_view text_;
};

// Escapes the bytes 0x00-0x1F, `"` and backslash; `/`, 0x7F and multi-byte
// UTF-8 pass through.
CowStr escape_string(std::string_view text);

}  // namespace quillon::sdk::json
