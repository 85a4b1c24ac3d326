#pragma once
// The error of the JSON reader: a kind with its payload and the byte offset
// at which it was found, when known.

#include "sdk/codec/json/escape.hpp"
#include "sdk/types/cow_str.hpp"
#include "sdk/types/error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::sdk::json {

class DeserializeError final : public Error {
 public:
  enum class Kind {
    Custom,
    ExpectedLiteral,
    InvalidEscape,
    InvalidNumber,
    InvalidUtf8,
    UnescapeFailed,
    UnexpectedControlCharacter,
    UnexpectedEos,
    UnexpectedToken,
  };

  // A `Custom` error without offset, with or without a cause.
  static DeserializeError custom(CowStr message);
  static DeserializeError custom_source(CowStr message, BoxError cause);
  static DeserializeError expected_literal(std::string_view literal);
  static DeserializeError invalid_escape(char32_t c);
  static DeserializeError invalid_number();
  static DeserializeError invalid_utf8();
  static DeserializeError unescape_failed(EscapeError error);
  static DeserializeError unexpected_control_character(std::uint8_t byte);
  static DeserializeError unexpected_eos();
  // `expected` lists what could have come instead of `c`.
  static DeserializeError unexpected_token(char32_t c, std::string_view expected);

  DeserializeError with_offset(std::size_t offset) && {
    offset_ = offset;
    return std::move(*this);
  }

  Kind kind() const noexcept { return kind_; }
  std::optional<std::size_t> offset() const noexcept { return offset_; }
  std::string_view message() const noexcept { return message_.view(); }
  std::string_view expected() const noexcept { return text_; }
  char32_t character() const noexcept { return character_; }
  const EscapeError* escape_error() const noexcept { return escape_ ? &*escape_ : nullptr; }

  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override;

 private:
  explicit DeserializeError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<std::size_t> offset_;
  CowStr message_;                     // Custom
  BoxError cause_;                     // Custom
  std::string_view text_;              // ExpectedLiteral, UnexpectedToken
  char32_t character_ = 0;             // InvalidEscape, UnexpectedToken, UnexpectedControlCharacter
  std::optional<EscapeError> escape_;  // UnescapeFailed
};

}  // namespace quillon::sdk::json
