/*
 * Converts object attributes between their wire forms and the `Value` the simulator keeps. Parsing
 * picks the reading from the type code through `form_of`; rendering goes mainly by the form
 * already stored in the value. Templates and sub-templates are walked by the same entry loop and
 * read by the same value reader, so a change there affects both. The functions share no state.
 * Content that cannot be accepted is refused with `CommandRefused`, while an entry header cut
 * short surfaces as the `std::out_of_range` of `be32`.
 */
#include "simulator/objects/attributes.hpp"

#include "simulator/objects/status.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace quillon::simulator::objects {
namespace {

bool one_of(std::uint32_t type, std::initializer_list<std::uint32_t> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

[[noreturn]] void inconsistent(std::string why) {
  throw CommandRefused{code::kTemplateInconsistent, std::move(why)};
}

// With `line_feed` the last byte must be a line feed and is cut off before parsing. `from_chars`
// must then consume the whole rest, so "12\n" gives 12, while "12 \n", "-1\n", a lone line feed
// and a number above 64 bits are all refused.
std::uint64_t decimal(View text, bool line_feed) {
  if (line_feed) {
    if (text.empty() || text.back() != '\n') inconsistent("decimal value without its line feed");
    text = text.first(text.size() - 1);
  }
  std::uint64_t n = 0;
  const char* first = reinterpret_cast<const char*>(text.data());
  auto [end, ec] = std::from_chars(first, first + text.size(), n);
  if (text.empty() || ec != std::errc() || end != first + text.size()) inconsistent("malformed decimal value");
  return n;
}

// Needs at least one digit before the line feed. This only looks at the characters; a run of
// digits too long for 64 bits passes here and is refused later by `decimal`.
bool is_decimal_line(View value) {
  return value.size() >= 2 && value.back() == '\n' &&
         std::all_of(value.begin(), value.end() - 1, [](std::uint8_t c) { return c >= '0' && c <= '9'; });
}

Value value_of_entry(std::uint32_t type, View value, bool line_feeds) {
  switch (form_of(type)) {
    case Form::Number: return Value::of_number(decimal(value, line_feeds));
    case Form::Flag:
      // The vendor library's own template builder writes a boolean as its
      // digit and a zero byte.
      if (value.size() == 2 && value[1] == 0 && (value[0] == '0' || value[0] == '1')) {
        // Has to be tested before the decimal reading: the zero byte is no line feed, so `decimal`
        // would refuse this form.
        return Value::of_flag(value[0] == '1');
      }
      return Value::of_flag(decimal(value, line_feeds) != 0);
    case Form::Text: {
      Bytes text(value.begin(), value.end());
      // Drops one trailing zero byte at most, because `render_text` adds one back when the label
      // is sent.
      if (!text.empty() && text.back() == 0) text.pop_back();
      return Value{Form::Text, 0, std::move(text), {}};
    }
    case Form::SubTemplate: {
      auto entries = std::make_shared<SubTemplate>(parse_sub_template(value, true));
      return Value{Form::SubTemplate, 0, {}, std::move(entries)};
    }
    default: break;
  }
  // A public exponent may come as decimal text or as big-endian bytes.
  if (type == type::kPublicExponent && line_feeds && is_decimal_line(value)) {
    // Brings both spellings to the same stored bytes: the text "65537\n" becomes 01 00 01, just as
    // if the client had sent those three bytes. Without it, equal exponents would compare as
    // different values.
    return Value::of_bytes(minimal_be(decimal(value, true)));
  }
  return Value::of_bytes(Bytes(value.begin(), value.end()));
}

// Entries of type, length, value; throws when one runs past the end.
template <class Fn>
void for_each_entry(View bytes, std::size_t limit, Fn&& fn) {
  // Stops at `limit` entries or at the end of the bytes, whichever comes first, so `limit` is an
  // upper bound and not a required count.
  std::size_t at = 0;
  for (std::size_t i = 0; i < limit && at < bytes.size(); ++i) {
    const std::uint32_t t = be32(bytes, at);
    const std::uint32_t length = be32(bytes, at + 4);
    // The subtraction cannot wrap: the two `be32` calls above have already thrown unless 8 bytes
    // remain at `at`. Comparing this way also avoids adding an untrusted 32-bit length to an
    // offset.
    if (bytes.size() - at - 8 < length) inconsistent("template entry runs past the template");
    fn(t, bytes.subspan(at + 8, length));
    at += 8 + length;
  }
}

bool starts_with(View value, std::string_view prefix) {
  return value.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), value.begin());
}

}  // namespace

// Decides how every parser here reads a type, so a new attribute must be listed here first; until
// then templates and set-attribute requests refuse it as Unknown.
Form form_of(std::uint32_t type) {
  if (one_of(type, {type::kClass, type::kKeyType, type::kModulusBits, type::kValueLength, type::kManageQuorum,
                    type::kUseQuorum})) {
    return Form::Number;
  }
  if (one_of(type, {0x1,   0x2,   0x86,  0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109,
                    0x10A, 0x10B, 0x10C, 0x162, 0x163, 0x164, 0x165, 0x170, 0x172, 0x210})) {
    return Form::Flag;
  }
  if (type == type::kLabel) return Form::Text;
  if (type == type::kWrapTemplate || type == type::kUnwrapTemplate) return Form::SubTemplate;
  if (one_of(type, {0x11, 0x102, 0x120, 0x122, 0x123, 0x124, 0x125, 0x126, 0x127, 0x128, 0x173, 0x180, 0x181})) {
    return Form::Raw;
  }
  return Form::Unknown;
}

bool is_sensitive(std::uint32_t type) {
  return one_of(type, {0x11, 0x123, 0x124, 0x125, 0x126, 0x127, 0x128});
}

bool operator==(const Value& a, const Value& b) {
  if (a.form != b.form || a.number != b.number || a.bytes != b.bytes) return false;
  // Sub-templates are compared by content, not by pointer. When either side has none, the pointer
  // comparison is true only if both are null, which also keeps the next line from dereferencing
  // null.
  if (!a.entries || !b.entries) return a.entries == b.entries;
  return *a.entries == *b.entries;
}

ParsedTemplate parse_template(View bytes) {
  ParsedTemplate out;
  for_each_entry(bytes, SIZE_MAX, [&](std::uint32_t t, View value) {
    // The access count and the tagged entries are taken out before the `form_of` check, which
    // knows neither type and would refuse them. They fill their own fields or are filed under the
    // quorum types.
    if (t == type::kAccess) {
      out.access_count = decimal(value, true);
      return;
    }
    if (t == type::kTagged) {
      if (starts_with(value, "users:")) {
        // User numbers are big-endian pairs from offset 8, so a 12-byte value names two users, at
        // 8 and 10. A value shorter than 10 bytes names none.
        for (std::size_t at = 8; at + 2 <= value.size(); at += 2) {
          out.share_users.push_back(static_cast<std::uint16_t>(value[at] << 8 | value[at + 1]));
        }
      } else if (starts_with(value, "m_value2:") && value.size() == 10) {
        out.attributes[type::kUseQuorum] = Value::of_number(value[9]);
      } else if (starts_with(value, "m_value:") && value.size() == 12) {
        out.attributes[type::kManageQuorum] = Value::of_number(be32(value, 8));
      } else {
        inconsistent("unknown tagged entry");
      }
      return;
    }
    if (form_of(t) == Form::Unknown) inconsistent("unknown attribute type " + std::to_string(t));
    // A type that comes twice keeps its last value, unlike in a sub-template, whose list keeps
    // every entry in order.
    out.attributes[t] = value_of_entry(t, value, true);
  });
  return out;
}

SubTemplate parse_sub_template(View object, bool line_feeds) {
  if (object.size() < 12) inconsistent("sub-template shorter than its header");
  SubTemplate out;
  for_each_entry(object.subspan(12), be32(object, 4), [&](std::uint32_t t, View value) {
    // Refusing a sub-template inside a sub-template bounds the recursion between `value_of_entry`
    // and this function to one level, whatever the client sends.
    if (form_of(t) == Form::Unknown || form_of(t) == Form::SubTemplate) {
      inconsistent("unknown attribute type in a sub-template");
    }
    out.emplace_back(t, value_of_entry(t, value, line_feeds));
  });
  return out;
}

Value parse_set_value(std::uint32_t type, View bytes) {
  auto without_zero = [&] {
    if (bytes.empty() || bytes.back() != 0) inconsistent("set-attribute value without its zero byte");
    return bytes.first(bytes.size() - 1);
  };
  switch (form_of(type)) {
    case Form::Number: {
      if (bytes.size() != 4 && bytes.size() != 8) inconsistent("set-attribute number of odd width");
      // The width of the value selects the reader: 00 00 08 00 is read as four bytes and gives
      // 2048, and the same number may also come in eight.
      return Value::of_number(bytes.size() == 4 ? be32(bytes, 0) : be64(bytes, 0));
    }
    case Form::Flag: {
      auto text = without_zero();
      if (text.size() != 1 || (text[0] != '0' && text[0] != '1')) inconsistent("set-attribute flag not 0 or 1");
      return Value::of_flag(text[0] == '1');
    }
    case Form::Text: return Value{Form::Text, 0, Bytes(bytes.begin(), bytes.end()), {}};
    case Form::Raw: {
      auto raw = without_zero();
      return Value::of_bytes(Bytes(raw.begin(), raw.end()));
    }
    case Form::SubTemplate: {
      auto entries = std::make_shared<SubTemplate>(parse_sub_template(bytes, true));
      return Value{Form::SubTemplate, 0, {}, std::move(entries)};
    }
    case Form::Unknown: break;
  }
  throw CommandRefused{code::kAttributeTypeInvalid, "attribute type cannot be set"};
}

Bytes render_text(const Value& value) {
  switch (value.form) {
    case Form::Number:
    case Form::Flag: {
      const std::string text = std::to_string(value.number);
      return Bytes(text.begin(), text.end());
    }
    case Form::Text: {
      Bytes out = value.bytes;
      out.push_back(0);
      return out;
    }
    // A value of this form must have its `entries` set, since they are dereferenced unchecked.
    case Form::SubTemplate: return render_sub_template(*value.entries);
    default: return value.bytes;
  }
}

// Entry order is kept. A single flag that is set gives a 9-byte body (type, length 1, "1"), so the
// header holds 0, 1 and 21. Numbers and flags carry no line feed here, so `parse_sub_template`
// reads this output only with `line_feeds` false.
Bytes render_sub_template(const SubTemplate& entries) {
  Bytes body;
  for (const auto& [t, value] : entries) {
    const Bytes text = render_text(value);
    put_be32(body, t);
    put_be32(body, static_cast<std::uint32_t>(text.size()));
    append(body, text);
  }
  Bytes out;
  put_be32(out, 0);
  put_be32(out, static_cast<std::uint32_t>(entries.size()));
  put_be32(out, static_cast<std::uint32_t>(12 + body.size()));
  append(out, body);
  return out;
}

Bytes render_reply_entry(std::uint32_t t, const Value& value) {
  Bytes out;
  put_be32(out, t);
  // These two are Number values as well, but travel in four bytes; the one-byte branch below would
  // keep only the low 8 bits of a size such as 2048.
  if (t == type::kModulusBits || t == type::kValueLength) {
    put_be32(out, 4);
    put_be32(out, static_cast<std::uint32_t>(value.number));
    return out;
  }
  if (value.form == Form::Flag || t == type::kClass || t == type::kKeyType || t == type::kManageQuorum ||
      t == type::kUseQuorum) {
    put_be32(out, 1);
    out.push_back(static_cast<std::uint8_t>(value.number));
    return out;
  }
  const Bytes bytes = render_text(value);
  put_be32(out, static_cast<std::uint32_t>(bytes.size()));
  append(out, bytes);
  return out;
}

Bytes minimal_be(std::uint64_t n) {
  Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(n >> shift);
    // Skips zero bytes only until the first other byte is out, so 256 gives 01 00. Zero itself
    // gives an empty result.
    if (!out.empty() || byte != 0) out.push_back(byte);
  }
  return out;
}

}  // namespace quillon::simulator::objects
