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

struct ClusterInfoCreationErrorCases {
  struct InvalidHsmCount {
    std::string detail;
    static constexpr core::ErrorCase row{"InvalidHsmCount", "{}", true, false};
    auto fields() const { return std::tie(detail); }
  };
  struct InvalidClusterInfoPayload {
    std::string detail;
    static constexpr core::ErrorCase row{"InvalidClusterInfoPayload", "Invalid ClusterInfo payload. Error: {}", true,
                                         false};
    auto fields() const { return std::tie(detail); }
  };
  struct HsmInfoCreationFailure {
    link::HsmInfoCreationError error;
    static constexpr core::ErrorCase row{"HsmInfoCreationFailure", "Failed to create server info. Error: {}", true,
                                         true};
    auto fields() const { return std::tie(error); }
  };
  struct InvalidClusterVersion {
    std::int32_t version;
    static constexpr core::ErrorCase row{"InvalidClusterVersion",
                                         "Invalid cluster version {} found. Unable to convert to u32.", true, false};
    auto fields() const { return std::tie(version); }
  };
  using List =
      core::CaseList<InvalidHsmCount, InvalidClusterInfoPayload, HsmInfoCreationFailure, InvalidClusterVersion>;
};

class ClusterInfoCreationError : public core::CaseError<ClusterInfoCreationError, ClusterInfoCreationErrorCases> {
 public:
  using CaseError::CaseError;
};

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

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::provider::ClusterInfoCreationError>;
