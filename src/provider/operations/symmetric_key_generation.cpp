// AES, triple-DES and generic-secret keys made by one HSM of the cluster and
// replicated to the others (keys/key_creation.hpp is the road they take).

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/dispatch_retry.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/key_builder_base.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/left_keys.hpp"
#include "provider/operations/key_generation.hpp"
#include "provider/operations/key_generation_errors.hpp"
#include "provider/session.hpp"
#include "wire/return_values.hpp"

#include <utility>

namespace quillon::provider {

namespace {

using core::GenerateKeyError;
using wire::symmetric_key_generation::CreateSymmetricKeyPkcsRequestError;
namespace symmetric = wire::symmetric_key_generation;

// Generates AES, triple-DES and generic-secret keys, from the client's template to a finished
// `HsmKey`. A builder moves its template and share list into a `SymmetricGeneration`, and
// `generate_symmetric_key` checks the session before it passes two steps to
// `create_and_try_replicate_key`. The prepare step validates and completes the template in place;
// the create step takes that template out and sends it, so prepare has to come first. Each attempt
// then builds its own request from a copy of the template's lists, with user ids and a session
// handle for its connection.
constexpr std::string_view kSymmetricBuilderTarget =
    "quillon_provider::qv1::session::key_management::symmetric::symmetric_key_builder_impl";
constexpr std::string_view kGeneratorTarget =
    "quillon_provider::qv1::session::key_management::symmetric::symmetric_key_generator";

GenerateKeyError attribute_error(core::CommonAttributeError error) {
  return GenerateKeyError(std::move(error));
}

// Four kinds are put down to the caller's template and become `InvalidAttributeValue` with no
// attribute named. A template without a key size, for example, gives `KeySizeNotSpecified`, and
// only the log line says that the size was the trouble.
GenerateKeyError from_create_symmetric_key_request_error_to_generate_key_error(
    CreateSymmetricKeyPkcsRequestError error) {
  using R = CreateSymmetricKeyPkcsRequestError;
  if (error.is<R::KeyTypeNotSpecified>() || error.is<R::KeySizeNotSpecified>() || error.is<R::KeySizeConversion>() ||
      error.is<R::InvalidKeyType>()) {
    log::error(kGeneratorTarget, "{}", error.to_string());
    return attribute_error(core::CommonAttributeError(core::CommonAttributeError::InvalidAttributeValue{}));
  }
  return GenerateKeyError(
      core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))}));
}

// Tries the mapping shared with other key creation first, then the one case special to this call,
// and treats what is left as internal.
GenerateKeyError from_firmware_error_to_generate_key_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  // A missing login is returned without an error line. The flag matters only for errors the shared
  // mapping knows; the two returns further down write no log.
  const bool logged = error.kind() != K::UserNotLoggedIn;
  if (auto mapped = operations::key_creation_firmware_error<GenerateKeyError>(error)) {
    if (logged) log::error(kGeneratorTarget, "{}", error.to_string());
    return std::move(*mapped);
  }
  // The user type the HSM refuses because nobody of that type is logged in.
  if (error.kind() == K::InvalidUserType && error.code() == wire::codes::RET_INVALID_USER_TYPE) {
    // Both the kind and the code must match. An `InvalidUserType` with another code falls through
    // to the internal error below.
    return GenerateKeyError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
  }
  return GenerateKeyError(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// Turns a failure to complete the template into an attribute error, keeping the attribute's name
// where the cause carries one.
GenerateKeyError from_ensure_defaults_error(EnsureDefaultAttributesError error) {
  using A = core::CommonAttributeError;
  using Add = core::AddAttributeError;
  if (error.is<EnsureDefaultAttributesError::MissingAttribute>()) {
    log::error(kSymmetricBuilderTarget, "{}", error.to_string());
    return attribute_error(A(A::IncompleteTemplate{}));
  }
  // Whatever is not `MissingAttribute` is taken to be `AddAttributeFailed`, as the pointer is used
  // without a check. A further kind would need its own branch above.
  auto& added = error.get_if<EnsureDefaultAttributesError::AddAttributeFailed>()->error;
  // Stands ahead of the log call, so a read-only attribute is reported to the caller without an
  // error line.
  if (auto* c = added.get_if<Add::AttributeReadOnly>()) return attribute_error(A(A::AttributeReadOnly{c->attribute}));
  log::error(kSymmetricBuilderTarget, "{}", added.to_string());
  if (auto* c = added.get_if<Add::UnsupportedAttribute>()) return attribute_error(A(A::InvalidAttribute{c->attribute}));
  if (auto* c = added.get_if<Add::InvalidAttributeValue>()) {
    return attribute_error(A(A::InvalidAttributeValue{c->attribute}));
  }
  return attribute_error(A(A::InvalidTemplate{}));
}

using SymmetricRequestParts = TemplateLists;

// Runs once per attempt, because both the share users' ids and the session handle are asked for
// with the connection in hand. `parts` is this attempt's own copy, which is why it can be moved
// into the request.
asio::awaitable<std::expected<wire::HsmRequest, GenerateKeyError>> symmetric_request_for_connection(
    std::weak_ptr<TavrinSession> session, std::shared_ptr<HsmConnection> connection, core::ShareUsers share_users,
    SymmetricRequestParts parts) {
  // `connection` is passed as a copy, not moved, since the session handle is fetched from it next.
  auto ids = co_await share_user_ids_for_connection(std::move(session), connection, std::move(share_users));
  if (!ids) co_return std::unexpected(std::move(ids.error()).to<GenerateKeyError>());
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<GenerateKeyError>(session_handle.error()));
  auto request = symmetric::create_generate_symmetric_key_pkcs_request(*session_handle, std::move(parts.attributes),
                                                                       std::move(parts.sub_templates), std::move(*ids));
  if (!request) {
    co_return std::unexpected(
        from_create_symmetric_key_request_error_to_generate_key_error(std::move(request.error())));
  }
  log::trace(kGeneratorTarget, "Created generate key request");
  co_return std::move(*request);
}

// Sends the generate request, with retries, and returns the handle with the connection of the HSM
// that made the key.
asio::awaitable<std::expected<CreatedKey, GenerateKeyError>> create_symmetric_key(
    std::shared_ptr<TavrinSession> session, core::ShareUsers share_users, SymmetricRequestParts parts) {
  log::trace(kGeneratorTarget, "Generating key");
  std::weak_ptr<TavrinSession> weak = session;
  auto attempts = std::make_shared<CreationAttempts>();
  // A token key with no `Id` of the caller's carries its call's attempt
  // (creation_attempts.hpp), so that what a cut-off attempt made is found.
  bool token = false;
  // The scan has to finish before `parts` is moved into `build`. A template without a `Token`
  // attribute counts as a session key, and if it had two, the later one would decide.
  bool has_id = false;
  for (const auto& attribute : parts.attributes) {
    if (attribute.kind() == core::AttributeKind::Id) has_id = true;
    if (const auto* value = attribute.get<core::AttributeKind::Token>()) token = *value;
  }
  // With `Token` true and no `Id`, the key is marked. With `Token` true and an `Id` from the
  // caller, that `Id` is sent untouched; with `Token` false, no marker is added.
  const bool marked = token && !has_id;
  auto build = [weak, users = std::move(share_users), parts = std::move(parts), attempts,
                marked](std::shared_ptr<HsmConnection> c) {
    // The marker goes into a copy. Given three attributes, the first attempt sends four and so
    // does the second, each with a marker of its own; adding to the shared list would give the
    // second attempt two `Id` attributes.
    SymmetricRequestParts attempt_parts = parts;
    if (marked) attempt_parts.attributes.push_back(core::Attribute::Id(attempts->next_marker().bytes()));
    return symmetric_request_for_connection(weak, std::move(c), users, std::move(attempt_parts));
  };
  // No base key limits the choice of HSM here, unlike in a derivation, so the connection chooser
  // is given only the key session and the attempt record.
  auto sent = co_await send_to_any_connection<GenerateKeyError>(
      RequestKind::CreatesObject, dispatch::retry_strategy_of(session),
      creating_connection_of(session->key_session(), attempts), std::move(build), std::nullopt, attempts);
  // Done before `sent` is examined, so that attempts cut off on the way are dealt with after a
  // failure as well as after a success.
  co_await leave_cut_off_attempts(session->key_session(), *attempts);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto [reply, connection] = std::move(*sent);
  log::trace(kGeneratorTarget, "Processing generate key response");
  auto handle = symmetric::process_generate_symmetric_key_response(std::move(reply));
  if (!handle) {
    auto mapped = from_firmware_error_to_generate_key_error(handle.error());
    // Uses `mapped` before the return moves it, and names the HSM that sent the refusal.
    co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
    co_return std::unexpected(std::move(mapped));
  }
  log::debug(kGeneratorTarget, "key handle {}", handle_with_hex(*handle));
  co_return CreatedKey{*handle, std::move(connection)};
}

// The builder's state, owned by the generating operation.
struct SymmetricGeneration {
  // Weak, so a generation that waits to be run does not keep a closed session alive.
  std::weak_ptr<TavrinSession> session;
  // Changed in place by the prepare step and emptied by the create step, both of which reach it
  // through the same shared pointer.
  ProviderAttributeTemplateBuilder template_builder;
  // Empty for triple-DES keys, whose factory passes `nullopt`.
  core::ShareUsers share_users;
};

// The required attributes, then the mode's defaults; nothing is sent before.
asio::awaitable<std::expected<void, GenerateKeyError>> prepare_symmetric_template(
    std::shared_ptr<SymmetricGeneration> generation) {
  auto& builder = generation->template_builder;
  // Validation comes first so that it judges what the caller supplied, before any default is
  // filled in.
  if (auto valid = builder.validate_attribute_set(); !valid) {
    log::error(kGeneratorTarget, "{}", valid.error().to_string());
    co_return std::unexpected(
        attribute_error(core::CommonAttributeError(core::CommonAttributeError::IncompleteTemplate{})));
  }
  if (auto defaults = builder.ensure_default_attributes(); !defaults) {
    co_return std::unexpected(from_ensure_defaults_error(std::move(defaults.error())));
  }
  co_return std::expected<void, GenerateKeyError>{};
}

// Refuses a dead or read-only session before anything is sent, then runs the creation and boxes
// the key.
asio::awaitable<std::expected<core::BoxedKey, GenerateKeyError>> generate_symmetric_key(
    std::shared_ptr<SymmetricGeneration> generation) {
  // The strong pointer stays in this coroutine's frame, so the `weak.lock()` in the create step
  // finds the session while the creation is awaited.
  auto session = generation->session.lock();
  if (!session) {
    co_return std::unexpected(
        GenerateKeyError(core::CommonSessionError(core::CommonSessionError::SessionHandleInvalid)));
  }
  // The template is not consulted, so a read-only session is refused even for a key that would not
  // be a token key.
  if (session->session_type() == core::SessionType::ReadOnly) {
    co_return std::unexpected(GenerateKeyError(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
  }
  log::trace(kSymmetricBuilderTarget, "Starting to get hsm-connection and session for symmetric key generation.");
  KeyCreation<GenerateKeyError> creation;
  creation.mgmt_opcode = static_cast<std::uint8_t>(MgmtOpcode::Generate);
  creation.prepare = [generation] { return prepare_symmetric_template(generation); };
  creation.create = [generation, weak = generation->session](std::shared_ptr<KeySession>) {
    // Takes the template out of the builder, so this step is meant to run once per generation.
    // Retries on other HSMs happen further in, from the lists made here.
    auto parts = to_lists(generation->template_builder.take_template());
    return create_symmetric_key(weak.lock(), generation->share_users, std::move(parts));
  };
  auto key = co_await create_and_try_replicate_key<GenerateKeyError>(session->key_session(), std::move(creation));
  if (!key) co_return std::unexpected(std::move(key.error()));
  log::trace(kSymmetricBuilderTarget, "Successfully generated the key");
  co_return std::make_unique<HsmKey>(std::move(*key));
}

class SymmetricKeyBuilderImpl final : public KeyBuilderBase<core::SymmetricKeyBuilder> {
 public:
  SymmetricKeyBuilderImpl(std::weak_ptr<TavrinSession> session, OperationMode mode, core::ShareUsers share_users)
      : KeyBuilderBase(ProviderKeyBuilder(std::move(session), mode, std::move(share_users))) {}

  std::string debug_string() const override { return key_builder().debug_string(); }
  core::AsyncResult<core::BoxedKey, GenerateKeyError> generate() && override {
    ProviderKeyBuilder& builder = key_builder();
    // The state moves to the heap because the builder may be gone when the returned awaitable
    // first runs. The template builder is moved out, which is why `generate` can be called only on
    // an rvalue.
    auto generation = std::make_shared<SymmetricGeneration>(SymmetricGeneration{
        builder.provider_session(), std::move(builder.attribute_template_builder()), builder.share_users()});
    return generate_symmetric_key(std::move(generation));
  }
};

}  // namespace

// Triple-DES keys take no share list, so the request is built with no users to share with.
std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError>
TavrinSession::create_des3_key_builder() {
  return std::make_unique<SymmetricKeyBuilderImpl>(shared_from_this(), OperationMode::GenerateTripleDesKey,
                                                   std::nullopt);
}

// The list is resolved to user ids later, for each connection, so an unknown user shows up from
// `generate` and not from this call.
std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError> TavrinSession::create_aes_key_builder(
    core::ShareUsers share_with_users) {
  return std::make_unique<SymmetricKeyBuilderImpl>(shared_from_this(), OperationMode::GenerateAesKey,
                                                   std::move(share_with_users));
}

std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError>
TavrinSession::create_generic_secret_key_builder(core::ShareUsers share_with_users) {
  return std::make_unique<SymmetricKeyBuilderImpl>(shared_from_this(), OperationMode::GenerateGenericSecretKey,
                                                   std::move(share_with_users));
}

}  // namespace quillon::provider
