#include "sdk/codec/json/token.hpp"

#include "sdk/types/int_text.hpp"
#include "sdk/types/primitive.hpp"
#include "sdk/types/utf8.hpp"

#include <cmath>
#include <limits>

namespace quillon::sdk::json {

namespace {

constexpr std::string_view kValueStart = "'{', '[', '\"', 'null', 'true', 'false', <number>";
constexpr std::string_view kAfterScalar = "<whitespace>, '}', ']', ','";

bool is_whitespace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

std::string_view kind_name(Token::Kind kind) {
  constexpr std::string_view kNames[] = {"StartArray", "EndArray",  "ObjectKey",   "StartObject", "EndObject",
                                         "ValueBool",  "ValueNull", "ValueNumber", "ValueString"};
  return kNames[static_cast<int>(kind)];
}

}  // namespace

void Token::debug(Formatter& f) const {
  auto s = f.debug_struct(kind_name(kind_));
  s.field("offset", offset_);
  switch (kind_) {
    case Kind::ObjectKey: s.field("key", text_); break;
    case Kind::ValueBool: s.field("value", bool_); break;
    case Kind::ValueNumber: s.field("value", number_); break;
    case Kind::ValueString: s.field("value", text_); break;
    default: break;
  }
  s.finish();
}

void JsonTokenIterator::skip_whitespace() {
  while (!at_end() && is_whitespace(peek())) ++pos_;
}

Step JsonTokenIterator::next() {
  if (at_end()) return std::optional<Token>();
  Step result = step();
  if (!result) pos_ = input_.size();
  return result;
}

Step JsonTokenIterator::step() {
  skip_whitespace();
  const State top = states_.back();
  if (top == State::TopLevel) {
    if (at_end()) return std::optional<Token>();
    return read_value();
  }
  if (at_end()) return std::unexpected(eos());
  const unsigned char c = peek();
  switch (top) {
    case State::ArrayOpened:
      if (c == ']') break;
      states_.back() = State::ArrayAfterValue;
      return read_value();
    case State::ArrayAfterValue:
      if (c == ']') break;
      if (c != ',') return std::unexpected(unexpected("']', ','"));
      ++pos_;
      return read_value();
    case State::ObjectOpened:
      if (c == '}') break;
      return read_key();
    case State::ObjectAfterValue:
      if (c == '}') break;
      if (c != ',') return std::unexpected(unexpected("'}', ','"));
      ++pos_;
      skip_whitespace();
      return read_key();
    case State::ObjectAfterKey:
      if (c != ':') return std::unexpected(unexpected("':'"));
      ++pos_;
      states_.back() = State::ObjectAfterValue;
      return read_value();
    case State::TopLevel: break;
  }
  // A closing bracket of the open array or object.
  const std::size_t at = pos_++;
  states_.pop_back();
  return c == ']' ? Token::end_array(at) : Token::end_object(at);
}

Step JsonTokenIterator::read_key() {
  if (at_end()) return std::unexpected(eos());
  if (peek() != '"') return std::unexpected(unexpected("'\"'"));
  const std::size_t at = pos_;
  states_.back() = State::ObjectAfterKey;
  auto key = read_string();
  if (!key) return std::unexpected(std::move(key.error()));
  return Token::object_key(at, *key);
}

Step JsonTokenIterator::read_value() {
  skip_whitespace();
  if (at_end()) return std::unexpected(eos());
  const std::size_t at = pos_;
  const unsigned char c = peek();
  switch (c) {
    case '{':
      ++pos_;
      states_.push_back(State::ObjectOpened);
      return Token::start_object(at);
    case '[':
      ++pos_;
      states_.push_back(State::ArrayOpened);
      return Token::start_array(at);
    case '"': {
      auto text = read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      return Token::value_string(at, *text);
    }
    default: break;
  }
  Token token = Token::value_null(at);
  if (c == 'n' || c == 't' || c == 'f') {
    const std::string_view literal = c == 'n' ? "null" : c == 't' ? "true" : "false";
    auto ok = read_literal(literal);
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (c != 'n') token = Token::value_bool(at, c == 't');
  } else if (c == '-' || is_digit(c)) {
    auto number = read_number();
    if (!number) return std::unexpected(std::move(number.error()));
    token = Token::value_number(at, *number);
  } else {
    return std::unexpected(unexpected(kValueStart));
  }
  auto after = check_after_scalar();
  if (!after) return std::unexpected(std::move(after.error()));
  return token;
}

std::expected<void, DeserializeError> JsonTokenIterator::check_after_scalar() {
  if (at_end()) return {};
  const unsigned char c = peek();
  if (is_whitespace(c) || c == ',' || c == '}' || c == ']') return {};
  return std::unexpected(unexpected(kAfterScalar));
}

std::expected<EscapedStr, DeserializeError> JsonTokenIterator::read_string() {
  const std::size_t start = pos_ + 1;
  std::size_t i = start;
  while (i < input_.size()) {
    const auto c = static_cast<unsigned char>(input_[i]);
    if (c == '\\') {
      i += 2;
    } else if (c == '"') {
      const std::string_view text = input_.substr(start, i - start);
      if (!is_valid_utf8(text)) return std::unexpected(DeserializeError::invalid_utf8().with_offset(i));
      pos_ = i + 1;
      return EscapedStr(text);
    } else if (c < 0x20) {
      return std::unexpected(DeserializeError::unexpected_control_character(c).with_offset(i));
    } else {
      ++i;
    }
  }
  return std::unexpected(eos());
}

std::expected<void, DeserializeError> JsonTokenIterator::read_literal(std::string_view literal) {
  if (input_.size() - pos_ < literal.size()) return std::unexpected(eos());
  if (input_.substr(pos_, literal.size()) != literal) {
    return std::unexpected(DeserializeError::expected_literal(literal).with_offset(pos_));
  }
  pos_ += literal.size();
  return {};
}

std::expected<Number, DeserializeError> JsonTokenIterator::read_number() {
  const std::size_t start = pos_;
  std::size_t i = pos_;
  const std::size_t n = input_.size();
  auto at = [&](std::size_t k) { return k < n ? static_cast<unsigned char>(input_[k]) : 0; };
  auto take_exponent = [&] {
    ++i;  // the e or E
    if (at(i) == '+' || at(i) == '-') ++i;
    while (is_digit(at(i))) ++i;
  };
  bool is_float = false;
  if (at(i) == '-') ++i;
  bool fraction = false;
  while (i < n) {
    const unsigned char c = at(i);
    if (is_digit(c)) {
      ++i;
    } else if (c == 'e' || c == 'E') {
      is_float = true;
      take_exponent();
    } else if (c == '.' && !fraction) {
      ++i;
      is_float = true;
      fraction = true;
    } else {
      break;
    }
  }
  pos_ = i;
  const std::string_view text = input_.substr(start, i - start);
  const auto invalid = [&] { return std::unexpected(DeserializeError::invalid_number().with_offset(start)); };
  const bool negative = text[0] == '-';
  const std::string_view magnitude = negative ? text.substr(1) : text;
  if (is_float) {
    auto value = primitive::parse_unsigned_decimal(magnitude);
    if (!value || std::isinf(*value)) return invalid();
    return Number::float_(negative ? -*value : *value);
  }
  auto value = parse_int<std::uint64_t>(magnitude);
  if (!value) return invalid();
  if (!negative) return Number::pos_int(*value);
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (*value == kLimit) return Number::neg_int(std::numeric_limits<std::int64_t>::min());
  if (*value < kLimit) return Number::neg_int(-static_cast<std::int64_t>(*value));
  return Number::float_(-static_cast<double>(*value));
}

}  // namespace quillon::sdk::json
