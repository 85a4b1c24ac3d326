#pragma once
// The HSM code tables as data: the names of the four code families, the
// firmware error category of every failing code, and the result texts.
// Internal to this module; the public faces are return_values.hpp and
// firmware_error.hpp.

#include "wire/firmware_error.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace quillon::wire::detail {

struct CodeName {
  std::uint32_t code;
  std::string_view name;
};

struct CodeText {
  std::uint32_t code;
  const char* text;
};

// The certificate case of a code whose category is `Certificate`.
enum class CodeCertificate : std::uint8_t {
  None,
  Internal,
  VerificationFailed,
  HsmTrustAnchorMissing,
  HsmTrustAnchorInstalled
};

struct CodeCategory {
  std::uint32_t code;
  FirmwareErrorKind kind;
  CodeCertificate certificate;
};

// Sorted by code.
extern const std::array<CodeName, 272> kReturnValueNames;
extern const std::array<CodeName, 65> kGeneralErrorNames;
extern const std::array<CodeCategory, 378> kCodeCategories;
extern const std::array<CodeText, 484> kResultTexts;
// Indexed by the distance from the first code of the range.
extern const std::array<std::string_view, 12> kClusterErrorNames;
extern const std::array<std::string_view, 32> kOndrelErrorNames;

}  // namespace quillon::wire::detail
