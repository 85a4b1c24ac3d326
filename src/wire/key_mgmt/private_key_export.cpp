/*
 * Exports a private key in two exchanges with the HSM: the key is first wrapped under the import
 * key, then the wrapped blob is sent back to be decrypted as a data buffer under that same key.
 * The bytes returned by the first reply are the input of the second request. The second reply
 * still carries padding, which is removed locally before the secret is handed out.
 */
#include "wire/key_mgmt/private_key_export.hpp"

#include "error/variant_error_bodies.hpp"
#include "wire/encoders/key_wrap.hpp"

#include <limits>

namespace quillon::wire::private_key_export {

std::expected<HsmRequest, wrap_key::WrapKeyRequestError> create_wrap_private_key_for_export_request(
    std::uint32_t session_handle, std::uint64_t key_handle) {
  // The eight 0xA6 bytes are the wrapping IV. The unwrap request uses kImportIv with the same key,
  // so a change to either side has to keep the two in agreement.
  return wrap_key::create_wrap_key_request(session_handle, key_import::kImportKeyHandle, key_handle,
                                           wrap_key::WrapKeyMechanism::AesPkcsPad, std::nullopt, kMaxWrappedBlob,
                                           std::vector<std::uint8_t>(8, 0xA6), false);
}

std::expected<std::vector<std::uint8_t>, FirmwareError> process_wrap_private_key_for_export_response(
    HsmResponse response) {
  return wrap_key::process_wrap_key_response_blob(std::move(response));
}

std::expected<HsmRequest, UnwrapPrivateKeyForExportRequestError> UnwrapPrivateKeyForExport::create_request(
    std::vector<std::uint8_t> wrapped_blob, std::uint32_t session_handle) {
  using E = UnwrapPrivateKeyForExportRequestError;
  if (wrapped_blob.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(E(E::DataBufferLen{wrapped_blob.size()}));
  }
  // The reply buffer is declared as large as the blob, so a 40-byte blob asks for up to 40 bytes.
  // The encoder receives a pointer to this local, which must stay alive while the lambda runs.
  const std::uint64_t output_length = wrapped_blob.size();
  // Marked Secret, unlike the delete and masked-object requests, which use Plain.
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2AesWrapUnwrapBufferCommon(session_handle, key_import::kImportKeyHandle, ByteSpan(wrapped_blob),
                                         key_import::kImportIv, ReplyBuffer::Given, &output_length, 0,
                                         key_import::kImportMechanism, record);
  });
  if (!request) return std::unexpected(E(E::FfiUnhandledRc{request.error()}));
  return std::move(*request);
}

std::expected<support::SecretVec, UnwrapPrivateKeyForExportResponseError>
process_unwrap_private_key_for_export_response(SecretHsmResponse response) {
  using E = UnwrapPrivateKeyForExportResponseError;
  using R = key_data_encryption::ProcessEncryptPlaintextKeyResponseError;
  auto padded = key_data_encryption::EncryptPlaintextKeyForImportRequest::process_secret_response(std::move(response));
  if (!padded) {
    // Translates the decryption error into this function's own type. Two cases are rebuilt by hand
    // because their types differ between the error sets; the rest pass through unchanged, so a
    // case added to the source error must also exist in E to compile.
    return std::unexpected(padded.error().visit([](const auto& c) -> E {
      using C = std::remove_cvref_t<decltype(c)>;
      if constexpr (std::is_same_v<C, R::FirmwareError>) {
        return E(E::Firmware{c.error});
      } else if constexpr (std::is_same_v<C, R::ResponseProcessingFailed>) {
        return E(E::ResponseProcessingFailed{c.error});
      } else {
        return E(c);
      }
    }));
  }
  // Under PKCS#5, the last byte gives the padding length: 32 bytes ending in eight 0x08 bytes
  // leave 24. Malformed padding is reported as Internal.
  auto plain = pkcs5_padding::remove_pkcs5_padding_from_secret(std::move(*padded));
  if (!plain) return std::unexpected(E(E::Internal{core::box_error(plain.error())}));
  return std::move(*plain);
}

}  // namespace quillon::wire::private_key_export

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/private_key_export.gen.inc"
