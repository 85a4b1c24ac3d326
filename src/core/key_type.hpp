/*
 * Names each key type as text and lets fmt print it through that same name.
 */
#pragma once
// The type of key material an HSM key object holds.

#include <fmt/core.h>

#include <cstdint>
#include <string_view>

namespace quillon::core {

enum class KeyType : std::uint8_t { Aes, Des3, Ec, GenericSecret, Rsa };

constexpr std::string_view key_type_name(KeyType value) {
  switch (value) {
    case KeyType::Aes: return "Aes";
    case KeyType::Des3: return "Des3";
    case KeyType::Ec: return "Ec";
    case KeyType::GenericSecret: return "GenericSecret";
    case KeyType::Rsa: return "Rsa";
  }
  // Reached only by a value outside the enumerators, such as a cast 7, because each case above
  // returns.
  return "Aes";
}

}  // namespace quillon::core

// Inheriting the string_view formatter keeps its parse, so width and alignment apply to the name:
// {:>5} pads "Aes" to five characters.
template <>
struct fmt::formatter<quillon::core::KeyType> : fmt::formatter<std::string_view> {
  auto format(quillon::core::KeyType v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::core::key_type_name(v), ctx);
  }
};
