#pragma once
// A cluster-wide HSM policy. The translation to and from the HSM's policy
// identifiers lives with the policy marshaling.

#include <fmt/core.h>

#include <cstdint>
#include <string_view>

namespace quillon::core {

enum class Policy : std::uint8_t { ManagementLogging, CryptographyLogging, MtlsEnforce, Undefined };

// Display text. "Mangement" is the spelling operators already see; keep it.
constexpr std::string_view policy_text(Policy value) {
  switch (value) {
    case Policy::ManagementLogging: return "Mangement Logging";
    case Policy::CryptographyLogging: return "Cryptography Logging";
    case Policy::MtlsEnforce: return "mTLS Enforce";
    case Policy::Undefined: return "undefined";
  }
  return "undefined";
}

constexpr std::string_view policy_name(Policy value) {
  switch (value) {
    case Policy::ManagementLogging: return "ManagementLogging";
    case Policy::CryptographyLogging: return "CryptographyLogging";
    case Policy::MtlsEnforce: return "MtlsEnforce";
    case Policy::Undefined: return "Undefined";
  }
  return "Undefined";
}

}  // namespace quillon::core

template <>
struct fmt::formatter<quillon::core::Policy> : fmt::formatter<std::string_view> {
  auto format(quillon::core::Policy v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::core::policy_text(v), ctx);
  }
};
