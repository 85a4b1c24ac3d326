/*
 * Supplies the wrap tests with known key material, objects holding it and a session to use it. The
 * free functions produce bytes and KeyObjects with no HSM involved; WrapKeyTest then stores them
 * through the base fixture and hands back client keys for the same handles. Tests can compare what
 * an HSM wrapped with the bytes they placed, and use the request totals to see whether an
 * operation went out at all.
 */
#pragma once
// Keys placed on every simulated HSM for the wrap and export tests (their
// values known to the test), a logged-in crypto user's session on them, and
// the system OpenSSL as the oracle that opens what the HSMs wrapped.

#include "provider/keys/hsm_key.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/session_key_host.hpp"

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

// Lets unique_ptr release a key through OpenSSL's own free function, so a test that returns early
// on a failed ASSERT still frees it.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  // EXPECT does not stop the caller: a failed draw marks the test as failed, yet a buffer of n
  // bytes is still returned.
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}

inline Bytes public_der(EVP_PKEY* key) {
  // Starting from a null pointer makes OpenSSL allocate the buffer, which then belongs to this
  // function and must go back through OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

inline Bytes private_der(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PrivateKey(key, &der);
  Bytes out(der, der + length);
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return out;
}

// An object of class `object_class` and type `key_type` with the flags given.
inline objects::KeyObject stored_object(std::uint32_t object_class, std::uint32_t key_type, Bytes material,
                                        bool extractable, bool wrap) {
  objects::KeyObject key;
  key.object_class = object_class;
  key.key_type = key_type;
  key.attributes[objects::type::kClass] = objects::Value::of_number(object_class);
  key.attributes[objects::type::kKeyType] = objects::Value::of_number(key_type);
  key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
  key.attributes[objects::type::kExtractable] = objects::Value::of_flag(extractable);
  key.attributes[objects::type::kWrap] = objects::Value::of_flag(wrap);
  // One flag sets both directions, so a key made here can wrap and unwrap or do neither.
  key.attributes[objects::type::kUnwrap] = objects::Value::of_flag(wrap);
  if (object_class == objects::kSecretKey) {
    key.attributes[objects::type::kValueLength] = objects::Value::of_number(material.size());
  }
  key.material = std::move(material);
  return key;
}

class WrapKeyTest : public KeyStoreTest {
 protected:
  static constexpr const char* kUserPassword = "alice-pass";

  void SetUp() override {
    // The base goes first, since the users, the cluster and the login are built on what it
    // prepares.
    KeyStoreTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, kUserPassword);
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kUserPassword);
    auto logged_in = runtime.run(user_session->login(strategy));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a session
    // that is not logged in.
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  }

  // The object on every HSM under `handle`, and the client's key for it.
  HsmKey place(std::uint64_t handle, const objects::KeyObject& object, std::size_t hsm_count = 3) {
    for (std::size_t i = 0; i < hsm_count; ++i) put_key(order[i], handle, object);
    return HsmKey(std::make_shared<PersistentHsmKey>(handle, std::set<std::uint32_t>{}, std::nullopt));
  }
  HsmKey place_secret(std::uint64_t handle, std::uint32_t key_type, Bytes value, bool extractable = true,
                      bool wrap = false) {
    return place(handle, stored_object(objects::kSecretKey, key_type, std::move(value), extractable, wrap));
  }

  std::size_t total_requests(std::uint16_t opcode) {
    std::size_t total = 0;
    // Sums over the three HSMs, so the result does not depend on which of them served a request.
    for (std::size_t i = 0; i < 3; ++i) total += requests(i, opcode);
    return total;
  }

  // Declared before the session, so it is destroyed after it.
  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
};

}  // namespace quillon::provider::testing
