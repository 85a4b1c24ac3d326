#include "sdk/codec/json/deserialize_error.hpp"

namespace quillon::sdk::json {

DeserializeError DeserializeError::custom(CowStr message) {
  DeserializeError e(Kind::Custom);
  e.message_ = std::move(message);
  return e;
}

DeserializeError DeserializeError::custom_source(CowStr message, BoxError cause) {
  DeserializeError e = custom(std::move(message));
  e.cause_ = std::move(cause);
  return e;
}

DeserializeError DeserializeError::expected_literal(std::string_view literal) {
  DeserializeError e(Kind::ExpectedLiteral);
  e.text_ = literal;
  return e;
}

DeserializeError DeserializeError::invalid_escape(char32_t c) {
  DeserializeError e(Kind::InvalidEscape);
  e.character_ = c;
  return e;
}

DeserializeError DeserializeError::invalid_number() {
  return DeserializeError(Kind::InvalidNumber);
}
DeserializeError DeserializeError::invalid_utf8() {
  return DeserializeError(Kind::InvalidUtf8);
}
DeserializeError DeserializeError::unexpected_eos() {
  return DeserializeError(Kind::UnexpectedEos);
}

DeserializeError DeserializeError::unescape_failed(EscapeError error) {
  DeserializeError e(Kind::UnescapeFailed);
  e.escape_ = std::move(error);
  return e;
}

DeserializeError DeserializeError::unexpected_control_character(std::uint8_t byte) {
  DeserializeError e(Kind::UnexpectedControlCharacter);
  e.character_ = byte;
  return e;
}

DeserializeError DeserializeError::unexpected_token(char32_t c, std::string_view expected) {
  DeserializeError e(Kind::UnexpectedToken);
  e.character_ = c;
  e.text_ = expected;
  return e;
}

void DeserializeError::display(Formatter& f) const {
  if (offset_) f.write_fmt("Error at offset {}: ", *offset_);
  std::string c;
  switch (kind_) {
    case Kind::Custom: f.write("failed to parse JSON: "), f.write(message_.view()); return;
    case Kind::ExpectedLiteral: f.write("expected literal: "), f.write(text_); return;
    case Kind::InvalidEscape:
      append_utf8(c, character_);
      f.write("invalid JSON escape: \\"), f.write(c);
      return;
    case Kind::InvalidNumber: f.write("invalid number"); return;
    case Kind::InvalidUtf8: f.write("invalid UTF-8 codepoint in JSON stream"); return;
    case Kind::UnescapeFailed: f.write("failed to unescape JSON string"); return;
    case Kind::UnexpectedControlCharacter:
      f.write_fmt("encountered unescaped control character in string: 0x{:X}", static_cast<unsigned>(character_));
      return;
    case Kind::UnexpectedEos: f.write("unexpected end of stream"); return;
    case Kind::UnexpectedToken:
      append_utf8(c, character_);
      f.write_fmt("unexpected token '{}'. Expected one of {}", c, text_);
      return;
  }
}

void DeserializeError::debug(Formatter& f) const {
  struct KindView {
    const DeserializeError& e;
    void debug(Formatter& f) const {
      switch (e.kind_) {
        case Kind::Custom:
          f.debug_struct("Custom")
              .field("message", e.message_.view())
              .field("source", e.cause_ ? std::optional<BoxError>(e.cause_) : std::nullopt)
              .finish();
          return;
        case Kind::ExpectedLiteral: f.debug_tuple("ExpectedLiteral").field(e.text_).finish(); return;
        case Kind::InvalidEscape: f.debug_tuple("InvalidEscape").field(e.character_).finish(); return;
        case Kind::InvalidNumber: f.write("InvalidNumber"); return;
        case Kind::InvalidUtf8: f.write("InvalidUtf8"); return;
        case Kind::UnescapeFailed: f.debug_tuple("UnescapeFailed").field(*e.escape_).finish(); return;
        case Kind::UnexpectedControlCharacter:
          f.debug_tuple("UnexpectedControlCharacter").field(static_cast<unsigned>(e.character_)).finish();
          return;
        case Kind::UnexpectedEos: f.write("UnexpectedEos"); return;
        case Kind::UnexpectedToken:
          f.debug_tuple("UnexpectedToken").field(e.character_).field(e.text_).finish();
          return;
      }
    }
  };
  f.debug_struct("DeserializeError").field("kind", KindView{*this}).field("offset", offset_).finish();
}

const Error* DeserializeError::source() const {
  if (kind_ == Kind::Custom) return cause_.get();
  if (kind_ == Kind::UnescapeFailed) return &*escape_;
  return nullptr;
}

}  // namespace quillon::sdk::json
