#pragma once
// Key information across the cluster: each HSM says who owns a key, whom it
// is shared with, its quorum values and further numbers; the per-HSM views
// of a key are folded into one record that marks what not every HSM said.

#include "core/key_search_errors.hpp"
#include "core/session/records.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/key_info.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::provider {

class HsmConnection;

inline constexpr std::string_view kKeyInfoTarget = "quillon_provider::qv1::session::key_info";

struct KeyUserOnCluster {
  std::string username;
  std::uint64_t count = 1;
  friend bool operator==(const KeyUserOnCluster&, const KeyUserOnCluster&) = default;
};

// A quorum value and whether every view folded so far agreed on it.
struct QuorumOnCluster {
  std::uint8_t value = 0;
  bool consistent = true;
  friend bool operator==(const QuorumOnCluster&, const QuorumOnCluster&) = default;
};

// One key as one HSM, then several, reported it.
struct KeyOnCluster {
  std::vector<KeyUserOnCluster> owners;
  std::vector<KeyUserOnCluster> shared_users;
  // Each number and how many HSMs listed it.
  std::map<std::uint32_t, std::uint64_t> values;
  std::uint64_t hsm_count = 1;
  std::optional<QuorumOnCluster> manage_key_quorum;
  std::optional<QuorumOnCluster> use_key_quorum;
  bool persistent = false;
  friend bool operator==(const KeyOnCluster&, const KeyOnCluster&) = default;
};

// A key asked about: its handle and whether it is persistent.
struct KeyInfoRequest {
  std::uint64_t handle = 0;
  bool persistent = false;
};

core::GetKeyInfoError map_firmware_error_to_get_key_info_error(const wire::FirmwareError& error);

// Names for the ids by the HSM's user table; the first unknown id fails with
// `unknown`.
std::expected<std::vector<KeyUserOnCluster>, core::GetKeyInfoError> convert_user_ids_to_key_user_on_cluster(
    const std::vector<std::uint16_t>& ids, const std::map<std::uint32_t, std::string>& users,
    const core::GetKeyInfoError& unknown);

boost::asio::awaitable<std::expected<wire::key_info::GetKeyInfoResponse, core::GetKeyInfoError>> get_key_info_inner(
    std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle, std::uint64_t key_handle);

// One view per key, in order; none where the HSM does not hold the key.
boost::asio::awaitable<std::expected<std::vector<std::optional<KeyOnCluster>>, core::GetKeyInfoError>>
get_keys_info_for_connection(std::shared_ptr<HsmConnection> connection, std::vector<KeyInfoRequest> keys);

std::optional<KeyOnCluster> merge_keys(std::optional<KeyOnCluster> accumulated, std::optional<KeyOnCluster> next);

// The caller's record of a folded view, `hsms_asked` being the number of
// HSMs whose answers were folded; none is `NoKeyFound`.
std::expected<core::ClusterKeyInfo, core::GetKeyInfoError> to_cluster_key_info(std::optional<KeyOnCluster> folded,
                                                                               std::uint64_t hsms_asked);

// Folds the answers of all HSMs (connection order) key by key.
std::expected<std::vector<core::ClusterKeyInfo>, core::GetKeyInfoError> fold_keys_info(
    std::vector<std::vector<std::optional<KeyOnCluster>>> per_hsm, std::size_t key_count);

}  // namespace quillon::provider
