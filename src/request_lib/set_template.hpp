#pragma once
// Attribute templates from positional arguments and from a caller's list of
// key attributes, in-place update of one attribute, and the template check
// of the older entries.

#include "request_lib/templates.hpp"
#include "request_lib/wire_names.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon::request_lib {

// The positional arguments of the template builders.
struct template_fields {
  std::uint8_t op = 0;
  std::uint32_t key_class = kNotGiven32;
  std::uint32_t key_type = kNotGiven32;
  std::uint8_t token = kNotGiven8;
  std::optional<std::span<const std::uint32_t>> session_handles = std::nullopt;
  std::uint8_t session_count = 0;
  std::optional<std::span<const std::uint16_t>> user_ids = std::nullopt;
  // 255: not given.
  std::uint8_t user_count = kNotGiven8;
  std::uint32_t m_value = 0;
  OptBytes id = std::nullopt;
  OptBytes label = std::nullopt;
  OptBytes kcv = std::nullopt;
  std::uint32_t value_length = 0;
  std::uint32_t modulus_bits = 0;
  OptBytes modulus = std::nullopt;
  std::uint32_t vendor_number = 0;
  std::uint32_t public_exponent = 0;
  std::uint32_t modulus_bits2 = 0;
  std::uint32_t prime_bits = 0;
  OptBytes prime = std::nullopt;
  OptBytes base = std::nullopt;
};

// Nothing when the arguments are refused or the template passes 4096 bytes.
std::optional<std::vector<std::uint8_t>> SetTemplate(const template_fields& fields, std::uint32_t* size_out,
                                                     std::uint32_t* count_out);
// Through `CreateTemplate`, with the backward-compatible defaults of the
// class; `option` is the EXTRACTABLE choice (0 or 1).
std::optional<std::vector<std::uint8_t>> SetTemplate4(const template_fields& fields, std::uint8_t use_key_m_value,
                                                      std::uint8_t option, const template_ext* ext,
                                                      std::uint32_t* size_out, std::uint32_t* count_out);
std::optional<std::vector<std::uint8_t>> SetTemplate3(const template_fields& fields, std::uint8_t option,
                                                      const template_ext* ext, std::uint32_t* size_out,
                                                      std::uint32_t* count_out);
// Without KCV and extension.
std::optional<std::vector<std::uint8_t>> SetTemplate2(const template_fields& fields, std::uint8_t option,
                                                      std::uint32_t* size_out, std::uint32_t* count_out);

// One entry of a key-attribute list; a consumed entry's type is all ones.
struct key_attribute {
  std::uint32_t type;
  ByteSpan value;
};
// A list: a 12-byte head whose bytes 4-7 count the entries, then the
// entries. Nothing when an entry runs past the end.
std::optional<std::vector<key_attribute>> init_keyattr_array(ByteSpan list);
// Consumes the first entry of `type`.
bool find_key_attribute(std::span<key_attribute> array, std::uint32_t type, ByteSpan* value_out);
std::uint8_t read_uint8_from_key_attr_buf(ByteSpan value);
std::uint32_t read_uint32_from_key_attr_buf(ByteSpan value);

// 0, 0x4000008B or 0x40000214 ("Incorrect attribute ID": a list entry the
// builder has no place for); `*out` is the template, or nothing.
std::uint32_t SetTemplate3WithKeyAttributes(const template_fields& fields, const template_ext* ext, OptBytes list,
                                            std::optional<std::vector<std::uint8_t>>* out, std::uint32_t* size_out,
                                            std::uint32_t* count_out);

// Overwrites the start of the value of the first entry of `type`.
std::uint32_t UpdateAttribute(std::optional<std::span<std::uint8_t>> template_bytes, std::uint32_t type,
                              OptBytes value);

std::uint32_t validateTemplateFromUser(OptBytes template_bytes, std::uint32_t* count_out, std::uint32_t op);

// Whether `value` may become attribute `type` of an existing key. TRUSTED is
// always accepted; otherwise the key's CLASS is read from the HSM (a failed
// read is returned), then its KEY_TYPE (all ones when that read fails), and
// the value is checked as a change of such a key.
std::uint32_t validate_setAttribute_template(std::uint32_t session, std::uint64_t key, std::uint32_t type,
                                             OptBytes value);

}  // namespace quillon::request_lib
