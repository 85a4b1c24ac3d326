#pragma once
// A small XML tokenizer: text in, a flat stream of markup tokens out, with
// the raw (undecoded) text of attribute values and character data. It does
// not check that tags nest, reads no document type definition and expands
// no entity: the decoder above decodes the five predefined entities and
// character references itself, so no input can make it fetch or expand
// anything. After its first error it reports that error once and then ends.

#include "sdk/types/error.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

namespace quillon::sdk::xml {

class XmlSyntaxError final : public Error {
 public:
  XmlSyntaxError(std::string_view message, std::size_t position) : message_(message), position_(position) {}
  std::string_view message() const noexcept { return message_; }
  std::size_t position() const noexcept { return position_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  std::string_view message_;
  std::size_t position_;
};

class XmlToken {
 public:
  enum class Kind {
    Declaration,            // <?xml …?> at the start
    ProcessingInstruction,  // <?target …?>
    Comment,                // <!-- … -->
    DocumentType,           // <!DOCTYPE …>
    ElementStart,           // <prefix:local
    Attribute,              // prefix:local="value"
    ElementEnd,             // >, </prefix:local> or />
    Text,
    Cdata,  // <![CDATA[ … ]]>
  };
  enum class End { Open, Close, Empty };

  Kind kind = Kind::Text;
  End end = End::Open;       // ElementEnd
  std::string_view prefix;   // ElementStart, Attribute, ElementEnd Close
  std::string_view local;    // ElementStart, Attribute, ElementEnd Close
  std::string_view text;     // Attribute value, Text, Cdata, Comment: raw
  std::size_t position = 0;  // byte offset where the token starts

  static XmlToken at(Kind kind, std::size_t position, std::string_view text = {}) {
    XmlToken t;
    t.kind = kind;
    t.position = position;
    t.text = text;
    return t;
  }
  void debug(Formatter& f) const;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text);
  // The next token, an error, or nothing at the end.
  std::optional<std::expected<XmlToken, XmlSyntaxError>> next();

 private:
  std::expected<XmlToken, XmlSyntaxError> markup();
  std::expected<XmlToken, XmlSyntaxError> in_tag();
  std::expected<XmlToken, XmlSyntaxError> until(std::size_t start, std::size_t skip, std::string_view end,
                                                XmlToken::Kind kind, std::string_view unterminated);
  std::expected<XmlToken, XmlSyntaxError> document_type(std::size_t start);
  // Reads a name at the position into `token`'s prefix and local parts.
  bool name(XmlToken& token);
  void skip_space() noexcept;
  bool at_end() const noexcept { return pos_ >= text_.size(); }
  XmlSyntaxError error(std::string_view message) const { return XmlSyntaxError(message, pos_); }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;  // after a byte-order mark
  bool in_tag_ = false;
  bool done_ = false;
};

}  // namespace quillon::sdk::xml
