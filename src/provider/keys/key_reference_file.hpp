#pragma once
// The key reference of an existing HSM key: the bytes a host key carries as
// its private component so that a later signature finds the HSM key again.
// Its layout depends on the key's type, which is read from the HSM.

#include "core/get_attribute_error.hpp"
#include "core/session/attribute_builder.hpp"
#include "core/session_object_errors.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_reference.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kReferenceFileTarget =
    "quillon_provider::qv1::session::key_management::reference_file";

// Logs the reference error's text at ERROR, then converts it.
core::GetReferenceFileError to_get_reference_file_error(const KeyReferenceError& error);

// `builder` is what the session handed out to read the key's attributes;
// `key` a copy of the caller's key object, none when it is not ours.
boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, core::GetReferenceFileError>> get_reference_file(
    std::expected<std::unique_ptr<core::GetAttributesBuilder>, core::CreateGetAttributesBuilderError> builder,
    std::optional<HsmKey> key, std::uint64_t length);

}  // namespace quillon::provider
