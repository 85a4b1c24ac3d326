#include "core/attribute_error.hpp"

#include "error/variant_error_bodies.hpp"

namespace quillon::core {

std::string attribute_kind_list(const std::vector<AttributeKind>& kinds) {
  std::string out = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i) out += ", ";
    out += attribute_kind_name(kinds[i]);
  }
  return out + "]";
}

}  // namespace quillon::core

// The compiled bodies of the error types declared in the header.
#include "core/attribute_error.gen.inc"
