// The quorum tokens of the cluster: every HSM lists the tokens it holds, page
// by page, and the lists merge into one entry per owner, key and service.

#include "provider/admin/cluster_wide.hpp"
#include "provider/admin/quorum_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/quorum_token.hpp"
#include "wire/commands/quorum_token_record.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace quillon::provider {
namespace {

using core::ListTokensError;
using wire::Service;
using wire::list_tokens::TokenInfo;

constexpr std::string_view kTokenListingTarget = admin::kQuorumTarget;
// A bound on what one HSM's listing reads: 35 pages of 30 tokens.
constexpr std::size_t kMaxPages = 35;

ListTokensError map_firmware_error_to_list_tokens_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  if (error.kind() != K::FunctionFailed && error.kind() != K::DeviceFailure) {
    log::error(kTokenListingTarget, "Received unexpected FirmwareError {}", error.debug_string());
  }
  return admin::common_firmware_error<ListTokensError>(error);
}

asio::awaitable<std::expected<std::vector<TokenInfo>, ListTokensError>> list_tokens_on(
    std::shared_ptr<HsmConnection> connection) {
  const std::string name = connection->debug_string();
  auto handle = co_await admin::management_handle<ListTokensError>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  std::vector<TokenInfo> tokens;
  std::uint32_t begin = 0;
  for (std::size_t page = 0; page < kMaxPages; ++page) {
    auto request = wire::list_tokens::create_request(*handle, begin);
    if (!request) co_return std::unexpected(provider_internal<ListTokensError>(request.error()));
    log::trace(kTokenListingTarget, "Sending a list tokens request over e2e on connection {}", name);
    auto response = co_await admin::send_e2e<ListTokensError>(connection, std::move(*request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    log::trace(kTokenListingTarget, "Processing a list tokens response on connection {}", name);
    auto listed = wire::list_tokens::process_response(*response);
    if (!listed) {
      auto error = map_firmware_error_to_list_tokens_error(listed.error());
      log::error(kTokenListingTarget, "Failed to retrieve tokens at index {} on connection {}: {}", begin, name,
                 error.to_string());
      co_await update_connection_metrics_from_quillon_inner_error(error, connection);
      co_return std::unexpected(std::move(error));
    }
    if (listed->size() > std::numeric_limits<std::uint32_t>::max()) {
      log::error(kTokenListingTarget, "Token count conversion failed: {}", listed->size());
      co_return std::unexpected(
          ListTokensError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
    }
    const auto count = static_cast<std::uint32_t>(listed->size());
    std::move(listed->begin(), listed->end(), std::back_inserter(tokens));
    if (count < wire::list_tokens::kTokensPerPage) co_return tokens;
    begin += count;
  }
  // The listing stops here by design; the operator learns that there was
  // more than it shows.
  log::warn(kTokenListingTarget, "Token listing on connection {} stopped after {} tokens; further tokens were not read",
            name, tokens.size());
  co_return tokens;
}

// What the cluster's entries for one token add up to.
struct MergeRecord {
  std::optional<std::chrono::seconds> timeout;
  std::map<std::uint32_t, std::uint32_t> node_reports;
  std::optional<std::set<std::string>> approvers;
  std::size_t merged = 0;
  std::uint16_t info_value = 0;
  bool info_value_differs = false;
};

std::set<std::string> approver_names(const TokenInfo& entry) {
  std::set<std::string> names;
  for (const auto& approver : entry.approvers) names.insert(approver.to_string());
  return names;
}

void merge(MergeRecord& record, const TokenInfo& entry) {
  record.merged += 1;
  record.node_reports[entry.token.token_word] += 1;
  const auto timeout = entry.token.timeout;
  if (record.timeout && *record.timeout != timeout) {
    // A zero on either side leaves the time-out unknown; otherwise the
    // earliest expiry holds.
    if (record.timeout->count() == 0 || timeout.count() == 0) {
      record.timeout.reset();
    } else {
      record.timeout = std::min(*record.timeout, timeout);
    }
  }
  if (entry.token_info_word != record.info_value) record.info_value_differs = true;
  if (record.approvers && *record.approvers != approver_names(entry)) record.approvers.reset();
}

std::variant<std::uint8_t, std::string> service_of(Service service) {
  switch (service) {
    case Service::SERVICE_USER_MGMT:
    case Service::SERVICE_MISC_CO:
    case Service::SERVICE_SET_PARTITION_DATA:
    case Service::SERVICE_USE_KEY:
    case Service::SERVICE_MANAGE_KEY: return static_cast<std::uint8_t>(service);
    default: return std::string(wire::service_name(service).substr(std::string_view("SERVICE_").size()));
  }
}

std::vector<core::Token> fold_tokens(const std::vector<std::vector<TokenInfo>>& lists) {
  using Identity = std::tuple<std::string, std::uint64_t, Service>;
  std::map<Identity, MergeRecord> records;
  for (const auto& list : lists) {
    for (const auto& entry : list) {
      Identity identity{entry.token.username.to_string(), entry.token.token_value, entry.token.service};
      auto found = records.find(identity);
      if (found != records.end()) {
        merge(found->second, entry);
        continue;
      }
      MergeRecord record;
      record.timeout = entry.token.timeout;
      record.node_reports[entry.token.token_word] = 1;
      record.approvers = approver_names(entry);
      record.merged = 1;
      record.info_value = entry.token_info_word;
      records.emplace(std::move(identity), std::move(record));
    }
  }
  std::vector<core::Token> tokens;
  tokens.reserve(records.size());
  for (auto& [identity, record] : records) {
    auto& [username, key_handle, service] = identity;
    auto details = [&]() -> std::variant<core::Token::KeyDetails, core::Token::ServiceDetails> {
      if (service == Service::SERVICE_USE_KEY || service == Service::SERVICE_MANAGE_KEY) {
        std::uint32_t least = std::numeric_limits<std::uint32_t>::max();
        for (const auto& [node, reports] : record.node_reports) least = std::min(least, reports);
        return core::Token::KeyDetails{key_handle, least};
      }
      core::Token::ServiceDetails merged;
      if (record.approvers) merged.approvals = record.approvers->size();
      merged.timeout = record.timeout;
      merged.info_value = record.info_value;
      merged.info_value_differs = record.info_value_differs;
      merged.partial = record.merged != lists.size();
      return merged;
    }();
    tokens.push_back(core::Token{username, service_of(service), std::move(details)});
  }
  return tokens;
}

}  // namespace

asio::awaitable<std::expected<std::vector<core::Token>, ListTokensError>> TavrinSession::list_tokens() {
  auto self = shared_from_this();
  auto user_type = co_await self->last_logged_in_user_type();
  if (!user_type) co_return std::unexpected(ListTokensError(ListTokensError::NotLoggedIn{}));
  auto connections =
      co_await admin::connection_list<ListTokensError>(self, admin::from_connection_list_error<ListTokensError>);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  auto results = co_await admin::on_every_hsm<std::vector<TokenInfo>, ListTokensError>(*connections, list_tokens_on);
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  std::vector<std::vector<TokenInfo>> lists;
  lists.reserve(results.size());
  for (auto& result : results) lists.push_back(std::move(*result));
  co_return fold_tokens(lists);
}

}  // namespace quillon::provider
