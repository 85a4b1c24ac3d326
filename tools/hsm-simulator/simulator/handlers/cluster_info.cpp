#include "simulator/handlers/cluster_info.hpp"

#include "simulator/base/byte_order.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"

#include <algorithm>

namespace quillon::simulator::handlers {
namespace {

constexpr std::size_t kMaxNodes = 32;
constexpr std::size_t kNodeRecordSize = 136;
constexpr std::size_t kHostnameField = 128;
constexpr std::size_t kReplySize = kMaxNodes * kNodeRecordSize + 8;  // 4360

std::optional<Packet> cluster_info(DeviceState& state, const Packet& request) {
  std::vector<std::uint8_t> reply(kReplySize, 0);
  std::span<std::uint8_t> out = reply;
  const std::size_t count = std::min(state.peers.size(), kMaxNodes);
  for (std::size_t i = 0; i < count; ++i) {
    const ClusterNode& node = state.peers[i];
    const std::size_t base = i * kNodeRecordSize;
    std::copy_n(node.hostname.begin(), std::min(node.hostname.size(), kHostnameField - 1), out.begin() + base);
    store_le(out, base + 128, node.zone_id);
    store_le(out, base + 130, node.node_id);
  }
  store_le(out, kMaxNodes * kNodeRecordSize, static_cast<std::uint64_t>(count));
  return make_reply(request, status::kOk, std::move(reply));
}

}  // namespace

void register_cluster_info(Device& device) {
  device.on_message(msg::kClusterInfo, cluster_info);
}

}  // namespace quillon::simulator::handlers
