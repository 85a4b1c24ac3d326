#pragma once
// The class of an HSM object and the rule tying it to the key types it may hold.

#include "core/key_type.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <string_view>

namespace quillon::core {

enum class ObjectClass : std::uint8_t { SecretKey, PublicKey, PrivateKey, Certificate };

constexpr std::string_view object_class_name(ObjectClass value) {
  switch (value) {
    case ObjectClass::SecretKey: return "SecretKey";
    case ObjectClass::PublicKey: return "PublicKey";
    case ObjectClass::PrivateKey: return "PrivateKey";
    case ObjectClass::Certificate: return "Certificate";
  }
  return "SecretKey";
}

// Whether an object of `object_class` may have key type `key_type`:
// asymmetric types belong to public and private keys, symmetric ones to
// secret keys, and certificates have no key type at all.
constexpr bool is_valid_key_type(ObjectClass object_class, KeyType key_type) {
  switch (key_type) {
    case KeyType::Ec:
    case KeyType::Rsa: return object_class == ObjectClass::PublicKey || object_class == ObjectClass::PrivateKey;
    case KeyType::Aes:
    case KeyType::Des3:
    case KeyType::GenericSecret: return object_class == ObjectClass::SecretKey;
  }
  return false;
}

}  // namespace quillon::core

template <>
struct fmt::formatter<quillon::core::ObjectClass> : fmt::formatter<std::string_view> {
  auto format(quillon::core::ObjectClass v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::core::object_class_name(v), ctx);
  }
};
