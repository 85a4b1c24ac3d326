#pragma once
// Keys placed on every simulated HSM for the wrap and export tests (their
// values known to the test), a logged-in crypto user's session on them, and
// the system OpenSSL as the oracle that opens what the HSMs wrapped.

#include "key_store_fixture.hpp"
#include "provider/keys/hsm_key.hpp"
#include "session_key_host.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillon::provider::testing {

using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Bytes random_bytes(std::size_t n);
Bytes public_der(EVP_PKEY* key);
Bytes private_der(EVP_PKEY* key);

// An object of class `object_class` and type `key_type` with the flags given.
objects::KeyObject stored_object(std::uint32_t object_class, std::uint32_t key_type, Bytes material, bool extractable,
                                 bool wrap);

class WrapKeyTest : public KeyStoreTest {
 protected:
  static constexpr const char* kUserPassword = "alice-pass";

  void SetUp() override;

  // The object on every HSM under `handle`, and the client's key for it.
  HsmKey place(std::uint64_t handle, const objects::KeyObject& object, std::size_t hsm_count = 3);
  HsmKey place_secret(std::uint64_t handle, std::uint32_t key_type, Bytes value, bool extractable = true,
                      bool wrap = false);

  std::size_t total_requests(std::uint16_t opcode);

  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
};

}  // namespace quillon::provider::testing
