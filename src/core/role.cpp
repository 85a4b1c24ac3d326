/*
 * Renders a role as text in two forms that differ only for `Internal`, whose name the debug form
 * quotes.
 */
#include "core/role.hpp"

#include "error/inner_error.hpp"

namespace quillon::core {

std::string Role::to_string() const {
  switch (kind_) {
    case Kind::Admin: return "Admin";
    case Kind::CryptoUser: return "CryptoUser";
    case Kind::UnactivatedAdmin: return "UnactivatedAdmin";
    case Kind::Internal: return "Internal(" + name_ + ")";
  }
  // Reached only if `kind_` holds none of the enumerators; the result is then empty.
  return {};
}

std::string Role::debug_string() const {
  if (kind_ == Kind::Internal) return "Internal(" + debug_quote(name_) + ")";
  return to_string();
}

}  // namespace quillon::core
