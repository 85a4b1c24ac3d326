#include "wire/commands/hardware_version.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>

namespace quillon::wire::get_hsm_info {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The byte length of the UTF-8 character that starts with `lead`.
std::size_t utf8_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xF0) return 4;
  if (byte >= 0xE0) return 3;
  if (byte >= 0xC0) return 2;
  return 1;
}

// A run of decimal digits at `pos` (at least one, value at most 255).
std::optional<std::uint8_t> read_number(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  unsigned value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    if (value > 255) return std::nullopt;
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string HardwareVersion::debug_string() const {
  return fmt::format("HardwareVersion {{ kind: {}, major: {}, minor: {} }}",
                     kind == Kind::FromModelBytes ? "FromModelBytes" : "FromRevisionText", major, minor);
}

HardwareVersion determine_hardware_version(std::string_view revision_text, std::string_view model_text,
                                           std::uint8_t major_byte, std::uint8_t minor_byte) {
  if (model_text == "LS2") return {HardwareVersion::Kind::FromModelBytes, major_byte, minor_byte};

  const HardwareVersion unknown{HardwareVersion::Kind::FromRevisionText, 0, 0};
  std::size_t pos = 0;
  auto major = read_number(revision_text, pos);
  if (!major || pos >= revision_text.size()) return unknown;
  pos += utf8_length(revision_text[pos]);
  auto minor = read_number(revision_text, pos);
  if (!minor || pos >= revision_text.size()) return unknown;
  return {HardwareVersion::Kind::FromRevisionText, *major, *minor};
}

}  // namespace quillon::wire::get_hsm_info
