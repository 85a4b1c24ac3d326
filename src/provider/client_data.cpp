/*
 * Asks the healthy HSMs of a pool which features they allow and merges the answers into one set.
 * ClientData::create drives it: get_cluster_client_data makes one ask per connection, each ask
 * runs get_client_data, and join_all brings the results back as values. A single HSM's failure
 * stays in its own result until the merge, where it decides the outcome only if no HSM succeeded.
 * So create has no error result, and its caller receives a set either way.
 */
#include "provider/client_data.hpp"

#include "log/log.hpp"
#include "provider/ext_model.hpp"
#include "provider/join_all.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"
#include "wire/commands/extension.hpp"
#include "wire/return_values.hpp"

#include <boost/asio/this_coro.hpp>

namespace quillon::provider {
namespace {

using core::Feature;
using ClientDataResult = std::expected<std::vector<Feature>, link::ClientDataError>;

// Stands for both marshaling failures, building the request and reading the answer; the marshaling
// error's own value is not carried along.
link::ClientDataError client_data_failed() {
  return link::ClientDataError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
}

// Text that is not UTF-8 shows its bad sequences as U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // The bounds test comes first, so a sequence cut off by the end of the input is rejected
    // before the loop could read past it.
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (bytes[i + k] >> 6) == 0x2;
    if (!valid) {
      // Only one byte is skipped, so decoding picks up again at the next good character. E2 82 41
      // gives two replacement characters and then A: E2 fails because 41 is no continuation byte,
      // and 82 as a lead has length 0.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    i += length;
  }
  return out;
}

// Keeps the connection beside its result so that a failure can later be logged with the HSM it
// came from.
struct PerHsm {
  std::shared_ptr<HsmConnection> connection;
  ClientDataResult result;
};

asio::awaitable<PerHsm> ask(std::shared_ptr<HsmConnection> connection) {
  // Passed as a copy, because the connection is still needed for the returned PerHsm.
  auto result = co_await get_client_data(connection);
  co_return PerHsm{std::move(connection), std::move(result)};
}

}  // namespace

FeatureSet single_hsm_default_features() {
  return {Feature::EcdsaVerify, Feature::InsertMaskedUserObject, Feature::EcdhWithDigestKdf};
}

FeatureSet cluster_default_features() {
  return {Feature::MtlsConfiguration, Feature::CertificateOperations,  Feature::EcdsaVerify,
          Feature::EcdhWithKdf,       Feature::AllowEcdsaWithWeakHash, Feature::EcdhWithDigestKdf};
}

std::expected<std::vector<std::uint8_t>, GetClientDataMarshalingError> create_get_client_data_request() {
  const std::string json = ext::encode_request({ext::new_request_id(), ext::GetClientDataRequest{}});
  return std::vector<std::uint8_t>(json.begin(), json.end());
}

std::expected<std::vector<Feature>, GetClientDataMarshalingError> process_get_client_data_response(
    std::span<const std::uint8_t> payload) {
  auto decoded = ext::decode_response(payload);
  if (!decoded) return std::unexpected(GetClientDataMarshalingError::ResponseProcessingFailed);
  if (auto* answer = std::get_if<ext::GetClientDataResult>(&decoded->body)) {
    if (auto* ok = std::get_if<ext::GetClientDataResponse>(&answer->result)) return std::move(ok->allowed_features);
    return std::unexpected(GetClientDataMarshalingError::ResponseProcessingFailed);
  }
  log::error(kClientDataMarshalingTarget,
             "Unexpected response body received for process get client data response. Value: {}", lossy_utf8(payload));
  return std::unexpected(GetClientDataMarshalingError::ResponseProcessingFailed);
}

link::ClientDataError firmware_error_to_get_client_data_error(wire::FirmwareError error) {
  if (error.busy()) return link::ClientDataError(core::CommonDeviceError(core::CommonDeviceError::Throttled));
  return link::ClientDataError(
      core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))}));
}

asio::awaitable<ClientDataResult> get_client_data(std::shared_ptr<HsmConnection> connection) {
  auto json = create_get_client_data_request();
  if (!json) co_return std::unexpected(client_data_failed());
  auto request = wire::ywk_ext::create_ext_request(*json);
  if (!request) {
    co_return std::unexpected(link::ClientDataError(core::CommonProviderError(
        core::CommonProviderError::InternalError{core::box_error(std::move(request.error()))})));
  }
  auto response = co_await connection->send_to_management_server(std::move(*request));
  if (!response) {
    // The stop's failure is no connection error of the HSM's.
    const asio::any_io_executor where = co_await asio::this_coro::executor;
    log::log(support::caused_by_stop(response.error(), where) ? log::Level::Debug : log::Level::Error,
             kClientDataTarget, "Failed to retrieve client data due to connection error on {}",
             connection->to_string());
    co_return std::unexpected(map_common_errors<link::ClientDataError>(std::move(response.error())));
  }
  // An HSM that does not know the request.
  if (response->header().status == wire::codes::ERR_UNSUPPORTED_OPCODE) {
    const FeatureSet defaults = single_hsm_default_features();
    co_return std::vector<Feature>(defaults.begin(), defaults.end());
  }
  auto payload = wire::ywk_ext::process_qv1_ext_response(*response, "get client data");
  if (!payload) co_return std::unexpected(firmware_error_to_get_client_data_error(std::move(payload.error())));
  auto features = process_get_client_data_response(*payload);
  if (!features) co_return std::unexpected(client_data_failed());
  co_return std::move(*features);
}

asio::awaitable<FeatureSet> get_cluster_client_data(std::shared_ptr<ConnectionPool> pool) {
  auto healthy = co_await ConnectionPool::get_hsm_connections(std::move(pool));
  std::vector<asio::awaitable<PerHsm>> asks;
  asks.reserve(healthy.size());
  // Calling ask only creates the coroutine; no request goes out before the join_all below.
  for (auto& connection : healthy) asks.push_back(ask(std::move(connection)));
  auto results = co_await join_all(std::move(asks));

  FeatureSet features;
  // A flag of its own, since an HSM may answer with an empty list: if that is the only success,
  // the result is the empty set and not the defaults.
  bool any = false;
  for (const auto& result : results) {
    if (!result.result) continue;
    any = true;
    features.insert(result.result->begin(), result.result->end());
  }
  if (any) co_return features;
  const asio::any_io_executor where = co_await asio::this_coro::executor;
  // Every result here holds an error, which is what makes the unchecked error() calls valid. With
  // no healthy connection the loop logs nothing and the defaults are returned.
  for (const auto& result : results) {
    log::log(support::caused_by_stop(result.result.error(), where) ? log::Level::Debug : log::Level::Error,
             kClientDataTarget, "Get client data error from connection {}: {}", result.connection->to_string(),
             result.result.error().to_string());
  }
  co_return cluster_default_features();
}

std::string debug_features(const FeatureSet& features) {
  std::string out = "{";
  bool first = true;
  for (auto feature : features) {
    // The first entry takes no separator, and an empty set prints as {}.
    out += (first ? "" : ", ") + std::string(core::feature_name(feature));
    first = false;
  }
  return out + "}";
}

asio::awaitable<std::shared_ptr<ClientData>> ClientData::create(std::shared_ptr<ConnectionPool> pool) {
  auto features = co_await get_cluster_client_data(std::move(pool));
  // Logged before the set is moved into the new object.
  log::info(kClientDataTarget, "Received allowed features: {}", debug_features(features));
  co_return std::make_shared<ClientData>(std::move(features));
}

}  // namespace quillon::provider
