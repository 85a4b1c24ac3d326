// The lookup table of wire/hsm_codes.def; its order and the completeness of
// the two range families are checked here at compile time.
#include "wire/code_tables.hpp"

#include "wire/return_values.hpp"

#include <algorithm>
#include <iterator>

namespace quillon::wire::detail {
namespace {

constexpr const char* NO_TEXT = nullptr;

constexpr CodeRow kCodes[] = {
#define HSM_CODE(code, family, name, category, health, text) \
  {code, CodeFamily::family, #name, CodeCategory::category, CodeHealth::health, text},
#define HSM_LIBRARY_CODE(code, name, text) \
  {code, CodeFamily::Library, #name, CodeCategory::None, CodeHealth::NotCounted, text},
#define HSM_TEXT(code, text) {code, CodeFamily::None, {}, CodeCategory::None, CodeHealth::NotCounted, text},
#include "wire/hsm_codes.def"
#undef HSM_CODE
#undef HSM_LIBRARY_CODE
#undef HSM_TEXT
};

constexpr bool strictly_sorted() {
  return std::adjacent_find(std::begin(kCodes), std::end(kCodes),
                            [](const CodeRow& a, const CodeRow& b) { return a.code >= b.code; }) == std::end(kCodes);
}
static_assert(strictly_sorted(), "hsm_codes.def: rows must be sorted by code, each code once");
static_assert(kCodes[0].code == 0 && kCodes[0].category == CodeCategory::Success,
              "hsm_codes.def: success comes first, where find_code looks before it searches");

// The range families name every code of their range, so a code in range
// always has a name.
constexpr bool covers(CodeFamily family, std::uint32_t first, std::uint32_t last) {
  std::uint32_t next = first;
  for (const CodeRow& row : kCodes) {
    if (row.family != family) continue;
    if (row.code != next) return false;
    ++next;
  }
  return next == last + 1;
}
static_assert(covers(CodeFamily::Cluster, cluster_error_codes::kFirst, cluster_error_codes::kLast));
static_assert(covers(CodeFamily::Ondrel, ondrel_error_type::kFirst, ondrel_error_type::kLast));

// A named code of a family folds into a category; the other rows have none.
constexpr bool categories_match_families() {
  for (const CodeRow& row : kCodes) {
    bool in_family = row.family != CodeFamily::Library && row.family != CodeFamily::None;
    if (in_family == (row.category == CodeCategory::None)) return false;
  }
  return true;
}
static_assert(categories_match_families());

// The busy flag of each kind, from wire/firmware_error_kinds.def.
constexpr bool kKindIsBusy[] = {
#define FIRMWARE_ERROR_KIND(name, carries_code, cause, retry, busy, text) busy,
#include "wire/firmware_error_kinds.def"
#undef FIRMWARE_ERROR_KIND
};

static_assert(health_follows_family_and_busy(kCodes, kKindIsBusy),
              "hsm_codes.def: a Counted code must be a return value and must not fold into a busy kind");

}  // namespace

const CodeRow* find_code(std::uint32_t code) {
  // Nearly every reply carries success, the first row: no search for it.
  if (code == kCodes[0].code) return &kCodes[0];
  auto it = std::lower_bound(std::begin(kCodes), std::end(kCodes), code,
                             [](const CodeRow& row, std::uint32_t c) { return row.code < c; });
  return it != std::end(kCodes) && it->code == code ? &*it : nullptr;
}

}  // namespace quillon::wire::detail
