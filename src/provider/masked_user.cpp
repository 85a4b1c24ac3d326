// Carrying a user between the HSMs of the cluster as a masked object: one HSM
// exports the user sealed for the cluster, and the others take it back in.
// Extraction insists that the user is the same everywhere first; insertion
// visits the HSMs one after the other and accepts a refusal from an HSM that
// already holds the same user.

#include "log/log.hpp"
#include "provider/dispatch_retry.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/session.hpp"
#include "provider/user_admin_steps.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/key_mgmt/masked_object.hpp"

namespace quillon::provider {
namespace {

using core::ExtractMaskedUserError;
using core::InsertMaskedUserError;
using wire::user::UserInfo;

// Both session methods are coroutines that first check the session's own state and only then talk
// to an HSM. Extraction looks the user up in the cluster-wide listing, then again on one chosen
// HSM, and returns the cluster's record, the masked bytes and the user id together as a
// `UserObject`. Insertion shares that object read-only with one helper call per usable connection
// and gathers the per-HSM failures into a single count. The small mapping functions turn wire,
// listing and connection errors into the error type of the operation that met them.
constexpr std::string_view kMaskedUserTarget = "quillon_provider::qv1::session::user_management::masked_user";

template <class E>
E masked_not_logged_in() {
  return E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
}

template <class E>
E from_list_users_error(const core::ListUsersError& error) {
  return user_admin::from_list_users_error<E>(error);
}

// Three firmware answers have a case of their own; any other firmware answer becomes the
// provider's common internal error. A failure that did not come from the firmware falls through to
// the extraction's own `InternalError`, so callers can tell the two apart.
ExtractMaskedUserError from_extract_response_error(
    const wire::object_extraction::ProcessExtractMaskedObjectResponseError& error) {
  using R = wire::object_extraction::ProcessExtractMaskedObjectResponseError;
  using E = ExtractMaskedUserError;
  if (const auto* firmware = error.get_if<R::FirmwareError>()) {
    switch (firmware->error.kind()) {
      case wire::FirmwareErrorKind::FunctionFailed:
        return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
      case wire::FirmwareErrorKind::DeviceFailure:
        return E(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
      case wire::FirmwareErrorKind::UserNotLoggedIn: return masked_not_logged_in<E>();
      // The whole response error is boxed here, not just the firmware part, so the text keeps its
      // outer context.
      default: return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
    }
  }
  return E(E::InternalError{core::box_error(error)});
}

// Follows the same choices as the extraction mapping, but needs no second fallback because its
// input is already a firmware error.
InsertMaskedUserError map_firmware_error_to_insert_masked_user_error(const wire::FirmwareError& error) {
  using E = InsertMaskedUserError;
  switch (error.kind()) {
    case wire::FirmwareErrorKind::FunctionFailed:
      return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case wire::FirmwareErrorKind::DeviceFailure:
      return E(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case wire::FirmwareErrorKind::UserNotLoggedIn: return masked_not_logged_in<E>();
    default: return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
  }
}

// What the listing would report for `user` had it seen only this record.
bool is_user_and_user_info_consistent(const core::User& user, const UserInfo& info) {
  // Every condition must hold, so a user without a role, or one marked missing on some HSMs, never
  // matches. The counter is compared only as above four or not: a `count_field` of 5 agrees with
  // `counter_above_four` set, and 4 agrees with it clear. The last two flags are stored in the
  // opposite sense to the record's bits, hence the negations.
  return info.username.to_string() == user.username && user.role && *user.role == role_of(info.user_type) &&
         user.counter_above_four == (info.count_field > 4) && !user.missing_on_some_hsms &&
         user.mfa_disabled == !info.bit30_set && user.no_key_registered == !info.top_bits_set;
}

template <class E>
E masked_user_connection_error(const GetHsmConnectionError& error) {
  return user_admin::from_get_hsm_connection_error<E>(error);
}

// One HSM's insertion: an error when that HSM did not end up holding the
// user; the outer error ends the whole insertion at once.
using InsertStep = std::expected<std::optional<InsertMaskedUserError>, InsertMaskedUserError>;

// Three outcomes share the return type. `std::nullopt` means this HSM holds the user, a plain
// `co_return` of an error lands in the inner optional and counts against this HSM only, and
// `std::unexpected` stops the caller's loop.
asio::awaitable<InsertStep> insert_masked_user_internal(std::shared_ptr<HsmConnection> connection,
                                                        std::shared_ptr<const core::UserObject> object) {
  using E = InsertMaskedUserError;
  auto handle = co_await connection->get_hsm_cryptographic_session_handle();
  // The only failure here that is returned as `std::unexpected`; every later one in this function
  // is recorded for this HSM and lets the loop go on to the next.
  if (!handle) co_return std::unexpected(map_common_errors<E>(std::move(handle.error())));
  auto request = wire::insert_masked_object::create_insert_masked_object_request(*handle, object->user_id,
                                                                                 object->masked_object, true);
  if (!request) {
    co_return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(request.error())}));
  }
  auto response = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return map_common_errors<E>(std::move(response.error()));
  log::trace(kMaskedUserTarget, "Processing Insert Masked Object Response");
  auto inserted = wire::insert_masked_object::process_hsm_response_to_insert_masked_object(*response);
  if (inserted) co_return std::nullopt;

  // Refused: perhaps because this HSM holds the user already.
  auto management = co_await connection->get_hsm_management_session_handle();
  // From here on a failure to look the user up is reported in place of the firmware's refusal,
  // since `inserted.error()` is only mapped at the end.
  if (!management) co_return map_common_errors<E>(std::move(management.error()));
  auto users = co_await list_users_builder::list_users(connection, *management);
  if (!users) co_return from_list_users_error<E>(users.error());
  // The listing is this HSM's own, not the cluster's merged view, because the question is what
  // this one HSM holds. Names are compared as text, since the object carries the domain form of
  // the user.
  const auto found = std::find_if(users->begin(), users->end(), [&](const UserInfo& info) {
    return info.username.to_string() == object->user.username;
  });
  // All three conditions are needed: a matching name alone could belong to a user with another
  // role or other settings, and a refusal other than `BadArguments` stays a failure even when the
  // same user is present.
  if (found != users->end() && inserted.error().kind() == wire::FirmwareErrorKind::BadArguments &&
      is_user_and_user_info_consistent(object->user, *found)) {
    co_return std::nullopt;
  }
  // Either the user is not there, differs, or the refusal was of another kind, so the original
  // refusal is what the caller learns.
  co_return map_firmware_error_to_insert_masked_user_error(inserted.error());
}

}  // namespace

asio::awaitable<std::expected<core::UserObject, ExtractMaskedUserError>> TavrinSession::extract_masked_user(
    std::string_view username, core::Role role) {
  using E = ExtractMaskedUserError;
  // Holds the session alive across the suspensions below, even if the caller lets go of its own
  // pointer meanwhile.
  auto self = shared_from_this();
  // Copied before the first `co_await`, so the later steps do not depend on the caller's buffer
  // behind the view.
  const std::string requested(username);
  auto logged_in = co_await self->last_logged_in_role();
  if (!logged_in) co_return std::unexpected(masked_not_logged_in<E>());
  auto users = co_await self->list_users();
  if (!users) co_return std::unexpected(from_list_users_error<E>(users.error()));
  const auto user = std::find_if(users->begin(), users->end(),
                                 [&](const core::User& listed) { return listed.username == requested; });
  if (user == users->end()) co_return std::unexpected(E(E::UserNotFound{}));
  // Both cases mean that the cluster gives no single answer for this user. The test must come
  // before the role comparison, which dereferences `role`.
  if (user->missing_on_some_hsms || !user->role) co_return std::unexpected(E(E::InconsistentUser{}));
  // The caller names the role it expects; a user of the same name with another role is refused
  // rather than exported.
  if (*user->role != role) co_return std::unexpected(E(E::RoleMismatch{}));

  auto chosen = co_await self->get_hsm_connection();
  if (!chosen) co_return std::unexpected(masked_user_connection_error<E>(chosen.error()));
  auto connection = std::move(*chosen);
  auto handle = co_await connection->get_hsm_management_session_handle();
  if (!handle) co_return std::unexpected(map_common_errors<E>(std::move(handle.error())));
  auto name = wire::Username::try_from(requested);
  if (!name) co_return std::unexpected(E(E::InvalidUsername{name.error()}));
  // The cluster listing does not supply the id, so the user is listed again on the very HSM that
  // will export it. The user may have gone since the first listing, which is why a null result is
  // handled below as not found.
  auto listed = co_await list_users_builder::list_users(connection, *handle);
  if (!listed) co_return std::unexpected(from_list_users_error<E>(listed.error()));
  const UserInfo* info = find_user(*listed, *name);
  if (info == nullptr) co_return std::unexpected(E(E::UserNotFound{}));
  // Taken out as a value for the request, the traces and the returned object, which insertion
  // later sends to each HSM.
  const std::uint32_t user_id = info->user_id;

  log::trace(kMaskedUserTarget, "Extracting masked object for user id {} on {} with session handle {}", user_id,
             connection->hsm_info().debug_string(), *handle);
  auto request = wire::object_extraction::create_extract_masked_object_request(*handle, user_id, true);
  if (!request) co_return std::unexpected(E(E::InternalError{core::box_error(request.error())}));
  log::trace(kMaskedUserTarget, "Generated extract masked user object request for user id {}", user_id);
  log::trace(kMaskedUserTarget, "Extracting masked user");
  auto response = co_await connection->send_to_management_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  log::trace(kMaskedUserTarget, "Processing extract masked user response");
  auto masked = wire::object_extraction::process_hsm_response_to_extract_masked_object(std::move(*response));
  // Errors in sending were mapped two steps earlier; this one is the HSM's answer itself being a
  // refusal or not processable.
  if (!masked) co_return std::unexpected(from_extract_response_error(masked.error()));
  log::trace(kMaskedUserTarget, "Mask object extraction successful for user id {}", user_id);
  // The first part is a copy of the cluster's record, not of the single HSM's. Insertion compares
  // it with what a refusing HSM lists, so it has to describe the user as the domain sees it.
  co_return core::UserObject{*user, std::move(*masked), user_id};
}

asio::awaitable<std::expected<void, InsertMaskedUserError>> TavrinSession::insert_masked_user(core::UserObject user) {
  using E = InsertMaskedUserError;
  auto self = shared_from_this();
  log::trace(kMaskedUserTarget, "Preparing insert masked object request");
  // The checks that need no HSM request come first, so a read-only session is refused whatever the
  // cluster supports or whoever is logged in.
  if (self->session_type_ == core::SessionType::ReadOnly) {
    co_return std::unexpected(E(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
  }
  auto host = self->provider_connection_arc();
  if (!host) co_return std::unexpected(E(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  // Tested before the login, so a cluster without this feature answers `OperationNotImplemented`
  // even when nobody is logged in.
  if (!(*host)->allowed_features().contains(core::Feature::InsertMaskedUserObject)) {
    co_return std::unexpected(
        E(core::CommonProviderError(core::CommonProviderError::OperationNotImplemented{"insert masked user"})));
  }
  // Releases the pointer held inside `host`, which was needed only for the feature test, so that
  // it is not kept through the awaits that follow.
  host->reset();
  auto logged_in = co_await self->last_logged_in_user_type();
  if (!logged_in) co_return std::unexpected(masked_not_logged_in<E>());
  // No usable HSM at all is a lost device, not an insertion that reached
  // every HSM.
  auto connections = co_await user_admin::usable_connections<E>(self);
  if (!connections) co_return std::unexpected(std::move(connections.error()));

  // One immutable copy serves all the HSMs; each helper coroutine shares ownership of it while
  // suspended.
  auto object = std::make_shared<const core::UserObject>(std::move(user));
  std::vector<E> failures;
  for (const auto& connection : *connections) {
    auto step = co_await insert_masked_user_internal(connection, object);
    // An outer error leaves at once: the remaining HSMs are not visited, and those visited earlier
    // keep the user, as nothing here undoes an insertion.
    if (!step) co_return std::unexpected(std::move(step.error()));
    if (*step) failures.push_back(std::move(**step));
  }
  // Only the counts reach the caller, so the reason given by each HSM is written to the log here.
  for (const auto& failure : failures)
    log::info(kMaskedUserTarget, "Insert Masked Object failure: {}", failure.to_string());
  // One failure is enough to fail the call, though the other HSMs do hold the user by then. With
  // three connections of which the second refuses, the error carries 1 and 3.
  if (!failures.empty()) co_return std::unexpected(E(E::FailedOnConnections{failures.size(), connections->size()}));
  co_return std::expected<void, E>{};
}

}  // namespace quillon::provider
