#pragma once
// The 148-byte HSM server record of the cluster-information messages that the
// HSMs push: where one HSM of the cluster listens and which zone and node it is.

#include "support/byte_reader.hpp"
#include "support/conversion_error.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace quillon::wire {

struct ServerInfo {
  static constexpr std::size_t kSize = 148;

  // The bytes of the 128-byte host field before its first zero byte (the
  // whole field when it has none). Not yet checked for UTF-8: the cluster layer
  // refuses a host that is not.
  std::string hostname;
  std::uint16_t port = 0;
  std::int32_t zone_id = 0;
  std::int32_t node_id = 0;
  bool flag = false;
  std::uint32_t reserved_value = 0;

  // Reads 148 little-endian bytes and advances the reader by 148. Too few
  // bytes give `UndersizedSlice`; a flag byte other than 0 or 1 `InvalidBool`.
  static std::expected<ServerInfo, support::ConversionError> read(support::ByteReader& reader);

  std::string debug_string() const;
  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

}  // namespace quillon::wire
