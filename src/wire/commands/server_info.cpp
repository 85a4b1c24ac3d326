/*
 * Decodes one fixed-size server record field by field in wire order (128 + 2 + 2 + 4 + 4 + 1 + 3 +
 * 4 = 148 bytes) and formats it for debug output.
 */
#include "wire/commands/server_info.hpp"

#include "wire/commands/expected_try.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillon::wire {

std::expected<ServerInfo, support::ConversionError> ServerInfo::read(support::ByteReader& reader) {
  ServerInfo info;
  std::span<const std::uint8_t> host;
  std::uint16_t ignored_u16 = 0;
  std::span<const std::uint8_t> ignored_bytes;
  QUILLON_TRY(host, reader.take(128));
  QUILLON_TRY(info.port, reader.read_u16_le());
  QUILLON_TRY(ignored_u16, reader.read_u16_le());
  QUILLON_TRY(info.zone_id, reader.read_i32_le());
  QUILLON_TRY(info.node_id, reader.read_i32_le());
  QUILLON_TRY(info.flag, reader.read_bool());
  // These 3 bytes are dropped, like the 2 after the port, but must still be taken: they put the
  // next word at offset 144.
  QUILLON_TRY(ignored_bytes, reader.take(3));
  QUILLON_TRY(info.reserved_value, reader.read_u32_le());
  const auto end = std::find(host.begin(), host.end(), 0);
  info.hostname.assign(host.begin(), end);
  (void)ignored_u16;
  return info;
}

std::string ServerInfo::debug_string() const {
  return fmt::format("ServerInfo {{ hostname: {}, port: {}, zone_id: {}, node_id: {}, flag: {}, reserved_value: {} }}",
                     core::debug_quote(hostname), port, zone_id, node_id, flag, reserved_value);
}

}  // namespace quillon::wire
