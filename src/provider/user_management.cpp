// User administration on every usable HSM of the cluster: creation, password
// change (with multi-factor login turned off), deletion and listing. Every
// operation checks what it can before it sends anything, lists each HSM's
// users before it acts there (so that an operation that reached only some
// HSMs can be repeated) and folds the per-HSM results: the first failure in
// connection order wins, and nothing is rolled back where an HSM succeeded.

#include "log/log.hpp"
#include "provider/code_readings.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/password_encryption.hpp"
#include "provider/session.hpp"
#include "provider/user_admin_steps.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/users.hpp"

#include <unordered_map>

namespace quillon::provider {
namespace {

using core::CreateUserError;
using core::DeleteUserError;
using core::ListUsersError;
using core::ModifyUserError;
using wire::UserType;
using wire::user::UserInfo;
using Connections = std::vector<std::shared_ptr<HsmConnection>>;
using namespace user_admin;
namespace codes = wire::codes;

// Serves as a plain function in the code tables of creation and password change; the template
// argument picks the operation's error type.
template <class E>
E invalid_password_length() {
  return E(core::CredentialError(core::CredentialError::InvalidPasswordLength{}));
}

// --- creation ----------------------------------------------------------------

constexpr CodeReading<CreateUserError> kCreateUserCodes[] = {
    {codes::RET_USER_EXIST, [] { return CreateUserError(CreateUserError::DuplicateUser{}); }},
    {codes::RET_PSWD_LEN_MISMATCH, invalid_password_length<CreateUserError>},
    {codes::RET_INVALID_INPUT, invalid_password_length<CreateUserError>},
};

// Turns an HSM's refusal of a creation into the caller's error. send_user_request calls it through
// `map`, and its result is what refused() logs and counts against the connection.
CreateUserError map_firmware_error_to_create_user_error(const wire::FirmwareError& error) {
  using Kind = wire::FirmwareErrorKind;
  using E = CreateUserError;
  // The exact code is read before the broad kind, so RET_USER_EXIST stays a DuplicateUser whatever
  // kind the error reports. Swapping the two steps would let a kind hide the code.
  if (auto read = read_code(kCreateUserCodes, error)) return std::move(*read);
  switch (error.kind()) {
    case Kind::OfficerNotLoggedIn:
    case Kind::UserNotLoggedIn: return E(E::AdminNotLoggedIn{});
    case Kind::FunctionFailed: return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case Kind::DeviceFailure: return E(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    // Kinds without a case leave the switch and end in the fallback below, which logs them and
    // wraps them as an internal error.
    default: break;
  }
  return unexpected_firmware_error<E>(error);
}

// Covers failures to build the request, which happen before it is sent, so no HSM refusal is
// logged or counted for them. A bad username keeps the builder's own text; what has no case here
// becomes an internal error.
CreateUserError map_create_request_error_to_create_user_error(const wire::user::create::RequestError& error) {
  using R = wire::user::create::RequestError;
  if (error.is<R::InvalidPasswordLength>()) {
    return CreateUserError(core::CredentialError(core::CredentialError::InvalidPasswordLength{}));
  }
  if (error.is<R::InvalidUsername>()) {
    return CreateUserError(core::CredentialError(core::CredentialError::ProviderSpecific{error.to_string()}));
  }
  return internal<CreateUserError>(error);
}

// Creates the user on one HSM: list, compare, encrypt, send. `username` and `password` are
// references used across suspensions, so the caller must keep both alive until this coroutine has
// finished; create_user does so by awaiting all steps in its own frame.
asio::awaitable<std::expected<void, CreateUserError>> create_user_with_list_users(
    std::shared_ptr<HsmConnection> connection, const wire::Username& username, UserType user_type,
    const support::SecretString& password) {
  using E = CreateUserError;
  // This one handle serves the listing, the password encryption and the request, so all three
  // belong to the same management session.
  auto handle = co_await connection->get_hsm_management_session_handle();
  if (!handle) co_return std::unexpected(map_common_errors<E>(std::move(handle.error())));
  auto users = co_await list_on<E>(connection, *handle);
  if (!users) co_return std::unexpected(std::move(users.error()));
  // The two answers fold differently. DuplicateUser is the repeatable error that fold_repeatable
  // forgives when another HSM succeeded, while a user of the same name but another type is a
  // RoleMismatch, which fails the whole operation.
  if (const UserInfo* existing = find_user(*users, username)) {
    if (existing->user_type == user_type) co_return std::unexpected(E(E::DuplicateUser{}));
    co_return std::unexpected(E(E::RoleMismatch{}));
  }
  log::debug(kUserManagementTarget, "Creating user on connection: {}", connection->debug_string());
  auto encrypted = co_await encrypt_password(connection, password, *handle);
  if (!encrypted) co_return std::unexpected(from_encrypt_password_error<E>(encrypted.error()));
  log::trace(kUserManagementTarget, "Generating a create user request packet to send over e2e");
  auto request = wire::user::create::create_request(*handle, static_cast<std::uint32_t>(user_type), username,
                                                    support::SecretVec::from(std::move(*encrypted)));
  // A request that cannot be built ends this HSM's step here; the steps on the other HSMs are not
  // affected by it.
  if (!request) co_return std::unexpected(map_create_request_error_to_create_user_error(request.error()));
  auto sending = send_user_request<E>(connection, std::move(*request), "create user", "created",
                                      wire::user::create::process_response, map_firmware_error_to_create_user_error);
  co_return co_await std::move(sending);
}

// --- password change ---------------------------------------------------------

asio::awaitable<std::expected<void, ModifyUserError>> change_user_password_on(EncryptedData data, UserType user_type,
                                                                              wire::Username username) {
  using E = ModifyUserError;
  // Refers into `data`, which this coroutine owns by value. Only the encrypted password is moved
  // out of `data` below, so the connection stays valid for the send.
  const auto& connection = data.connection;
  log::debug(kUserManagementTarget, "Modifying user on connection: {}", connection->debug_string());
  log::trace(kUserManagementTarget, "Generating a modify user request packet to send over e2e");
  auto request = wire::user::change_password::create_request(
      data.session_handle, static_cast<std::uint32_t>(user_type), username,
      support::SecretVec::from(std::move(data.encrypted_password)), std::nullopt);
  // Only a wrong password length is something the caller can correct, so it alone keeps its
  // meaning; other build failures are reported as internal.
  if (!request) {
    using R = wire::user::change_password::RequestError;
    if (request.error().is<R::InvalidPasswordLength>()) {
      co_return std::unexpected(E(core::CredentialError(core::CredentialError::InvalidPasswordLength{})));
    }
    co_return std::unexpected(internal<E>(request.error()));
  }
  auto sending =
      send_user_request<E>(connection, std::move(*request), "modify user", "modified",
                           wire::user::change_password::process_response, map_firmware_error_to_modify_user_error);
  co_return co_await std::move(sending);
}

// Checks the user's state on one HSM and then sends the change. The password arrives already
// encrypted, together with the connection and session handle it was encrypted for, and the listing
// uses that same handle.
asio::awaitable<std::expected<void, ModifyUserError>> change_user_password_with_list_user(
    EncryptedData data, wire::Username username, UserType user_type, TavrinSession::PasswordChangeMode mode) {
  using E = ModifyUserError;
  using Mode = TavrinSession::PasswordChangeMode;
  auto users = co_await list_on<E>(data.connection, data.session_handle);
  if (!users) co_return std::unexpected(std::move(users.error()));
  const UserInfo* user = find_user(*users, username);
  // A missing user is a plain failure here: unlike deletion, the password change has no repeatable
  // error, so one HSM without the user fails the operation.
  if (user == nullptr) co_return std::unexpected(E(E::UserDoesNotExist{}));
  // A user listed as KV_CRYPTO_PCO may be addressed as KV_CRYPTO_OFFICER. The reverse is not
  // accepted: a user listed as an officer but requested as PCO gives RoleMismatch.
  const bool officer_as_pco = user->user_type == UserType::KV_CRYPTO_PCO && user_type == UserType::KV_CRYPTO_OFFICER;
  if (user->user_type != user_type && !officer_as_pco) co_return std::unexpected(E(E::RoleMismatch{}));
  const bool mfa_enabled = user->bit30_set;
  const bool key_registered = user->top_bits_set;
  // With multi-factor login on, only DisableMfa may go ahead; even a confirmed plain change is
  // refused, because the change turns that login off.
  if (mfa_enabled && mode != Mode::DisableMfa) co_return std::unexpected(E(E::MfaEnabled{}));
  // A registered key without multi-factor login needs the caller's confirmation. Unconfirmed gives
  // QuorumChange, while Confirmed and DisableMfa go on; with no key registered, all three modes
  // pass.
  if (!mfa_enabled && key_registered && mode == Mode::Unconfirmed) co_return std::unexpected(E(E::QuorumChange{}));
  // The request carries the type the caller asked for, not the listed one, so an officer request
  // for a listed PCO is sent as KV_CRYPTO_OFFICER.
  co_return co_await change_user_password_on(std::move(data), user_type, std::move(username));
}

// --- deletion ----------------------------------------------------------------

constexpr CodeReading<DeleteUserError> kDeleteUserCodes[] = {
    {codes::RET_LOGGED_IN_USER_CHANGE_DENIED, [] { return DeleteUserError(DeleteUserError::UserLoggedIn{}); }},
    {codes::RET_USER_DOES_NOT_EXIST, [] { return DeleteUserError(DeleteUserError::UserDoesNotExist{}); }},
};

// Needs the user's type besides the error, because one code is read differently depending on whose
// deletion was refused.
DeleteUserError map_firmware_error_to_delete_user_error(const wire::FirmwareError& error, UserType user_type) {
  using Kind = wire::FirmwareErrorKind;
  using E = DeleteUserError;
  if (auto read = read_code(kDeleteUserCodes, error)) return std::move(*read);
  // Only a crypto user's deletion is refused for the keys the user owns.
  if (error.code() == codes::RET_PCO_DELETION_DENIED && user_type == UserType::KV_CRYPTO_USER) {
    return E(E::UserHasMappedKeys{});
  }
  // RET_PCO_DELETION_DENIED for any type other than a crypto user also arrives here and is judged
  // by its kind alone.
  switch (error.kind()) {
    case Kind::OfficerNotLoggedIn:
    case Kind::UserNotLoggedIn: return E(E::AdminNotLoggedIn{});
    case Kind::FunctionFailed: return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case Kind::DeviceFailure: return E(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    default: break;
  }
  // Does not write the "unexpected FirmwareError" line of the other two mappers; the resulting
  // error is still logged by refused().
  return internal<E>(error);
}

// Deletes the user on one HSM after finding it in that HSM's listing. `username` is a reference
// and must outlive the coroutine, as in creation.
asio::awaitable<std::expected<void, DeleteUserError>> delete_user_with_list_users(
    std::shared_ptr<HsmConnection> connection, const wire::Username& username, UserType user_type) {
  using E = DeleteUserError;
  auto handle = co_await connection->get_hsm_management_session_handle();
  if (!handle) co_return std::unexpected(map_common_errors<E>(std::move(handle.error())));
  auto users = co_await list_on<E>(connection, *handle);
  if (!users) co_return std::unexpected(std::move(users.error()));
  const UserInfo* user = find_user(*users, username);
  // This is deletion's repeatable error: fold_repeatable forgives it when another HSM still had
  // the user and deleted it.
  if (user == nullptr) co_return std::unexpected(E(E::UserDoesNotExist{}));
  // Comes before the role comparison, so it wins when both apply: a listed type of value 3 gives
  // UserCannotBeDeleted whatever role was asked for, while a value of 2 goes on to the comparison.
  if (static_cast<std::uint32_t>(user->user_type) >= 3) co_return std::unexpected(E(E::UserCannotBeDeleted{}));
  if (user->user_type != user_type) co_return std::unexpected(E(E::RoleMismatch{}));
  log::debug(kUserManagementTarget, "Deleting user on connection: {}", connection->debug_string());
  log::trace(kUserManagementTarget, "Generating a delete user request packet to send over e2e");
  auto request =
      wire::user::delete_user::create_request(*handle, static_cast<std::uint32_t>(user->user_type), username);
  if (!request) co_return std::unexpected(internal<E>(request.error()));
  // send_user_request hands its mapper only the firmware error, so the lambda binds the listed
  // user type that the mapper also needs.
  auto map = [user_type = user->user_type](const wire::FirmwareError& error) {
    return map_firmware_error_to_delete_user_error(error, user_type);
  };
  auto sending = send_user_request<E>(connection, std::move(*request), "delete user", "deleted",
                                      wire::user::delete_user::process_response, map);
  co_return co_await std::move(sending);
}

// The fold of creation and deletion: the first failure other than the
// repeatable one wins; the repeatable one is the answer only when every HSM
// gave it.
template <class E, class Repeatable>
std::expected<void, E> fold_repeatable(std::vector<std::expected<void, E>> results) {
  // Counts repeatable failures only, since another failure returns at once. Success,
  // DuplicateUser, success counts 1 of 3 and succeeds; three DuplicateUser count 3 of 3 and give
  // DuplicateUser; success, DuplicateUser, DeviceError gives the DeviceError.
  std::size_t failed = 0;
  for (auto& result : results) {
    if (result) continue;
    ++failed;
    if (!result.error().template is<Repeatable>()) return std::unexpected(std::move(result.error()));
  }
  // An empty vector would also match, 0 being equal to 0, and report the repeatable error. The
  // callers cannot get here that way, because checked_connections refuses an empty connection
  // list.
  if (failed == results.size()) return std::unexpected(E(Repeatable{}));
  return {};
}

// --- listing -----------------------------------------------------------------

asio::awaitable<std::expected<std::vector<UserInfo>, ListUsersError>> list_users_wrapper(
    std::shared_ptr<HsmConnection> connection) {
  // Calls the listing directly instead of through list_on, because the error already has the type
  // this operation returns and needs no conversion.
  auto handle = co_await connection->get_hsm_management_session_handle();
  if (!handle) co_return std::unexpected(map_common_errors<ListUsersError>(std::move(handle.error())));
  co_return co_await list_users_builder::list_users(connection, *handle);
}

// One user as merged from all listings. An empty optional in a finished entry means that the HSMs
// disagree on that value, not that it was never read.
struct FoldEntry {
  std::optional<core::Role> role;  // none: the HSMs differ
  // Goes up once per listed entry, so it equals the number of HSMs that know the user as long as a
  // listing names a user only once.
  std::size_t seen = 0;
  std::optional<bool> counter_above_four;
  std::optional<bool> mfa_disabled;
  std::optional<bool> no_key_registered;
};

// Disagreement is final: once emptied, the flag fails the first test and is never filled again.
// The values true, false, true therefore end empty, not true.
void fold_flag(std::optional<bool>& stored, bool value) {
  if (stored && *stored != value) stored.reset();
}

// Used both for the code RET_USER_LOGIN_FAILURE and for the kind InvalidInputData, so the two give
// the caller the same text.
ModifyUserError invalid_credentials() {
  return ModifyUserError(core::CredentialError(
      core::CredentialError::ProviderSpecific{"Either Username, Password, Public Key, or Signature was invalid"}));
}

// There is no row for RET_INVALID_INPUT here, unlike in creation's table, so a password change
// judges that code by its kind.
constexpr CodeReading<ModifyUserError> kModifyUserCodes[] = {
    {codes::RET_LOGGED_IN_USER_CHANGE_DENIED, [] { return ModifyUserError(ModifyUserError::UserLoggedIn{}); }},
    {codes::RET_PSWD_LEN_MISMATCH, invalid_password_length<ModifyUserError>},
    {codes::RET_USER_DOES_NOT_EXIST, [] { return ModifyUserError(ModifyUserError::UserDoesNotExist{}); }},
    {codes::RET_USER_LOGIN_FAILURE, invalid_credentials},
};

}  // namespace

// Stands outside the unnamed namespace and so has external linkage. change_user_password_on uses
// it before this definition, which means that its declaration must come from an included header.
ModifyUserError map_firmware_error_to_modify_user_error(const wire::FirmwareError& error) {
  using Kind = wire::FirmwareErrorKind;
  using E = ModifyUserError;
  if (auto read = read_code(kModifyUserCodes, error)) return std::move(*read);
  switch (error.kind()) {
    case Kind::OfficerNotLoggedIn:
    case Kind::UserNotLoggedIn: return E(E::AdminNotLoggedIn{});
    case Kind::FunctionFailed: return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case Kind::DeviceFailure: return E(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    // Reported as internal like the fallback, but without the "unexpected FirmwareError" log line.
    case Kind::BadArguments: return internal<E>(error);
    case Kind::InvalidInputData: return invalid_credentials();
    default: break;
  }
  return unexpected_firmware_error<E>(error);
}

// Does the encryption step of a password change for one HSM. `password` is a reference that must
// stay alive until the coroutine is done.
asio::awaitable<std::expected<EncryptedData, EncryptPasswordError>> user_admin::encrypt_user_password(
    std::shared_ptr<HsmConnection> connection, const support::SecretString& password) {
  auto handle = co_await connection->get_hsm_management_session_handle();
  if (!handle) co_return std::unexpected(map_common_errors<EncryptPasswordError>(std::move(handle.error())));
  auto encrypted = co_await encrypt_password(connection, password, *handle);
  if (!encrypted) co_return std::unexpected(std::move(encrypted.error()));
  // The connection and handle travel with the encrypted password, so the later listing and request
  // use the session it was encrypted for instead of asking for a handle again.
  co_return EncryptedData{std::move(*encrypted), std::move(connection), *handle};
}

// --- the session operations ----------------------------------------------------

asio::awaitable<std::expected<void, CreateUserError>> TavrinSession::create_user(std::string_view username,
                                                                                 support::SecretString password,
                                                                                 core::Role role,
                                                                                 core::OptionalApproval approval) {
  using E = CreateUserError;
  // Keeps the session alive across the suspensions below. It requires that the session is owned by
  // a shared_ptr.
  auto self = shared_from_this();
  auto target = target_user<E>(username, role);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto logged_in = co_await self->last_logged_in_wire_username();
  if (!logged_in) co_return std::unexpected(E(E::AdminNotLoggedIn{}));
  if (auto valid = validate_password(password); !valid) co_return std::unexpected(E(valid.error()));
  // Runs after the checks on role, login and password because it may approve the quorum token on
  // the HSMs; a password of invalid length is thus refused before the approval is used.
  auto connections = co_await checked_connections<E>(self, std::move(approval), true);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  // Asio awaitables start only when awaited, so this loop merely collects the steps. They refer to
  // `target` and `password` in this frame, which must stay unchanged until join_all returns.
  std::vector<asio::awaitable<std::expected<void, E>>> steps;
  for (const auto& connection : *connections) {
    steps.push_back(create_user_with_list_users(connection, target->name, target->user_type, password));
  }
  auto results = co_await join_all(std::move(steps));
  auto folded = fold_repeatable<E, E::DuplicateUser>(std::move(results));
  // Reached with success also when some HSMs, but not all, already had the user. After a failure
  // the approved token is left as it was.
  if (folded) self->clear_last_approved_token(kServiceUserManagement);
  co_return folded;
}

// Only checks the arguments and picks the path: a signed update goes to token_sign_user_update,
// everything else to change_user_password.
asio::awaitable<std::expected<void, ModifyUserError>> TavrinSession::modify_user(
    std::string_view username, support::SecretString password, core::Role role, core::OptionalApproval approval,
    std::optional<core::MfaUserUpdate> mfa, bool confirm) {
  using E = ModifyUserError;
  auto self = shared_from_this();
  if (auto valid = validate_password(password); !valid) co_return std::unexpected(E(valid.error()));
  // A multi-factor update without confirmation is refused here, before either path is chosen and
  // before any HSM is asked.
  if (mfa && !confirm) co_return std::unexpected(E(E::QuorumChange{}));
  auto target = target_user<E>(username, role);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (mfa && mfa->signer) {
    co_return co_await self->token_sign_user_update(std::move(password), std::move(approval), std::move(*mfa),
                                                    target->user_type, target->name);
  }
  // An `mfa` that is still set here has no signer and was confirmed, so it means turning
  // multi-factor login off. Without `mfa`, `confirm` alone decides between Confirmed and
  // Unconfirmed.
  const PasswordChangeMode mode = mfa       ? PasswordChangeMode::DisableMfa
                                  : confirm ? PasswordChangeMode::Confirmed
                                            : PasswordChangeMode::Unconfirmed;
  co_return co_await self->change_user_password(std::move(password), std::move(approval), target->user_type, mode,
                                                target->name);
}

// Works in two rounds over the cluster, first encrypting for every HSM and then changing, and
// updates the stored login last.
asio::awaitable<std::expected<void, ModifyUserError>> TavrinSession::change_user_password(
    support::SecretString password, core::OptionalApproval approval, wire::UserType user_type, PasswordChangeMode mode,
    wire::Username username) {
  using E = ModifyUserError;
  auto self = shared_from_this();
  auto logged_in = co_await self->last_logged_in_wire_username();
  if (!logged_in) co_return std::unexpected(E(E::NotLoggedIn{}));
  if (auto valid = validate_password(password); !valid) co_return std::unexpected(E(valid.error()));
  // Users change their own password without a quorum.
  const bool own_password = *logged_in == username;
  // Must be computed before `approval` is moved on the next line. One's own password without an
  // approval skips the quorum; with an approval, the approval is still carried out; another user's
  // password always goes through the quorum rule.
  const bool quorum_needed = approval.has_value() || !own_password;
  auto connections = co_await checked_connections<E>(self, std::move(approval), quorum_needed);
  if (!connections) co_return std::unexpected(std::move(connections.error()));

  // All encryptions finish before the first change is sent, so a failure to encrypt for one HSM
  // leaves the password unchanged on all of them.
  std::vector<asio::awaitable<std::expected<EncryptedData, EncryptPasswordError>>> encryptions;
  for (const auto& connection : *connections) encryptions.push_back(encrypt_user_password(connection, password));
  auto encrypted = co_await join_all(std::move(encryptions));
  for (const auto& data : encrypted) {
    if (!data) co_return std::unexpected(from_encrypt_password_error<E>(data.error()));
  }
  std::vector<asio::awaitable<std::expected<void, E>>> changes;
  for (auto& data : encrypted) {
    // Dereferencing is valid because the loop above has returned on any failed encryption. Each
    // entry is moved from and must not be used afterwards.
    changes.push_back(change_user_password_with_list_user(std::move(*data), username, user_type, mode));
  }
  auto results = co_await join_all(std::move(changes));
  // No failure is forgiven here, in contrast to fold_repeatable: the first one in connection order
  // is returned, even if other HSMs took the new password.
  for (auto& result : results) {
    if (!result) co_return std::unexpected(std::move(result.error()));
  }
  // Reached only when every HSM accepted the change, so a partial failure touches neither the
  // token nor the stored login.
  self->clear_last_approved_token(kServiceUserManagement);
  if (own_password) {
    // Later reconnects replay the stored login: it must carry the new
    // password, or every replay would be refused.
    if (auto host = self->provider_connection_.lock()) {
      // `host` holds the pool's object alive during this await. If it has already been released,
      // there is no login to replay and the change still counts as a success.
      co_await host->last_login_record()->replace_password_if_user(username, password);
    }
  }
  co_return std::expected<void, E>{};
}

asio::awaitable<std::expected<void, DeleteUserError>> TavrinSession::delete_user(std::string_view username,
                                                                                 core::Role role,
                                                                                 core::OptionalApproval approval) {
  using E = DeleteUserError;
  auto self = shared_from_this();
  auto target = target_user<E>(username, role);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto logged_in = co_await self->last_logged_in_wire_username();
  if (!logged_in) co_return std::unexpected(E(E::AdminNotLoggedIn{}));
  auto connections = co_await checked_connections<E>(self, std::move(approval), true);
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  std::vector<asio::awaitable<std::expected<void, E>>> steps;
  for (const auto& connection : *connections)
    steps.push_back(delete_user_with_list_users(connection, target->name, target->user_type));
  auto results = co_await join_all(std::move(steps));
  // A user already gone from some HSMs does not spoil the deletion: UserDoesNotExist on one HSM
  // and success on two gives success, while UserDoesNotExist on all three is returned.
  auto folded = fold_repeatable<E, E::UserDoesNotExist>(std::move(results));
  if (folded) self->clear_last_approved_token(kServiceUserManagement);
  co_return folded;
}

// Merges the listings of all HSMs into one entry per user name. Nothing here asks for a quorum or
// a writable session, since listing changes nothing.
asio::awaitable<std::expected<std::vector<core::User>, ListUsersError>> TavrinSession::list_users() {
  auto self = shared_from_this();
  auto connections = co_await self->get_hsm_connections();
  if (!connections) co_return std::unexpected(from_get_hsm_connection_error<ListUsersError>(connections.error()));
  std::vector<asio::awaitable<std::expected<std::vector<UserInfo>, ListUsersError>>> listings;
  for (const auto& connection : *connections) listings.push_back(list_users_wrapper(connection));
  auto lists = co_await join_all(std::move(listings));
  // One failed listing fails the whole call; leaving it out would hide that HSM's view from the
  // comparison below.
  for (auto& list : lists) {
    if (!list) co_return std::unexpected(std::move(list.error()));
  }
  std::unordered_map<std::string, FoldEntry> fold;
  // The map has no stable order, so this keeps the names as first seen: the first HSM's users in
  // its order, then those that only later HSMs list.
  std::vector<std::string> order;
  for (const auto& list : lists) {
    for (const UserInfo& info : *list) {
      // A count of 4 gives false and 5 gives true. The two flags below are stored inverted, so a
      // set bit becomes false.
      const bool counter = info.count_field > 4;
      const bool mfa_disabled = !info.bit30_set;
      const bool no_key = !info.top_bits_set;
      const core::Role role = role_of(info.user_type);
      // The name alone is the key, so the same name under different user types lands in one entry
      // and shows up as a role conflict.
      auto [entry, inserted] = fold.try_emplace(info.username.to_string());
      FoldEntry& e = entry->second;
      ++e.seen;
      if (inserted) {
        order.push_back(entry->first);
        // Overwrites the entry including the count just raised, so a new user starts at 1 and is
        // not compared with empty fields, which would read as a conflict.
        e = FoldEntry{role, 1, counter, mfa_disabled, no_key};
        continue;
      }
      // Like the flags, a role once emptied stays empty, even if a third HSM agrees with the
      // first.
      if (e.role && *e.role != role) e.role.reset();
      fold_flag(e.counter_above_four, counter);
      fold_flag(e.mfa_disabled, mfa_disabled);
      fold_flag(e.no_key_registered, no_key);
    }
  }
  std::vector<core::User> users;
  for (const auto& name : order) {
    // Cannot miss, because a name enters `order` only when its map entry has just been inserted.
    const FoldEntry& e = fold.at(name);
    // The third value tells whether the user is missing somewhere: seen on 2 of 3 HSMs gives true,
    // on 3 of 3 false.
    users.push_back(
        core::User{name, e.role, e.seen != lists.size(), e.counter_above_four, e.mfa_disabled, e.no_key_registered});
  }
  co_return users;
}

}  // namespace quillon::provider
