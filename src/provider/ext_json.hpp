#pragma once
// A strict pull reader and a compact writer for the JSON of the extension
// channel. The reader hands out one token at a time, so the decoders above it
// see key order and duplicates and report each failure where it happened:
// the message ends with " at line L column C" (both counted from 1; the
// column is that of the last character read).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::provider::ext {

class DecodeError {
 public:
  DecodeError(std::string message, std::size_t line, std::size_t column)
      : message_(std::move(message)), line_(line), column_(column) {}
  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  std::string to_string() const;

 private:
  std::string message_;
  std::size_t line_;
  std::size_t column_;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

enum class JsonKind { Object, Array, String, Number, True, False, Null };

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : JsonReader(text, 0, text.size()) {}
  // A reader over the value at [begin, end) of `text`, reporting positions in
  // the whole text.
  JsonReader(std::string_view text, std::size_t begin, std::size_t end);

  // The kind of the next value, without consuming it.
  Decoded<JsonKind> peek();
  Decoded<void> begin_object();
  // The next key of the object, or none when it ends.
  Decoded<std::optional<std::string>> next_key();
  // Closes an object that may hold one entry only (an enumeration's object
  // form), after that entry was read.
  Decoded<void> end_single_entry_object();
  Decoded<void> begin_array();
  // Whether another element follows (false when the array ends).
  Decoded<bool> next_element();
  Decoded<std::string> string();
  Decoded<bool> boolean();
  Decoded<void> null();
  // Integers written without fraction or exponent.
  Decoded<std::uint64_t> u64();
  Decoded<std::int64_t> i64();
  // Skips the next value whole; its extent in the text.
  Decoded<std::pair<std::size_t, std::size_t>> skip_value();
  // Only whitespace may follow.
  Decoded<void> finish();

  std::string_view text() const { return text_; }
  // An error at the last character read.
  DecodeError error(std::string message) const;
  // "invalid type: <the next value>, expected <expected>".
  DecodeError invalid_type(std::string_view expected);

 private:
  std::string_view text_;
  std::size_t pos_;
  std::size_t end_;
  int depth_ = 0;
  // Whether the container just opened still awaits its first member.
  std::vector<bool> first_;

  void skip_whitespace();
  DecodeError error_at(std::string message, std::size_t consumed) const;
  Decoded<void> expect_literal(std::string_view literal);
  // The raw text of a number and whether it is an integer.
  Decoded<std::pair<std::string_view, bool>> number();
  Decoded<void> skip_nested();
};

// Compact JSON text, keys in the order written.
class JsonWriter {
 public:
  void begin_object() {
    separate();
    out_ += '{';
    first_.push_back(true);
  }
  void end_object() {
    out_ += '}';
    first_.pop_back();
  }
  void begin_array() {
    separate();
    out_ += '[';
    first_.push_back(true);
  }
  void end_array() {
    out_ += ']';
    first_.pop_back();
  }
  void key(std::string_view name);
  void string(std::string_view value);
  void boolean(bool value);
  void null();
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  std::string& text() { return out_; }

 private:
  std::string out_;
  std::vector<bool> first_;
  bool after_key_ = false;
  void separate();
};

// Standard alphabet, canonical padding; anything else is "Invalid base64 encoding".
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace quillon::provider::ext
