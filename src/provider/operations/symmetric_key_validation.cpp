#include "provider/operations/symmetric_key_validation.hpp"

#include "log/log.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "wire/crypto/aes.hpp"
#include "wire/crypto/des3.hpp"
#include "wire/firmware_error.hpp"

#include <utility>

namespace quillon::provider::operations {

namespace {

namespace aes_common = wire::aes_encrypt_decrypt::common;
namespace des3_common = wire::des3_encrypt_decrypt::common;
using core::CommonKeyUsageError;

ValidateKeyError from_firmware(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  auto logged = [&](auto common) {
    log::error(kValidateEncryptDecryptTarget, "{}", error.to_string());
    return ValidateKeyError(std::move(common));
  };
  switch (error.kind()) {
    case K::KeyNotPermitted:
    case K::InvalidKey: return logged(CommonKeyUsageError(CommonKeyUsageError::KeyFunctionNotPermitted{}));
    case K::LoginPending:
    case K::UserNotLoggedIn:
      return logged(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case K::InvalidObject:
    case K::KeyNotFound: return logged(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
    case K::DeviceFailure: return logged(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case K::KeyTypeInconsistent: return logged(CommonKeyUsageError(CommonKeyUsageError::KeyTypeInconsistent{}));
    case K::InvalidKeyLength: return logged(CommonKeyUsageError(CommonKeyUsageError::KeySizeRange{}));
    default: break;
  }
  return provider_internal<ValidateKeyError>(core::box_error(error));
}

template <class Answer>
ValidateKeyError from_aes_answer(const Answer& answer) {
  if (const auto* firmware = answer.template get_if<typename Answer::FirmwareError>()) {
    return from_firmware(firmware->error);
  }
  return provider_internal<ValidateKeyError>(core::box_error(answer));
}

enum class Probe : std::uint8_t { AesEncrypt, AesDecrypt, Des3Encrypt, Des3Decrypt };

asio::awaitable<KeyProbeResult> probe_symmetric_key(KeyOnHsm key, Probe kind, bool key_reuse) {
  const bool decrypt = kind == Probe::AesDecrypt || kind == Probe::Des3Decrypt;
  std::optional<wire::HsmRequest> request;
  switch (kind) {
    case Probe::AesEncrypt: {
      auto built = aes_common::create_encrypt_init_request_for_aes_key(key.key_handle, key.session_handle);
      if (!built) co_return std::unexpected(provider_internal<ValidateKeyError>(core::box_error(built.error())));
      request.emplace(std::move(*built));
      break;
    }
    case Probe::AesDecrypt: {
      auto built = aes_common::create_decrypt_init_request_for_aes_key(key.key_handle, key.session_handle);
      if (!built) co_return std::unexpected(provider_internal<ValidateKeyError>(core::box_error(built.error())));
      request.emplace(std::move(*built));
      break;
    }
    case Probe::Des3Encrypt:
    case Probe::Des3Decrypt: {
      auto built =
          decrypt
              ? des3_common::create_decrypt_init_request_for_des3_key(key.key_handle, key.session_handle, key_reuse)
              : des3_common::create_encrypt_init_request_for_des3_key(key.key_handle, key.session_handle, key_reuse);
      if (!built) co_return std::unexpected(provider_internal<ValidateKeyError>(std::move(built.error())));
      request.emplace(std::move(*built));
      break;
    }
  }
  log::trace(kValidateEncryptDecryptTarget, "{}",
             decrypt ? "Successfully created decrypt operation validation request."
                     : "Successfully created encrypt operation validation request.");
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  // Not read as a lost device: the caller only learns that the probe_symmetric_key could
  // not be made.
  if (!response)
    co_return std::unexpected(provider_internal<ValidateKeyError>(core::box_error(std::move(response.error()))));
  log::trace(
      kValidateEncryptDecryptTarget, "{}",
      decrypt ? "Received decrypt operation validation response." : "Received encrypt operation validation response.");
  std::optional<ValidateKeyError> refused;
  switch (kind) {
    case Probe::AesEncrypt: {
      auto answer = aes_common::process_encrypt_init_response_for_aes_key(std::move(*response));
      if (!answer) refused = from_aes_answer(answer.error());
      break;
    }
    case Probe::AesDecrypt: {
      auto answer = aes_common::process_decrypt_init_response_for_aes_key(std::move(*response));
      if (!answer) refused = from_aes_answer(answer.error());
      break;
    }
    case Probe::Des3Encrypt:
    case Probe::Des3Decrypt: {
      auto answer = decrypt ? des3_common::process_decrypt_init_response_for_des3_key(std::move(*response))
                            : des3_common::process_encrypt_init_response_for_des3_key(std::move(*response));
      if (!answer) refused = from_probe_answer(answer.error());
      break;
    }
  }
  if (refused) co_return std::unexpected(std::move(*refused));
  log::trace(kValidateEncryptDecryptTarget, "{}",
             decrypt ? "Decrypt operation validation succeeded." : "Encrypt operation validation succeeded.");
  co_return KeyProbeResult{};
}

}  // namespace

ValidateKeyError from_probe_answer(const core::BoxedError& answer) {
  if (const auto* firmware = core::error_as<wire::FirmwareError>(core::unbox(answer))) return from_firmware(*firmware);
  return provider_internal<ValidateKeyError>(answer);
}

asio::awaitable<KeyProbeResult> validate_key_for_aes_encrypt(KeyOnHsm key) {
  return probe_symmetric_key(std::move(key), Probe::AesEncrypt, false);
}
asio::awaitable<KeyProbeResult> validate_key_for_aes_decrypt(KeyOnHsm key) {
  return probe_symmetric_key(std::move(key), Probe::AesDecrypt, false);
}
asio::awaitable<KeyProbeResult> validate_key_for_des3_encrypt(KeyOnHsm key, bool key_reuse) {
  return probe_symmetric_key(std::move(key), Probe::Des3Encrypt, key_reuse);
}
asio::awaitable<KeyProbeResult> validate_key_for_des3_decrypt(KeyOnHsm key, bool key_reuse) {
  return probe_symmetric_key(std::move(key), Probe::Des3Decrypt, key_reuse);
}

}  // namespace quillon::provider::operations
