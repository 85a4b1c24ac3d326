/*
 * Turns values into debug text by appending pieces to a caller's string. The builders for records,
 * tuples, lists and maps put a begin and an end step around each value, and `finish` closes the
 * text. They share one Formatter, whose depth and line-start state make nested pretty blocks line
 * up, so an inner builder has to be finished before its parent goes on. The quoting helpers escape
 * a whole text first and then write it in one call.
 */
#include "sdk/types/debug.hpp"

#include "sdk/types/primitive.hpp"

namespace quillon::sdk {

void Formatter::write(std::string_view text) {
  if (depth_ == 0 || !alternate_) {
    out_->append(text);
    if (!text.empty()) on_newline_ = text.back() == '\n';
    return;
  }
  // Pretty text goes out line by line, and the indent is added only when the next text arrives.
  // That is why a closing brace written after `dedent` lands one level further out than the fields
  // above it.
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
    if (on_newline_) out_->append(static_cast<std::size_t>(depth_) * 4, ' ');
    out_->append(line);
    on_newline_ = line.back() == '\n';
    text.remove_prefix(line.size());
  }
}

DebugStruct Formatter::debug_struct(std::string_view name) {
  return DebugStruct(*this, name);
}
DebugTuple Formatter::debug_tuple(std::string_view name) {
  return DebugTuple(*this, name);
}
DebugList Formatter::debug_list() {
  return DebugList(*this);
}
DebugMap Formatter::debug_map() {
  return DebugMap(*this);
}

void DebugStruct::begin(std::string_view name) {
  // The opening brace waits for the first field, so a record without fields stays a bare name.
  // Compact fields a and b give ` { a: 1`, then `, b: 2`, then ` }` from `finish`.
  if (f_.alternate()) {
    if (!has_fields_) f_.write(" {\n");
    f_.indent();
  } else {
    f_.write(has_fields_ ? ", " : " { ");
  }
  f_.write(name);
  f_.write(": ");
}

void DebugStruct::end() {
  if (f_.alternate()) {
    f_.write(",\n");
    f_.dedent();
  }
  has_fields_ = true;
}

void DebugStruct::finish() {
  if (has_fields_) f_.write(f_.alternate() ? "}" : " }");
}

void DebugTuple::begin() {
  if (f_.alternate()) {
    if (!has_fields_) f_.write("(\n");
    f_.indent();
  } else {
    f_.write(has_fields_ ? ", " : "(");
  }
}

void DebugTuple::end() {
  if (f_.alternate()) {
    f_.write(",\n");
    f_.dedent();
  }
  has_fields_ = true;
}

void DebugTuple::finish() {
  if (has_fields_) f_.write(")");
}

void DebugInner::begin_entry() {
  if (f_.alternate()) {
    // The line break comes with the first entry, so an empty list stays `[]` in the pretty form
    // too.
    if (!has_entries_) f_.write("\n");
    f_.indent();
  } else if (has_entries_) {
    f_.write(", ");
  }
}

void DebugInner::end_entry() {
  if (f_.alternate()) {
    f_.write(",\n");
    f_.dedent();
  }
  has_entries_ = true;
}

void DebugInner::finish(char close) {
  f_.write(std::string_view(&close, 1));
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so an invalid value comes out as the three bytes EF BF
  // BD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Example: U+20AC gives E2 (top 4 bits), 82 (middle 6) and AC (low 6).
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Appends the escape of one ASCII byte, or returns false when it needs none.
bool append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\0': out += "\\0"; return true;
    default:
      if (c < 0x20 || c == 0x7F) {
        out += fmt::format("\\u{{{:x}}}", c);
        return true;
      }
      return false;
  }
}

}  // namespace

void write_quoted(Formatter& f, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    // The double quote is handled here and not in `append_escape`, because `write_quoted_char`
    // shares that helper and leaves it unescaped.
    if (c == '"') {
      out += "\\\"";
    } else if (!append_escape(out, c)) {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  f.write(out);
}

void write_quoted_char(Formatter& f, char32_t c) {
  std::string out = "'";
  // The range test below must come before the narrowing cast: U+010A cut to one byte would be 0x0A
  // and print as `\n`.
  if (c == '\'') {
    out += "\\'";
  } else if (c >= 0x80 || !append_escape(out, static_cast<unsigned char>(c))) {
    append_utf8(out, c);
  }
  out += '\'';
  f.write(out);
}

void write_float_debug(Formatter& f, double value) {
  f.write(primitive::Encoder(value).encode());
}

}  // namespace quillon::sdk
