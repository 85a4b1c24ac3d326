// Private-key export and its trial (see private_key_export.hpp).

#include "provider/operations/private_key_export.hpp"

#include "core/session/get_attributes.hpp"
#include "log/log.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/session.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/key_mgmt/private_key_export.hpp"

#include <utility>

namespace quillon::provider {

namespace {

namespace ops = operations;
namespace pke = wire::private_key_export;
using core::CommonKeyUsageError;
using core::PrivateKeyExportError;
using core::RawKeyExportFormatError;
using ExportResult = std::expected<std::optional<support::SecretVec>, PrivateKeyExportError>;
using FormatResult = std::expected<core::RawPrivateKey, RawKeyExportFormatError>;

template <class E>
E export_disconnected() {
  return E(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

// Only a missing HSM match says something about the key, so it alone becomes an invalid handle.
// Other reasons for having no connection are reported as a disconnected device.
template <class E>
E export_from_connection_choice(const GetHsmConnectionError& error) {
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) {
    return E(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
  }
  return export_disconnected<E>();
}

// Sorts connection errors into those reported as a disconnected device, which include a failed
// login and a connection still being set up, and the rest, which callers wrap as internal errors.
bool is_lost(const HsmConnectionError& error) {
  return error.is<HsmConnectionError::ConnectingInProgress>() || error.is<HsmConnectionError::Disconnected>() ||
         error.is<HsmConnectionError::Login>();
}

// The key's handle and the one connection both commands go over.
struct ExportTarget {
  // The handle is only a number, so it goes with the connection: the later commands are sent over
  // this same connection and are not routed anew.
  std::uint64_t handle = 0;
  std::shared_ptr<HsmConnection> connection;
};

// Finds the key's handle first and a connection for it second. `key` is a reference held across
// suspensions, so the caller must keep the key alive until this finishes; both callers own theirs
// in their own frame.
template <class E>
asio::awaitable<std::expected<ExportTarget, E>> locate(std::shared_ptr<TavrinSession> session, const core::Key& key) {
  const HsmKey* hsm_key = as_hsm_key(key);
  if (hsm_key == nullptr) co_return std::unexpected(E(CommonKeyUsageError(CommonKeyUsageError::UnsupportedKeyType{})));
  auto handle = co_await get_hsm_handle(session->key_session(), *hsm_key);
  if (!handle) co_return std::unexpected(export_from_connection_choice<E>(handle.error()));
  // There are two layers here: the outer result says whether the lookup worked, the inner optional
  // whether a handle was found. An empty optional is reported as a failed availability check, not
  // as a connection error.
  if (!*handle) {
    co_return std::unexpected(E(CommonKeyUsageError(
        CommonKeyUsageError::KeyAvailabilityCheckFailed{reference_number(key), kMinimumKeyAvailability})));
  }
  auto connection = co_await KeySession::get_hsm_connection_for_key(session->key_session(), *hsm_key);
  if (!connection) co_return std::unexpected(export_from_connection_choice<E>(connection.error()));
  co_return ExportTarget{**handle, std::move(*connection)};
}

// Whatever the reason, a missing session handle is reported as a disconnected device; the actual
// cause is kept only in the log.
template <class E>
asio::awaitable<std::expected<std::uint32_t, E>> session_handle_of(std::shared_ptr<HsmConnection> connection) {
  auto handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!handle) {
    log::error(kKeyExportTarget, "{}", handle.error().to_string());
    co_return std::unexpected(export_disconnected<E>());
  }
  co_return *handle;
}

// Exports in two commands: the HSM wraps the key into a blob, then unwraps that blob for the
// client. Both use the same connection and session handle, and the second can't be built before
// the first has answered.
asio::awaitable<ExportResult> get_private_key_bytes(std::shared_ptr<HsmConnection> connection,
                                                    std::uint32_t session_handle, std::uint64_t key_handle) {
  auto wrap_request = pke::create_wrap_private_key_for_export_request(session_handle, key_handle);
  if (!wrap_request)
    co_return std::unexpected(provider_internal<PrivateKeyExportError>(std::move(wrap_request.error())));
  auto wrap_reply = co_await connection->send_to_cryptographic_e2e(std::move(*wrap_request));
  if (!wrap_reply) {
    co_return std::unexpected(ops::hsm_connection_error_to_raw_key_export_error(std::move(wrap_reply.error()), "wrap"));
  }
  auto blob = pke::process_wrap_private_key_for_export_response(std::move(*wrap_reply));
  // Only the wrap answer goes through the firmware mapping, since this is where a key that may not
  // be extracted is refused. An error while processing the unwrap answer becomes an internal
  // error.
  if (!blob) co_return std::unexpected(ops::from_firmware_error_to_raw_key_export_error(blob.error()));
  auto unwrap_request = pke::UnwrapPrivateKeyForExport::create_request(std::move(*blob), session_handle);
  if (!unwrap_request)
    co_return std::unexpected(provider_internal<PrivateKeyExportError>(std::move(unwrap_request.error())));
  // This reply carries the key itself, so it uses the secret variant of the send call and ends in
  // a `SecretVec`. The operation configuration is filled with the connection's own request
  // timeout.
  auto unwrap_reply = co_await connection->secret_send_to_cryptographic_e2e_with_operation_configuration(
      std::move(*unwrap_request), OperationConfiguration{connection->request_timeout()});
  if (!unwrap_reply) {
    co_return std::unexpected(
        ops::hsm_connection_error_to_raw_key_export_error(std::move(unwrap_reply.error()), "unwrap"));
  }
  auto plain = pke::process_unwrap_private_key_for_export_response(std::move(*unwrap_reply));
  if (!plain) co_return std::unexpected(provider_internal<PrivateKeyExportError>(std::move(plain.error())));
  co_return std::optional<support::SecretVec>(std::move(*plain));
}

// Owns the session and the key for the whole run, so neither can vanish while a command is
// pending.
asio::awaitable<ExportResult> export_key(std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key) {
  auto target = co_await locate<PrivateKeyExportError>(session, *key);
  if (!target) co_return std::unexpected(std::move(target.error()));
  // When the connection has clear key extraction disabled, the result is a success without a
  // value, and no wrap is sent. Callers must tell this apart from an error.
  if (target->connection->clear_key_extraction_disabled()) co_return std::optional<support::SecretVec>();
  auto session_handle = co_await session_handle_of<PrivateKeyExportError>(target->connection);
  if (!session_handle) co_return std::unexpected(std::move(session_handle.error()));
  co_return co_await get_private_key_bytes(target->connection, *session_handle, target->handle);
}

// Whether the HSM accepts the export's wrap of the key; the blob is dropped
// unread and nothing is unwrapped.
asio::awaitable<std::expected<bool, RawKeyExportFormatError>> is_exportable(std::shared_ptr<HsmConnection> connection,
                                                                            std::uint32_t session_handle,
                                                                            std::uint64_t key_handle) {
  auto request = pke::create_wrap_private_key_for_export_request(session_handle, key_handle);
  if (!request) co_return std::unexpected(provider_internal<RawKeyExportFormatError>(std::move(request.error())));
  auto reply = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!reply)
    co_return std::unexpected(ops::hsm_connection_error_to_raw_key_format_export_error(std::move(reply.error())));
  // Any refusal in the header counts as not exportable, whatever its reason. Only a request that
  // can't be built or sent gives an error.
  co_return reply->verify_header().has_value();
}

// The switch has no default label, and a value outside the listed types falls through to the empty
// result, which the caller turns into an error.
std::optional<core::RawKeyFormat> format_of(core::KeyType type) {
  switch (type) {
    case core::KeyType::Aes:
    case core::KeyType::Des3:
    case core::KeyType::GenericSecret: return core::RawKeyFormat::Symmetric;
    case core::KeyType::Ec:
    case core::KeyType::Rsa: return core::RawKeyFormat::Asymmetric;
  }
  return std::nullopt;
}

// Answers whether and in which form the key could be exported, without fetching it. It takes the
// same early steps as the export, then tries the wrap, and asks for the key type only if the wrap
// was accepted. An empty `RawPrivateKey` means that the key can't be exported.
asio::awaitable<FormatResult> trial(std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key) {
  auto target = co_await locate<RawKeyExportFormatError>(session, *key);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (target->connection->clear_key_extraction_disabled()) co_return core::RawPrivateKey{};
  auto session_handle = co_await session_handle_of<RawKeyExportFormatError>(target->connection);
  if (!session_handle) co_return std::unexpected(std::move(session_handle.error()));
  auto exportable = co_await is_exportable(target->connection, *session_handle, target->handle);
  if (!exportable) co_return std::unexpected(std::move(exportable.error()));
  if (!*exportable) co_return core::RawPrivateKey{};
  // `Aes` is only a filler, since an attribute needs some value to be built; the request is about
  // the kind of attribute. The real type is read from the reply.
  std::vector<core::Attribute> asked{core::Attribute::KeyType(core::KeyType::Aes)};
  auto read = co_await core::get_attributes(session, *key, std::move(asked));
  if (!read) co_return std::unexpected(provider_internal<RawKeyExportFormatError>(std::move(read.error())));
  // Exactly one attribute was asked for. The check also protects the calls to `front()` below,
  // which are undefined on an empty vector.
  if (read->size() != 1) {
    co_return std::unexpected(provider_internal<RawKeyExportFormatError>(
        core::GetAttributesError(core::GetAttributesErrorCases::UnexpectedNumberOfResponse{1, read->size()})));
  }
  const auto* type = read->front().get<core::AttributeKind::KeyType>();
  // A reply of another attribute kind and a key type without a format both end up as an empty
  // `format`, so one error covers the two and carries the attribute received.
  const auto format = type != nullptr ? format_of(*type) : std::nullopt;
  if (!format) {
    co_return std::unexpected(RawKeyExportFormatError(RawKeyExportFormatError::UnexpectedAttribute{read->front()}));
  }
  co_return core::RawPrivateKey{format};
}

}  // namespace

namespace operations {

// A key marked unextractable is an expected answer, so it is logged as information and gets its
// own error. Every other firmware error is wrapped as internal.
PrivateKeyExportError from_firmware_error_to_raw_key_export_error(const wire::FirmwareError& error) {
  if (error.kind() == wire::FirmwareErrorKind::UnextractableKey) {
    log::info(kKeyExportErrorsTarget, "Key does not have the extractable attribute set to true");
    return PrivateKeyExportError(PrivateKeyExportError::KeyNotExtractable{});
  }
  return provider_internal<PrivateKeyExportError>(error);
}

// `operation` names the command in the log line, as the caller passes either "wrap" or "unwrap";
// it doesn't affect the error returned.
PrivateKeyExportError hsm_connection_error_to_raw_key_export_error(HsmConnectionError error,
                                                                   std::string_view operation) {
  if (!is_lost(error)) return provider_internal<PrivateKeyExportError>(std::move(error));
  log::error(kKeyExportErrorsTarget, "Failed to send {} request to HSM. {}", operation, error.to_string());
  return export_disconnected<PrivateKeyExportError>();
}

RawKeyExportFormatError hsm_connection_error_to_raw_key_format_export_error(HsmConnectionError error) {
  if (!is_lost(error)) return provider_internal<RawKeyExportFormatError>(std::move(error));
  log::error(kKeyExportErrorsTarget, "Failed to send unwrap request to HSM for key format. {}", error.to_string());
  return export_disconnected<RawKeyExportFormatError>();
}

}  // namespace operations

// The work goes on after this call returns, so the coroutine receives a shared pointer to the
// session and its own clone of the key. `shared_from_this` requires that the session is already
// owned by a shared pointer.
core::AsyncResult<std::optional<support::SecretVec>, PrivateKeyExportError> TavrinSession::extract_private_key_bytes(
    const core::Key& key) {
  return export_key(shared_from_this(), key.clone_box());
}

// The key is cloned here for the same reason, so the caller's reference need not outlive the call.
core::AsyncResult<core::RawPrivateKey, RawKeyExportFormatError> TavrinSession::extract_private_key_bytes_format(
    const core::Key& key) {
  return trial(shared_from_this(), key.clone_box());
}

}  // namespace quillon::provider
