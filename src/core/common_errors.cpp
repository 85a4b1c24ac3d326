#include "core/common_errors.hpp"

#include "error/variant_error_bodies.hpp"

#include <fmt/format.h>

namespace quillon::core {

std::string CommonAuthenticationErrorCases::IncorrectUserRole::text() const {
  return format_error_text(row.text, role, action, debug_value(allowed_roles));
}

}  // namespace quillon::core

// The compiled bodies of the error types declared in the header.
#include "core/common_errors.gen.inc"
