/*
 * Looks up numeric codes in the shared code table and answers by family: whether a number belongs
 * to it, what it is called and whether it counts against health. The from_i64 and name methods of
 * the four code types rest on find_in_family, so a code of another family is treated as unknown.
 * Qox2ResultAsString alone searches without regard to family.
 */
#include "wire/return_values.hpp"

#include "wire/code_tables.hpp"

#include <algorithm>
#include <array>

namespace quillon::wire {
namespace {

constexpr const char* kDefaultResultText =
    "Error: new error from underlying FW/SW, might need to upgrade to new SW to decode";

// The row of `n` when it is a code of `family`.
const detail::CodeRow* find_in_family(std::int64_t n, detail::CodeFamily family) {
  // Checked before the cast, which would otherwise cut 0x100000000 down to 0 and match the row of
  // a different number.
  if (n < 0 || n > 0xFFFFFFFFLL) return nullptr;
  const detail::CodeRow* row = detail::find_code(static_cast<std::uint32_t>(n));
  return row && row->family == family ? row : nullptr;
}

std::string_view name_in_family(std::uint32_t code, detail::CodeFamily family) {
  const detail::CodeRow* row = find_in_family(code, family);
  // A value can be set without from_i64, so a number outside the family still needs a printable
  // name.
  return row ? row->name : std::string_view("UNKNOWN");
}

constexpr auto kClusterHaOpcodes =
    std::to_array<std::uint16_t>({15, 18, 21, 23, 24, 25, 27, 69, 130, 155, 218, 219, 220, 222, 226, 231, 241});

}  // namespace

std::optional<HSMReturnValue> HSMReturnValue::from_i64(std::int64_t n) {
  if (auto* row = find_in_family(n, detail::CodeFamily::ReturnValue)) return HSMReturnValue{row->code};
  return std::nullopt;
}

std::string_view HSMReturnValue::name() const {
  return name_in_family(value, detail::CodeFamily::ReturnValue);
}

bool HSMReturnValue::counts_against_health() const {
  const detail::CodeRow* row = find_in_family(value, detail::CodeFamily::ReturnValue);
  // Codes without a row in this family are not counted.
  return row && row->health == detail::CodeHealth::Counted;
}

std::optional<ondrel_general_error_type> ondrel_general_error_type::from_i64(std::int64_t n) {
  if (auto* row = find_in_family(n, detail::CodeFamily::General)) return ondrel_general_error_type{row->code};
  return std::nullopt;
}

std::string_view ondrel_general_error_type::name() const {
  return name_in_family(value, detail::CodeFamily::General);
}

std::optional<cluster_error_codes> cluster_error_codes::from_i64(std::int64_t n) {
  // The row's family decides, not kFirst and kLast: a number inside that range but without a row
  // gives nullopt.
  if (auto* row = find_in_family(n, detail::CodeFamily::Cluster)) return cluster_error_codes{row->code};
  return std::nullopt;
}

std::string_view cluster_error_codes::name() const {
  return name_in_family(value, detail::CodeFamily::Cluster);
}

std::optional<ondrel_error_type> ondrel_error_type::from_i64(std::int64_t n) {
  if (auto* row = find_in_family(n, detail::CodeFamily::Ondrel)) return ondrel_error_type{row->code};
  return std::nullopt;
}

std::string_view ondrel_error_type::name() const {
  return name_in_family(value, detail::CodeFamily::Ondrel);
}

const char* Qox2ResultAsString(std::uint32_t code) {
  const detail::CodeRow* row = detail::find_code(code);
  // Falls back both when the code has no row and when its row has no text, which keeps the result
  // non-null.
  return row && row->text ? row->text : kDefaultResultText;
}

bool is_valid_cluster_ha_op_response(std::uint16_t opcode, std::uint32_t code) {
  // Both conditions must hold: the incomplete code passes for opcode 15 but not for 16. Any other
  // code gives false, ordinary success included, so callers have to test for that separately.
  return code == codes::RET_CLUSTER_OPERATION_INCOMPLETE &&
         std::find(kClusterHaOpcodes.begin(), kClusterHaOpcodes.end(), opcode) != kClusterHaOpcodes.end();
}

}  // namespace quillon::wire
