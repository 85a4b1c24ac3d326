#pragma once
// The pull tokenizer of JSON response bodies. It yields one token at a time,
// each with the byte offset where it starts, builds no tree, and borrows
// keys and strings from the input with their escapes still in place. After
// an error it is finished: every later call yields the end of the stream.
// It does not reject content after the first top-level value; callers that
// care check for that themselves.

#include "sdk/codec/json/deserialize_error.hpp"
#include "sdk/codec/json/escape.hpp"
#include "sdk/types/number.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::sdk::json {

struct Offset {
  std::size_t value = 0;
  friend constexpr bool operator==(Offset, Offset) = default;
  void debug(Formatter& f) const { f.debug_tuple("Offset").field(value).finish(); }
};

class Token {
 public:
  enum class Kind {
    StartArray,
    EndArray,
    ObjectKey,
    StartObject,
    EndObject,
    ValueBool,
    ValueNull,
    ValueNumber,
    ValueString,
  };

  static Token start_array(std::size_t at) { return Token(Kind::StartArray, at); }
  static Token end_array(std::size_t at) { return Token(Kind::EndArray, at); }
  static Token object_key(std::size_t at, EscapedStr key) { return Token(Kind::ObjectKey, at, key); }
  static Token start_object(std::size_t at) { return Token(Kind::StartObject, at); }
  static Token end_object(std::size_t at) { return Token(Kind::EndObject, at); }
  static Token value_bool(std::size_t at, bool v) {
    Token t(Kind::ValueBool, at);
    t.bool_ = v;
    return t;
  }
  static Token value_null(std::size_t at) { return Token(Kind::ValueNull, at); }
  static Token value_number(std::size_t at, Number v) {
    Token t(Kind::ValueNumber, at);
    t.number_ = v;
    return t;
  }
  static Token value_string(std::size_t at, EscapedStr v) { return Token(Kind::ValueString, at, v); }

  Kind kind() const noexcept { return kind_; }
  Offset offset() const noexcept { return offset_; }
  // The key of `ObjectKey` or the value of `ValueString`.
  EscapedStr text() const noexcept { return text_; }
  bool bool_value() const noexcept { return bool_; }
  Number number() const noexcept { return number_; }
  bool is_scalar() const noexcept { return kind_ >= Kind::ValueBool; }

  friend bool operator==(const Token&, const Token&) = default;
  void debug(Formatter& f) const;

 private:
  Token(Kind kind, std::size_t at, EscapedStr text = {}) : kind_(kind), offset_{at}, text_(text) {}
  Kind kind_;
  Offset offset_;
  EscapedStr text_;
  bool bool_ = false;
  Number number_ = Number::pos_int(0);
};

// One step of the tokenizer: a token, the end of the stream (no token), or
// an error.
using Step = std::expected<std::optional<Token>, DeserializeError>;

class JsonTokenIterator {
 public:
  explicit JsonTokenIterator(std::string_view input) : input_(input) { states_.push_back(State::TopLevel); }

  Step next();

 private:
  enum class State : std::uint8_t {
    TopLevel,
    ArrayOpened,
    ArrayAfterValue,
    ObjectOpened,
    ObjectAfterKey,
    ObjectAfterValue,
  };

  Step step();
  Step read_value();
  Step read_key();
  std::expected<EscapedStr, DeserializeError> read_string();
  std::expected<void, DeserializeError> read_literal(std::string_view literal);
  std::expected<Number, DeserializeError> read_number();
  std::expected<void, DeserializeError> check_after_scalar();
  void skip_whitespace();
  bool at_end() const noexcept { return pos_ == input_.size(); }
  unsigned char peek() const noexcept { return static_cast<unsigned char>(input_[pos_]); }
  DeserializeError eos() const { return DeserializeError::unexpected_eos().with_offset(input_.size()); }
  DeserializeError unexpected(std::string_view expected) const {
    return DeserializeError::unexpected_token(peek(), expected).with_offset(pos_);
  }

  std::string_view input_;
  std::size_t pos_ = 0;
  std::vector<State> states_;
};

inline JsonTokenIterator json_token_iter(std::string_view input) {
  return JsonTokenIterator(input);
}

}  // namespace quillon::sdk::json
