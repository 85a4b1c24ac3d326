#pragma once
// Templates carried in front of a wrapped key: the checks of their entries
// and the decoding of a carried blob {count, size (host order), template,
// wrapped key}. Also the default IVs of the AES key-wrap mechanisms.

#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon::request_lib {

// The AES key wrap with padding, which the constant-IV wrap and unwrap entries use.
inline constexpr std::uint32_t kPadWrap = 4241;

inline constexpr std::array<std::uint8_t, 8> wrap_iv{0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

// The RFC 5649 value for 4241, the RFC 3394 value for 4240 and 4242, else 0.
std::uint64_t get_default_iv(std::uint32_t mechanism);

// 0 or 0x4000021C for one entry {type BE, length BE, value}.
std::uint32_t checkValidAttribute(ByteSpan entry);
std::uint32_t validateWrappedKeyTemplate(OptBytes template_bytes, std::uint32_t count);

struct decoded_template {
  std::vector<std::uint8_t> bytes;
  std::uint32_t count = 0;
};
// The offset of the wrapped key in the blob, or 0. The template's TOKEN
// entry is set to the token byte in the copy handed out.
std::uint32_t decodeTemplate(OptBytes blob, std::uint8_t token, std::uint32_t mechanism, decoded_template* out);

}  // namespace quillon::request_lib
