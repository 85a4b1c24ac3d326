#pragma once
// The simulator's own reading of the HSM packet: a 56-byte little-endian fixed
// header followed by `in_len` bytes. Deliberately independent of the client's
// packet code, so that a misreading on either side shows up in a test.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon::simulator {

inline constexpr std::size_t kHeaderSize = 56;
inline constexpr std::size_t kMaxPayload = 0xFFFF;  // in_len is 16 bits

struct Header {
  std::uint32_t status = 0;
  std::uint32_t req_id = 0;
  std::uint32_t session_handle = 0;
  std::uint32_t app_sess_handle = 0;
  std::uint16_t in_len = 0;
  std::uint16_t out_len = 0;
  std::uint16_t opcode = 0;
  std::uint8_t mgmt_weight = 0;  // bit 0 present, bits 1..7 value
  std::uint8_t symm_weight = 0;  // idem
  std::uint64_t aux_handle = 0;
  std::uint64_t inconnid = 0;
  std::uint64_t op_ctx = 0;
  std::uint8_t msg_type = 0;
  std::uint8_t operation = 0;
  std::uint8_t msg_flags = 0;
  std::uint8_t req_type = 0;
  std::uint8_t e2e_msg = 0;
  std::uint8_t srv_flag = 0;
  std::uint8_t asymm_weight = 0;  // idem
  std::uint8_t reserved = 0;

  static Header decode(std::span<const std::uint8_t, kHeaderSize> bytes);
  std::array<std::uint8_t, kHeaderSize> encode() const;
};

struct Packet {
  Header header;
  std::vector<std::uint8_t> payload;  // every byte after the fixed header
  // The payload is the packet data of an end-to-end record (the decrypted
  // inner request), not a vendor body.
  bool inner = false;

  // Header followed by payload; `in_len` is written from the payload size.
  std::vector<std::uint8_t> encode() const;
};

// A reply to `request`: the request header echoed (message type, opcode,
// session and, above all, `inconnid`, by which the client matches replies),
// with the given status and payload, and lengths set from the payload.
Packet make_reply(const Packet& request, std::uint32_t status, std::vector<std::uint8_t> payload = {});

}  // namespace quillon::simulator
