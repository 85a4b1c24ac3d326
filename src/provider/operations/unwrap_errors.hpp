#pragma once
// How the failures met on the unwrap procedure's way read as unwrap errors:
// the request builder's refusals and the HSM's, both in the words of the
// mechanism that ran, and the conversions every mechanism shares. Each map
// logs the source error's text at ERROR (where the row says so) before it
// hands back the mapped error.

#include "core/wrap_unwrap_errors.hpp"
#include "provider/key_attribute_validation.hpp"
#include "provider/session.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

namespace quillon::provider::operations {

// The targets of the shared conversions' events.
inline constexpr std::string_view kUnwrapConnectionErrorTarget =
    "quillon_provider::qv1::session::aes_wrap_unwrap::no_padding::error";
inline constexpr std::string_view kUnwrapTemplateErrorTarget =
    "quillon_provider::qv1::session::aes_wrap_unwrap::pkcs5_padding::error";

// A refusal of the common unwrap request builder. `mechanism` names the
// mechanism in the wrapped-key-length event ("AES No Padding").
core::UnwrapKeyError map_unwrap_key_request_error(wire::unwrap::CreateUnwrapKeyRequestError error,
                                                  std::string_view target, std::string_view mechanism);

// An HSM's refusal of an unwrap request; every kind is logged first.
core::UnwrapKeyError map_firmware_error_to_unwrap_key_error(const wire::FirmwareError& error, std::string_view target);

// The new key's handle from the common unwrap reply, or the HSM's refusal
// read as above.
std::expected<std::uint64_t, core::UnwrapKeyError> unwrapped_key_handle(wire::HsmResponse reply,
                                                                        std::string_view target);

// The shared conversions.
core::UnwrapKeyError unwrap_error_from(const GetHsmConnectionError& error);
core::UnwrapKeyError unwrap_error_from(const EnsureDefaultAttributesError& error);
core::UnwrapKeyError unwrap_error_from(const AttributeSetValidationError& error);

// The wrapping key did not reach enough HSMs: its reference read as a
// big-endian number names it.
core::UnwrapKeyError wrapping_key_unavailable(std::span<const std::uint8_t> key_reference);

// An unwrap refused before any request, as the operation's result.
inline core::AsyncResult<core::BoxedKey, core::UnwrapKeyError> refused_unwrap(core::UnwrapKeyError error) {
  co_return std::unexpected(std::move(error));
}

}  // namespace quillon::provider::operations
