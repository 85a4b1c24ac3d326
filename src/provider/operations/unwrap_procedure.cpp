#include "provider/operations/unwrap_procedure.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/dispatch_retry.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/left_keys.hpp"
#include "provider/operations/key_generation.hpp"
#include "provider/operations/quorum_cleanup.hpp"
#include "provider/operations/session_key_wrap.hpp"
#include "provider/operations/unwrap_errors.hpp"
#include "provider/session.hpp"

#include <utility>

namespace quillon::provider::operations {

namespace {

using core::UnwrapKeyError;
template <class T>
using UnwrapResult = std::expected<T, UnwrapKeyError>;

// What every attempt of one unwrap reads; each attempt copies what it sends.
struct AttemptInputs {
  std::weak_ptr<TavrinSession> session;
  std::shared_ptr<const UnwrapMechanism> mechanism;
  std::vector<std::uint8_t> wrapped;
  std::uint64_t wrapping_handle = 0;
  TemplateLists lists;
  core::ShareUsers share_users;
};

asio::awaitable<UnwrapResult<wire::HsmRequest>> create_request_for_connection(
    std::shared_ptr<HsmConnection> connection, std::shared_ptr<const AttemptInputs> inputs) {
  const UnwrapMechanism& mechanism = *inputs->mechanism;
  wire::ShareUserIds share_ids;
  if (inputs->share_users && mechanism.shares_with_users()) {
    auto ids = co_await share_user_ids_for_connection(inputs->session, connection, inputs->share_users);
    if (!ids) co_return std::unexpected(std::move(ids.error()).to<UnwrapKeyError>());
    share_ids = std::move(*ids);
  }
  if (mechanism.announces_request_early()) {
    log::trace(mechanism.target(), "Generating {} Unwrap request", mechanism.log_name());
  }
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<UnwrapKeyError>(std::move(session_handle.error())));
  if (mechanism.announces_request() && !mechanism.announces_request_early()) {
    log::trace(mechanism.target(), "Generating {} Unwrap request", mechanism.log_name());
  }
  UnwrapRequestInputs request{*session_handle,
                              inputs->wrapped,
                              inputs->wrapping_handle,
                              inputs->lists.attributes,
                              inputs->lists.sub_templates,
                              std::move(share_ids)};
  co_return mechanism.create_request(std::move(request));
}

asio::awaitable<ConnectionChoice> choose_connection(std::shared_ptr<KeySession> key_session, HsmKey key,
                                                    std::shared_ptr<std::optional<GetHsmConnectionError>> failure,
                                                    std::shared_ptr<const CreationAttempts> attempts) {
  auto chosen = co_await creating_connection_for_key(std::move(key_session), std::move(key), std::move(attempts));
  if (!chosen) *failure = chosen.error();
  co_return chosen;
}

// The create step: one new key on one HSM that holds the wrapping key.
asio::awaitable<UnwrapResult<CreatedKey>> create_unwrapped_key(std::shared_ptr<TavrinSession> session,
                                                               std::shared_ptr<UnwrapContext> context,
                                                               core::ShareUsers share_users, KeyTemplate key_template) {
  if (!session) {
    co_return std::unexpected(UnwrapKeyError(core::CommonSessionError(core::CommonSessionError::SessionHandleInvalid)));
  }
  const UnwrapMechanism& mechanism = *context->mechanism;
  const HsmKey* wrapping = as_hsm_key(*context->wrapping_key);
  if (wrapping == nullptr) {
    co_return std::unexpected(
        UnwrapKeyError(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  }
  log::trace(mechanism.target(), "{}", mechanism.retrieved_key_text());
  auto key_session = session->key_session();
  auto handle = co_await get_hsm_handle(key_session, *wrapping);
  if (!handle) co_return std::unexpected(unwrap_error_from(handle.error()));
  if (!*handle) co_return std::unexpected(wrapping_key_unavailable(wrapping->key_reference()));
  log::trace(mechanism.target(), "{}{}", mechanism.key_handle_text(), **handle);

  auto inputs =
      std::make_shared<const AttemptInputs>(AttemptInputs{session, context->mechanism, context->wrapped, **handle,
                                                          to_lists(std::move(key_template)), std::move(share_users)});
  // The routing reads a failed connection choice in its own words; the
  // unwrap reads it as the shared conversion does.
  auto choice_failure = std::make_shared<std::optional<GetHsmConnectionError>>();
  auto attempts = std::make_shared<CreationAttempts>();
  auto choose = [key_session, key = *wrapping, choice_failure, attempts] {
    return choose_connection(key_session, key, choice_failure, attempts);
  };
  auto build = [inputs](std::shared_ptr<HsmConnection> connection) {
    return create_request_for_connection(std::move(connection), inputs);
  };
  auto sent = co_await send_to_any_connection_with_key_crypto_session<UnwrapKeyError>(
      session, RequestKind::CreatesObject, std::move(choose), std::move(build), attempts);
  co_await leave_cut_off_attempts(session->key_session(), *attempts);
  if (!sent) {
    if (*choice_failure) co_return std::unexpected(unwrap_error_from(**choice_failure));
    co_return std::unexpected(std::move(sent.error()));
  }
  auto [reply, connection] = std::move(*sent);
  log::trace(mechanism.target(), "Processing {} Unwrap response", mechanism.log_name());
  auto created = mechanism.process_response(std::move(reply));
  if (!created) {
    co_await update_connection_metrics_from_quillon_inner_error(created.error(), connection);
    co_return std::unexpected(std::move(created.error()));
  }
  log::trace(mechanism.target(), "Successfully received unwrapped key handle {}", *created);
  co_return CreatedKey{*created, std::move(connection)};
}

asio::awaitable<UnwrapResult<void>> prepare_unwrap_template(std::shared_ptr<ProviderKeyBuilder> builder) {
  auto& templates = builder->attribute_template_builder();
  if (auto valid = templates.validate_attribute_set(); !valid)
    co_return std::unexpected(unwrap_error_from(valid.error()));
  if (auto defaults = templates.ensure_default_attributes(); !defaults) {
    co_return std::unexpected(unwrap_error_from(defaults.error()));
  }
  co_return UnwrapResult<void>{};
}

// Create, build the key object, replicate: the key builder's road with the
// context as its creating step.
asio::awaitable<UnwrapResult<HsmKey>> build(std::shared_ptr<TavrinSession> session,
                                            std::shared_ptr<ProviderKeyBuilder> builder,
                                            std::shared_ptr<UnwrapContext> context) {
  KeyCreation<UnwrapKeyError> creation;
  creation.mgmt_opcode = static_cast<std::uint8_t>(MgmtOpcode::ImportOrUnwrap);
  creation.prepare = [builder] { return prepare_unwrap_template(builder); };
  creation.create = [builder, context, weak = std::weak_ptr<TavrinSession>(session)](std::shared_ptr<KeySession>) {
    return create_unwrapped_key(weak.lock(), context, builder->share_users(),
                                builder->attribute_template_builder().take_template());
  };
  auto key_session = session->key_session();
  co_return co_await create_and_try_replicate_key<UnwrapKeyError>(key_session, std::move(creation));
}

}  // namespace

core::AsyncResult<core::BoxedKey, UnwrapKeyError> unwrap_refused(UnwrapKeyError error) {
  co_return std::unexpected(std::move(error));
}

core::AsyncResult<core::BoxedKey, UnwrapKeyError> do_key_unwrap_with_key_unwrap_context_constructor(
    ProviderKeyBuilder builder, UnwrapContext context, std::optional<core::QuorumApproval> approval) {
  auto session = builder.provider_session().lock();
  if (!session) {
    co_return std::unexpected(UnwrapKeyError(core::CommonSessionError(core::CommonSessionError::SessionHandleInvalid)));
  }
  log::trace(kUnwrapTarget, "Successfully retrieved provider session");
  if (approval) {
    core::QuorumApproval copy = *approval;
    auto approved = co_await session->approve_quorum_token(std::move(copy));
    if (!approved) co_return std::unexpected(UnwrapKeyError(std::move(approved.error())));
  }
  QuorumCleanup quorum(session, kServiceManageKey, std::move(approval));
  log::trace(kUnwrapTarget, "Doing unwrap with HSM");
  auto shared_builder = std::make_shared<ProviderKeyBuilder>(std::move(builder));
  auto shared_context = std::make_shared<UnwrapContext>(std::move(context));
  auto key = co_await build(session, std::move(shared_builder), std::move(shared_context));
  if (!key) {
    co_await quorum.revoke();
    co_return std::unexpected(std::move(key.error()));
  }
  auto deleted = co_await quorum.complete();
  // The key stays on the HSMs; the caller gets no object for it.
  if (!deleted) co_return std::unexpected(UnwrapKeyError(std::move(deleted.error())));
  log::trace(kUnwrapTarget, "Successfully unwrapped the key: {}", key->debug_string());
  co_return std::make_unique<HsmKey>(std::move(*key));
}

}  // namespace quillon::provider::operations
