#pragma once
// The JSON-like document value of the client: object, array, number,
// string, boolean or null. Endpoint properties hold documents.

#include "sdk/types/number.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::sdk {

class Document {
 public:
  using Object = std::map<std::string, Document, std::less<>>;
  using Array = std::vector<Document>;

  Document() = default;  // null
  Document(bool value) : value_(value) {}
  Document(Number value) : value_(value) {}
  Document(std::string value) : value_(std::move(value)) {}
  Document(const char* value) : value_(std::string(value)) {}
  Document(Object value) : value_(std::move(value)) {}
  Document(Array value) : value_(std::move(value)) {}

  bool is_null() const noexcept { return std::holds_alternative<std::monostate>(value_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&value_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&value_); }
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&value_); }
  const Number* as_number() const noexcept { return std::get_if<Number>(&value_); }
  const bool* as_bool() const noexcept { return std::get_if<bool>(&value_); }
  // The member of an object, if this is one and has it.
  const Document* get(std::string_view key) const;

  friend bool operator==(const Document&, const Document&) = default;
  void debug(Formatter& f) const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Object, Array> value_;
};

}  // namespace quillon::sdk
