#pragma once
// A JSON value as read, with what strict typed reading needs and a generic
// DOM loses: repeated keys kept in order, integers apart from floats with the
// number's text, and where in the input each key and value ended.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::config::detail {

struct JsonNode {
  enum class Type { Null, Boolean, Negative, Unsigned, Float, String, Array, Object };

  struct Member {
    std::string key;
    std::size_t key_end = 0;
    JsonNode* value = nullptr;
  };

  Type type = Type::Null;
  bool boolean = false;
  std::int64_t negative = 0;
  std::uint64_t unsigned_value = 0;
  std::string text;  // string value, or the number's text as written
  std::vector<JsonNode*> elements;
  std::vector<Member> members;
  std::size_t end = 0;  // input offset just past the value
};

// Owns every node of one parsed document.
class JsonDocument {
 public:
  const JsonNode& root() const { return *root_; }
  std::string_view input() const { return input_; }

  // " at line L column C" for an input offset.
  std::string position_suffix(std::size_t offset) const;
  // The line and column of that text.
  std::pair<std::size_t, std::size_t> line_and_column(std::size_t offset) const;

  static std::expected<JsonDocument, std::string> parse(std::string input);

  JsonNode* make_node() { return &nodes_.emplace_back(); }

 private:
  std::string input_;
  std::deque<JsonNode> nodes_;  // a deque keeps node addresses stable as it grows
  JsonNode* root_ = nullptr;
};

}  // namespace quillon::config::detail
