#include "sdk/codec/json/escape.hpp"

#include "sdk/types/utf8.hpp"

namespace quillon::sdk::json {

void EscapeError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::ExpectedSurrogatePair:
      f.write_fmt("expected a UTF-16 surrogate pair, but got {} as the low word", text_);
      return;
    case Kind::InvalidEscapeCharacter: {
      std::string c;
      append_utf8(c, character_);
      f.write_fmt("invalid JSON escape: \\{}", c);
      return;
    }
    case Kind::InvalidSurrogatePair: f.write_fmt("invalid surrogate pair: \\u{:04X}\\u{:04X}", high_, low_); return;
    case Kind::InvalidUnicodeEscape: f.write_fmt("invalid JSON Unicode escape: \\u{}", text_); return;
    case Kind::InvalidUtf8: f.write("invalid UTF-8 codepoint in JSON string"); return;
    case Kind::UnexpectedEndOfString: f.write("unexpected end of string"); return;
  }
}

void EscapeError::debug(Formatter& f) const {
  struct KindView {
    const EscapeError& e;
    void debug(Formatter& f) const {
      switch (e.kind_) {
        case Kind::ExpectedSurrogatePair: f.debug_tuple("ExpectedSurrogatePair").field(e.text_).finish(); return;
        case Kind::InvalidEscapeCharacter: f.debug_tuple("InvalidEscapeCharacter").field(e.character_).finish(); return;
        case Kind::InvalidSurrogatePair:
          f.debug_tuple("InvalidSurrogatePair").field(e.high_).field(e.low_).finish();
          return;
        case Kind::InvalidUnicodeEscape: f.debug_tuple("InvalidUnicodeEscape").field(e.text_).finish(); return;
        case Kind::InvalidUtf8: f.write("InvalidUtf8"); return;
        case Kind::UnexpectedEndOfString: f.write("UnexpectedEndOfString"); return;
      }
    }
  };
  f.debug_struct("EscapeError").field("kind", KindView{*this}).finish();
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One `\uXXXX` code unit starting at `pos`.
std::expected<std::uint16_t, EscapeError> read_code_unit(std::string_view s, std::size_t pos) {
  if (s.size() - pos < 6) return std::unexpected(EscapeError::unexpected_end_of_string());
  if (s[pos] != '\\' || s[pos + 1] != 'u') {
    return std::unexpected(EscapeError::expected_surrogate_pair(utf8_lossy(s.substr(pos, 6))));
  }
  const std::string_view hex = s.substr(pos + 2, 4);
  if (!is_valid_utf8(hex)) return std::unexpected(EscapeError::invalid_utf8());
  std::uint16_t unit = 0;
  for (char c : hex) {
    int v = hex_value(c);
    if (v < 0) return std::unexpected(EscapeError::invalid_unicode_escape(std::string(hex)));
    unit = static_cast<std::uint16_t>(unit * 16 + v);
  }
  return unit;
}

}  // namespace

std::expected<CowStr, EscapeError> EscapedStr::to_unescaped() const {
  const std::string_view s = text_;
  std::size_t i = s.find('\\');
  if (i == std::string_view::npos) return CowStr(s);
  std::string out;
  out.reserve(s.size());
  out.append(s.substr(0, i));
  while (i < s.size()) {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    if (i + 1 >= s.size()) return std::unexpected(EscapeError::unexpected_end_of_string());
    const char letter = s[i + 1];
    switch (letter) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto unit = read_code_unit(s, i);
        if (!unit) return std::unexpected(unit.error());
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          auto low = read_code_unit(s, i + 6);
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(EscapeError::invalid_surrogate_pair(*unit, *low));
          append_utf8(out, 0x10000 + (static_cast<char32_t>(*unit) - 0xD800) * 0x400 + (*low - 0xDC00));
          i += 12;
          continue;
        }
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
          return std::unexpected(EscapeError::invalid_unicode_escape(std::string(s.substr(i + 2, 4))));
        }
        append_utf8(out, *unit);
        i += 6;
        continue;
      }
      default: return std::unexpected(EscapeError::invalid_escape_character(static_cast<unsigned char>(letter)));
    }
    i += 2;
  }
  if (!is_valid_utf8(out)) return std::unexpected(EscapeError::invalid_utf8());
  return CowStr(std::move(out));
}

CowStr escape_string(std::string_view text) {
  auto needs_escape = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; };
  std::size_t first = 0;
  while (first < text.size() && !needs_escape(static_cast<unsigned char>(text[first]))) ++first;
  if (first == text.size()) return CowStr(text);
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text.substr(0, first));
  for (std::size_t i = first; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return CowStr(std::move(out));
}

}  // namespace quillon::sdk::json
