#include "simulator/base/packet.hpp"

#include "simulator/base/byte_order.hpp"

#include <algorithm>

namespace quillon::simulator {

Header Header::decode(std::span<const std::uint8_t, kHeaderSize> bytes) {
  std::span<const std::uint8_t> b = bytes;
  Header h;
  h.status = load_le<std::uint32_t>(b, 0);
  h.req_id = load_le<std::uint32_t>(b, 4);
  h.session_handle = load_le<std::uint32_t>(b, 8);
  h.app_sess_handle = load_le<std::uint32_t>(b, 12);
  h.in_len = load_le<std::uint16_t>(b, 16);
  h.out_len = load_le<std::uint16_t>(b, 18);
  h.opcode = load_le<std::uint16_t>(b, 20);
  h.mgmt_weight = b[22];
  h.symm_weight = b[23];
  h.aux_handle = load_le<std::uint64_t>(b, 24);
  h.inconnid = load_le<std::uint64_t>(b, 32);
  h.op_ctx = load_le<std::uint64_t>(b, 40);
  h.msg_type = b[48];
  h.operation = b[49];
  h.msg_flags = b[50];
  h.req_type = b[51];
  h.e2e_msg = b[52];
  h.srv_flag = b[53];
  h.asymm_weight = b[54];
  h.reserved = b[55];
  return h;
}

std::array<std::uint8_t, kHeaderSize> Header::encode() const {
  std::array<std::uint8_t, kHeaderSize> out{};
  std::span<std::uint8_t> b = out;
  store_le(b, 0, status);
  store_le(b, 4, req_id);
  store_le(b, 8, session_handle);
  store_le(b, 12, app_sess_handle);
  store_le(b, 16, in_len);
  store_le(b, 18, out_len);
  store_le(b, 20, opcode);
  b[22] = mgmt_weight;
  b[23] = symm_weight;
  store_le(b, 24, aux_handle);
  store_le(b, 32, inconnid);
  store_le(b, 40, op_ctx);
  b[48] = msg_type;
  b[49] = operation;
  b[50] = msg_flags;
  b[51] = req_type;
  b[52] = e2e_msg;
  b[53] = srv_flag;
  b[54] = asymm_weight;
  b[55] = reserved;
  return out;
}

std::vector<std::uint8_t> Packet::encode() const {
  Header h = header;
  h.in_len = static_cast<std::uint16_t>(payload.size());
  auto head = h.encode();
  // Sized once and copied into: GCC 12 reads the second insert's growth path
  // as writing past the first block (a false -Wstringop-overflow).
  std::vector<std::uint8_t> out(kHeaderSize + payload.size());
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  return out;
}

Packet make_reply(const Packet& request, std::uint32_t status, std::vector<std::uint8_t> payload) {
  Packet reply{request.header, std::move(payload)};
  Header& h = reply.header;
  h.status = status;
  h.in_len = static_cast<std::uint16_t>(std::min(reply.payload.size(), kMaxPayload));
  h.out_len = h.in_len;
  // Weights are the replying HSM's to report; a request's bytes 54 and 55 may
  // hold the high half of an output size instead, which must not echo back.
  h.mgmt_weight = 0;
  h.symm_weight = 0;
  h.asymm_weight = 0;
  h.reserved = 0;
  return reply;
}

}  // namespace quillon::simulator
