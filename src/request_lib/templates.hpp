#pragma once
// Attribute templates built from a record of template arguments, and the
// defaults the library puts into such a record before building.
//
// A template is a run of entries {type u32 BE, length u32 BE, value} within
// 4096 bytes: integers as decimal text and a newline, booleans as "1" or "0"
// and a zero byte, byte strings raw, and the vendor-defined attribute
// 0x80000000 holding a named value ("sessns:", "users:", "m_value:",
// "m_value2:").

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/attribute_template.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::request_lib {

inline constexpr std::uint32_t kTemplateCapacity = 4096;
inline constexpr std::uint32_t kNotGiven32 = 0xFFFFFFFF;
inline constexpr std::uint8_t kNotGiven8 = 255;

namespace template_op {
inline constexpr std::uint8_t kCreate = 2;
inline constexpr std::uint8_t kGenerate = 4;
inline constexpr std::uint8_t kDerive = 16;
inline constexpr std::uint8_t kUnwrap = 32;
inline constexpr std::uint8_t kFind = 64;
}  // namespace template_op

namespace usage {
inline constexpr std::uint8_t kWrap = 0x01;
inline constexpr std::uint8_t kUnwrap = 0x02;
inline constexpr std::uint8_t kEncrypt = 0x04;
inline constexpr std::uint8_t kDecrypt = 0x08;
inline constexpr std::uint8_t kSign = 0x10;
inline constexpr std::uint8_t kVerify = 0x20;
inline constexpr std::uint8_t kAll = 0x3F;
}  // namespace usage

inline constexpr std::uint32_t kEd25519Nid = 1087;

// The template extension: nested wrap and unwrap templates and the values
// that only the record-based builder writes.
struct template_ext {
  OptBytes wrap_template;
  OptBytes unwrap_template;
  // 0 or 1; anything else is not given.
  std::uint8_t derive = kNotGiven8;
  OptBytes ekcv;
  std::uint8_t sign = 0;
  std::uint8_t verify = 0;
  // 0 = not given.
  std::uint32_t key_gen_mech = 0;
  std::uint8_t secure_machine_only = 0;
};

struct template_args {
  std::uint8_t op = 0;
  std::optional<std::span<const std::uint32_t>> session_handles;
  std::optional<std::span<const std::uint16_t>> user_ids;
  OptBytes id;
  OptBytes label;
  std::uint32_t key_class = kNotGiven32;
  std::uint32_t key_type = kNotGiven32;
  std::uint32_t m_value = 0;
  // OpenSSL NID of the curve.
  std::uint32_t curve_id = 0;
  std::uint8_t restriction = kNotGiven8;
  std::uint8_t token = kNotGiven8;
  std::uint8_t session_count = 0;
  std::uint8_t user_count = 0;
  // EXTRACTABLE of private and secret keys when 0 or 1.
  std::uint8_t option = kNotGiven8;
  std::uint8_t usage_flags = 0;
  std::uint8_t flags = 0;
  std::uint8_t derive = kNotGiven8;
  std::uint8_t splittable = kNotGiven8;
  std::uint8_t is_split = kNotGiven8;
  std::uint8_t use_key_m_value = 0;
  // 1: `ext` is not part of the record.
  std::uint8_t no_extension = 1;

  OptBytes kcv;
  std::uint32_t value_length = 0;
  std::uint32_t modulus_bits = 0;
  OptBytes modulus;
  std::uint32_t vendor_number = 0;
  std::uint32_t public_exponent = 0;
  // The curve size of EC keys.
  std::uint32_t modulus_bits2 = 0;
  std::uint32_t prime_bits = 0;
  OptBytes prime;
  OptBytes base;
  template_ext ext;
};

// Who may use a new key: sessions (token 0), users, the key's ID and label.
struct key_access {
  std::optional<std::span<const std::uint32_t>> sessions = std::nullopt;
  std::uint8_t session_count = 0;
  std::optional<std::span<const std::uint16_t>> users = std::nullopt;
  std::uint8_t user_count = 0;
  OptBytes id = std::nullopt;
  OptBytes label = std::nullopt;
};

// Builds the template of `args`; nothing when the record is refused or the
// template would pass 4096 bytes.
std::optional<std::vector<std::uint8_t>> CreateTemplate(const template_args* args, std::uint32_t* size_out,
                                                        std::uint32_t* count_out);

// Class defaults: returns the class, or the new usage flags for classes 2
// and 3.
std::int32_t default_attributes(template_args* args);
// The defaults the generate, create, derive and unwrap entries apply; `kind`
// is the key class.
void default_attributes_for_backward_compatibility(template_args* args, std::uint32_t kind);
std::int32_t default_search_criteria(template_args* args);
void set_derive_attr_for_atomic_operation(template_args* args, std::uint32_t key_class);

// A template as a request input: the 12-byte head {0, count, size + 12}
// (big-endian) and the template bytes, borrowed.
void add_template_input(request_lib::Request& request, std::uint32_t count, ByteSpan template_bytes);

// True for the labels the library keeps for itself ("public", "private",
// in any case).
bool is_reserved_label(ByteSpan label);

}  // namespace quillon::request_lib
