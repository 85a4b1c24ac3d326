#pragma once
// The board configuration file (key=value lines) that HSM initialisation
// reads into the 168-byte configuration block, and small numeric parsers.

#include "request_lib/wire_names.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::request_lib {

// Digits only, within 32 bits: 0, else 0x44400084.
std::uint32_t zelkfips_str_to_uint32(std::uint32_t* out, std::string_view text);

// 0; 0x4000021C (null path or block, a line without "=", an unknown key, a
// bad "fips_state"); 0x40000229 (cannot open); 134 (a value breaking its rule).
std::uint32_t read_board_configuration(std::optional<std::string_view> path, std::array<std::uint8_t, 168>* block,
                                       std::uint32_t* max_password_length, std::uint32_t* node_id);

// "a,b": out[0] = a, out[1] = b; -1 when a third part exists.
int read_mvalues_from_string(std::string_view text, std::array<std::uint8_t, 2>& out);

}  // namespace quillon::request_lib
