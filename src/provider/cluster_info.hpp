#pragma once
// The cluster-information message an HSM sends, unasked, when its cluster's
// membership changes: a 24-byte header (cluster version, HSM count, both
// signed 32-bit little-endian) and one 148-byte server record per HSM.
// `ClusterInfo` is the decoded message; the cluster's pool applies it.

#include "core/error_cases.hpp"
#include "link/hsm_info.hpp"
#include "support/byte_reader.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kClusterInfoTarget = "quillon_provider::qv1::common::cluster_info";

struct alignas(4) ClusterInfoMessageHeader {
  std::int32_t cluster_version;
  std::int32_t hsm_count;
  std::uint8_t reserved[16];
};
static_assert(sizeof(ClusterInfoMessageHeader) == 24);

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/cluster_info.gen.hpp"

namespace quillon::provider {

struct ClusterInfo {
  // The sending HSM first (sharing the receiving connection's id cells), then
  // one entry per record in message order.
  std::vector<link::HsmInfo> servers;
  std::uint32_t version = 0;

  static std::expected<ClusterInfo, ClusterInfoCreationError> from_cluster_info_message(
      const ClusterInfoMessageHeader& header, std::span<const std::uint8_t> records, const link::HsmInfo& sender);
};

// One 148-byte server record as an enabled or disabled HSM with both ids.
std::expected<link::HsmInfo, link::HsmInfoCreationError> hsm_info_from_server_record(support::ByteReader& reader);

}  // namespace quillon::provider
