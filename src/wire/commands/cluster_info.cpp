/*
 * Asks an HSM for the nodes of its cluster and decodes the reply into a list. The request is a
 * bare header with no payload. The reply is a fixed-size record: a table of kMaxNodes node slots
 * followed by a little-endian count of the slots in use. The size and the count are both checked
 * before any slot is read, and one bad hostname fails the whole reply.
 */
#include "wire/commands/cluster_info.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/conversion.hpp"
#include "support/element.hpp"
#include "wire/byte_order.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace quillon::wire::cluster_info {
namespace {

// The alignment rounds the size up to a multiple of 8, so the assertion below holds only while
// kReplySize is such a multiple.
struct alignas(8) ClusterReplyRecord {
  std::uint8_t bytes[kReplySize];
};
static_assert(sizeof(ClusterReplyRecord) == kReplySize);

constexpr std::size_t kHostnameSize = 128;

}  // namespace

std::string NodeInfo::debug_string() const {
  return fmt::format("NodeInfo {{ hostname: {}, zone_id: {}, node_id: {} }}", core::debug_quote(hostname), zone_id,
                     node_id);
}

HsmRequest create_cluster_info_request() {
  korv_server_d2s_msg_t header{};
  header.msg_type = kClusterInfoMsgType;
  // The cast drops high bits silently, so kReplySize must not exceed 65535.
  header.out_len = static_cast<std::uint16_t>(kReplySize);
  // An empty payload always fits the header's length field.
  return *HsmRequest::create(header, {}, {}, BodySecrecy::Plain);
}

std::expected<std::vector<NodeInfo>, ClusterInfoResponseProcessError> process_cluster_response(
    const HsmResponse& response) {
  using E = ClusterInfoResponseProcessError;
  if (auto status = response.verify_header(); !status) return std::unexpected(E(status.error()));
  const std::span<const std::uint8_t> bytes = response.payload();
  if (auto fits = support::element_fits_byte_slice<ClusterReplyRecord>(bytes); !fits) {
    return std::unexpected(E(E::Internal{core::box_error(fits.error())}));
  }
  const std::uint64_t num_nodes = get_le64(bytes, kNodeRecordSize * kMaxNodes);
  // This bound protects both the reserve and the slot offsets below. A count equal to kMaxNodes is
  // accepted, and 0 gives an empty list.
  if (num_nodes > kMaxNodes) {
    return std::unexpected(E(E::ResponseProcessing{
        fmt::format("Invalid 'num_nodes' in response. Expected <= {}, Found {}", kMaxNodes, num_nodes)}));
  }
  log::trace(kLogTarget, "Processing {} other HSM nodes", num_nodes);

  std::vector<NodeInfo> nodes;
  nodes.reserve(num_nodes);
  for (std::size_t i = 0; i < num_nodes; ++i) {
    auto node = bytes.subspan(i * kNodeRecordSize, kNodeRecordSize);
    // A host field without a terminator ends with the field.
    auto field = node.first(kHostnameSize);
    // Keeps the bytes before the first zero: "hsm1" followed by zeros gives 4 bytes, and a field
    // with no zero gives all 128.
    auto host = field.first(static_cast<std::size_t>(std::find(field.begin(), field.end(), 0) - field.begin()));
    if (!support::is_valid_utf8(host)) {
      return std::unexpected(E(E::ResponseProcessing{"Error converting hostname CStr to str."}));
    }
    // The two 16-bit ids directly follow the 128-byte hostname, zone first, and are little-endian
    // like the count.
    NodeInfo info{std::string(host.begin(), host.end()), get_le16(node, 128), get_le16(node, 130)};
    log::trace(kLogTarget, "Processed Node Info : {}", info.debug_string());
    nodes.push_back(std::move(info));
  }
  return nodes;
}

}  // namespace quillon::wire::cluster_info

// The compiled bodies of the error types declared in the header.
#include "wire/commands/cluster_info.gen.inc"
