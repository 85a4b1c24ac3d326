#pragma once
// Private-key export: where the cluster allows clear-key extraction, one HSM
// wraps the key under its own AES key (handle 4) and unwraps the blob again
// straight into locked memory; the client only strips the padding. The trial
// asks for the same wrap, discards the blob and reports the key's kind.

#include "core/session/provider_records.hpp"
#include "wire/firmware_error.hpp"

#include <string_view>

namespace quillon::provider {

class HsmConnectionError;

inline constexpr std::string_view kKeyExportTarget = "quillon_provider::qv1::session::key_export::export";
inline constexpr std::string_view kKeyExportErrorsTarget = "quillon_provider::qv1::session::key_export::errors";

namespace operations {

// A key the HSM will not let leave reads as not extractable; any other
// refusal is internal.
core::PrivateKeyExportError from_firmware_error_to_raw_key_export_error(const wire::FirmwareError& error);
// A lost or not yet usable connection reads as the device lost (logged,
// naming `operation`: "wrap" or "unwrap"); anything else is internal.
core::PrivateKeyExportError hsm_connection_error_to_raw_key_export_error(HsmConnectionError error,
                                                                         std::string_view operation);
core::RawKeyExportFormatError hsm_connection_error_to_raw_key_format_export_error(HsmConnectionError error);

}  // namespace operations
}  // namespace quillon::provider
