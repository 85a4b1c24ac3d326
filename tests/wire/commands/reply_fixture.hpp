#pragma once
// Small builders for the replies the command parsers are fed in tests.

#include "support/gcc_access_warnings.hpp"
#include "tests/common/hex.hpp"
#include "tests/common/log_capture.hpp"
#include "wire/byte_order.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::wire::testing {

using ByteVec = std::vector<std::uint8_t>;

using quillon::testing::hex;

inline ByteVec concat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline ByteVec zeros(std::size_t n) {
  return ByteVec(n, 0);
}

inline ByteVec be32(std::uint32_t v) {
  ByteVec out(4);
  put_be32(out, 0, v);
  return out;
}
inline ByteVec be16(std::uint16_t v) {
  ByteVec out(2);
  put_be16(out, 0, v);
  return out;
}
inline ByteVec be64(std::uint64_t v) {
  ByteVec out(8);
  put_be64(out, 0, v);
  return out;
}

// The 16-byte response sub-header.
inline ByteVec sub_header(std::uint32_t code, std::uint32_t flags = 0, std::uint32_t total = 0,
                          std::uint32_t buffer = 0) {
  return concat({be32(code), be32(flags), be32(total), be32(buffer)});
}

struct ReplyHeader {
  std::uint32_t status = 0;
  std::uint16_t opcode = 0;
  std::uint8_t msg_type = 0;
  std::uint8_t e2e_msg = 0;
};

inline HsmResponse reply(ReplyHeader fields, ByteVec payload) {
  korv_msg_fixed header{};
  header.status = fields.status;
  header.opcode = fields.opcode;
  header.msg_type = fields.msg_type;
  header.e2e_msg = fields.e2e_msg;
  header.in_len = static_cast<std::uint16_t>(payload.size());
  return HsmResponse(header, std::move(payload));
}
inline HsmResponse reply(std::uint32_t status, ByteVec payload) {
  return reply(ReplyHeader{status}, std::move(payload));
}

// The request exactly as it goes on the wire: header, extended header, payload.
// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
inline ByteVec wire_bytes(const HsmRequestT& request) {
  auto header = request.header().to_bytes();
  ByteVec out(header.begin(), header.end());
  auto ext = request.extended_header_slice();
  out.insert(out.end(), ext.begin(), ext.end());
  auto payload = request.payload_slice();
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

// The 56 header bytes with the given fields set, every other byte zero.
inline ByteVec header_bytes(const korv_msg_fixed& header) {
  auto bytes = header.to_bytes();
  return ByteVec(bytes.begin(), bytes.end());
}

// The vendor body's input bytes: what follows the 40-byte sub-header and the
// buffer entries.
inline std::span<const std::uint8_t> body_inputs(std::span<const std::uint8_t> body) {
  const std::size_t entries = static_cast<std::size_t>(body[1]) + body[2];
  return body.subspan(40 + 6 * entries);
}

// True when an event of `level` begins with `prefix`.
inline bool logged(const quillon::testing::LogCapture& logs, log::Level level, std::string_view prefix) {
  for (const auto& e : logs.events()) {
    if (e.level == level && std::string_view(e.message).starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace quillon::wire::testing
