#pragma once
// How AES probes a key before an operation sends any data: the HSM is asked
// whether the key may encrypt (or decrypt), and a refusal reads as the
// family's error.

#include "provider/operations/block_cipher_entry.hpp"
#include "provider/operations/block_cipher_setup.hpp"
#include "provider/operations/symmetric_key_validation.hpp"

#include <expected>
#include <utility>

namespace quillon::provider::operations {

template <class OperationE>
asio::awaitable<std::expected<void, OperationE>> probe_aes_key(KeyOnHsm key, bool decrypt) {
  KeyProbeResult valid;
  if (decrypt) {
    valid = co_await validate_key_for_aes_decrypt(std::move(key));
  } else {
    valid = co_await validate_key_for_aes_encrypt(std::move(key));
  }
  if (!valid) co_return std::unexpected(from_key_probe_error<OperationE>(valid.error()));
  co_return std::expected<void, OperationE>{};
}

template <class OperationE>
BlockKeyProbe<OperationE> aes_key_probe(bool decrypt) {
  return [decrypt](KeyOnHsm key, KeyOperationOptions) { return probe_aes_key<OperationE>(std::move(key), decrypt); };
}

}  // namespace quillon::provider::operations
