#pragma once
// The HSM code table as data, expanded from wire/hsm_codes.def: each code's
// family and vendor name, the firmware error category of a failing code, and
// its result text. Internal to this module; the public faces are
// return_values.hpp and firmware_error.hpp.

#include "wire/firmware_error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillon::wire::detail {

enum class CodeFamily : std::uint8_t { ReturnValue, Cluster, Ondrel, General, Library, None };

// The FirmwareErrorKind a failing code folds into (same values), or one of
// the categories that follow the kinds.
enum class CodeCategory : std::uint8_t {
#define FIRMWARE_ERROR_KIND(name, carries_code, cause, retry, busy, text) name,
#include "wire/firmware_error_kinds.def"
#undef FIRMWARE_ERROR_KIND
  Success,
  // Certificate errors: the code itself (Internal), or a fixed case.
  CertificateInternal,
  CertificateVerificationFailed,
  CertificateHsmTrustAnchorMissing,
  CertificateHsmTrustAnchorInstalled,
  None,  // codes outside the families
};

// Whether a command reply headed by the code counts against its HSM's
// health (wire/hsm_codes.def).
enum class CodeHealth : std::uint8_t { NotCounted, Counted };

struct CodeRow {
  std::uint32_t code;
  CodeFamily family;
  std::string_view name;  // empty for codes with only a text
  CodeCategory category;
  CodeHealth health;
  const char* text;  // null where the code has no text of its own
};

// The row of a code, or null.
const CodeRow* find_code(std::uint32_t code);

// Whether `rows` keep the rule of the `health` column: a status that is no
// return value counts as a success, so only a return value may be Counted,
// and a busy HSM did nothing wrong, so no code of a busy kind (`busy_kinds`,
// by kind) is. The code table is checked with it at compile time.
constexpr bool health_follows_family_and_busy(std::span<const CodeRow> rows, std::span<const bool> busy_kinds) {
  for (const CodeRow& row : rows) {
    if (row.health != CodeHealth::Counted) continue;
    if (row.family != CodeFamily::ReturnValue) return false;
    const auto kind = static_cast<std::size_t>(row.category);
    if (kind < busy_kinds.size() && busy_kinds[kind]) return false;
  }
  return true;
}

}  // namespace quillon::wire::detail
