/*
 * Builds packets that no request prompted. The cluster and mitigation builders lay their body out
 * in a zero-filled buffer and pass it to `unsolicited`, which sets just the message type and input
 * length; the other header fields, the request id among them, keep their zero defaults.
 */
#include "simulator/base/out_of_band.hpp"

#include "simulator/base/byte_order.hpp"

#include <algorithm>

namespace quillon::simulator {

namespace {
constexpr std::size_t kClusterHeaderSize = 24;
constexpr std::size_t kMemberRecordSize = 148;
constexpr std::size_t kAddressField = 128;
constexpr std::size_t kMitigationAnswerSize = 24;
}  // namespace

Packet unsolicited(std::uint8_t msg_type, std::vector<std::uint8_t> payload) {
  Packet packet;
  packet.header.msg_type = msg_type;
  packet.header.in_len = static_cast<std::uint16_t>(payload.size());
  packet.payload = std::move(payload);
  return packet;
}

Packet cluster_info_message(std::int32_t version, const std::vector<ClusterMember>& members, std::int32_t count) {
  // Zero filling pads a short address and leaves bytes 8 to 23 of the header, and the gaps between
  // record fields, at zero.
  std::vector<std::uint8_t> payload(kClusterHeaderSize + members.size() * kMemberRecordSize, 0);
  std::span<std::uint8_t> bytes(payload);
  store_le(bytes, 0, version);
  store_le(bytes, 4, count);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ClusterMember& member = members[i];
    // Member 1 starts at 24 + 148 = 172, so its port goes to byte 300.
    const std::size_t base = kClusterHeaderSize + i * kMemberRecordSize;
    std::copy_n(member.address.begin(), std::min(member.address.size(), kAddressField), payload.begin() + base);
    store_le(bytes, base + 128, member.port);
    store_le(bytes, base + 132, member.zone_id);
    store_le(bytes, base + 136, member.node_id);
    bytes[base + 140] = member.enabled;
  }
  return unsolicited(msg::kClusterInfoUpdate, std::move(payload));
}

Packet cluster_info_message(std::int32_t version, const std::vector<ClusterMember>& members) {
  return cluster_info_message(version, members, static_cast<std::int32_t>(members.size()));
}

Packet key_mitigation_answer(std::uint64_t key_handle, std::uint32_t status) {
  std::vector<std::uint8_t> payload(kMitigationAnswerSize, 0);
  store_le(std::span(payload), 0, key_handle);
  Packet packet = unsolicited(msg::kKeyMitigationAnswer, std::move(payload));
  // The result travels in the packet header; the body holds the handle in bytes 0 to 7 and zeros
  // after it.
  packet.header.status = status;
  return packet;
}

}  // namespace quillon::simulator
