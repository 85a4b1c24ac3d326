#pragma once
// The HSM code table as data, expanded from wire/hsm_codes.def: each code's
// family and vendor name, the firmware error category of a failing code, and
// its result text. Internal to this module; the public faces are
// return_values.hpp and firmware_error.hpp.

#include "wire/firmware_error.hpp"

#include <cstdint>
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

}  // namespace quillon::wire::detail
