// Approving quorum tokens on every HSM of the cluster and deleting them
// again; the session remembers the last approval of each service.

#include "provider/admin/cluster_wide.hpp"
#include "provider/admin/quorum_support.hpp"
#include "support/async/asio_alias.hpp"
#include "support/byte_reader.hpp"
#include "wire/commands/quorum_token.hpp"
#include "wire/commands/quorum_token_record.hpp"

namespace quillon::provider {
namespace {

using admin::Connections;
using core::ApproveQuorumTokenError;
using core::DeleteTokensError;

constexpr std::string_view kQuorumTokensTarget = admin::kQuorumTarget;

// The service of the first token of `token_data`, when it reads as a token.
std::optional<std::uint8_t> first_token_service(std::span<const std::uint8_t> token_data) {
  support::ByteReader reader(token_data);
  auto token = wire::list_tokens::Token::read(reader);
  if (!token) return std::nullopt;
  return static_cast<std::uint8_t>(token->service);
}

ApproveQuorumTokenError map_firmware_error_to_approve_quorum_token_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  using E = ApproveQuorumTokenError;
  switch (error.kind()) {
    case K::InvalidSession: return E(E::UserTokenMismatch{});
    case K::QuorumFailed: return E(E::InvalidQuorumAuthorization{});
    case K::DuplicateQuorumUser: return E(E::DuplicateQuorumAuthorization{});
    default: return provider_internal<E>(error);
  }
}

ApproveQuorumTokenError from_approve_request_error(const wire::approve_token::RequestError& error) {
  using R = wire::approve_token::RequestError;
  using E = ApproveQuorumTokenError;
  if (const auto* size = error.get_if<R::BadTokenDataSize>()) {
    return E(E::BadTokenDataSize{size->size, size->record_size, size->maximum});
  }
  if (error.is<R::NoApprovals>()) return E(E::NoSignatures{});
  return provider_internal<E>(error);
}

// Shared by every HSM's approval: read, never changed.
struct ApprovalInputs {
  std::vector<std::uint8_t> token_data;
  std::vector<wire::mofn_approval> approvals;
};

asio::awaitable<std::expected<void, ApproveQuorumTokenError>> approve_on(std::shared_ptr<HsmConnection> connection,
                                                                         std::shared_ptr<const ApprovalInputs> inputs) {
  using E = ApproveQuorumTokenError;
  const std::string name = connection->debug_string();
  log::debug(kQuorumTokensTarget, "Approving token on connection: {}", name);
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  log::trace(kQuorumTokensTarget, "Generating an approve token request packet to send over e2e on connection {}", name);
  auto request = wire::approve_token::create_request(*handle, inputs->token_data, inputs->approvals);
  if (!request) co_return std::unexpected(from_approve_request_error(request.error()));
  log::trace(kQuorumTokensTarget, "Sending approve token request over e2e on connection {}", name);
  auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kQuorumTokensTarget, "Processing approve token response on connection {}", name);
  auto parsed = wire::approve_token::process_response(*response, inputs->approvals.size());
  if (!parsed) {
    auto refusal = admin::refused_by_hsm(kQuorumTokensTarget, connection,
                                         map_firmware_error_to_approve_quorum_token_error(parsed.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  if (parsed->approved_count < parsed->required_count) {
    // Which approval the HSM would not count decides the answer.
    auto has = [&](wire::FirmwareErrorKind kind) {
      return std::any_of(parsed->results.begin(), parsed->results.end(),
                         [kind](const wire::FirmwareResult& result) { return !result && result.error() == kind; });
    };
    if (has(wire::FirmwareErrorKind::QuorumFailed)) co_return std::unexpected(E(E::InvalidQuorumAuthorization{}));
    if (has(wire::FirmwareErrorKind::DuplicateQuorumUser)) {
      co_return std::unexpected(E(E::DuplicateQuorumAuthorization{}));
    }
    co_return std::unexpected(E(E::TooFewApprovals{parsed->approved_count, parsed->required_count}));
  }
  log::debug(kQuorumTokensTarget, "Successfully approved token on connection {}", name);
  co_return std::expected<void, E>{};
}

DeleteTokensError map_firmware_error_to_delete_tokens_error(const wire::FirmwareError& error) {
  using E = DeleteTokensError;
  if (error.kind() == wire::FirmwareErrorKind::OfficerNotLoggedIn) return E(E::AdminNotLoggedIn{});
  return admin::common_firmware_error<E>(error);
}

wire::delete_tokens::TokenDeletionMode deletion_mode(std::optional<bool> all) {
  using M = wire::delete_tokens::TokenDeletionMode;
  // Absent travels as 0, yes as 2 (every token of the HSM), no as 4.
  if (!all) return M::Mode2;
  return *all ? M::Mode1 : M::Mode0;
}

struct DeletionInputs {
  std::optional<std::vector<std::uint8_t>> token_data;
  std::optional<bool> mode;
};

asio::awaitable<std::expected<void, DeleteTokensError>> delete_on(std::shared_ptr<HsmConnection> connection,
                                                                  std::shared_ptr<const DeletionInputs> inputs) {
  using E = DeleteTokensError;
  log::debug(kQuorumTokensTarget, "Deleting quorum token(s) on connection: {}", connection->debug_string());
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  auto node_id = co_await connection->get_node_id();
  if (!node_id) co_return std::unexpected(admin::device_lost<E>());
  // Each HSM deletes only the token it issued itself.
  std::optional<admin::TokenBytes> token;
  if (inputs->token_data) token = admin::search_token_for_server(*node_id, *inputs->token_data);
  auto request =
      wire::delete_tokens::create_request(*handle, deletion_mode(inputs->mode),
                                          token ? std::optional<std::span<const std::uint8_t>>(*token) : std::nullopt);
  if (!request) co_return std::unexpected(provider_internal<E>(request.error()));
  log::trace(kQuorumTokensTarget, "Sending delete qurourm tokens request error over e2e");
  auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kQuorumTokensTarget, "Processing delete quorum tokens response");
  if (auto checked = wire::delete_tokens::process_response(*response); !checked) {
    auto refusal = admin::refused_by_hsm(kQuorumTokensTarget, connection,
                                         map_firmware_error_to_delete_tokens_error(checked.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::debug(kQuorumTokensTarget, "Successfully deleted quorum tokens on connection {}", connection->debug_string());
  co_return std::expected<void, E>{};
}

// The services whose remembered approval a deletion forgets.
constexpr auto kClearedByDeletion = std::to_array<wire::Service>(
    {wire::Service::SERVICE_USER_MGMT, wire::Service::SERVICE_MISC_CO, wire::Service::SERVICE_SET_PARTITION_DATA,
     wire::Service::SERVICE_USE_KEY, wire::Service::SERVICE_MANAGE_KEY});

}  // namespace

namespace admin {

std::optional<TokenBytes> search_token_for_server(std::uint32_t node_id, std::span<const std::uint8_t> token_data) {
  for (std::size_t at = 0; at + wire::kQuorumTokenSize <= token_data.size(); at += wire::kQuorumTokenSize) {
    const auto token = token_data.subspan(at, wire::kQuorumTokenSize);
    const auto number = static_cast<std::uint16_t>((token[0] << 8) | token[1]);
    const std::uint32_t issuer = (std::uint32_t{token[4]} << 24) | (std::uint32_t{token[5]} << 16) |
                                 (std::uint32_t{token[6]} << 8) | std::uint32_t{token[7]};
    log::trace(kQuorumTokensTarget, "Found token {} for node {}; looking for node {}.", number, issuer, node_id);
    if (issuer == node_id) {
      log::debug(kQuorumTokensTarget, "Found token {} for node {}.", number, issuer);
      TokenBytes found{};
      std::copy(token.begin(), token.end(), found.begin());
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace admin

asio::awaitable<std::expected<void, ApproveQuorumTokenError>> TavrinSession::approve_quorum_token(
    core::QuorumApproval approval) {
  using E = ApproveQuorumTokenError;
  auto self = shared_from_this();
  auto username = co_await self->last_logged_in_username();
  if (!username) co_return std::unexpected(E(E::NotLoggedIn{}));
  if (self->session_type() == core::SessionType::ReadOnly) co_return std::unexpected(admin::read_only_session<E>());
  auto connections = co_await admin::connection_list<E>(self, admin::from_connection_list_error<E>);
  if (!connections) co_return std::unexpected(std::move(connections.error()));

  auto inputs = std::make_shared<ApprovalInputs>();
  inputs->token_data = approval.token_data;
  for (const auto& signature : approval.signatures) {
    auto record = wire::mofn_approval::try_from_quorum_signature(signature);
    if (!record) co_return std::unexpected(std::move(record.error()));
    inputs->approvals.push_back(*record);
  }
  std::shared_ptr<const ApprovalInputs> shared = inputs;
  // Named, not a temporary of the awaited call: GCC 12 destroys such a
  // lambda, and the approval it holds, twice.
  auto approve = [shared](std::shared_ptr<HsmConnection> connection) { return approve_on(connection, shared); };
  auto results = co_await admin::on_every_hsm<void, E>(*connections, approve);
  auto folded = admin::first_error(results);

  const auto service = first_token_service(approval.token_data);
  if (folded) {
    if (!service) co_return std::unexpected(E(E::InvalidQuorumAuthorization{}));
    self->set_last_approved_token(*service, std::move(approval));
    co_return std::expected<void, E>{};
  }
  // A refusal stays a refusal even when the session already holds an equal
  // approval: the HSM that refused may not hold it, and an operation run on
  // the strength of it would fail there.
  if (service && self->get_last_approved_token(*service) == approval) {
    log::warn(kQuorumTokensTarget, "An approval this session already holds was refused: {}",
              folded.error().to_string());
  }
  co_return std::unexpected(std::move(folded.error()));
}

asio::awaitable<std::expected<void, DeleteTokensError>> TavrinSession::delete_quorum_tokens(
    std::optional<bool> all, std::optional<core::Bytes> token_data) {
  using E = DeleteTokensError;
  auto self = shared_from_this();
  auto user_type = co_await self->last_logged_in_user_type();
  if (!user_type) co_return std::unexpected(E(E::NotLoggedIn{}));
  if (*user_type == wire::UserType::KV_CRYPTO_USER && all == true) co_return std::unexpected(E(E::AdminNotLoggedIn{}));
  if (self->session_type() == core::SessionType::ReadOnly) co_return std::unexpected(admin::read_only_session<E>());
  auto any_failure_is_internal = [](const GetHsmConnectionError& error) { return provider_internal<E>(error); };
  auto connections = co_await admin::connection_list<E>(self, any_failure_is_internal);
  if (!connections) co_return std::unexpected(std::move(connections.error()));

  auto inputs = std::make_shared<const DeletionInputs>(DeletionInputs{std::move(token_data), all});
  auto delete_on_hsm = [inputs](std::shared_ptr<HsmConnection> connection) { return delete_on(connection, inputs); };
  auto results = co_await admin::on_every_hsm<void, E>(*connections, delete_on_hsm);
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  for (const auto service : kClearedByDeletion) self->clear_last_approved_token(static_cast<std::uint8_t>(service));
  co_return std::expected<void, E>{};
}

asio::awaitable<std::expected<void, DeleteTokensError>> TavrinSession::delete_tokens(std::uint8_t,
                                                                                     std::vector<core::Bytes> tokens) {
  auto self = shared_from_this();
  core::Bytes joined;
  for (const auto& token : tokens) joined.insert(joined.end(), token.begin(), token.end());
  auto deleting = self->delete_quorum_tokens(std::nullopt, std::move(joined));
  co_return co_await std::move(deleting);
}

}  // namespace quillon::provider
