#include "provider/cluster_info.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "support/conversion.hpp"
#include "support/conversion_error.hpp"
#include "wire/commands/server_info.hpp"

#include <fmt/format.h>

namespace quillon::provider {

std::expected<link::HsmInfo, link::HsmInfoCreationError> hsm_info_from_server_record(support::ByteReader& reader) {
  auto record = wire::ServerInfo::read(reader);
  if (!record) return std::unexpected(link::HsmInfoCreationError(record.error().to_string()));
  if (!support::is_valid_utf8(record->hostname)) {
    return std::unexpected(
        link::HsmInfoCreationError(support::ConversionError(support::ConversionError::InvalidUTF8{}).to_string()));
  }
  if (record->node_id < 0) {
    return std::unexpected(
        link::HsmInfoCreationError(fmt::format("Error converting node_id {} to u32.", record->node_id)));
  }
  if (record->zone_id < 0) {
    return std::unexpected(
        link::HsmInfoCreationError(fmt::format("Error converting zone_id {} to u32.", record->zone_id)));
  }
  return link::HsmInfo(std::move(record->hostname), record->port, static_cast<std::uint32_t>(record->zone_id),
                       static_cast<std::uint32_t>(record->node_id), record->flag);
}

std::expected<ClusterInfo, ClusterInfoCreationError> ClusterInfo::from_cluster_info_message(
    const ClusterInfoMessageHeader& header, std::span<const std::uint8_t> records, const link::HsmInfo& sender) {
  using E = ClusterInfoCreationError;
  if (header.cluster_version < 0) {
    log::info(kClusterInfoTarget, "Invalid Cluster Info Version {}. Ignoring the cluster info message.",
              header.cluster_version);
    return std::unexpected(E(E::InvalidClusterVersion{header.cluster_version}));
  }
  if (header.hsm_count < 0) {
    return std::unexpected(
        E(E::InvalidHsmCount{fmt::format("Cannot convert HSM count {} to usize", header.hsm_count)}));
  }
  constexpr std::size_t kRecordSize = wire::ServerInfo::kSize;
  if (records.size() % kRecordSize != 0) {
    return std::unexpected(E(E::InvalidClusterInfoPayload{
        fmt::format("Cluster info payload was {} bytes but should be a multiple of {}", records.size(), kRecordSize)}));
  }
  const std::size_t found = records.size() / kRecordSize;
  if (found != static_cast<std::size_t>(header.hsm_count)) {
    return std::unexpected(E(E::InvalidHsmCount{fmt::format(
        "When processing cluster info message, expected HSM count {}. found {}.", header.hsm_count, found)}));
  }

  ClusterInfo info;
  info.version = static_cast<std::uint32_t>(header.cluster_version);
  info.servers.reserve(found + 1);
  info.servers.push_back(sender);
  support::ByteReader reader(records);
  for (std::size_t i = 0; i < found; ++i) {
    auto server = hsm_info_from_server_record(reader);
    if (!server) return std::unexpected(E(E::HsmInfoCreationFailure{std::move(server.error())}));
    info.servers.push_back(std::move(*server));
  }
  return info;
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/cluster_info.gen.inc"
