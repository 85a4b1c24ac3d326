#pragma once
// The role of an HSM user. `Internal` carries the name of a user kind that has
// no case of its own; it comes from what an HSM reports, never from a user.

#include <fmt/core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::core {

class Role {
 public:
  enum class Kind : std::uint8_t { Admin, CryptoUser, UnactivatedAdmin, Internal };

  static Role Admin() { return Role(Kind::Admin, {}); }
  static Role CryptoUser() { return Role(Kind::CryptoUser, {}); }
  static Role UnactivatedAdmin() { return Role(Kind::UnactivatedAdmin, {}); }
  static Role Internal(std::string name) { return Role(Kind::Internal, std::move(name)); }

  Kind kind() const { return kind_; }
  // The name carried by `Internal`; empty for the other cases.
  const std::string& internal_name() const { return name_; }

  // "Admin", "CryptoUser", "UnactivatedAdmin", "Internal(<name>)".
  std::string to_string() const;
  // The case name; `Internal("<name>")` with the name quoted.
  std::string debug_string() const;

  friend bool operator==(const Role&, const Role&) = default;

 private:
  Role(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}

  Kind kind_;
  std::string name_;
};

}  // namespace quillon::core

template <>
struct fmt::formatter<quillon::core::Role> : fmt::formatter<std::string_view> {
  auto format(const quillon::core::Role& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};
