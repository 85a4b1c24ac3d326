#pragma once
// The features a cluster allows, asked of every healthy HSM once when the
// provider connection starts (a GetClientData request of the extension
// channel, plain on the management link) and kept for the connection's life.
// Asking never fails: HSMs that cannot answer are logged, and fixed sets
// stand in where no answer is available.

#include "core/feature.hpp"
#include "link/request_error.hpp"
#include "provider/connection_pool.hpp"
#include "wire/firmware_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kClientDataTarget = "quillon_provider::qv1::connection::client_data";
inline constexpr std::string_view kClientDataMarshalingTarget = "ywk_ext_marshaling::get_client_data";

using FeatureSet = std::unordered_set<core::Feature>;

// What an HSM that does not know the request (header status 7) allows.
FeatureSet single_hsm_default_features();
// What a cluster allows when no HSM gave a list.
FeatureSet cluster_default_features();

enum class GetClientDataMarshalingError { RequestCreationFailed, ResponseProcessingFailed };

// The JSON of one GetClientData request with a fresh request id.
std::expected<std::vector<std::uint8_t>, GetClientDataMarshalingError> create_get_client_data_request();
// The features of an answer's payload, in the order received, duplicates kept.
std::expected<std::vector<core::Feature>, GetClientDataMarshalingError> process_get_client_data_response(
    std::span<const std::uint8_t> payload);

link::ClientDataError firmware_error_to_get_client_data_error(wire::FirmwareError error);

// One HSM's answer.
boost::asio::awaitable<std::expected<std::vector<core::Feature>, link::ClientDataError>> get_client_data(
    std::shared_ptr<HsmConnection> connection);
// The union of the healthy HSMs' answers, or the cluster default.
boost::asio::awaitable<FeatureSet> get_cluster_client_data(std::shared_ptr<ConnectionPool> pool);

// {EcdsaVerify, EcdhWithKdf}, in the set's own order.
std::string debug_features(const FeatureSet& features);

class ClientData {
 public:
  explicit ClientData(FeatureSet features) : allowed_features_(std::move(features)) {}
  static boost::asio::awaitable<std::shared_ptr<ClientData>> create(std::shared_ptr<ConnectionPool> pool);

  // An independent copy.
  FeatureSet allowed_features() const {
    std::shared_lock lock(mutex_);
    return allowed_features_;
  }

 private:
  mutable std::shared_mutex mutex_;
  FeatureSet allowed_features_;
};

}  // namespace quillon::provider
