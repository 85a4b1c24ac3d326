/*
 * Reads and writes JSON text piece by piece without building a tree, and converts bytes to and
 * from base64. The reader moves one cursor, `pos_`, through a range of the text: callers open a
 * container, loop on `next_key` or `next_element`, and must consume each value before asking for
 * the next. `peek` decides what comes next by one character, and the typed reads build on it.
 * Reader and writer each keep a stack, `first_`, telling whether the innermost open container
 * still awaits its first entry, which decides where commas belong. Reader failures come back as a
 * `DecodeError` holding a line and column, not as exceptions.
 */
#include "provider/ext_json.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

namespace quillon::provider::ext {
namespace {

// Bounds container nesting, and with it the recursion of `skip_nested`, so deeply nested input
// ends in an error and not in stack exhaustion. Opening a container fails once `depth_` would
// reach 129.
constexpr int kRecursionLimit = 128;

bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Expects a code point that is no surrogate; `string()` rejects or combines those first. The lead
// byte carries the top bits and each following byte six more: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29,
// the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The position of a character is its six-bit value. `base64_value` is the inverse, written out as
// ranges, so the two must change together.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for everything outside the alphabet, including '=', so padding anywhere but at the end
// makes the decoder fail.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string DecodeError::to_string() const {
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

// `begin` and `end` are offsets into the whole `text`, which is kept as a view and must outlive
// the reader. Reading a sub-range this way still reports errors by their place in the full text.
JsonReader::JsonReader(std::string_view text, std::size_t begin, std::size_t end)
    : text_(text), pos_(begin), end_(end) {}

DecodeError JsonReader::error_at(std::string message, std::size_t consumed) const {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < consumed && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return DecodeError(std::move(message), line, column);
}

// Reports the place after what has been consumed. Where the offending character is still unread,
// callers use `error_at` with `pos_ + 1` to include it.
DecodeError JsonReader::error(std::string message) const {
  return error_at(std::move(message), pos_);
}

void JsonReader::skip_whitespace() {
  while (pos_ < end_ && is_whitespace(text_[pos_])) ++pos_;
}

// Moves past whitespace but not into the value, so it can be called repeatedly. One character
// decides the kind: "nope" is reported as Null here and refused later by `expect_literal`.
Decoded<JsonKind> JsonReader::peek() {
  skip_whitespace();
  if (pos_ >= end_) return std::unexpected(error("EOF while parsing a value"));
  const char c = text_[pos_];
  switch (c) {
    case '{': return JsonKind::Object;
    case '[': return JsonKind::Array;
    case '"': return JsonKind::String;
    case 't': return JsonKind::True;
    case 'f': return JsonKind::False;
    case 'n': return JsonKind::Null;
    default:
      if (c == '-' || is_digit(c)) return JsonKind::Number;
      return std::unexpected(error_at("expected value", pos_ + 1));
  }
}

Decoded<void> JsonReader::begin_object() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Object) return std::unexpected(invalid_type("a map"));
  // Counted before the bracket is consumed; `depth_` and `first_` grow here and shrink together
  // where the closing bracket is read.
  if (++depth_ > kRecursionLimit) return std::unexpected(error_at("recursion limit exceeded", pos_ + 1));
  ++pos_;
  first_.push_back(true);
  return {};
}

Decoded<void> JsonReader::begin_array() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Array) return std::unexpected(invalid_type("a sequence"));
  if (++depth_ > kRecursionLimit) return std::unexpected(error_at("recursion limit exceeded", pos_ + 1));
  ++pos_;
  first_.push_back(true);
  return {};
}

// Needs an open object, since it reads the top of `first_`. An empty optional means the object was
// closed and its state popped; an empty string is an ordinary key. On a key, the cursor stops just
// after the colon, ready for the value. Duplicate keys are returned as they come.
Decoded<std::optional<std::string>> JsonReader::next_key() {
  skip_whitespace();
  if (pos_ >= end_) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] == '}') {
    ++pos_;
    first_.pop_back();
    --depth_;
    return std::optional<std::string>{};
  }
  // Every entry but the first must follow a comma. After the comma a closing brace is looked for
  // again, so `{"a":1,}` fails as a trailing comma and not as a bad key.
  if (!first_.back()) {
    if (text_[pos_] != ',') return std::unexpected(error_at("expected `,` or `}`", pos_ + 1));
    ++pos_;
    skip_whitespace();
    if (pos_ >= end_) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_] == '}') return std::unexpected(error_at("trailing comma", pos_ + 1));
  }
  first_.back() = false;
  // Checked before `string()` so that a non-string key gets its own message and not the type
  // error.
  if (text_[pos_] != '"') return std::unexpected(error_at("key must be a string", pos_ + 1));
  auto key = string();
  if (!key) return std::unexpected(key.error());
  skip_whitespace();
  if (pos_ >= end_) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(error_at("expected `:`", pos_ + 1));
  ++pos_;
  return std::optional<std::string>(std::move(*key));
}

// Stands in for the final `next_key` when the object may hold one entry only: after that entry's
// value anything but `}` is refused, a comma included.
Decoded<void> JsonReader::end_single_entry_object() {
  skip_whitespace();
  if (pos_ >= end_) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != '}') return std::unexpected(error_at("expected value", pos_ + 1));
  ++pos_;
  first_.pop_back();
  --depth_;
  return {};
}

Decoded<bool> JsonReader::next_element() {
  skip_whitespace();
  if (pos_ >= end_) return std::unexpected(error("EOF while parsing a list"));
  if (text_[pos_] == ']') {
    ++pos_;
    first_.pop_back();
    --depth_;
    return false;
  }
  if (!first_.back()) {
    if (text_[pos_] != ',') return std::unexpected(error_at("expected `,` or `]`", pos_ + 1));
    ++pos_;
    skip_whitespace();
    // If the input ends right after the comma, this check passes and the function returns true;
    // the caller's read of the element then reports the end of input.
    if (pos_ < end_ && text_[pos_] == ']') return std::unexpected(error_at("trailing comma", pos_ + 1));
  }
  first_.back() = false;
  return true;
}

// Returns the decoded contents without the quotes. Unescaped bytes from 0x20 up are copied
// unchanged, so UTF-8 sequences pass through byte by byte.
Decoded<std::string> JsonReader::string() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::String) return std::unexpected(invalid_type("a string"));
  ++pos_;
  std::string out;
  while (true) {
    if (pos_ >= end_) return std::unexpected(error("EOF while parsing a string"));
    const char c = text_[pos_++];
    if (c == '"') return out;
    // Without the unsigned cast, bytes from 0x80 up would be negative where `char` is signed and
    // would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20)
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos_ >= end_) return std::unexpected(error("EOF while parsing a string"));
    const char escape = text_[pos_++];
    switch (escape) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Advances the cursor only when all four digits are valid. The length is tested by
        // subtraction, which cannot wrap because `pos_` does not pass `end_`.
        const auto read_hex = [&]() -> std::optional<std::uint32_t> {
          if (end_ - pos_ < 4) return std::nullopt;
          std::uint32_t value = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(text_[pos_ + i]);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(digit);
          }
          pos_ += 4;
          return value;
        };
        auto code = read_hex();
        if (!code) return std::unexpected(error("invalid escape"));
        if (*code >= 0xD800 && *code < 0xDC00) {
          if (end_ - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return std::unexpected(error("lone leading surrogate in hex escape"));
          pos_ += 2;
          auto low = read_hex();
          if (!low || *low < 0xDC00 || *low >= 0xE000) return std::unexpected(error("invalid unicode code point"));
          *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        } else if (*code >= 0xDC00 && *code < 0xE000) {
          return std::unexpected(error("lone leading surrogate in hex escape"));
        }
        append_utf8(out, *code);
        break;
      }
      default: return std::unexpected(error("invalid escape"));
    }
  }
}

// Checks just the literal's own characters: "truex" passes here, and the leftover "x" fails at the
// next structural read or in `finish()`.
Decoded<void> JsonReader::expect_literal(std::string_view literal) {
  for (char c : literal) {
    if (pos_ >= end_) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_] != c) return std::unexpected(error_at("expected ident", pos_ + 1));
    ++pos_;
  }
  return {};
}

Decoded<bool> JsonReader::boolean() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == JsonKind::True) {
    auto read = expect_literal("true");
    if (!read) return std::unexpected(read.error());
    return true;
  }
  if (*kind == JsonKind::False) {
    auto read = expect_literal("false");
    if (!read) return std::unexpected(read.error());
    return false;
  }
  return std::unexpected(invalid_type("a boolean"));
}

Decoded<void> JsonReader::null() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Null) return std::unexpected(invalid_type("unit"));
  return expect_literal("null");
}

// Expects the cursor already on the number, as `peek` leaves it, because whitespace is not skipped
// here. The result is a view into the text plus whether it has neither fraction nor exponent, so
// `1e3` does not count as an integer. It stops at the first character that cannot continue the
// number and leaves that to the next read.
Decoded<std::pair<std::string_view, bool>> JsonReader::number() {
  const std::size_t start = pos_;
  bool integer = true;
  if (pos_ < end_ && text_[pos_] == '-') ++pos_;
  if (pos_ >= end_ || !is_digit(text_[pos_])) return std::unexpected(error_at("invalid number", pos_ + 1));
  // A leading zero must stand alone before any fraction or exponent: "0.5" is accepted, "01" is
  // not.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < end_ && is_digit(text_[pos_])) return std::unexpected(error_at("invalid number", pos_ + 1));
  } else {
    while (pos_ < end_ && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < end_ && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (pos_ >= end_ || !is_digit(text_[pos_])) return std::unexpected(error_at("invalid number", pos_ + 1));
    while (pos_ < end_ && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < end_ && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < end_ && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= end_ || !is_digit(text_[pos_])) return std::unexpected(error_at("invalid number", pos_ + 1));
    while (pos_ < end_ && is_digit(text_[pos_])) ++pos_;
  }
  return std::pair{text_.substr(start, pos_ - start), integer};
}

Decoded<std::uint64_t> JsonReader::u64() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Number) return std::unexpected(invalid_type("u64"));
  auto raw = number();
  if (!raw) return std::unexpected(raw.error());
  const auto [digits, integer] = *raw;
  if (!integer) return std::unexpected(error(fmt::format("invalid type: floating point `{}`, expected u64", digits)));
  // `from_chars` takes no minus sign for an unsigned type, so negatives are caught first and
  // reported as a wrong type, not a wrong value. "-0" is refused too.
  if (digits.front() == '-')
    return std::unexpected(error(fmt::format("invalid type: integer `{}`, expected u64", digits)));
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The text is already known to be digits, so what fails here is overflow, such as
  // 18446744073709551616.
  if (parsed.ec != std::errc{})
    return std::unexpected(error(fmt::format("invalid value: integer `{}`, expected u64", digits)));
  return value;
}

Decoded<std::int64_t> JsonReader::i64() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Number) return std::unexpected(invalid_type("i64"));
  auto raw = number();
  if (!raw) return std::unexpected(raw.error());
  const auto [digits, integer] = *raw;
  if (!integer) return std::unexpected(error(fmt::format("invalid type: floating point `{}`, expected i64", digits)));
  std::int64_t value = 0;
  // The minus sign is left in place because `from_chars` accepts it for signed types.
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (parsed.ec != std::errc{})
    return std::unexpected(error(fmt::format("invalid value: integer `{}`, expected i64", digits)));
  return value;
}

// Skipping still validates: strings are decoded and numbers checked, so a malformed value fails
// even when its content is unwanted. Each nested container goes through `begin_object` or
// `begin_array`, which is what applies the depth limit.
Decoded<void> JsonReader::skip_nested() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case JsonKind::Object: {
      if (auto opened = begin_object(); !opened) return opened;
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        if (auto skipped = skip_nested(); !skipped) return skipped;
      }
    }
    case JsonKind::Array: {
      if (auto opened = begin_array(); !opened) return opened;
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto skipped = skip_nested(); !skipped) return skipped;
      }
    }
    case JsonKind::String: {
      auto read = string();
      if (!read) return std::unexpected(read.error());
      return {};
    }
    case JsonKind::Number: {
      auto read = number();
      if (!read) return std::unexpected(read.error());
      return {};
    }
    case JsonKind::True: return expect_literal("true");
    case JsonKind::False: return expect_literal("false");
    case JsonKind::Null: return expect_literal("null");
  }
  return {};
}

// The pair is a half-open range of offsets into the whole text, which fits the constructor's
// `begin` and `end`, so the value can be read later by another reader. Whitespace is skipped first
// to keep it out of the range.
Decoded<std::pair<std::size_t, std::size_t>> JsonReader::skip_value() {
  skip_whitespace();
  const std::size_t start = pos_;
  if (auto skipped = skip_nested(); !skipped) return std::unexpected(skipped.error());
  return std::pair{start, pos_};
}

// Call after the outermost value; without it, text following a complete value would go unnoticed.
Decoded<void> JsonReader::finish() {
  skip_whitespace();
  if (pos_ < end_) return std::unexpected(error_at("trailing characters", pos_ + 1));
  return {};
}

// Consumes a scalar to quote it and to place the error behind it, whereas containers are reported
// at their opening bracket. A value that is itself malformed yields its own syntax error in place
// of the type error. The cursor may have moved, so the caller cannot go on to read the same value
// as another type.
DecodeError JsonReader::invalid_type(std::string_view expected) {
  const auto message = [&](std::string_view found) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
  };
  auto kind = peek();
  if (!kind) return kind.error();
  switch (*kind) {
    case JsonKind::Object: return error_at(message("map"), pos_ + 1);
    case JsonKind::Array: return error_at(message("sequence"), pos_ + 1);
    case JsonKind::String: {
      auto read = string();
      if (!read) return read.error();
      return error(message(fmt::format("string \"{}\"", *read)));
    }
    case JsonKind::Number: {
      auto raw = number();
      if (!raw) return raw.error();
      return error(message(fmt::format("{} `{}`", raw->second ? "integer" : "floating point", raw->first)));
    }
    case JsonKind::True:
    case JsonKind::False: {
      const bool value = *kind == JsonKind::True;
      if (auto read = expect_literal(value ? "true" : "false"); !read) return read.error();
      return error(message(value ? "boolean `true`" : "boolean `false`"));
    }
    case JsonKind::Null:
      if (auto read = expect_literal("null"); !read) return read.error();
      return error(message("null"));
  }
  return error(message("value"));
}

// Runs before each value or key is written. A value right after its key needs no comma and just
// clears the flag; otherwise a comma goes before all but the first entry of the container. At the
// top level the stack is empty and nothing is written.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::key(std::string_view name) {
  string(name);
  out_ += ':';
  // Set only after `string(name)`, whose own `separate()` would otherwise clear it and drop the
  // comma before the key. In a fresh object, `key("a")`, `u64(1)`, `key("b")` produce
  // `"a":1,"b":`.
  after_key_ = true;
}

void JsonWriter::string(std::string_view value) {
  separate();
  out_ += '"';
  for (char c : value) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

void JsonWriter::u64(std::uint64_t value) {
  separate();
  out_ += std::to_string(value);
}

void JsonWriter::i64(std::int64_t value) {
  separate();
  out_ += std::to_string(value);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  // One or two leftover bytes are filled up with zero bits and the output padded to four
  // characters: the byte 0x4D gives "TQ==", and 0x4D 0x61 gives "TWE=".
  if (rest > 0) {
    const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// Strict decoding: padding is required, and whitespace or any other foreign character fails the
// whole input. Empty text is valid and gives an empty vector, not an empty optional.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Counts at most two '=' at the end. A third one is looked up as an ordinary character and
  // refused.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t pads = last ? padding : 0;
    std::array<int, 4> values{};
    for (std::size_t j = 0; j < 4; ++j) {
      // Padded places count as zero bits, and only in the last group, since `pads` is 0 for the
      // others.
      if (j >= 4 - pads) {
        values[j] = 0;
        continue;
      }
      values[j] = base64_value(text[i + j]);
      if (values[j] < 0) return std::nullopt;
    }
    const std::uint32_t group = (static_cast<std::uint32_t>(values[0]) << 18) |
                                (static_cast<std::uint32_t>(values[1]) << 12) |
                                (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    // Bits the bytes do not use must be zero.
    if (pads == 1 && (values[2] & 0x03) != 0) return std::nullopt;
    // With two pads the second character supplies just its top two bits. "TQ==" passes since Q is
    // 16, but "TR==" fails since R is 17; accepting it would let several texts decode to the same
    // bytes.
    if (pads == 2 && (values[1] & 0x0F) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    // A group yields three bytes less one for each pad; the casts keep the low eight bits of each
    // shift.
    if (pads < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pads < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace quillon::provider::ext
