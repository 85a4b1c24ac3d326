// What the provider connection's key registry keeps of the keys a process
// makes and lets go of, as the engine's key generation does it for each key
// (a pair made, its private key bound to the public half, its public session
// key deleted at once): nothing per key once the key objects are gone, while
// a key still held goes on from what its binding saw.

#include "core/session/key_builders.hpp"
#include "provider/keys/key_binding.hpp"
#include "support/openssl/ec_curve.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::Attribute;
constexpr const char* kLifetimesUserPassword = "alice-pass";

class KeyRegistryLifetimes : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, kLifetimesUserPassword);
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kLifetimesUserPassword);
    auto logged_in = runtime.run(session->login(strategy));
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  }

  // A P-256 pair: the private key persistent, the public one a session key.
  core::KeyPair make_pair() {
    auto builder = session->generate_ec_key_pair_builder(std::nullopt).value();
    const auto params = support::curve_ec_params(support::CurveId::Prime256v1);
    auto& pub = builder->get_public_template().value().get();
    EXPECT_TRUE(pub.add_attribute(Attribute::EcParams(std::vector<std::uint8_t>(params.begin(), params.end()))));
    EXPECT_TRUE(pub.add_attribute(Attribute::Token(false)));
    auto& priv = builder->get_private_template().value().get();
    EXPECT_TRUE(priv.add_attribute(Attribute::Token(true)));
    EXPECT_TRUE(priv.add_attribute(Attribute::Sign(true)));
    auto pair = runtime.run([](std::unique_ptr<core::KeyPairBuilder> owned)
                                -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
      co_return co_await std::move(*owned).generate();
    }(std::move(builder)));
    EXPECT_TRUE(pair) << pair.error().to_string();
    return pair ? std::move(*pair) : core::KeyPair{};
  }

  // The half a key file of the pair carries, from the public key the
  // creating HSM keeps.
  core::PublicHalf half_of(const core::KeyPair& pair) {
    const auto spki = stored_key(order[0], as_hsm_key(*pair.public_key)->handle()).material;
    const unsigned char* p = spki.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    std::vector<std::uint8_t> point(133);
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
    EVP_PKEY_free(key);
    point.resize(length);
    return core::EcPublicHalf{NID_X9_62_prime256v1, std::move(point)};
  }

  // The pair made as the engine makes a key: the private key bound to the
  // half, the public key deleted.
  core::BoundKey make_and_bind() {
    core::KeyPair pair = make_pair();
    if (!pair.private_key) return {};
    auto bound = runtime.run(session->bind_public_half(*pair.private_key, half_of(pair)));
    EXPECT_TRUE(bound) << bound.error().to_string();
    auto deleted = runtime.run(session->delete_key(*pair.public_key));
    EXPECT_TRUE(deleted) << deleted.error().to_string();
    if (!bound) return {};
    EXPECT_NE(bound->key, nullptr);
    return std::move(*bound);
  }

  static const PublicHalfBinding* binding_of(const core::BoundKey& bound) {
    const HsmKey* key = bound.key ? as_hsm_key(*bound.key) : nullptr;
    return key != nullptr && key->persistent() ? (*key->persistent())->binding().get() : nullptr;
  }

  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> session;
};

TEST_F(KeyRegistryLifetimes, KeysMadeAndLetGoOfLeaveNothingPerKeyWhileAHeldKeyKeepsItsBinding) {
  constexpr std::size_t kKeysMade = 150;
  const core::BoundKey held = make_and_bind();
  ASSERT_NE(binding_of(held), nullptr);
  KeyRegistry& registry = cluster->key_registry();
  std::size_t most_bindings = 0;
  for (std::size_t n = 0; n < kKeysMade; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NE(make_and_bind().key, nullptr);
    // The public keys were deleted: none keeps a tracker.
    EXPECT_TRUE(registry.operation_trackers.empty());
    std::lock_guard lock(registry.public_half_bindings_mutex);
    most_bindings = std::max(most_bindings, registry.public_half_bindings.size());
  }
  // The held key's binding and the latest ones bound to, and no more places
  // of the others' than as many again (a sweep comes after as many binds as
  // it kept places).
  EXPECT_LE(most_bindings, 2 * (1 + KeyRegistry::kRecentBindings));

  // Bound again, as after a failure, the held key goes on from what its
  // binding saw.
  const core::PublicHalf half = binding_of(held)->public_half();
  auto again = runtime.run(session->bind_public_half(*held.key, half));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(binding_of(*again), binding_of(held));
}

// A key file whose half no HSM holds binds no key, and a host asks for it
// again at each use: what the HSMs showed is kept all the same, so each HSM
// left out is said at INFO once, not at every ask.
TEST_F(KeyRegistryLifetimes, AHalfNoHsmHoldsIsToldOnceOverItsAsks) {
  const core::KeyPair pair = make_pair();
  const core::KeyPair other = make_pair();
  ASSERT_TRUE(pair.private_key && other.public_key);
  const std::string left_out =
      " is left out of the holders of key " + std::to_string(as_hsm_key(*pair.private_key)->handle());
  auto told = [&] {
    std::size_t lines = 0;
    for (const auto& event : capture.events()) {
      if (event.level == log::Level::Info && event.message.find(left_out) != std::string::npos) ++lines;
    }
    return lines;
  };
  capture.clear();
  for (int ask = 0; ask < 3; ++ask) {
    SCOPED_TRACE(ask);
    auto bound = runtime.run(session->bind_public_half(*pair.private_key, half_of(other)));
    ASSERT_TRUE(bound) << bound.error().to_string();
    EXPECT_EQ(bound->key, nullptr);
    // Said as each ask ends, once for each HSM.
    EXPECT_EQ(told(), 3u);
  }
}

}  // namespace
}  // namespace quillon::provider::testing
