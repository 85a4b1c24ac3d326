#pragma once
// Object attributes as the simulated HSM keeps them, by type code, and the
// four forms in which they travel:
//   * template entries (creation and search): numbers and booleans as
//     decimal text with a line feed, labels with a zero byte, bytes raw;
//   * set-attribute values: numbers big-endian, bytes, booleans ("0"/"1")
//     and labels... each with its own ending;
//   * single-attribute reads and sub-templates: decimal text without line
//     feed, "0"/"1", raw bytes;
//   * get-all-attributes entries: one byte for classes, key types and
//     booleans, four big-endian bytes for sizes, length-prefixed bytes else.

#include "simulator/objects/body.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::simulator::objects {

namespace type {
inline constexpr std::uint32_t kClass = 0x0;
inline constexpr std::uint32_t kToken = 0x1;
inline constexpr std::uint32_t kPrivate = 0x2;
inline constexpr std::uint32_t kLabel = 0x3;
inline constexpr std::uint32_t kValue = 0x11;
inline constexpr std::uint32_t kKeyType = 0x100;
inline constexpr std::uint32_t kId = 0x102;
inline constexpr std::uint32_t kSensitive = 0x103;
inline constexpr std::uint32_t kEncrypt = 0x104;
inline constexpr std::uint32_t kDecrypt = 0x105;
inline constexpr std::uint32_t kWrap = 0x106;
inline constexpr std::uint32_t kUnwrap = 0x107;
inline constexpr std::uint32_t kSign = 0x108;
inline constexpr std::uint32_t kVerify = 0x10A;
inline constexpr std::uint32_t kDerive = 0x10C;
inline constexpr std::uint32_t kModulus = 0x120;
inline constexpr std::uint32_t kModulusBits = 0x121;
inline constexpr std::uint32_t kPublicExponent = 0x122;
inline constexpr std::uint32_t kValueLength = 0x161;
inline constexpr std::uint32_t kExtractable = 0x162;
inline constexpr std::uint32_t kLocal = 0x163;
inline constexpr std::uint32_t kModifiable = 0x170;
inline constexpr std::uint32_t kAccess = 0x171;
inline constexpr std::uint32_t kEcParams = 0x180;
inline constexpr std::uint32_t kEcPoint = 0x181;
inline constexpr std::uint32_t kWrapTemplate = 0x40000211;
inline constexpr std::uint32_t kUnwrapTemplate = 0x40000212;
inline constexpr std::uint32_t kTagged = 0x80000000;
inline constexpr std::uint32_t kManageQuorum = 0xF000000D;
inline constexpr std::uint32_t kUseQuorum = 0xF000000F;
}  // namespace type

// How a type code's value is kept.
enum class Form : std::uint8_t { Number, Flag, Text, Raw, SubTemplate, Unknown };
Form form_of(std::uint32_t type);
// Values that never leave the HSM in the clear.
bool is_sensitive(std::uint32_t type);

struct Value;
using SubTemplate = std::vector<std::pair<std::uint32_t, Value>>;

struct Value {
  Form form = Form::Raw;
  std::uint64_t number = 0;  // Number and Flag
  Bytes bytes;               // Raw and Text (without the zero byte)
  std::shared_ptr<SubTemplate> entries;

  static Value of_number(std::uint64_t n) { return {Form::Number, n, {}, {}}; }
  static Value of_flag(bool f) { return {Form::Flag, f ? 1u : 0u, {}, {}}; }
  static Value of_bytes(Bytes b) { return {Form::Raw, 0, std::move(b), {}}; }
  friend bool operator==(const Value& a, const Value& b);
};

using AttributeMap = std::map<std::uint32_t, Value>;

// A template as the client sent it: the attributes by type code, the share
// users it names and the access count it declares.
struct ParsedTemplate {
  AttributeMap attributes;
  std::vector<std::uint16_t> share_users;
  std::optional<std::uint64_t> access_count;
};

// Throws `CommandRefused` (template inconsistent) on an entry it cannot read.
ParsedTemplate parse_template(View bytes);
// A 12-byte object header and its entries, as nested in a template.
SubTemplate parse_sub_template(View object, bool line_feeds);
// The set-attribute value of `type`.
Value parse_set_value(std::uint32_t type, View bytes);

// Decimal text without line feed, "0"/"1", raw bytes; the label keeps its
// zero byte; a sub-template is its object.
Bytes render_text(const Value& value);
// A sub-template object in the text form.
Bytes render_sub_template(const SubTemplate& entries);
// One get-all-attributes entry (type, length, value).
Bytes render_reply_entry(std::uint32_t type, const Value& value);

// Minimal big-endian bytes of a number.
Bytes minimal_be(std::uint64_t n);

}  // namespace quillon::simulator::objects
