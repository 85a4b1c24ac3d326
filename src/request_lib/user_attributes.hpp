#pragma once
// User attribute templates: entries {type u32 big-endian, length u32
// big-endian, value} of the user attributes 1 to 7, each a decimal text.

#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::request_lib {

// Every entry must have a type 1..7 not seen before and a value of at most
// 3 bytes holding the decimal 0 or 1; the number of entries goes to `count`.
// 0, or ERR_INVALID_INPUT_PARAMS.
std::uint32_t validate_user_attr_template(OptBytes entries, std::uint32_t* count);

}  // namespace quillon::request_lib
