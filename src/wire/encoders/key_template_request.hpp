#pragma once
// Shared by the key encoder implementations: a template travels as the
// 12-byte object wrapper header (counting its attributes) followed by the
// template bytes. Not part of the module's interface.

#include "wire/encoders/key_object.hpp"
#include "wire/encoders/request_builder.hpp"

#include <algorithm>
#include <cstdint>

namespace quillon::wire::detail {

// False when the template is too long for the wrapper's 32-bit length.
inline bool add_template(RequestBuilder& request, std::uint32_t attribute_count, ByteSpan template_bytes) {
  auto header = Object::wrapper_header(attribute_count, template_bytes.size());
  if (!header) return false;
  std::copy(header->begin(), header->end(), request.block(12).begin());
  request.input(template_bytes);
  return true;
}

}  // namespace quillon::wire::detail
