#pragma once
// Wrapping one key under another on an HSM that holds both: the one road
// every wrap mechanism's context ends on. A refusal for the wrong key type
// is made precise by reading the class of the key to wrap.

#include "core/hash_algorithm.hpp"
#include "core/key.hpp"
#include "core/wrap_unwrap_errors.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::provider {

class TavrinSession;

inline constexpr std::string_view kWrapTarget = "quillon_provider::qv1::session::wrap_key::wrap_key";

// The most wrapped bytes a wrap reply may carry.
inline constexpr std::uint32_t kMaxWrappedKeyLength = 8192;

// A wrap reply's refusal: the HSM's refusals with a common meaning keep it
// and are logged with the HSM's text; any other is an internal error.
core::WrapKeyError map_firmware_error_to_wrap_key_error(const wire::FirmwareError& error);
core::WrapKeyError map_wrap_key_request_error_to_wrap_key_error(wire::wrap_key::WrapKeyRequestError error);

// The mechanism as error texts name it.
core::ErrorWrapUnwrapMechanism error_mechanism(wire::wrap_key::WrapKeyMechanism mechanism);

// The wrapped key blob. `hash` is the OAEP or RSA-AES digest (none for the
// AES wraps); the keys are copies the operation owns.
boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, core::WrapKeyError>> wrap(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> wrapping_key,
    std::unique_ptr<core::Key> key_to_wrap, wire::wrap_key::WrapKeyMechanism mechanism,
    std::optional<core::HashAlgorithm> hash, std::optional<std::vector<std::uint8_t>> iv);

}  // namespace quillon::provider
