/*
 * Supplies the public modulus that the checked raw RSA forms compare their input with, and makes
 * that comparison. A modulus given by the caller is used as it is; otherwise the Modulus attribute
 * is read over the key's own connection. The lookup can run as a separate task whose shared future
 * the operation awaits later, so the read overlaps with the gathering of input. Failures are
 * sorted into ModulusValidationError, which keeps the kinds a caller can act on and folds the
 * others into FunctionFailed with their text.
 */
#include "provider/operations/rsa_public_modulus.hpp"

#include "core/attribute.hpp"
#include "error/variant_error_bodies.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/rsa_tasks.hpp"
#include "support/async/task.hpp"
#include "wire/key_mgmt/attribute_codec.hpp"
#include "wire/key_mgmt/get_attribute.hpp"

#include <utility>

namespace quillon::provider::operations {

namespace {

using M = ModulusValidationError;

M modulus_function_failed(std::string text) {
  return M(M::FunctionFailed{std::move(text)});
}

// The HSM's refusal of the attribute read: failures with a common kind keep
// it, the rest cannot be told apart from a failed function.
M from_read_error(const wire::get_attribute::GetAttributeResponseError& error) {
  using R = wire::get_attribute::GetAttributeResponseError;
  // Null when the response failed for a reason other than a firmware error; no kind can be read
  // from it, so only its text is kept.
  const auto* firmware = error.get_if<R::FirmwareError>();
  if (firmware == nullptr) return modulus_function_failed(error.to_string());
  using Kind = wire::FirmwareErrorKind;
  switch (firmware->error.kind()) {
    case Kind::UserNotLoggedIn:
      return M(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case Kind::DeviceFailure: return M(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case Kind::TokenNotPresent: return M(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
    case Kind::InvalidObject:
    case Kind::InvalidKey:
    case Kind::KeyNotFound: return M(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyHandleInvalid{}));
    default: break;
  }
  return modulus_function_failed(firmware->error.to_string());
}

// Drives the shared future to completion and drops the value on purpose. A failure is not lost,
// because whoever holds the returned future sees it.
asio::awaitable<void> collect(PublicModulusFuture future) {
  co_await future.get();
}

}  // namespace

asio::awaitable<PublicModulusResult> get_public_modulus(KeyOnHsm key, Bytes supplied) {
  // Returned as given, without a round trip and without a check against the key. Leading zero
  // bytes may stay, since the comparison skips them.
  if (!supplied.empty()) co_return supplied;
  // The empty number is a placeholder: `wanted` says which attribute to read, and later how to
  // interpret the bytes that come back.
  const auto wanted = core::Attribute::Modulus(core::BigEndianUnsignedBigInteger());
  auto request = wire::get_attribute::create_get_attribute_request(key.session_handle, key.key_handle, wanted);
  if (!request) co_return std::unexpected(modulus_function_failed(request.error().to_string()));
  auto reply = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!reply) {
    // Logged here because `from_modulus_validation_error` logs only the FunctionFailed case; the
    // text of a disconnection would otherwise be dropped with the conversion.
    if (is_disconnection(reply.error())) {
      log::error(kPublicModulusTarget, "{}", reply.error().to_string());
      co_return std::unexpected(M(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
    }
    co_return std::unexpected(modulus_function_failed(reply.error().to_string()));
  }
  auto value = wire::get_attribute::process_get_attribute_response(std::move(*reply));
  if (!value) co_return std::unexpected(from_read_error(value.error()));
  auto built = wire::attribute::build_attribute_with_value(wanted, *value);
  // Null both when the bytes could not be decoded and when they decoded to some other attribute,
  // so one test covers both.
  const auto* modulus = built ? built->get<core::AttributeKind::Modulus>() : nullptr;
  if (modulus == nullptr) co_return std::unexpected(modulus_function_failed(std::string(kFunctionFailedText)));
  co_return Bytes(modulus->bytes().begin(), modulus->bytes().end());
}

PublicModulusFuture start_public_modulus_lookup(const asio::any_io_executor& executor, KeyOnHsm key, Bytes supplied) {
  PublicModulusFuture future(get_public_modulus(std::move(key), std::move(supplied)));
  // The task gets its own copy of the future, so the lookup goes on even if the caller drops the
  // one returned.
  support::create_child_task_on_cluster(executor, collect(future));
  return future;
}

std::expected<void, ModulusValidationError> validate_input_data(std::span<const std::uint8_t> modulus,
                                                                std::span<const std::uint8_t> input) {
  // The argument order is reversed between the two functions: modulus first here, input first in
  // `is_below_modulus`. Both are plain byte spans, so the compiler would not notice a swap. An
  // input equal to the modulus fails.
  if (is_below_modulus(input, modulus)) return {};
  return std::unexpected(M(core::CommonDataError(core::CommonDataError::DataLenRange)));
}

}  // namespace quillon::provider::operations

// The compiled bodies of the error types declared in the header.
#include "provider/operations/rsa_public_modulus.gen.inc"
