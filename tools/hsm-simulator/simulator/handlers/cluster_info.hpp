#pragma once
// Cluster-information query: the other HSMs of the simulated cluster.

namespace quillon::simulator {
class Device;
namespace handlers {
void register_cluster_info(Device& device);
}  // namespace handlers
}  // namespace quillon::simulator
