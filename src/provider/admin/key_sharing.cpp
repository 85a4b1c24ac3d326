// Sharing a persistent key with another user of the cluster, or taking the
// share back, on every usable HSM.
//
// Each HSM knows its users by an id of its own, so every HSM's users are
// listed first and the target found there by name and type. An HSM that
// calls the request invalid input has, for a key without a quorum above 1,
// already done it: such answers are taken as done, and only when every HSM
// answers so is the key reported as shared (or unshared) already.

#include "provider/admin/cluster_wide.hpp"
#include "provider/code_readings.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_cluster_operations.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/list_users.hpp"
#include "wire/commands/quorum_token_record.hpp"
#include "wire/key_mgmt/key_share.hpp"

namespace quillon::provider {
namespace {

using core::ShareKeyError;
using core::ShareOperation;
using wire::UserType;

// Log target shared by the messages of this file's sharing steps, for both share and unshare.
constexpr std::string_view kKeySharingTarget = "quillon_provider::qv1::session::key_share";
// Reported in KeyAvailabilityCheckFailed when the key has no usable handle. The number is not
// compared with anything here; get_hsm_handle makes the decision.
constexpr std::size_t kMinAvailableHsms = 2;

// Fills log lines and the CryptoUserNotLoggedIn error. The success message appends a "d" to it, so
// both words have to end in "e".
std::string_view verb(ShareOperation operation) {
  return operation == ShareOperation::Share ? "share" : "unshare";
}
std::string_view past(ShareOperation operation) {
  return operation == ShareOperation::Share ? "shared" : "unshared";
}
std::string_view gerund(ShareOperation operation) {
  return operation == ShareOperation::Share ? "Sharing" : "Unsharing";
}

// Treats the two officer types as one group, which type_fits relies on when an HSM lists an
// officer under the other type.
bool is_officer(UserType type) {
  return type == UserType::KV_CRYPTO_OFFICER || type == UserType::KV_CRYPTO_PCO;
}

// Officers match either officer type; every other type only itself.
bool type_fits(UserType listed, UserType wanted) {
  // A user listed as KV_CRYPTO_PCO fits a wanted KV_CRYPTO_OFFICER and the reverse, while a listed
  // KV_CRYPTO_USER fits neither officer type.
  if (is_officer(listed)) return is_officer(wanted);
  return listed == wanted;
}

// Response codes with a meaning specific to sharing. The RET_INVALID_INPUT entry matters beyond
// its text: fold_shares looks for exactly ShareKeyError::InvalidInput to recognise an HSM that had
// the work done already, so mapping the code elsewhere would turn a repeated share into a hard
// failure.
constexpr CodeReading<ShareKeyError> kShareKeyCodes[] = {
    {wire::codes::RET_MAX_USERS, [] { return ShareKeyError(ShareKeyError::KeySharedWithMaxUsers{}); }},
    {wire::codes::RET_KEY_ACCESS_DENIED,
     [] {
       return key_usage<ShareKeyError>(
           core::CommonKeyUsageError(core::CommonKeyUsageError::InadequateKeyPermissions{}));
     }},
    {wire::codes::RET_KEY_DOES_NOT_EXIST,
     [] { return key_usage<ShareKeyError>(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyNotFound{})); }},
    {wire::codes::RET_INVALID_INPUT, [] { return ShareKeyError(ShareKeyError::InvalidInput{}); }},
};

// Reads an HSM's refusal in two stages: the exact response code first, then the broader error
// kind. A code found in the table wins over its kind, and whatever neither stage knows becomes a
// provider-internal error.
ShareKeyError map_firmware_error_to_share_key_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  using U = core::CommonKeyUsageError;
  if (auto read = read_code(kShareKeyCodes, error)) return std::move(*read);
  switch (error.kind()) {
    case K::FunctionFailed:
      return ShareKeyError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case K::DeviceFailure: return ShareKeyError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case K::UserNotLoggedIn:
      return ShareKeyError(core::CommonAuthenticationError(core::CommonAuthenticationErrorCases::UserNotLoggedIn{}));
    case K::InvalidObject: return key_usage<ShareKeyError>(U(U::KeyNotFound{}));
    default: return provider_internal<ShareKeyError>(error);
  }
}

// What every HSM is asked to do. It names the user rather than giving an id, because the id has to
// be looked up on each HSM separately.
struct ShareRequest {
  std::uint64_t key_handle = 0;
  std::string username;
  UserType user_type = UserType::KV_CRYPTO_USER;
  ShareOperation operation = ShareOperation::Share;
};

// Carries out one HSM's part: management handle, user lookup, request, answer. Both pointers are
// taken by value, so the coroutine keeps the connection and the request alive across its
// suspensions. An error returned here is still provisional, since fold_shares may accept it.
asio::awaitable<std::expected<void, ShareKeyError>> share_key_for_connection(
    std::shared_ptr<HsmConnection> connection, std::shared_ptr<const ShareRequest> share) {
  const std::string name = connection->debug_string();
  auto handle = co_await admin::management_handle<ShareKeyError>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  auto users = co_await list_users_builder::list_users(connection, *handle);
  if (!users) {
    // The two alternatives of ListUsersError are unwrapped so that the caller sees the underlying
    // device or provider error. The dereference below relies on an error that is not Device being
    // Provider.
    if (const auto* device = users.error().get_if<core::ListUsersError::Device>())
      co_return std::unexpected(ShareKeyError(device->error));
    co_return std::unexpected(ShareKeyError(users.error().get_if<core::ListUsersError::Provider>()->error));
  }
  std::optional<std::uint16_t> user_id;
  for (const auto& user : *users) {
    // The first match in the HSM's listing wins. The name must be equal in full, and the type must
    // fit as well, so the same name under an unrelated type is passed over.
    if (user.username.to_string() == share->username && type_fits(user.user_type, share->user_type) &&
        user.user_id <= 0xFFFF) {
      // The condition above keeps this narrowing exact; without it an id of 0x10000 would wrap to
      // 0 and address a different user. A user whose id does not fit in 16 bits is treated as not
      // found.
      user_id = static_cast<std::uint16_t>(user.user_id);
      break;
    }
  }
  // Returned before any share request is sent to this HSM; the other HSMs carry on with theirs.
  if (!user_id) co_return std::unexpected(ShareKeyError(ShareKeyError::UserDoesNotExist{}));
  const std::string_view word = verb(share->operation);
  log::debug(kKeySharingTarget, "{} key on connection: {}", word, name);
  log::trace(kKeySharingTarget, "Generating a {} key request packet to send over e2e", word);
  const auto action = share->operation == ShareOperation::Share ? wire::share_key::ShareAction::Share
                                                                : wire::share_key::ShareAction::Unshare;
  // The request takes a list of ids, and this operation always puts exactly one in it.
  auto request = wire::share_key::create_request(*handle, share->key_handle, {*user_id}, action);
  if (!request) co_return std::unexpected(provider_internal<ShareKeyError>(request.error()));
  log::trace(kKeySharingTarget, "Sending {} key request over e2e", word);
  auto response = co_await admin::send_e2e<ShareKeyError>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kKeySharingTarget, "Processing {} key response", word);
  auto answer = wire::share_key::process_response(std::move(*response));
  if (!answer) {
    // The error is mapped first, then logged and counted against the connection when the awaitable
    // is awaited below.
    auto refusal =
        admin::refused_by_hsm(kKeySharingTarget, connection, map_firmware_error_to_share_key_error(answer.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::debug(kKeySharingTarget, "Successfully {}d key on connection {}", word, name);
  co_return std::expected<void, ShareKeyError>{};
}

// A missing value, 0 and 1 all mean that no quorum guards the key; 2 is the first value that does.
bool above_one(const std::optional<core::KeyQuorumValue>& value) {
  return value && value->value > 1;
}

// The HSMs' answers in connection order. Invalid input counts only for a key
// guarded by a quorum; without one it means the HSM had it done already.
std::expected<void, ShareKeyError> fold_shares(std::vector<std::expected<void, ShareKeyError>>& results,
                                               const core::ClusterKeyInfo& info, ShareOperation operation) {
  // Either quorum is enough: a manage value of 1 with a use value of 2 makes the key guarded, and
  // InvalidInput is then a real error.
  const bool quorum_guarded = above_one(info.manage_key_quorum_value) || above_one(info.use_key_quorum_value);
  std::size_t failed = 0;
  for (auto& result : results) {
    if (result) continue;
    ++failed;
    // Without a quorum, answers of success, InvalidInput, success leave failed at 1 out of 3 and
    // the operation succeeds. Any other error ends the loop, so a later HSM's error is not looked
    // at.
    if (result.error().is<ShareKeyError::InvalidInput>() && !quorum_guarded) continue;
    return std::unexpected(std::move(result.error()));
  }
  // Reached only when each failure counted was a tolerated InvalidInput, so three out of three
  // means that no HSM changed anything. The empty check keeps 0 == 0 from being reported as
  // already shared.
  if (!results.empty() && failed == results.size()) {
    // The same error serves both directions; the word inside it, "shared" or "unshared", tells
    // them apart.
    return std::unexpected(ShareKeyError(ShareKeyError::KeyAlreadyShared{std::string(past(operation))}));
  }
  return {};
}

// A plain function instead of the template, so that it can serve both as the converter of
// connection_list and for a failed handle lookup.
ShareKeyError from_connection_error(const GetHsmConnectionError& error) {
  return admin::from_connection_list_error<ShareKeyError>(error);
}

// Runs the whole operation: local checks, approval, fan-out to the HSMs, folding, then token
// cleanup. Every argument is owned by the coroutine, so nothing depends on the caller's objects
// while it is suspended.
asio::awaitable<std::expected<void, ShareKeyError>> share(std::shared_ptr<TavrinSession> self,
                                                          std::optional<HsmKey> key, std::string username,
                                                          core::Role role, ShareOperation operation,
                                                          core::OptionalApproval approval) {
  using U = core::CommonKeyUsageError;
  // An empty key means that share_key was given one that is not an HsmKey.
  if (!key) co_return std::unexpected(key_usage<ShareKeyError>(U(U::UnsupportedKeyType{})));
  if (!key->is_persistent()) co_return std::unexpected(ShareKeyError(ShareKeyError::CannotShareSessionKey{}));
  auto logged_in = co_await self->last_logged_in_role();
  if (!logged_in) co_return std::unexpected(ShareKeyError(ShareKeyError::NotLoggedIn{}));
  // Only a crypto user may share or unshare; an officer's session is turned away before the
  // approval is used.
  if (logged_in->kind() != core::Role::Kind::CryptoUser) {
    co_return std::unexpected(ShareKeyError(ShareKeyError::CryptoUserNotLoggedIn{std::string(verb(operation))}));
  }
  std::optional<core::Bytes> token_data;
  if (approval) {
    // Copied before the approval is moved away in the next statement, because the token is needed
    // again at the end to delete it.
    token_data = approval->token_data;
    auto approved = co_await self->approve_quorum_token(std::move(*approval));
    if (!approved) co_return std::unexpected(ShareKeyError(std::move(approved.error())));
  }
  // Checked after the approval step, so a read-only session with a bad approval reports the
  // approval error first.
  if (self->session_type() == core::SessionType::ReadOnly)
    co_return std::unexpected(admin::read_only_session<ShareKeyError>());
  auto connections = co_await admin::connection_list<ShareKeyError>(self, from_connection_error);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  const auto user_type = user_type_of(role);
  if (!user_type) co_return std::unexpected(ShareKeyError(ShareKeyError::InvalidRole{std::move(role)}));
  // Two levels of result: an outer failure means that the lookup itself failed, while an empty
  // inner value means that the key is not available enough to be shared.
  auto handle = co_await get_hsm_handle(self->key_session(), *key);
  if (!handle) co_return std::unexpected(from_connection_error(handle.error()));
  if (!*handle) {
    co_return std::unexpected(
        key_usage<ShareKeyError>(U(U::KeyAvailabilityCheckFailed{std::to_string(key->handle()), kMinAvailableHsms})));
  }
  log::trace(kKeySharingTarget, "{} key with handle {}", gerund(operation), **handle);

  // One immutable request shared by all the per-HSM coroutines; each holds a reference, so it
  // lives until the last of them ends.
  auto request =
      std::make_shared<const ShareRequest>(ShareRequest{**handle, std::move(username), *user_type, operation});
  auto share_on = [request](std::shared_ptr<HsmConnection> connection) {
    return share_key_for_connection(connection, request);
  };
  auto results = co_await admin::on_every_hsm<void, ShareKeyError>(*connections, share_on);

  // The key's quorum values are read after the HSMs have answered and serve only to interpret
  // those answers. If this read fails, its error is returned even though HSMs may already have
  // changed the share.
  std::vector<std::optional<HsmKey>> asked{*key};
  auto info = co_await get_keys_info(self->key_session(), logged_in, std::move(asked));
  if (!info) co_return std::unexpected(ShareKeyError(std::move(info.error())));
  if (info->empty()) co_return std::unexpected(admin::device_lost<ShareKeyError>());
  if (auto folded = fold_shares(results, info->front(), operation); !folded) {
    co_return std::unexpected(std::move(folded.error()));
  }

  // Reached only when the fold succeeded, so after a failure the session still remembers its
  // approved token and the token is not deleted.
  self->clear_last_approved_token(static_cast<std::uint8_t>(wire::Service::SERVICE_MANAGE_KEY));
  if (token_data) {
    auto deleted = co_await self->delete_quorum_tokens(std::nullopt, std::move(token_data));
    if (!deleted) co_return std::unexpected(ShareKeyError(std::move(deleted.error())));
  }
  co_return std::expected<void, ShareKeyError>{};
}

}  // namespace

// Not a coroutine itself: the copy and the owning pointer to the session are taken during the
// call, before the returned operation is first awaited.
core::AsyncResult<void, ShareKeyError> TavrinSession::share_key(const core::Key& key, std::string username,
                                                                core::Role role, ShareOperation operation,
                                                                core::OptionalApproval approval) {
  // The key is copied before the operation starts: the caller's object need
  // not outlive the call.
  const HsmKey* ours = as_hsm_key(key);
  std::optional<HsmKey> copy;
  // The copy stays empty for a foreign key, and share then reports UnsupportedKeyType through the
  // asynchronous result like its other errors.
  if (ours != nullptr) copy = *ours;
  return share(shared_from_this(), std::move(copy), std::move(username), std::move(role), operation,
               std::move(approval));
}

}  // namespace quillon::provider
