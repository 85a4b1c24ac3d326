#pragma once
// The AES and triple-DES key probes: a CBC request with a zero IV and no data
// that the HSM refuses as too short when the key exists there and may do the
// operation. Any other answer names what is wrong with the key; a plain
// success is itself a failure. One probe per call, never retried here.

#include "provider/operations/request_support.hpp"
#include "provider/operations/rsa_tasks.hpp"
#include "support/async/asio_alias.hpp"

#include <expected>
#include <string_view>

namespace quillon::provider::operations {

inline constexpr std::string_view kValidateEncryptDecryptTarget =
    "quillon_provider::qv1::session::validate_key_for_encrypt_decrypt";

using KeyProbeResult = std::expected<void, ValidateKeyError>;

asio::awaitable<KeyProbeResult> validate_key_for_aes_encrypt(KeyOnHsm key);
asio::awaitable<KeyProbeResult> validate_key_for_aes_decrypt(KeyOnHsm key);
// `key_reuse`: the probe also names the key in its extended header.
asio::awaitable<KeyProbeResult> validate_key_for_des3_encrypt(KeyOnHsm key, bool key_reuse);
asio::awaitable<KeyProbeResult> validate_key_for_des3_decrypt(KeyOnHsm key, bool key_reuse);

// A probe's refusal read as `ValidateKeyError` (both directions read alike).
ValidateKeyError from_probe_answer(const core::BoxedError& answer);

}  // namespace quillon::provider::operations
