/*
 * Checks and builds attribute templates, which are byte strings of entries made of a 4-byte
 * big-endian type, a 4-byte big-endian length and the value. The whole-template check splits the
 * bytes into entries, refuses repeats, collects the key class, key type and wrap settings, and
 * then judges each entry against them. The single-attribute check takes class and type from its
 * caller and adds stricter rules for a change. Both use the same per-entry rules, which go one
 * level down into nested wrap templates. A result of 0 means accepted. Nothing is kept between
 * calls.
 */
#include "wire/encoders/attribute_template.hpp"

#include "wire/byte_order.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillon::wire {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using codes::RET_INVALID_INPUT;

// The value is a view into the caller's template, so an entry must not outlive those bytes.
struct Entry {
  std::uint32_t type;
  ByteSpan value;
};

// The entries that lie wholly inside the template; an entry that would run
// past the end stops the walk.
std::vector<Entry> entries_of(ByteSpan bytes, std::size_t max_entries = SIZE_MAX) {
  std::vector<Entry> out;
  std::size_t at = 0;
  // The subtraction cannot wrap, because `at` moves only past entries already found to fit. A tail
  // shorter than the 8-byte header ends the walk without an error.
  while (out.size() < max_entries && bytes.size() - at >= 8) {
    const std::uint32_t type = get_be32(bytes, at);
    const std::uint32_t length = get_be32(bytes, at + 4);
    // The length is compared with what is left after the header rather than added to `at`. With 10
    // bytes left, a length of 2 fits and 3 stops the walk.
    if (length > bytes.size() - at - 8) break;
    out.push_back({type, bytes.subspan(at + 8, length)});
    at += 8 + length;
  }
  return out;
}

// Decimal text up to the first non-digit; saturates instead of wrapping.
std::uint64_t decimal_value(ByteSpan value) {
  std::uint64_t n = 0;
  for (std::uint8_t c : value) {
    if (c < '0' || c > '9') break;
    // Once saturated, the value stays at the maximum for all further digits. Empty text or text
    // with no leading digit gives 0, and "12\n" gives 12, so callers cannot tell a missing number
    // from a real zero.
    n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + (c - '0');
  }
  return n;
}

bool starts_with(ByteSpan value, std::string_view prefix) {
  return value.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), value.begin());
}

// Attributes that may occur once. The tagged vendor attribute counts once
// per tag; two vendor numbers alias its "m_value" tags.
enum Slot : std::uint8_t { kUsersTag, kSessionsTag, kMValueTag, kMValue2Tag, kOtherTag, kTagSlots };

// Gives the key under which repeats are detected, or nothing when the attribute may occur several
// times. Tag keys start at 0x100000000, above every 32-bit type, so they cannot collide with a
// plain attribute's key.
std::optional<std::uint64_t> unique_key(const Entry& e) {
  const std::uint32_t t = e.type;
  auto tag = [](Slot s) { return std::optional<std::uint64_t>(0x100000000ULL + s); };
  if (t == attribute_id::CKA_VENDOR_DEFINED) {
    if (starts_with(e.value, "users:")) return tag(kUsersTag);
    if (starts_with(e.value, "sessns:")) return tag(kSessionsTag);
    if (starts_with(e.value, "m_value:")) return tag(kMValueTag);
    if (starts_with(e.value, "m_value2:")) return tag(kMValue2Tag);
    // Vendor entries without a known prefix share one slot, so two of them count as a repeat even
    // when their contents differ.
    return tag(kOtherTag);
  }
  // Shares its key with the "m_value:" text form, so a template holding one of each is refused as
  // a repeat.
  if (t == attribute_id::CKA_M_VALUE) return tag(kMValueTag);
  if (t == attribute_id::CKA_USE_KEY_MVALUE) return tag(kMValue2Tag);
  using namespace attribute_id;
  const bool checked = t <= CKA_LABEL || t == CKA_TRUSTED || t == CKA_KEY_TYPE || (t >= CKA_ID && t <= CKA_DERIVE) ||
                       (t >= CKA_MODULUS && t <= CKA_PUBLIC_EXPONENT) ||
                       (t >= CKA_VALUE_LEN && t <= CKA_KEY_GEN_MECH) || (t >= CKA_MODIFIABLE && t <= CKA_KCV) ||
                       t == CKA_ALWAYS_AUTHENTICATE || t == CKA_WRAP_WITH_TRUSTED || t == CKA_EXT_ATTR1 ||
                       t == CKA_EKCV || t == CKA_WRAP_TEMPLATE || t == CKA_UNWRAP_TEMPLATE ||
                       t == CKA_SECURE_MACHINE_ONLY || (t >= CKA_SPLITTABLE && t <= CKA_CMAC_KCV);
  return checked ? std::optional<std::uint64_t>(t) : std::nullopt;
}

// The code depends on the type of the later entry of the pair, the one that revealed the repeat.
std::uint32_t duplicate_code(std::uint32_t type) {
  using namespace attribute_id;
  return type == CKA_SPLITTABLE || type == CKA_IS_SPLIT || type == CKA_CMAC_KCV || type == CKA_EKCV
             ? ERR_INVALID_INPUT_PARAMS
             : RET_INVALID_INPUT;
}

bool is_wrap_template(std::uint32_t type) {
  return type == attribute_id::CKA_WRAP_TEMPLATE || type == attribute_id::CKA_UNWRAP_TEMPLATE;
}

// The rules for the template nested in a wrap or unwrap template.
std::uint32_t check_nested(ByteSpan value) {
  // A nested template starts with a 12-byte header whose bytes 4 to 7 hold the entry count; the
  // entries follow it.
  if (value.size() < 12) return RET_INVALID_INPUT;
  const std::uint32_t count = get_be32(value, 4);
  // A zero count is accepted at once, and any bytes after the header are not looked at.
  if (count == 0) return 0;
  std::optional<std::uint64_t> key_class, key_type, value_len;
  bool modulus_bits = false;
  // The count is an upper limit on the entries read. Repeats are not refused here: for class, key
  // type and value length the last one wins.
  for (const auto& e : entries_of(value.subspan(12), count)) {
    switch (e.type) {
      case attribute_id::CKA_CLASS: key_class = decimal_value(e.value); break;
      case attribute_id::CKA_KEY_TYPE: key_type = decimal_value(e.value); break;
      case attribute_id::CKA_MODULUS_BITS: modulus_bits = true; break;
      case attribute_id::CKA_VALUE_LEN: value_len = decimal_value(e.value); break;
      case attribute_id::CKA_NEVER_EXTRACTABLE: return RET_INVALID_INPUT;
      default: break;
    }
  }
  // Each rule from here on applies only when its attribute was present; a nested template that
  // names neither class nor key type passes them.
  if (key_class && *key_class != 3 && *key_class != 4) return RET_INVALID_INPUT;
  // An absent class does not compare equal to 4, so this needs an explicit class 4. A value length
  // of "800" passes, while "801" and "0" are refused.
  if (key_class == 4u && (modulus_bits || (value_len && (*value_len < 1 || *value_len > 800)))) {
    return RET_INVALID_INPUT;
  }
  if (key_type) {
    if (*key_type > 31) return RET_INVALID_INPUT;
    constexpr auto kSymmetric = std::to_array<std::uint64_t>({0x10, 0x12, 0x13, 0x15, 0x1F});
    constexpr auto kAsymmetric = std::to_array<std::uint64_t>({0, 1, 3});
    // The key type must agree with the class when both are given: type 0x10 with class 4 passes,
    // with class 3 it fails. Types in neither list are refused.
    if (std::find(kSymmetric.begin(), kSymmetric.end(), *key_type) != kSymmetric.end()) {
      if ((key_class && *key_class != 4) || modulus_bits) return RET_INVALID_INPUT;
    } else if (std::find(kAsymmetric.begin(), kAsymmetric.end(), *key_type) != kAsymmetric.end()) {
      if (key_class && *key_class != 3) return RET_INVALID_INPUT;
    } else {
      return RET_INVALID_INPUT;
    }
  }
  return 0;
}

std::uint32_t check_entry(const Entry& e, std::uint64_t key_class, std::uint64_t key_type, std::uint32_t mode) {
  // Nested templates are binary, so they branch off before the value is read as decimal text.
  if (is_wrap_template(e.type)) return check_nested(e.value);
  const std::uint64_t v = decimal_value(e.value);
  const bool is_public = key_class == 2;
  switch (e.type) {
    case attribute_id::CKA_PUBLIC_EXPONENT: return is_public && key_type == 0 && v == 0 ? ERR_INVALID_INPUT_PARAMS : 0;
    case attribute_id::CKA_EXTRACTABLE:
      // A public key needs a nonzero value here, whereas other classes may carry 0 or 1 but
      // nothing larger.
      if (is_public) return v != 0 ? 0 : ERR_INVALID_INPUT_PARAMS;
      return v <= 1 ? 0 : ERR_INVALID_INPUT_PARAMS;
    // Outside class 2 the value must be exactly 1, so empty text, which reads as 0, is refused
    // too.
    case attribute_id::CKA_SENSITIVE: return !is_public && v != 1 ? ERR_INVALID_INPUT_PARAMS : 0;
    case attribute_id::CKA_PRIVATE: return v != 0 ? 0 : ERR_INVALID_INPUT_PARAMS;
    case attribute_id::CKA_LOCAL: return mode == template_mode::kGenerate && v == 0 ? ERR_INVALID_INPUT_PARAMS : 0;
    default: return 0;
  }
}

// What a key's creation fixed: its kind, its material and where it came
// from. A change may not rewrite any of them.
bool fixed_at_creation(std::uint32_t type) {
  switch (type) {
    case attribute_id::CKA_CLASS:
    case attribute_id::CKA_KEY_TYPE:
    case attribute_id::CKA_VALUE:
    case attribute_id::CKA_MODULUS:
    case attribute_id::CKA_MODULUS_BITS:
    case attribute_id::CKA_PUBLIC_EXPONENT:
    case attribute_id::CKA_PRIME:
    case attribute_id::CKA_SUBPRIME:
    case attribute_id::CKA_BASE:
    case attribute_id::CKA_VALUE_LEN:
    case attribute_id::CKA_LOCAL:
    case attribute_id::CKA_NEVER_EXTRACTABLE:
    case attribute_id::CKA_ALWAYS_SENSITIVE:
    case attribute_id::CKA_KEY_GEN_MECH:
    case attribute_id::CKA_EC_PARAMS:
    case attribute_id::CKA_EC_POINT: return true;
    default: return false;
  }
}

// The rules of a change beyond those of a new key: nothing fixed at
// creation moves, and a private or secret key may lose EXTRACTABLE but never
// gain it (SENSITIVE only ever becomes 1 by the common rule).
std::uint32_t check_change(const Entry& e, std::uint64_t key_class) {
  // The class comes from the caller, not from the entry, and must be 2, 3 or 4 before any other
  // change rule is tried.
  if (key_class < 2 || key_class > 4) return ERR_INVALID_INPUT_PARAMS;
  if (fixed_at_creation(e.type)) return ERR_INVALID_INPUT_PARAMS;
  // For a class 4 key "0" passes and "1" is refused. Public keys are exempt, since the common rule
  // demands a nonzero value from them.
  if (e.type == attribute_id::CKA_EXTRACTABLE && key_class != 2 && decimal_value(e.value) != 0)
    return ERR_INVALID_INPUT_PARAMS;
  return 0;
}

}  // namespace

// Works in two passes, because class and key type may stand after the entries whose rules depend
// on them. `count_out` follows the first pass: after a repeat it holds the 1-based position of the
// offending entry, after later failures the number of entries read.
std::uint32_t validate_template_from_user_ext(OptBytes template_bytes, std::uint32_t* count_out, std::uint32_t mode) {
  if (!template_bytes || count_out == nullptr) return ERR_INVALID_INPUT_PARAMS;
  *count_out = 0;
  if (template_bytes->empty()) return mode == template_mode::kSearch ? 0 : ERR_INVALID_INPUT_PARAMS;

  const auto entries = entries_of(*template_bytes);
  std::vector<std::uint64_t> seen;
  // Zero stands for "not given". It lies outside the accepted classes, so a template without a
  // class is refused further down unless the mode is search.
  std::uint64_t key_class = 0, key_type = 0;
  std::optional<std::uint64_t> wrap, unwrap;
  bool wrap_template = false, unwrap_template = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    *count_out = static_cast<std::uint32_t>(i + 1);
    if (auto key = unique_key(e)) {
      if (std::find(seen.begin(), seen.end(), *key) != seen.end()) return duplicate_code(e.type);
      seen.push_back(*key);
    }
    switch (e.type) {
      case attribute_id::CKA_CLASS: key_class = decimal_value(e.value); break;
      case attribute_id::CKA_KEY_TYPE: key_type = decimal_value(e.value); break;
      case attribute_id::CKA_WRAP: wrap = decimal_value(e.value); break;
      case attribute_id::CKA_UNWRAP: unwrap = decimal_value(e.value); break;
      case attribute_id::CKA_WRAP_TEMPLATE: wrap_template = true; break;
      case attribute_id::CKA_UNWRAP_TEMPLATE: unwrap_template = true; break;
      default: break;
    }
  }
  // A search template may be partial, so it is held only to the repeat check above and needs no
  // class.
  if (mode == template_mode::kSearch) return 0;
  if (key_class < 2 || key_class > 4) return ERR_INVALID_INPUT_PARAMS;
  // Only an explicit 0 conflicts with a template for the same operation; leaving out the wrap or
  // unwrap attribute is accepted.
  if ((wrap_template && wrap == 0u) || (unwrap_template && unwrap == 0u)) return ERR_INVALID_INPUT_PARAMS;
  for (const auto& e : entries) {
    if (auto rc = check_entry(e, key_class, key_type, mode)) return rc;
  }
  return 0;
}

// Checks one attribute against a class and key type that the caller already knows. A change must
// pass both the change rules and the common ones.
std::uint32_t template_validate_attribute(OptBytes entry, std::uint32_t key_class, std::uint32_t key_type,
                                          std::uint32_t mode) {
  if (!entry) return ERR_INVALID_INPUT_PARAMS;
  const auto entries = entries_of(*entry, 1);
  // The buffer must be exactly one entry: a 2-byte value needs 10 bytes in total, and trailing
  // bytes are refused.
  if (entries.empty() || 8 + entries[0].value.size() != entry->size()) return ERR_INVALID_INPUT_PARAMS;
  const Entry& e = entries[0];
  if (mode == template_mode::kChangeAttribute) {
    if (auto rc = check_change(e, key_class)) return rc;
  }
  return check_entry(e, key_class, key_type, mode);
}

std::uint32_t validateTemplateFromUser2(OptBytes template_bytes, std::uint32_t* count_out, std::uint32_t mode) {
  return validate_template_from_user_ext(template_bytes, count_out, mode);
}

// Builds a template of two entries from a search record, or returns nothing for a null record.
// Either output pointer may be null.
std::optional<std::vector<std::uint8_t>> CreateTemplate(const key_search_record* record, std::uint32_t* length_out,
                                                        std::uint32_t* count_out) {
  if (record == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  auto entry = [&](std::uint32_t type, ByteSpan value) {
    // The start is kept as an offset, since the resize may move the buffer.
    const std::size_t at = out.size();
    out.resize(at + 8 + value.size());
    put_be32(out, at, type);
    put_be32(out, at + 4, static_cast<std::uint32_t>(value.size()));
    std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 8));
  };
  // The number travels as decimal text with a newline, and the addition is done in 64 bits. A
  // sharing count of 0 gives "1\n", a 10-byte entry.
  const std::string sharing = std::to_string(static_cast<std::uint64_t>(record->sharing_count) + 1) + "\n";
  entry(attribute_id::CKA_ACCESS, ByteSpan(reinterpret_cast<const std::uint8_t*>(sharing.data()), sharing.size()));
  // Eight bytes of tag text are followed by the quorum as four binary big-endian bytes, not as
  // decimal text. With its header the entry takes 20 bytes.
  std::array<std::uint8_t, 12> m_value{'m', '_', 'v', 'a', 'l', 'u', 'e', ':'};
  put_be32(m_value, 8, record->quorum_value);
  entry(attribute_id::CKA_VENDOR_DEFINED, m_value);
  if (length_out) *length_out = static_cast<std::uint32_t>(out.size());
  if (count_out) *count_out = 2;
  return out;
}

// Returns no template on any call and sets whichever outputs were supplied to 0, so callers must
// handle the empty result.
std::optional<std::vector<std::uint8_t>> GetTemplate(std::uint32_t session, std::uint64_t key_handle,
                                                     std::uint32_t* length_out, std::uint32_t* count_out) {
  // The attribute list would come from a get-all-attributes request built
  // without an output record, which the serializer always refuses.
  std::uint32_t length = 0;
  (void)Qox2GetAllAttributes2(session, key_handle, ReplyBuffer::Given, &length);
  if (length_out) *length_out = 0;
  if (count_out) *count_out = 0;
  return std::nullopt;
}

}  // namespace quillon::wire
