#include "core/common_errors.hpp"

#include <fmt/format.h>

namespace quillon::core {

std::string CommonAuthenticationErrorCases::IncorrectUserRole::text() const {
  return format_error_text(row.text, role, action, debug_value(allowed_roles));
}

}  // namespace quillon::core
