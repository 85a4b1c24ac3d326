#pragma once
// A host's EC key that names an HSM key: the HSM key's public half, with the
// key's reference (key_reference.hpp) as private value, signing through the
// engine's EC method, as a host that loads such a key holds it.

#include "tests/common/key_reference.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>

#include <cstdint>
#include <vector>

namespace quillon::testing {

// Gives `key`, the public half of the HSM key at `handle`, that key's
// reference and `engine`'s method. Returns `key`, or null once it has freed
// `key` if OpenSSL refused either (a null `key` gives null).
inline EC_KEY* as_engine_ec_key(EC_KEY* key, ENGINE* engine, std::uint64_t handle) {
  if (key == nullptr) return nullptr;
  const std::vector<unsigned char> reference = hsm_key_reference(handle, 32);
  BIGNUM* d = BN_bin2bn(reference.data(), static_cast<int>(reference.size()), nullptr);
  const bool made =
      d != nullptr && EC_KEY_set_private_key(key, d) == 1 && EC_KEY_set_method(key, ENGINE_get_EC(engine)) == 1;
  BN_free(d);
  if (!made) {
    EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace quillon::testing
