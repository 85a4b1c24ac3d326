#pragma once
// The XML pull decoder of response bodies: one forward pass over the
// tokenizer's stream, keeping the element depth. A `ScopedDecoder` reads one
// element and hands out scoped decoders for its direct children one after
// the other; when a child decoder goes out of use it drains the rest of its
// element, so the parent reads on after it. Only the innermost live decoder
// may read: finish with a child before asking its parent for the next tag.

#include "sdk/codec/xml/tokenizer.hpp"
#include "sdk/types/cow_str.hpp"
#include "sdk/types/error.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::sdk::xml {

class XmlDecodeError final : public Error {
 public:
  enum class Kind { InvalidXml, InvalidEscape, Custom, Unhandled };

  static XmlDecodeError invalid_xml(XmlSyntaxError error) {
    XmlDecodeError e(Kind::InvalidXml);
    e.cause_ = box_error(std::move(error));
    return e;
  }
  static XmlDecodeError invalid_escape(CowStr esc) {
    XmlDecodeError e(Kind::InvalidEscape);
    e.text_ = std::move(esc);
    return e;
  }
  static XmlDecodeError custom(CowStr message) {
    XmlDecodeError e(Kind::Custom);
    e.text_ = std::move(message);
    return e;
  }
  static XmlDecodeError unhandled(BoxError error) {
    XmlDecodeError e(Kind::Unhandled);
    e.cause_ = std::move(error);
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // The escape of `InvalidEscape` or the message of `Custom`.
  std::string_view text() const noexcept { return text_.view(); }

  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return cause_.get(); }

 private:
  explicit XmlDecodeError(Kind kind) : kind_(kind) {}
  Kind kind_;
  CowStr text_;
  BoxError cause_;
};

// A name split at its first colon; an unprefixed name has an empty prefix.
struct Name {
  std::string_view prefix;
  std::string_view local;
  // "local" matches any prefix; "prefix:local" matches exactly.
  bool matches(std::string_view pattern) const noexcept;
  void debug(Formatter& f) const;
};

struct Attr {
  Name name;
  CowStr value;  // references decoded
  void debug(Formatter& f) const;
};

struct StartEl {
  Name name;
  std::vector<Attr> attributes;  // in document order
  bool closed = false;           // the start tag ended with />
  std::size_t depth = 0;

  bool matches(std::string_view pattern) const noexcept { return name.matches(pattern); }
  // The decoded value of the first attribute that matches, if any.
  std::optional<std::string_view> attr(std::string_view pattern) const noexcept;
  void debug(Formatter& f) const;
};

// A token with the depth it sits at: an element's start and end tokens carry
// the element's depth; its attributes, the end of its start tag and its
// direct text carry one more.
using DepthToken = std::pair<XmlToken, std::size_t>;
using DecodeStep = std::optional<std::expected<DepthToken, XmlDecodeError>>;

class ScopedDecoder;

namespace decode {

class Document {
 public:
  // Bytes that are not UTF-8 give `Unhandled` with the UTF-8 error.
  static std::expected<Document, XmlDecodeError> try_from(std::string_view bytes);

  DecodeStep next();
  // The next element start at any depth; errors read as the end.
  std::optional<StartEl> next_start_element();
  std::expected<ScopedDecoder, XmlDecodeError> root_element();

 private:
  explicit Document(std::string_view text) : tokenizer_(text) {}
  Tokenizer tokenizer_;
  std::size_t depth_ = 0;
};

}  // namespace decode

class ScopedDecoder {
 public:
  ScopedDecoder(decode::Document& document, StartEl start) : document_(&document), start_(std::move(start)) {}
  ScopedDecoder(ScopedDecoder&& other) noexcept
      : document_(std::exchange(other.document_, nullptr)),
        start_(std::move(other.start_)),
        terminated_(other.terminated_) {}
  ScopedDecoder& operator=(ScopedDecoder&&) = delete;
  ScopedDecoder(const ScopedDecoder&) = delete;
  ScopedDecoder& operator=(const ScopedDecoder&) = delete;
  // Drains what is left of the element.
  ~ScopedDecoder();

  const StartEl& start_el() const noexcept { return start_; }
  // The decoder of the next direct child element, if any.
  std::optional<ScopedDecoder> next_tag();
  // Like the document's step, but ends at the element's own end tag, which
  // is never handed out.
  DecodeStep next();

 private:
  decode::Document* document_;
  StartEl start_;
  bool terminated_ = false;
};

namespace decode {

// The first text of the element with its references decoded; empty text
// when there is none. A child element is an error.
std::expected<CowStr, XmlDecodeError> try_data(ScopedDecoder& decoder);

}  // namespace decode

// Decodes the predefined entities and character references; borrowed when
// there is no `&`.
std::expected<CowStr, XmlDecodeError> unescape(std::string_view text);

}  // namespace quillon::sdk::xml
