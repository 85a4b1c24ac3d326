#pragma once
// Compact JSON written straight into one output text that the caller owns.
// The writers check nothing about structure: the serializer that drives them
// finishes every object and array it opens and writes exactly one value
// after each key. Nested writers borrow the same output one after the other.

#include "sdk/types/number.hpp"

#include <string>
#include <string_view>

namespace quillon::sdk::json {

class JsonObjectWriter;
class JsonArrayWriter;

// Writes exactly one value.
class JsonValueWriter {
 public:
  explicit JsonValueWriter(std::string& out) : out_(&out) {}
  void string(std::string_view text);
  // Non-finite floats become the strings "NaN", "Infinity", "-Infinity".
  void number(Number value);
  JsonObjectWriter start_object();
  JsonArrayWriter start_array();

 private:
  std::string* out_;
};

class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out);
  JsonValueWriter key(std::string_view name);
  void finish();

 private:
  std::string* out_;
  bool started_ = false;
};

class JsonArrayWriter {
 public:
  // Appends nothing: `JsonValueWriter::start_array` writes the bracket.
  explicit JsonArrayWriter(std::string& out) : out_(&out) {}
  // The comma goes in here, so the caller must write a value with the result.
  JsonValueWriter value();
  void finish();

 private:
  std::string* out_;
  bool started_ = false;
};

}  // namespace quillon::sdk::json
