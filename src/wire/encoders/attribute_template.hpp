#pragma once
// Attribute templates of the key commands: a run of entries
//   u32 BE type, u32 BE value length L, L value bytes
// with no gaps. Integers and booleans are ASCII decimal text; the vendor
// attribute 0x80000000 holds a tagged value ("users:", "sessns:", "m_value:"
// with a BE u32, "m_value2:"); wrap and unwrap templates hold a nested
// template behind a 12-byte head whose bytes 4-7 count its entries.

#include "wire/attribute_ids.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quillon::wire {

// The operation a template is validated for.
namespace template_mode {
inline constexpr std::uint32_t kCreatePublicKey = 0x02;
inline constexpr std::uint32_t kGenerate = 0x04;
inline constexpr std::uint32_t kImportOrUnwrap = 0x20;
inline constexpr std::uint32_t kSearch = 0x40;
// Changing one attribute of an existing key.
inline constexpr std::uint32_t kChangeAttribute = 0x08;
}  // namespace template_mode

// The ids of wire/attribute_ids.def under the template check's names, and
// the names it gives the vendor's entries by their use.
namespace attribute_type {
using namespace attribute_id;
// The access entry of a search counts the users sharing an object.
inline constexpr std::uint32_t SHARING_COUNT = CKA_ACCESS;
// The vendor entry holding a tagged value ("users:", "m_value:", ...).
inline constexpr std::uint32_t TAGGED_VALUE = CKA_VENDOR_DEFINED;
// The two quorum values as entries of their own.
inline constexpr std::uint32_t M_VALUE = CKA_M_VALUE;
inline constexpr std::uint32_t M_VALUE2 = CKA_USE_KEY_MVALUE;
}  // namespace attribute_type

// Checks a template for `mode` and counts its entries into `*count_out`.
// Returns 0, 129 (RET_INVALID_INPUT) or 0x4000021C.
std::uint32_t validateTemplateFromUser2(OptBytes template_bytes, std::uint32_t* count_out, std::uint32_t mode);
std::uint32_t validate_template_from_user_ext(OptBytes template_bytes, std::uint32_t* count_out, std::uint32_t mode);

// Whether the one entry of `entry` may be given for a key of `key_class` and
// `key_type` in `mode`: the per-attribute rules of the template check, and
// for a change of an existing key (kChangeAttribute) also the rules of what
// may change. Returns 0, 129 (a bad nested template) or 0x4000021C.
std::uint32_t template_validate_attribute(OptBytes entry, std::uint32_t key_class, std::uint32_t key_type,
                                          std::uint32_t mode);

// The key-search record of the find-by-criteria command, as far as it enters
// a rendered template. The find encoder clears the search values before it
// renders the record, so class, key type, label, id and token flag never
// become entries.
struct key_search_record {
  std::uint32_t key_class = 0xFFFFFFFF;
  std::uint32_t key_type = 0xFFFFFFFF;
  std::uint8_t token_selector = 255;
  std::uint32_t sharing_count = 0;
  std::uint32_t quorum_value = 0;
  bool is_search = false;
};

// Renders a search record: the sharing count plus one (as "%d\n" text) and
// the "m_value:" tag with the quorum value.
std::optional<std::vector<std::uint8_t>> CreateTemplate(const key_search_record* record, std::uint32_t* length_out,
                                                        std::uint32_t* count_out);

// The template of an existing key, read through the get-all-attributes
// request. That request cannot be built without an output record, so this
// yields nothing and the wrap-with-template encoder answers 0x4000008C.
std::optional<std::vector<std::uint8_t>> GetTemplate(std::uint32_t session, std::uint64_t key_handle,
                                                     std::uint32_t* length_out, std::uint32_t* count_out);

}  // namespace quillon::wire
