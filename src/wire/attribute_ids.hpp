#pragma once
// The attribute ids of key templates, expanded from wire/attribute_ids.def:
// a constant per id (`attribute_id::CKA_CLASS`) and the rows with their
// vendor names (`kAttributeIds`), which the request library's name tables
// read. Nothing else writes an attribute id as a number.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillon::wire {

namespace attribute_id {
#define QUILLON_ATTRIBUTE(NAME, id, names) inline constexpr std::uint32_t CKA_##NAME = id;
#define QUILLON_ATTRIBUTE_NAMED(NAME, id, vendor_name, names) inline constexpr std::uint32_t CKA_##NAME = id;
#include "wire/attribute_ids.def"
#undef QUILLON_ATTRIBUTE
#undef QUILLON_ATTRIBUTE_NAMED
}  // namespace attribute_id

// How the request library's files and reports use an attribute's vendor name
// (wire/attribute_ids.def).
enum class AttributeNames : std::uint8_t { Both, ToName, Unnamed };

struct AttributeIdRow {
  std::uint32_t id;
  std::string_view vendor_name;
  AttributeNames names;
};

inline constexpr std::array kAttributeIds{
#define QUILLON_ATTRIBUTE(NAME, id, names) AttributeIdRow{id, "OBJ_ATTR_" #NAME, AttributeNames::names},
#define QUILLON_ATTRIBUTE_NAMED(NAME, id, vendor_name, names) AttributeIdRow{id, vendor_name, AttributeNames::names},
#include "wire/attribute_ids.def"
#undef QUILLON_ATTRIBUTE
#undef QUILLON_ATTRIBUTE_NAMED
};

namespace attribute_ids_detail {
// Sorted by id, which makes each id one row; and no vendor name twice, so a
// name reads back as one id.
consteval bool rows_are_sorted_and_named_once() {
  for (std::size_t i = 0; i < kAttributeIds.size(); ++i) {
    if (i > 0 && kAttributeIds[i - 1].id >= kAttributeIds[i].id) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kAttributeIds[j].vendor_name == kAttributeIds[i].vendor_name) return false;
    }
  }
  return true;
}
static_assert(rows_are_sorted_and_named_once(), "attribute_ids.def: ids sorted and distinct, vendor names distinct");
}  // namespace attribute_ids_detail

}  // namespace quillon::wire
