/*
 * Makes the keys and the logged-in session that wrap tests start from, and counts the requests
 * that result. A value or DER encoding becomes a KeyObject, `place` puts that object on the HSMs
 * under one handle, and the HsmKey returned names the same handle. SetUp has to succeed first,
 * because the session that uses those keys is opened there.
 */
#include "wrap_key_fixture.hpp"

namespace quillon::provider::testing {

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}

Bytes public_der(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

Bytes private_der(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PrivateKey(key, &der);
  Bytes out(der, der + length);
  // The DER holds the private key, so the temporary buffer is wiped as it is freed; the returned
  // copy is the caller's to look after.
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return out;
}

objects::KeyObject stored_object(std::uint32_t object_class, std::uint32_t key_type, Bytes material, bool extractable,
                                 bool wrap) {
  objects::KeyObject key;
  key.object_class = object_class;
  key.key_type = key_type;
  key.attributes[objects::type::kClass] = objects::Value::of_number(object_class);
  key.attributes[objects::type::kKeyType] = objects::Value::of_number(key_type);
  key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
  key.attributes[objects::type::kExtractable] = objects::Value::of_flag(extractable);
  key.attributes[objects::type::kWrap] = objects::Value::of_flag(wrap);
  key.attributes[objects::type::kUnwrap] = objects::Value::of_flag(wrap);
  // Only a secret key gets a length attribute. It is read here because the move below takes the
  // bytes out of `material`.
  if (object_class == objects::kSecretKey) {
    key.attributes[objects::type::kValueLength] = objects::Value::of_number(material.size());
  }
  key.material = std::move(material);
  return key;
}

void WrapKeyTest::SetUp() {
  KeyStoreTest::SetUp();
  // Alice has to exist on the HSMs before the login further down can name her.
  for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, kUserPassword);
  cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
  user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
  PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kUserPassword);
  auto logged_in = runtime.run(user_session->login(strategy));
  ASSERT_TRUE(logged_in) << logged_in.error().to_string();
}

HsmKey WrapKeyTest::place(std::uint64_t handle, const objects::KeyObject& object, std::size_t hsm_count) {
  // Copies go by `order`, not by HSM index: a count of 2 fills order[0] and order[1] and leaves
  // order[2] without the key.
  for (std::size_t i = 0; i < hsm_count; ++i) put_key(order[i], handle, object);
  return HsmKey(std::make_shared<PersistentHsmKey>(handle, std::set<std::uint32_t>{}, std::nullopt));
}

HsmKey WrapKeyTest::place_secret(std::uint64_t handle, std::uint32_t key_type, Bytes value, bool extractable,
                                 bool wrap) {
  return place(handle, stored_object(objects::kSecretKey, key_type, std::move(value), extractable, wrap));
}

std::size_t WrapKeyTest::total_requests(std::uint16_t opcode) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < 3; ++i) total += requests(i, opcode);
  return total;
}

}  // namespace quillon::provider::testing
