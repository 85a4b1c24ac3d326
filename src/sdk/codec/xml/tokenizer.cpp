#include "sdk/codec/xml/tokenizer.hpp"

namespace quillon::sdk::xml {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_name_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::string_view kind_name(XmlToken::Kind kind) {
  constexpr std::string_view kNames[] = {"Declaration",  "ProcessingInstruction",
                                         "Comment",      "DocumentType",
                                         "ElementStart", "Attribute",
                                         "ElementEnd",   "Text",
                                         "Cdata"};
  return kNames[static_cast<int>(kind)];
}

}  // namespace

void XmlSyntaxError::display(Formatter& f) const {
  f.write_fmt("{} at byte {}", message_, position_);
}

void XmlSyntaxError::debug(Formatter& f) const {
  f.debug_struct("XmlSyntaxError").field("message", message_).field("position", position_).finish();
}

void XmlToken::debug(Formatter& f) const {
  struct Inner {
    const XmlToken& t;
    void debug(Formatter& f) const {
      auto s = f.debug_struct(kind_name(t.kind));
      switch (t.kind) {
        case Kind::ElementStart: s.field("prefix", t.prefix).field("local", t.local); break;
        case Kind::Attribute: s.field("prefix", t.prefix).field("local", t.local).field("value", t.text); break;
        case Kind::ElementEnd:
          if (t.end == End::Close) {
            struct Close {
              const XmlToken& t;
              void debug(Formatter& f) const { f.debug_tuple("Close").field(t.prefix).field(t.local).finish(); }
            };
            s.field("end", Close{t});
          } else {
            s.field("end", std::string_view(t.end == End::Open ? "Open" : "Empty"));
          }
          break;
        case Kind::Declaration:
        case Kind::DocumentType: break;
        default: s.field("text", t.text); break;
      }
      s.field("position", t.position).finish();
    }
  };
  f.debug_tuple("XmlToken").field(Inner{*this}).finish();
}

Tokenizer::Tokenizer(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = start_ = 3;
}

void Tokenizer::skip_space() noexcept {
  while (!at_end() && is_space(text_[pos_])) ++pos_;
}

std::optional<std::expected<XmlToken, XmlSyntaxError>> Tokenizer::next() {
  if (done_) return std::nullopt;
  if (!in_tag_ && at_end()) {
    done_ = true;
    return std::nullopt;
  }
  std::expected<XmlToken, XmlSyntaxError> token = XmlToken{};
  if (in_tag_) {
    token = in_tag();
  } else if (text_[pos_] == '<') {
    token = markup();
  } else {
    const std::size_t start = pos_;
    const std::size_t end = text_.find('<', pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end;
    token = XmlToken::at(XmlToken::Kind::Text, start, text_.substr(start, pos_ - start));
  }
  if (!token) done_ = true;
  return token;
}

bool Tokenizer::name(XmlToken& token) {
  const std::size_t start = pos_;
  if (at_end() || !is_name_start(static_cast<unsigned char>(text_[pos_]))) return false;
  while (!at_end() && is_name_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  const std::string_view full = text_.substr(start, pos_ - start);
  const auto colon = full.find(':');
  if (colon == std::string_view::npos) {
    token.prefix = {};
    token.local = full;
    return true;
  }
  token.prefix = full.substr(0, colon);
  token.local = full.substr(colon + 1);
  if (token.prefix.empty() || token.local.empty()) {
    pos_ = start;  // the error points at the name
    return false;
  }
  return true;
}

std::expected<XmlToken, XmlSyntaxError> Tokenizer::until(std::size_t start, std::size_t skip, std::string_view end,
                                                         XmlToken::Kind kind, std::string_view unterminated) {
  const std::size_t body = start + skip;
  const std::size_t close = text_.find(end, body);
  if (close == std::string_view::npos) return std::unexpected(XmlSyntaxError(unterminated, start));
  pos_ = close + end.size();
  return XmlToken::at(kind, start, text_.substr(body, close - body));
}

std::expected<XmlToken, XmlSyntaxError> Tokenizer::document_type(std::size_t start) {
  // Up to the closing `>`, past quoted literals and an internal subset in
  // brackets; nothing inside is interpreted.
  char quote = 0;
  int brackets = 0;
  for (std::size_t i = pos_; i < text_.size(); ++i) {
    const char c = text_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      pos_ = i + 1;
      return XmlToken::at(XmlToken::Kind::DocumentType, start, text_.substr(start, pos_ - start));
    }
  }
  return std::unexpected(XmlSyntaxError("unterminated document type", start));
}

std::expected<XmlToken, XmlSyntaxError> Tokenizer::markup() {
  const std::size_t start = pos_;
  const std::string_view rest = text_.substr(pos_);
  if (rest.starts_with("<?")) {
    pos_ += 2;
    XmlToken target;
    if (!name(target)) return std::unexpected(error("invalid processing instruction target"));
    auto token =
        until(start, pos_ - start, "?>", XmlToken::Kind::ProcessingInstruction, "unterminated processing instruction");
    if (token && target.prefix.empty() && target.local == "xml") {
      if (start != start_) return std::unexpected(XmlSyntaxError("XML declaration not at the start", start));
      token->kind = XmlToken::Kind::Declaration;
    }
    return token;
  }
  if (rest.starts_with("<!--")) return until(start, 4, "-->", XmlToken::Kind::Comment, "unterminated comment");
  if (rest.starts_with("<![CDATA[")) return until(start, 9, "]]>", XmlToken::Kind::Cdata, "unterminated CDATA");
  if (rest.starts_with("<!DOCTYPE")) {
    pos_ += 9;
    return document_type(start);
  }
  if (rest.starts_with("<!")) return std::unexpected(error("invalid markup declaration"));
  if (rest.starts_with("</")) {
    pos_ += 2;
    XmlToken token = XmlToken::at(XmlToken::Kind::ElementEnd, start);
    token.end = XmlToken::End::Close;
    if (!name(token)) return std::unexpected(error("invalid element name"));
    skip_space();
    if (at_end() || text_[pos_] != '>') return std::unexpected(error("expected '>'"));
    ++pos_;
    return token;
  }
  ++pos_;
  XmlToken token = XmlToken::at(XmlToken::Kind::ElementStart, start);
  if (!name(token)) return std::unexpected(error("invalid element name"));
  in_tag_ = true;
  return token;
}

std::expected<XmlToken, XmlSyntaxError> Tokenizer::in_tag() {
  const std::size_t before_space = pos_;
  skip_space();
  if (at_end()) return std::unexpected(error("unexpected end of input inside a tag"));
  const std::size_t start = pos_;
  if (text_[pos_] == '>' || text_.substr(pos_).starts_with("/>")) {
    const bool empty = text_[pos_] == '/';
    pos_ += empty ? 2 : 1;
    in_tag_ = false;
    XmlToken end = XmlToken::at(XmlToken::Kind::ElementEnd, start);
    end.end = empty ? XmlToken::End::Empty : XmlToken::End::Open;
    return end;
  }
  if (pos_ == before_space) return std::unexpected(error("expected white space before an attribute"));
  XmlToken token = XmlToken::at(XmlToken::Kind::Attribute, start);
  if (!name(token)) return std::unexpected(error("invalid attribute name"));
  skip_space();
  if (at_end() || text_[pos_] != '=') return std::unexpected(error("expected '='"));
  ++pos_;
  skip_space();
  if (at_end() || (text_[pos_] != '"' && text_[pos_] != '\'')) return std::unexpected(error("expected a quote"));
  const char quote = text_[pos_++];
  const std::size_t value_start = pos_;
  const std::size_t close = text_.find(quote, pos_);
  if (close == std::string_view::npos) return std::unexpected(XmlSyntaxError("unterminated attribute value", start));
  token.text = text_.substr(value_start, close - value_start);
  if (token.text.find('<') != std::string_view::npos) {
    return std::unexpected(XmlSyntaxError("'<' in an attribute value", value_start + token.text.find('<')));
  }
  pos_ = close + 1;
  return token;
}

}  // namespace quillon::sdk::xml
