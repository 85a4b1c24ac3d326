/*
 * Parses JSON text into a tree of nodes that remember where in the input they ended. An iterator
 * counts the bytes the lexer takes, and the SAX handler stamps that count on each key and value as
 * its event arrives. The handler keeps a stack of open containers to know where a new node
 * belongs, while the document owns the nodes. The counter has to outlive both the iterator copies
 * and the handler, as they only point at it. Failures come back as text with a line and column.
 */
#include "config/json_tree.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace quillon::config::detail {
namespace {

// An input iterator that records how far the JSON lexer has read, so each
// SAX event can be placed in the text.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* base, const char* at, std::size_t* consumed)
      : base_(base), at_(at), consumed_(consumed) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    // The parser works on its own copies of the iterator, so the count is kept outside them,
    // behind a shared pointer. The end iterator has none and leaves the count alone.
    if (consumed_) *consumed_ = static_cast<std::size_t>(at_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* base_ = nullptr;
  const char* at_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

// Events arrive in document order, which the handler relies on: a key comes before its value, and
// a container's start before its contents and its end. The top of the stack is therefore the
// parent of whatever comes next.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  TreeBuilder(JsonDocument& document, const std::size_t& consumed) : document_(document), consumed_(consumed) {}

  JsonNode* root() const { return root_; }
  const std::string& error() const { return error_; }

  bool null() override { return leaf(JsonNode::Type::Null); }
  bool boolean(bool value) override {
    auto* node = leaf_node(JsonNode::Type::Boolean);
    node->boolean = value;
    return true;
  }
  bool number_integer(number_integer_t value) override {
    // The sign of the value picks the type, not the callback: "-0" arrives here as 0 and is stored
    // as Unsigned with the text "0".
    auto* node = leaf_node(value < 0 ? JsonNode::Type::Negative : JsonNode::Type::Unsigned);
    node->negative = value;
    node->unsigned_value = value < 0 ? 0 : static_cast<std::uint64_t>(value);
    node->text = std::to_string(value);
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    auto* node = leaf_node(JsonNode::Type::Unsigned);
    node->unsigned_value = value;
    node->text = std::to_string(value);
    return true;
  }
  bool number_float(number_float_t, const string_t& raw) override {
    // The raw text is kept instead of the converted double, so no digits are lost. An integer too
    // large for 64 bits, such as 18446744073709551616, also arrives here and becomes a Float node.
    leaf_node(JsonNode::Type::Float)->text = raw;
    return true;
  }
  bool string(string_t& value) override {
    leaf_node(JsonNode::Type::String)->text = std::move(value);
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    stack_.push_back(leaf_node(JsonNode::Type::Object));
    return true;
  }
  bool key(string_t& value) override {
    // The value stays null until the next event fills it in. A repeated key adds another member
    // and overwrites nothing, so the reader of the tree decides what duplicates mean.
    stack_.back()->members.push_back({std::move(value), consumed_, nullptr});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    stack_.push_back(leaf_node(JsonNode::Type::Array));
    return true;
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = clean_message(ex.what());
    error_position_ = position;
    return false;
  }
  std::size_t error_position() const { return error_position_; }

 private:
  // nlohmann prefixes its own id and position; keep only what it says.
  static std::string clean_message(std::string_view what) {
    auto column = what.find("column ");
    if (column != std::string_view::npos) {
      auto colon = what.find(": ", column);
      if (colon != std::string_view::npos) return std::string(what.substr(colon + 2));
    }
    auto bracket = what.find("] ");
    return std::string(bracket == std::string_view::npos ? what : what.substr(bracket + 2));
  }

  bool leaf(JsonNode::Type type) {
    leaf_node(type);
    return true;
  }

  JsonNode* leaf_node(JsonNode::Type type) {
    JsonNode* node = document_.make_node();
    node->type = type;
    node->end = consumed_;
    // An empty stack means this is the outermost value, which becomes the root. Otherwise the
    // value goes to the open container: to its latest key in an object, or to the end of an array.
    if (stack_.empty()) {
      root_ = node;
    } else if (JsonNode* parent = stack_.back(); parent->type == JsonNode::Type::Object) {
      parent->members.back().value = node;
    } else {
      parent->elements.push_back(node);
    }
    return node;
  }

  bool close() {
    // The end set when the container opened was just past its opening bracket; it now moves past
    // the closing one.
    stack_.back()->end = consumed_;
    stack_.pop_back();
    return true;
  }

  JsonDocument& document_;
  const std::size_t& consumed_;
  std::vector<JsonNode*> stack_;
  JsonNode* root_ = nullptr;
  std::string error_;
  std::size_t error_position_ = 0;
};

}  // namespace

std::pair<std::size_t, std::size_t> JsonDocument::line_and_column(std::size_t offset) const {
  offset = std::min(offset, input_.size());
  std::string_view before(input_.data(), offset);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  auto last_newline = before.rfind('\n');
  std::size_t column = last_newline == std::string_view::npos ? offset : offset - last_newline - 1;
  return {line, column};
}

std::string JsonDocument::position_suffix(std::size_t offset) const {
  const auto [line, column] = line_and_column(offset);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<JsonDocument, std::string> JsonDocument::parse(std::string input) {
  JsonDocument document;
  document.input_ = std::move(input);
  // The JSON parser would skip a UTF-8 byte-order mark; only whitespace may
  // surround the value.
  if (document.input_.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(
        "expected value (the file starts with a UTF-8 byte-order mark, which JSON text may not hold: save it "
        "without one)" +
        document.position_suffix(1));
  }
  // The JSON parser takes a NUL byte for the end of its input: what follows
  // one would go unread, and a document cut short by one would be taken whole.
  if (const std::size_t nul = document.input_.find('\0'); nul != std::string::npos) {
    return std::unexpected(
        "syntax error while parsing value - a NUL byte, which JSON text may not hold (the file is not a text "
        "file, or was cut or padded with zero bytes)" +
        document.position_suffix(nul + 1));
  }

  std::size_t consumed = 0;
  const char* begin = document.input_.data();
  const char* end = begin + document.input_.size();
  TreeBuilder builder(document, consumed);
  // Strict mode makes anything but whitespace after the value an error.
  bool ok = nlohmann::json::sax_parse(CountingIterator(begin, begin, &consumed), CountingIterator(begin, end, nullptr),
                                      &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!ok || builder.root() == nullptr) {
    std::string message = builder.error().empty() ? std::string("EOF while parsing a value") : builder.error();
    std::size_t position = builder.error().empty() ? document.input_.size() : builder.error_position();
    return std::unexpected(message + document.position_suffix(position));
  }
  // Moving the document out keeps this pointer good, since a moved deque hands over its elements
  // without relocating them.
  document.root_ = builder.root();
  return document;
}

}  // namespace quillon::config::detail
