#pragma once
// Bringing a private key out of an HSM in two commands: the key is wrapped
// under the HSM's key 4 with AES key wrap and PKCS#5 padding, then the blob
// is handed back to the HSM for an AES unwrap of the buffer (opcode 227)
// under the same key; the padded plaintext comes back into locked memory
// and loses its padding there.

#include "support/secret_vec.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/aes_key_unwrap.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/key_mgmt/key_import.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace quillon::wire::private_key_export {

inline constexpr std::uint32_t kMaxWrappedBlob = 8192;

std::expected<HsmRequest, wrap_key::WrapKeyRequestError> create_wrap_private_key_for_export_request(
    std::uint32_t session_handle, std::uint64_t key_handle);
std::expected<std::vector<std::uint8_t>, FirmwareError> process_wrap_private_key_for_export_response(
    HsmResponse response);

}  // namespace quillon::wire::private_key_export

// The error types, from their table.
#include "wire/key_mgmt/private_key_export.gen.hpp"

namespace quillon::wire::private_key_export {

struct UnwrapPrivateKeyForExport {
  static std::expected<HsmRequest, UnwrapPrivateKeyForExportRequestError> create_request(
      std::vector<std::uint8_t> wrapped_blob, std::uint32_t session_handle);
};

// The plaintext key without its padding.
std::expected<support::SecretVec, UnwrapPrivateKeyForExportResponseError>
process_unwrap_private_key_for_export_response(SecretHsmResponse response);

}  // namespace quillon::wire::private_key_export
