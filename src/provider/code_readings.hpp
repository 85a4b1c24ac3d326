#pragma once
// How a family reads particular HSM codes: a small table keyed by the codes'
// names (`wire::codes`), consulted before the family reads a refusal by its
// kind. The HSM's code table gives every code one kind, so a row names the
// code alone.

#include "wire/firmware_error.hpp"
#include "wire/return_values.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace quillon::provider {

// One row: the code and the family's error for it, made from what the
// family passes along (such as the attribute a refusal is about).
template <class E, class... Context>
struct CodeReading {
  std::uint32_t code;
  E (*error)(Context...);
};

// The error of the row that names `refusal`'s code; none when no row does.
template <class E, std::size_t N, class... Context>
std::optional<E> read_code(const CodeReading<E, Context...> (&table)[N], const wire::FirmwareError& refusal,
                           std::type_identity_t<Context>... context) {
  for (const auto& row : table) {
    if (row.code == refusal.code()) return row.error(context...);
  }
  return std::nullopt;
}

}  // namespace quillon::provider
