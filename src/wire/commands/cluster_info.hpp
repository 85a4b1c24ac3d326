#pragma once
// The cluster-information query: which other HSMs form the cluster, with
// their host names, zones and node numbers.

#include "support/conversion_error.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::wire::cluster_info {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::cluster_info";
inline constexpr std::uint8_t kClusterInfoMsgType = 33;
inline constexpr std::size_t kNodeRecordSize = 136;
inline constexpr std::size_t kMaxNodes = 32;
inline constexpr std::size_t kReplySize = kNodeRecordSize * kMaxNodes + 8;  // 4360

struct NodeInfo {
  std::string hostname;
  std::uint16_t zone_id = 0;
  std::uint16_t node_id = 0;
  std::string debug_string() const;
  friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
};

}  // namespace quillon::wire::cluster_info

// The error types, from their table.
#include "wire/commands/cluster_info.gen.hpp"

namespace quillon::wire::cluster_info {

// The bare header with msg_type 33, asking for the 4360-byte reply.
HsmRequest create_cluster_info_request();

// The other HSMs of the cluster, in reply order; a reply that fails to decode
// yields no partial list.
std::expected<std::vector<NodeInfo>, ClusterInfoResponseProcessError> process_cluster_response(
    const HsmResponse& response);

}  // namespace quillon::wire::cluster_info
