// Key import: key material the caller holds in plain form becomes a key of
// the cluster. Secret material never travels as an attribute: an HSM first
// wraps it under its own import key, then the wrapped bytes are imported with
// the rest of the template. Public keys are created from their template.

#include "wire/key_mgmt/key_import.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/dispatch_retry.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/key_builder_base.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/left_keys.hpp"
#include "provider/operations/key_generation.hpp"
#include "provider/operations/key_import_errors.hpp"
#include "provider/operations/key_import_extract.hpp"
#include "provider/operations/secret_key_import.hpp"
#include "provider/session.hpp"
#include "support/async/asio_alias.hpp"

#include <utility>

namespace quillon::provider {

namespace {

using core::KeyImportError;

// These two targets split the log output by stage: the builder target covers preparing and
// finishing an import, the inner target covers the exchanges with the HSM.
constexpr std::string_view kImportBuilderTarget =
    "quillon_provider::qv1::session::key_management::import::key_import_builder_impl";
constexpr std::string_view kImportInnerTarget =
    "quillon_provider::qv1::session::key_management::import::import_key_inner";
template <class T>
using ImportResult = std::expected<T, KeyImportError>;

KeyImportError session_error(core::CommonSessionErrorKind kind) {
  return KeyImportError(core::CommonSessionError(kind));
}

// The import's own copy of the template, once the checks and defaults ran.
struct ImportParts {
  ImportKeyMode mode;
  KeyTemplate key_template;
};

// Builds the wrapping request for one connection. The session handle is asked from that same
// connection, so a request is built anew for the connection it goes to and is not carried over to
// another.
asio::awaitable<ImportResult<wire::SecretHsmRequest>> create_encrypt_key_data_request_for_connection(
    std::shared_ptr<HsmConnection> connection, support::SecretVec key_data) {
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<KeyImportError>(session_handle.error()));
  auto request = wire::key_data_encryption::EncryptPlaintextKeyForImportRequest::create_request(*session_handle,
                                                                                                std::move(key_data));
  // The request is made only of a handle and the key bytes, so a failure to build it names no
  // attribute and reads as an internal error.
  if (!request) co_return std::unexpected(internal_error(core::box_error(std::move(request.error()))));
  co_return std::move(*request);
}

// The HSM wraps the key data under its import key; the plain copies are
// wiped when the send loop lets go of them, whatever the reply.
asio::awaitable<ImportResult<std::vector<std::uint8_t>>> encrypt_key_data(std::shared_ptr<TavrinSession> session,
                                                                          support::SecretVec key_data) {
  // Captures nothing: the key bytes come in as an argument, owned by the send loop, so no further
  // plain copy lives on in the closure.
  auto build = [](std::shared_ptr<HsmConnection> connection, support::SecretVec material) {
    return create_encrypt_key_data_request_for_connection(std::move(connection), std::move(material));
  };
  // Wrapping creates no object on the HSM, so the request is marked repeatable and needs no record
  // of attempts, unlike the two creating requests below.
  auto sent = co_await secret_send_to_any_connection_crypto_session<KeyImportError>(
      std::move(session), RequestKind::Repeatable, std::move(key_data), build);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto [reply, connection] = std::move(*sent);
  auto wrapped = wire::key_data_encryption::EncryptPlaintextKeyForImportRequest::process_response(std::move(reply));
  // The error is mapped first because the metrics update takes the mapped error, together with the
  // connection that answered. Only after that is it moved into the result.
  if (!wrapped) {
    auto mapped =
        from_process_encrypt_plaintext_key_response_error_to_symmetric_key_import_error(std::move(wrapped.error()));
    co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
    co_return std::unexpected(std::move(mapped));
  }
  log::trace(kImportInnerTarget, "Successfully encrypted key data for import.");
  co_return std::move(*wrapped);
}

// Picks the wire request that fits the kind of key. The wrapped bytes and the lists are moved into
// it, so a caller that may need them for another attempt has to pass copies.
ImportResult<wire::HsmRequest> create_import_encrypted_key_request(ImportKeyMode mode, std::uint32_t session_handle,
                                                                   std::vector<std::uint8_t> data,
                                                                   TemplateLists parts) {
  namespace ie = wire::import_encrypted_key;
  // The expected needs a starting value, and an error is the cautious one: if no case of the
  // switch assigned a request, the check below would return a failure and not an empty request.
  // This starting error would read as an internal one, since the mapping has no branch for it.
  std::expected<wire::HsmRequest, ie::ImportEncryptedKeyRequestError> request =
      std::unexpected(ie::ImportEncryptedKeyRequestError(ie::ImportEncryptedKeyRequestError::DataBufferTooLarge{}));
  switch (mode.kind) {
    case ImportKeyMode::Kind::Symmetric:
      request = ie::ImportEncryptedKey::create_request_for_symmetric_keys(
          session_handle, std::move(data), std::move(parts.attributes), std::move(parts.sub_templates));
      break;
    case ImportKeyMode::Kind::EcPrivate:
      request = ie::ImportEncryptedKey::create_request_for_ec_private_keys(
          session_handle, std::move(data), std::move(parts.attributes), std::move(parts.sub_templates));
      break;
    case ImportKeyMode::Kind::RsaPrivate:
      // The mode already says whether the caller's RSA key came with its CRT components.
      // WithCrtComponents takes the first factory, any other value the one without.
      request = mode.rsa == RsaPrivateKeyImportMode::WithCrtComponents
                    ? ie::ImportEncryptedKey::create_request_for_rsa_private_key_with_crt_components(
                          session_handle, std::move(data), std::move(parts.attributes), std::move(parts.sub_templates))
                    : ie::ImportEncryptedKey::create_request_for_rsa_private_key_with_no_crt_components(
                          session_handle, std::move(data), std::move(parts.attributes), std::move(parts.sub_templates));
      break;
    // Public keys have a request of their own and are not wrapped, so reaching this function with
    // such a mode is a wrong call. It ends here, before anything is sent.
    case ImportKeyMode::Kind::RsaPublic:
    case ImportKeyMode::Kind::EcPublic:
      log::error(kImportInnerTarget, "Invalid import key mode specified during import operation.");
      return std::unexpected(KeyImportError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
  }
  if (!request)
    return std::unexpected(from_import_encrypted_key_request_error_to_key_import_error(std::move(request.error())));
  return std::move(*request);
}

// A copy of the template's lists for one attempt (they hold no key material
// once the key data was taken out).
TemplateLists copy_lists(const TemplateLists& parts) {
  return TemplateLists{parts.attributes, parts.sub_templates};
}

// Gets the handle from the connection at hand, then builds the request for it. A refused request
// is returned as it is, already mapped; only success is logged.
asio::awaitable<ImportResult<wire::HsmRequest>> create_import_encrypted_key_request_for_connection(
    std::shared_ptr<HsmConnection> connection, ImportKeyMode mode, std::vector<std::uint8_t> wrapped,
    TemplateLists parts) {
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<KeyImportError>(session_handle.error()));
  auto request = create_import_encrypted_key_request(mode, *session_handle, std::move(wrapped), std::move(parts));
  if (request) log::trace(kImportInnerTarget, "Successfully created import key request for importing encrypted key.");
  co_return request;
}

// Second half of a wrapped import: sends the wrapped bytes with the rest of the template and turns
// the reply into a handle. The steps are build, send, settle the attempts, then read the reply,
// and the settling has to stay ahead of the first return.
asio::awaitable<ImportResult<CreatedKey>> import_encrypted_key_data_with_attributes(
    std::shared_ptr<TavrinSession> session, ImportKeyMode mode, std::vector<std::uint8_t> wrapped,
    TemplateLists parts) {
  // The lists sit behind a shared const pointer, so copying the closure stays cheap and no attempt
  // can change what the next one sends. Each call makes its own copy, because building the request
  // uses the lists up.
  auto shared = std::make_shared<const TemplateLists>(std::move(parts));
  auto build = [mode, wrapped = std::move(wrapped), shared](std::shared_ptr<HsmConnection> connection) {
    return create_import_encrypted_key_request_for_connection(std::move(connection), mode, wrapped,
                                                              copy_lists(*shared));
  };
  // One record serves three parties: the connection chooser and the send loop get it for the
  // attempts, and the step after the send reads what is in it.
  auto attempts = std::make_shared<CreationAttempts>();
  // CreatesObject marks the request as one that must not be repeated lightly: an attempt whose
  // reply was lost may still have made a key on its HSM.
  auto sent = co_await send_to_any_connection<KeyImportError>(
      RequestKind::CreatesObject, dispatch::retry_strategy_of(session),
      creating_connection_of(session->key_session(), attempts), std::move(build), std::nullopt, attempts);
  // Runs before the result is looked at, so that attempts are dealt with when the send failed as
  // well as when a later attempt succeeded. Moved below the check, it would be skipped on failure.
  co_await leave_cut_off_attempts(session->key_session(), *attempts);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto [reply, connection] = std::move(*sent);
  log::trace(kImportInnerTarget, "Successfully received response for import key request.");
  auto handle = wire::import_encrypted_key::ImportEncryptedKey::process_response(std::move(reply));
  if (!handle) {
    auto mapped = from_import_encrypted_key_response_error_to_symmetric_key_import_error(std::move(handle.error()));
    co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
    co_return std::unexpected(std::move(mapped));
  }
  // The handle was given out by the HSM that replied, so it is returned together with that
  // connection. Paired with another connection it could mean a different object or none.
  co_return CreatedKey{*handle, std::move(connection)};
}

// The public counterpart of the encrypted request: the key bytes go in as they are, beside the
// attributes, with no wrapping step before.
asio::awaitable<ImportResult<wire::HsmRequest>> create_import_public_key_request_for_connection(
    std::shared_ptr<HsmConnection> connection, std::vector<std::uint8_t> key_data, TemplateLists parts) {
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<KeyImportError>(session_handle.error()));
  auto request = wire::import_public_key::ImportPublicKey::create_request(
      *session_handle, std::move(key_data), std::move(parts.attributes), std::move(parts.sub_templates));
  if (!request) {
    co_return std::unexpected(from_import_public_key_request_error_to_key_import_error(std::move(request.error())));
  }
  log::trace(kImportInnerTarget, "Created HSM request to import public key.");
  co_return std::move(*request);
}

// Follows the same course as the encrypted import, with a record of attempts and a fresh copy of
// the lists for each one, but starts from plain bytes. The key type is not chosen here: it has to
// come from the template's attributes.
asio::awaitable<ImportResult<CreatedKey>> import_public_key(std::shared_ptr<TavrinSession> session,
                                                            std::vector<std::uint8_t> key_data, TemplateLists parts) {
  auto shared = std::make_shared<const TemplateLists>(std::move(parts));
  auto build = [key_data = std::move(key_data), shared](std::shared_ptr<HsmConnection> connection) {
    return create_import_public_key_request_for_connection(std::move(connection), key_data, copy_lists(*shared));
  };
  auto attempts = std::make_shared<CreationAttempts>();
  auto sent = co_await send_to_any_connection<KeyImportError>(
      RequestKind::CreatesObject, dispatch::retry_strategy_of(session),
      creating_connection_of(session->key_session(), attempts), std::move(build), std::nullopt, attempts);
  // As in the encrypted import, this comes before the check of the result, so a failed send does
  // not skip it.
  co_await leave_cut_off_attempts(session->key_session(), *attempts);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto [reply, connection] = std::move(*sent);
  log::trace(kImportInnerTarget, "Received response for public key import request.");
  auto handle = wire::import_public_key::ImportPublicKey::process_response(std::move(reply));
  if (!handle) {
    co_return std::unexpected(from_import_public_key_response_error_to_key_import_error(std::move(handle.error())));
  }
  log::trace(kImportInnerTarget, "Successfully processed response for public key import. HSM handle: {}", *handle);
  co_return CreatedKey{*handle, std::move(connection)};
}

// The key data is wiped once the wrapping reply is in, whatever it says.
asio::awaitable<ImportResult<CreatedKey>> import_wrapped_key_data(std::shared_ptr<TavrinSession> session,
                                                                  ImportKeyMode mode, support::SecretVec key_data,
                                                                  KeyTemplate key_template) {
  // The template is split into lists before the wrapping, and these wait unused until the wrapped
  // bytes are there. By now the key value must be out of the template, or it would travel in plain
  // form as an attribute.
  auto parts = to_lists(std::move(key_template));
  // The session is passed as a copy because the import step needs it again. Only the wrapped bytes
  // come back, not the connection that wrapped them, so the import step chooses its own
  // connection.
  auto wrapped = co_await encrypt_key_data(session, std::move(key_data));
  if (!wrapped) co_return std::unexpected(std::move(wrapped.error()));
  co_return co_await import_encrypted_key_data_with_attributes(std::move(session), mode, std::move(*wrapped),
                                                               std::move(parts));
}

// Makes the key on one HSM, as the create step of an import; replication is left to the caller. It
// splits by mode: private and secret keys go through wrapping, public keys straight to their own
// request.
asio::awaitable<ImportResult<CreatedKey>> create_key(std::shared_ptr<TavrinSession> session, ImportKeyMode mode,
                                                     KeyTemplate key_template) {
  // A null session, as a failed lock of a weak pointer gives, is reported as a lost device before
  // the template is touched.
  if (!session)
    co_return std::unexpected(KeyImportError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  // Has to come before the template is turned into lists: it takes the key material out of the
  // attributes, so what is left can be sent and copied freely.
  auto key_data = extract_key_data(mode, key_template.attributes);
  if (!key_data) co_return std::unexpected(std::move(key_data.error()));
  log::trace(kImportInnerTarget, "Successfully extracted key_data from the attribute list.");
  // Public key bytes need no secrecy, so they are copied from the secret holder into a plain
  // vector, which the public request takes.
  if (!mode.is_wrapped()) {
    const auto bytes = key_data->inner_secret();
    std::vector<std::uint8_t> public_data(bytes.begin(), bytes.end());
    auto parts = to_lists(std::move(key_template));
    co_return co_await import_public_key(std::move(session), std::move(public_data), std::move(parts));
  }
  co_return co_await import_wrapped_key_data(std::move(session), mode, std::move(*key_data), std::move(key_template));
}

// What one import needs from start to end. It is held by shared pointer, because the coroutine and
// both callbacks use it and the builder that made it may be gone by then.
struct ImportState {
  // Weak, so that a builder waiting to be used does not keep its session alive. It is locked when
  // the import runs.
  std::weak_ptr<TavrinSession> session;
  ProviderAttributeTemplateBuilder template_builder;
  // Empty until import_key has worked it out. The create callback dereferences it unchecked, so it
  // must be set before the creation is started.
  std::optional<ImportKeyMode> mode;
};

// The prepare step: first the caller's attributes are checked, then defaults are added. In this
// order a missing attribute is found in what the caller gave, before defaults change the set.
asio::awaitable<ImportResult<void>> prepare_template(std::shared_ptr<ImportState> state) {
  auto& builder = state->template_builder;
  log::trace(kImportBuilderTarget, "Checking required attributes");
  if (auto valid = builder.validate_attribute_set(); !valid) {
    co_return std::unexpected(from_attribute_set_validation_error(valid.error()));
  }
  log::trace(kImportBuilderTarget, "Adding default attributes");
  // This step can fail in two ways, by an attribute still missing or by a default the template
  // refuses, and the mapping keeps these apart.
  if (auto defaults = builder.ensure_default_attributes(); !defaults) {
    co_return std::unexpected(from_ensure_default_attributes_error(std::move(defaults.error())));
  }
  co_return ImportResult<void>{};
}

// Runs a whole import: check the session, make sure an HSM answers, derive the mode, then hand
// prepare and create to the common creation routine, which also tries to replicate the key. The
// result is boxed only when all of that succeeded.
asio::awaitable<ImportResult<core::BoxedKey>> import_key(std::shared_ptr<ImportState> state) {
  log::debug(kImportBuilderTarget, "Starting to import key.");
  auto session = state->session.lock();
  if (!session) co_return std::unexpected(session_error(core::CommonSessionError::SessionHandleInvalid));
  // Refused here, before any HSM is contacted, because an import creates a key.
  if (session->session_type() == core::SessionType::ReadOnly) {
    co_return std::unexpected(session_error(core::CommonSessionError::SessionReadOnly));
  }
  log::trace(kImportBuilderTarget, "Starting to get hsm-connection and session for key import.");
  // An early test that a connection and a session handle can be had. Both serve only this check
  // and the log: the later requests choose their own connection and fetch their own handle.
  auto probe = co_await session->get_hsm_connection();
  if (!probe) co_return std::unexpected(KeyImportError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  auto session_handle = co_await (*probe)->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<KeyImportError>(session_handle.error()));
  log::trace(kImportBuilderTarget, "Using HSM session handle {}", *session_handle);
  log::trace(kImportBuilderTarget, "Starting the key import process with HSM: {}.", (*probe)->to_string());

  // Derived now, from the operation and the attributes the caller set, because prepare adds
  // defaults to the template later and create takes it away.
  auto mode = ImportKeyMode::from(state->template_builder.operation_mode(), state->template_builder.attributes());
  if (!mode) co_return std::unexpected(std::move(mode.error()));
  state->mode = *mode;

  KeyCreation<KeyImportError> creation;
  creation.mgmt_opcode = static_cast<std::uint8_t>(MgmtOpcode::ImportOrUnwrap);
  // Both callbacks hold the state by shared pointer, so prepare changes the very template that
  // create then takes.
  creation.prepare = [state] { return prepare_template(state); };
  // The key session passed in is not used: sending needs the provider's own session, which is
  // locked again from the state.
  creation.create = [state](std::shared_ptr<KeySession>) {
    return create_key(state->session.lock(), *state->mode, state->template_builder.take_template());
  };
  auto key = co_await create_and_try_replicate_key<KeyImportError>(session->key_session(), std::move(creation));
  if (!key) co_return std::unexpected(std::move(key.error()));
  log::trace(kImportBuilderTarget, "Successfully imported the key and created object: {}.", key->debug_string());
  co_return std::make_unique<HsmKey>(std::move(*key));
}

// The builder a caller fills with attributes. The base class does the collecting, for the
// operation mode given at construction; this class adds only the final import.
class KeyImportBuilderImpl final : public KeyBuilderBase<core::KeyImportBuilder> {
 public:
  KeyImportBuilderImpl(std::weak_ptr<TavrinSession> session, OperationMode mode)
      : KeyBuilderBase(ProviderKeyBuilder(std::move(session), mode)) {}

  // May be called once, on an rvalue: the template builder is moved into the state and the object
  // is spent afterwards. The session is copied as a weak pointer, and the mode stays empty until
  // import_key derives it.
  core::AsyncResult<core::BoxedKey, KeyImportError> import() && override {
    ProviderKeyBuilder& builder = key_builder();
    auto state = std::make_shared<ImportState>(
        ImportState{builder.provider_session(), std::move(builder.attribute_template_builder()), std::nullopt});
    return import_key(std::move(state));
  }
};

// The shared pointer is stored as a weak one, so a builder does not prolong its session. As
// written this yields a builder for any mode; the error type belongs to the interface.
std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> import_builder(
    std::shared_ptr<TavrinSession> session, OperationMode mode) {
  return std::make_unique<KeyImportBuilderImpl>(std::move(session), mode);
}

}  // namespace

// Imports secret bytes that other code already holds, without a builder. It skips the session type
// check, the template checks, the defaults and the replication, so the caller gets a key on one
// HSM and must have settled the rest.
asio::awaitable<std::expected<CreatedKey, KeyImportError>> import_secret_key_value(
    std::shared_ptr<TavrinSession> session, support::SecretVec key_data, KeyTemplate key_template) {
  if (!session)
    co_return std::unexpected(KeyImportError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  // The bytes to import come in as key_data. A Value left in the template would be sent in plain
  // form with the attributes, so it is taken out and wiped first.
  if (auto stale = key_template.attributes.take(core::AttributeKind::Value)) wipe_attribute_value(*stale);
  const ImportKeyMode symmetric{ImportKeyMode::Kind::Symmetric};
  co_return co_await import_wrapped_key_data(std::move(session), symmetric, std::move(key_data),
                                             std::move(key_template));
}

// The builder functions differ only in the operation mode, which decides the template's rules and,
// at import time, the kind of request. shared_from_this needs a session that is owned by a shared
// pointer, otherwise it throws.
std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
TavrinSession::create_import_aes_key_builder() {
  return import_builder(shared_from_this(), OperationMode::ImportAesKey);
}

std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
TavrinSession::create_import_triple_des_key_builder() {
  return import_builder(shared_from_this(), OperationMode::ImportTripleDesKey);
}

std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
TavrinSession::create_import_generic_secret_key_builder() {
  return import_builder(shared_from_this(), OperationMode::ImportGenericSecretKey);
}

// The operation mode does not say whether CRT components are present. That is found from the
// attributes when the import runs.
std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
TavrinSession::create_import_rsa_private_key_builder() {
  return import_builder(shared_from_this(), OperationMode::ImportRsaPrivateKey);
}

// Unlike the private key builders, the two for public keys lead past the wrapping step: their
// bytes go to the HSM in plain form.
std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
TavrinSession::create_import_rsa_public_key_builder() {
  return import_builder(shared_from_this(), OperationMode::ImportRsaPublicKey);
}

std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
TavrinSession::create_import_ec_private_key_builder() {
  return import_builder(shared_from_this(), OperationMode::ImportEcPrivateKey);
}

std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
TavrinSession::create_import_ec_public_key_builder() {
  return import_builder(shared_from_this(), OperationMode::ImportEcPublicKey);
}

}  // namespace quillon::provider
