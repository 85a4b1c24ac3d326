#pragma once
// The messages a simulated HSM sends unasked, which answer no request: the
// cluster-information message (85) that lists the HSMs of its cluster, and
// its answer to a persistent-key mitigation (108). Built with the
// simulator's own code; `SimulatedHsm::send_unsolicited` puts them on every
// open link.

#include "simulator/base/packet.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::simulator {

namespace msg {
inline constexpr std::uint8_t kClusterInfoUpdate = 85;
inline constexpr std::uint8_t kKeyMitigationAnswer = 108;
}  // namespace msg

// One HSM as a cluster-information message lists it.
struct ClusterMember {
  std::string address;
  std::uint16_t port = 0;
  std::int32_t zone_id = 0;
  std::int32_t node_id = 0;
  std::uint8_t enabled = 1;  // 0 or 1; anything else is a malformed record
};

// Header (version, count, 16 bytes not interpreted), then one 148-byte
// record per member. `count` is written as given, to build wrong messages.
Packet cluster_info_message(std::int32_t version, const std::vector<ClusterMember>& members, std::int32_t count);
Packet cluster_info_message(std::int32_t version, const std::vector<ClusterMember>& members);

// The 24-byte answer naming the key (little-endian), with the given status.
Packet key_mitigation_answer(std::uint64_t key_handle, std::uint32_t status = 0);

// Any message without request id, for messages of other types.
Packet unsolicited(std::uint8_t msg_type, std::vector<std::uint8_t> payload);

}  // namespace quillon::simulator
