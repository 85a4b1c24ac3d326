#pragma once
// The vendor's numbering of user types, as user requests send it and the
// list-users reply reports it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::wire {

enum class UserType : std::uint32_t {
  KV_CRYPTO_USER = 1,
  KV_CRYPTO_OFFICER = 2,
  KV_CRYPTO_PCO = 3,
  KV_2FA_CRYPTO_USER = 4,
  KV_APPLIANCE_USER = 5,
  KV_CRYPTO_PRE_OFFICER = 6,
};

constexpr std::optional<UserType> user_type_from_u32(std::uint32_t value) {
  if (value < 1 || value > 6) return std::nullopt;
  return static_cast<UserType>(value);
}

// The debug form: the value's name.
constexpr std::string_view user_type_name(UserType type) {
  switch (type) {
    case UserType::KV_CRYPTO_USER: return "KV_CRYPTO_USER";
    case UserType::KV_CRYPTO_OFFICER: return "KV_CRYPTO_OFFICER";
    case UserType::KV_CRYPTO_PCO: return "KV_CRYPTO_PCO";
    case UserType::KV_2FA_CRYPTO_USER: return "KV_2FA_CRYPTO_USER";
    case UserType::KV_APPLIANCE_USER: return "KV_APPLIANCE_USER";
    case UserType::KV_CRYPTO_PRE_OFFICER: return "KV_CRYPTO_PRE_OFFICER";
  }
  return "UserType(?)";
}

}  // namespace quillon::wire
