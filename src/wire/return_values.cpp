#include "wire/return_values.hpp"

#include "wire/code_tables.hpp"

#include <algorithm>
#include <array>

namespace quillon::wire {
namespace {

constexpr const char* kDefaultResultText =
    "Error: new error from underlying FW/SW, might need to upgrade to new SW to decode";

template <class Table>
auto find_code(const Table& table, std::int64_t n) -> const typename Table::value_type* {
  if (n < 0 || n > 0xFFFFFFFFLL) return nullptr;
  const auto code = static_cast<std::uint32_t>(n);
  auto it =
      std::lower_bound(table.begin(), table.end(), code, [](const auto& row, std::uint32_t c) { return row.code < c; });
  return it != table.end() && it->code == code ? &*it : nullptr;
}

constexpr std::array<std::uint16_t, 17> kClusterHaOpcodes{15,  18,  21,  23,  24,  25,  27,  69, 130,
                                                          155, 218, 219, 220, 222, 226, 231, 241};

}  // namespace

std::optional<HSMReturnValue> HSMReturnValue::from_i64(std::int64_t n) {
  if (auto* row = find_code(detail::kReturnValueNames, n)) return HSMReturnValue{row->code};
  return std::nullopt;
}

std::string_view HSMReturnValue::name() const {
  auto* row = find_code(detail::kReturnValueNames, value);
  return row ? row->name : std::string_view("UNKNOWN");
}

std::optional<ondrel_general_error_type> ondrel_general_error_type::from_i64(std::int64_t n) {
  if (auto* row = find_code(detail::kGeneralErrorNames, n)) return ondrel_general_error_type{row->code};
  return std::nullopt;
}

std::string_view ondrel_general_error_type::name() const {
  auto* row = find_code(detail::kGeneralErrorNames, value);
  return row ? row->name : std::string_view("UNKNOWN");
}

std::optional<cluster_error_codes> cluster_error_codes::from_i64(std::int64_t n) {
  if (n < kFirst || n > kLast) return std::nullopt;
  return cluster_error_codes{static_cast<std::uint32_t>(n)};
}

std::string_view cluster_error_codes::name() const {
  if (value < kFirst || value > kLast) return "UNKNOWN";
  return detail::kClusterErrorNames[value - kFirst];
}

std::optional<ondrel_error_type> ondrel_error_type::from_i64(std::int64_t n) {
  if (n < kFirst || n > kLast) return std::nullopt;
  return ondrel_error_type{static_cast<std::uint32_t>(n)};
}

std::string_view ondrel_error_type::name() const {
  if (value < kFirst || value > kLast) return "UNKNOWN";
  return detail::kOndrelErrorNames[value - kFirst];
}

const char* Qox2ResultAsString(std::uint32_t code) {
  auto* row = find_code(detail::kResultTexts, code);
  return row ? row->text : kDefaultResultText;
}

bool is_valid_cluster_ha_op_response(std::uint16_t opcode, std::uint32_t code) {
  return code == codes::RET_CLUSTER_OPERATION_INCOMPLETE &&
         std::find(kClusterHaOpcodes.begin(), kClusterHaOpcodes.end(), opcode) != kClusterHaOpcodes.end();
}

}  // namespace quillon::wire
