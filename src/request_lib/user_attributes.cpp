#include "request_lib/user_attributes.hpp"

#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <bitset>

namespace quillon::request_lib {

std::uint32_t validate_user_attr_template(OptBytes entries, std::uint32_t* count) {
  if (!entries || count == nullptr) return codes::ERR_INVALID_INPUT_PARAMS;
  const ByteSpan bytes = *entries;
  std::bitset<8> seen;
  std::uint32_t n = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes.size() - at < 8) return codes::ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t type = get_be32(bytes, at);
    const std::uint32_t length = get_be32(bytes, at + 4);
    if (type < 1 || type > 7 || seen[type] || length > 3 || bytes.size() - at - 8 < length) {
      return codes::ERR_INVALID_INPUT_PARAMS;
    }
    seen[type] = true;
    // The decimal value: digits up to the first other byte ("1\n", "0\0").
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; digits < length && bytes[at + 8 + digits] >= '0' && bytes[at + 8 + digits] <= '9'; ++digits) {
      value = value * 10 + (bytes[at + 8 + digits] - '0');
    }
    if (digits == 0 || value > 1) return codes::ERR_INVALID_INPUT_PARAMS;
    at += 8 + length;
    ++n;
  }
  *count = n;
  return 0;
}

}  // namespace quillon::request_lib
