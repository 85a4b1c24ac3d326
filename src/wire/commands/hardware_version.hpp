#pragma once
// The hardware version of an HSM, derived from its information reply: the
// model designation "LS2" reports it in two bytes, every other model in the
// text of its hardware revision.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::wire::get_hsm_info {

struct HardwareVersion {
  enum class Kind : std::uint8_t { FromModelBytes = 0, FromRevisionText = 1 };
  Kind kind = Kind::FromRevisionText;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;

  std::string debug_string() const;
  friend bool operator==(const HardwareVersion&, const HardwareVersion&) = default;
};

// A revision text must start "<digits><non-digit><digits><non-digit>", each
// number at most 255; anything else gives version 0.0.
HardwareVersion determine_hardware_version(std::string_view revision_text, std::string_view model_text,
                                           std::uint8_t major_byte, std::uint8_t minor_byte);

}  // namespace quillon::wire::get_hsm_info
