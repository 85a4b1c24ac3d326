#include "sdk/codec/xml/decode.hpp"

#include "sdk/types/int_text.hpp"
#include "sdk/types/utf8.hpp"

namespace quillon::sdk::xml {

void XmlDecodeError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidXml: f.write("XML parse error"); return;
    case Kind::InvalidEscape: f.write("invalid XML escape: "), f.write(text_.view()); return;
    case Kind::Custom: f.write("error parsing XML: "), f.write(text_.view()); return;
    case Kind::Unhandled: f.write("error parsing XML"); return;
  }
}

void XmlDecodeError::debug(Formatter& f) const {
  struct KindView {
    const XmlDecodeError& e;
    void debug(Formatter& f) const {
      switch (e.kind_) {
        case Kind::InvalidXml: f.debug_tuple("InvalidXml").field(e.cause_).finish(); return;
        case Kind::InvalidEscape: f.debug_struct("InvalidEscape").field("esc", e.text_.view()).finish(); return;
        case Kind::Custom: f.debug_tuple("Custom").field(e.text_.view()).finish(); return;
        case Kind::Unhandled: f.debug_tuple("Unhandled").field(e.cause_).finish(); return;
      }
    }
  };
  f.debug_struct("XmlDecodeError").field("kind", KindView{*this}).finish();
}

bool Name::matches(std::string_view pattern) const noexcept {
  const auto colon = pattern.find(':');
  if (colon == std::string_view::npos) return pattern == local;
  return pattern.substr(0, colon) == prefix && pattern.substr(colon + 1) == local;
}

void Name::debug(Formatter& f) const {
  f.debug_struct("Name").field("prefix", prefix).field("local", local).finish();
}

void Attr::debug(Formatter& f) const {
  f.debug_struct("Attr").field("name", name).field("value", value.view()).finish();
}

std::optional<std::string_view> StartEl::attr(std::string_view pattern) const noexcept {
  for (const Attr& a : attributes) {
    if (a.name.matches(pattern)) return a.value.view();
  }
  return std::nullopt;
}

void StartEl::debug(Formatter& f) const {
  f.debug_struct("StartEl")
      .field("name", name)
      .field("attributes", attributes)
      .field("closed", closed)
      .field("depth", depth)
      .finish();
}

namespace {

// Reads the start tag that begins with the next element start of `steps`.
template <class Next>
std::optional<StartEl> find_start_element(Next&& next) {
  StartEl start;
  for (;;) {
    DecodeStep step = next();
    if (!step) return std::nullopt;
    if (!*step) continue;
    const auto& [token, depth] = **step;
    switch (token.kind) {
      case XmlToken::Kind::ElementStart:
        start.name = Name{token.prefix, token.local};
        start.depth = depth;
        break;
      case XmlToken::Kind::Attribute: {
        auto value = unescape(token.text);
        if (!value) return std::nullopt;
        start.attributes.push_back(Attr{Name{token.prefix, token.local}, std::move(*value)});
        break;
      }
      case XmlToken::Kind::ElementEnd:
        if (token.end == XmlToken::End::Open) return start;
        if (token.end == XmlToken::End::Empty) {
          start.closed = true;
          return start;
        }
        break;
      default: break;
    }
  }
}

}  // namespace

namespace decode {

std::expected<Document, XmlDecodeError> Document::try_from(std::string_view bytes) {
  if (auto bad = utf8_error_position(bytes))
    return std::unexpected(XmlDecodeError::unhandled(box_error(Utf8Error(*bad))));
  return Document(bytes);
}

DecodeStep Document::next() {
  auto token = tokenizer_.next();
  if (!token) return std::nullopt;
  if (!*token) return std::unexpected(XmlDecodeError::invalid_xml(std::move(token->error())));
  const XmlToken& t = **token;
  if (t.kind == XmlToken::Kind::ElementStart) return DepthToken{t, depth_++};
  if (t.kind == XmlToken::Kind::ElementEnd && t.end != XmlToken::End::Open) {
    // A stray end tag at depth 0 stays at depth 0.
    if (depth_ > 0) --depth_;
  }
  return DepthToken{t, depth_};
}

std::optional<StartEl> Document::next_start_element() {
  return find_start_element([this] { return next(); });
}

std::expected<ScopedDecoder, XmlDecodeError> Document::root_element() {
  auto start = next_start_element();
  if (!start) return std::unexpected(XmlDecodeError::custom("no root element"));
  return ScopedDecoder(*this, std::move(*start));
}

std::expected<CowStr, XmlDecodeError> try_data(ScopedDecoder& decoder) {
  for (;;) {
    DecodeStep step = decoder.next();
    if (!step) return CowStr();
    if (!*step) return std::unexpected(std::move(step->error()));
    const XmlToken& token = (*step)->first;
    if (token.kind == XmlToken::Kind::ElementStart) {
      return std::unexpected(XmlDecodeError::custom("looking for a data element, found: " + debug_string(token)));
    }
    if (token.kind == XmlToken::Kind::Text) return unescape(token.text);
  }
}

}  // namespace decode

ScopedDecoder::~ScopedDecoder() {
  if (document_ == nullptr) return;
  while (next()) {
  }
}

DecodeStep ScopedDecoder::next() {
  if (start_.closed) terminated_ = true;
  if (terminated_) return std::nullopt;
  DecodeStep step = document_->next();
  if (step && *step) {
    const auto& [token, depth] = **step;
    if (token.kind == XmlToken::Kind::ElementEnd && token.end == XmlToken::End::Close && depth == start_.depth &&
        token.prefix == start_.name.prefix && token.local == start_.name.local) {
      terminated_ = true;
      return std::nullopt;
    }
  }
  return step;
}

std::optional<ScopedDecoder> ScopedDecoder::next_tag() {
  auto start = find_start_element([this] { return next(); });
  if (!start) return std::nullopt;
  return ScopedDecoder(*document_, std::move(*start));
}

std::expected<CowStr, XmlDecodeError> unescape(std::string_view text) {
  auto amp = text.find('&');
  if (amp == std::string_view::npos) return CowStr(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, amp));
  while (amp != std::string_view::npos) {
    const std::size_t piece_start = amp + 1;
    const std::size_t next_amp = text.find('&', piece_start);
    const std::string_view piece =
        text.substr(piece_start, next_amp == std::string_view::npos ? std::string_view::npos : next_amp - piece_start);
    const auto semi = piece.find(';');
    if (semi == std::string_view::npos) return std::unexpected(XmlDecodeError::invalid_escape("unterminated pattern"));
    const std::string_view entity = piece.substr(0, semi);
    if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "amp") {
      out += '&';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.starts_with('#')) {
      const bool hex = entity.starts_with("#x");
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      const int base = hex ? 16 : 10;
      auto code = parse_int<std::uint32_t>(digits, base);
      if (!code) {
        return std::unexpected(
            XmlDecodeError::invalid_escape(fmt::format("expected numeric escape in base {}; got: {}", base, digits)));
      }
      if ((*code >= 0xD800 && *code <= 0xDFFF) || *code > 0x10FFFF) {
        return std::unexpected(XmlDecodeError::invalid_escape(fmt::format("invalid char code: {}", *code)));
      }
      append_utf8(out, *code);
    } else {
      return std::unexpected(XmlDecodeError::invalid_escape(std::string(entity)));
    }
    out.append(piece.substr(semi + 1));
    amp = next_amp;
  }
  return CowStr(std::move(out));
}

}  // namespace quillon::sdk::xml
