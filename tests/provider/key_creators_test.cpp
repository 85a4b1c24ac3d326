// Keys made by creators that share nothing but the cluster: two provider
// connections, each with its own pool, sessions and key registry, as two
// processes of a host have. Each HSM numbers the keys it makes itself, so
// keys made at once on two HSMs get one number; and a creator sees HSMs hold
// keys under its new key's handle that another creator made, removed, or
// could not remove. Every key a call gets must be the key its HSM made for
// it, on two HSMs, and sign at once and later.

#include "core/session/key_builders.hpp"
#include "provider/creation_attempts.hpp"
#include "provider/join_all.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_deletion.hpp"
#include "simulator/objects/crypto.hpp"
#include "support/openssl/ec_curve.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using core::Attribute;
using simulator::Match;
constexpr std::uint16_t kCreatorsGenerateKeyPair = 25;
constexpr std::uint16_t kCreatorsExtractKey = 240;
constexpr std::uint16_t kCreatorsInsert = 241;
constexpr std::uint32_t kCreatorsHsmInErrorState = 188;
constexpr std::uint16_t kCreatorsEcdsaSign = 0x601E;
constexpr const char* kCreatorsPassword = "alice-pass";

// A pair a call got: its handles, and the public key its HSM made with it.
struct MadePair {
  std::shared_ptr<core::Key> private_key;
  std::uint64_t handle = 0;
  Bytes public_key;  // SubjectPublicKeyInfo
};

bool signature_verifies(const Bytes& public_key, const Bytes& digest, core::BoxedEcdsaSignature signature) {
  auto [r, s] = std::move(*signature).into_r_and_s();
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  const unsigned char* p = public_key.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(public_key.size()));
  EVP_PKEY_CTX* context = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  const bool ok =
      context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
      EVP_PKEY_verify(context, der, static_cast<std::size_t>(der_length), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  OPENSSL_free(der);
  return ok;
}

// The SubjectPublicKeyInfo of a PKCS#8 private key.
Bytes spki_of(const Bytes& pkcs8) {
  const unsigned char* p = pkcs8.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()));
  if (key == nullptr) return {};
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  Bytes out(der, der + std::max(length, 0));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return out;
}

// A P-256 private key as another creator's HSM holds it.
objects::KeyObject another_creators_key() {
  auto pair = simulator::objects::crypto::generate_ec(NID_X9_62_prime256v1);
  objects::KeyObject key;
  key.object_class = objects::kPrivateKey;
  key.key_type = objects::kEc;
  key.material = pair.private_key;
  key.attributes[objects::type::kClass] = objects::Value::of_number(objects::kPrivateKey);
  key.attributes[objects::type::kKeyType] = objects::Value::of_number(objects::kEc);
  key.attributes[objects::type::kSign] = objects::Value::of_flag(true);
  key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
  objects::add_material_attributes(key);
  return key;
}

// One provider connection: its own pool of the three HSMs, its own key
// registry and state updater, and a crypto user's session on it.
struct Creator {
  std::shared_ptr<ConnectionPool> pool;
  std::shared_ptr<ClusterStateUpdater> replaying;
  std::shared_ptr<SessionKeyHost> host;
  std::shared_ptr<TavrinSession> session;
};

class KeyCreators : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, kCreatorsPassword);
    first_ = *std::min_element(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(a, b); });
    creators_.push_back(creator_of(pool, replaying));
    auto settings = pool_settings();
    settings.persistent_key_handle_mitigation_tracker = std::make_shared<PersistentKeyMitigationTracker>();
    auto second_pool = ConnectionPool::create(std::move(settings));
    auto second_replaying = std::make_shared<ClusterStateUpdater>(std::weak_ptr<SessionsCleanup>{});
    for (const auto& inserted : insert_into(second_pool, {info(0), info(1), info(2)}, second_replaying)) {
      ASSERT_TRUE(inserted);
    }
    creators_.push_back(creator_of(second_pool, second_replaying));
  }

  Creator creator_of(std::shared_ptr<ConnectionPool> of, std::shared_ptr<ClusterStateUpdater> replay) {
    Creator creator{
        of, replay,
        std::make_shared<SessionKeyHost>(of, replay, key_settings, std::make_shared<PersistentKeyMitigationTracker>()),
        nullptr};
    creator.host->creating_in_cluster_order = true;
    // Requests go round the usable HSMs, as a balancer spreads them.
    creator.host->choose = [turn = std::make_shared<std::atomic<std::size_t>>(0)](
                               const std::vector<std::shared_ptr<HsmConnection>>& candidates) {
      return candidates[(*turn)++ % candidates.size()];
    };
    creator.session =
        TavrinSession::create(creator.host, ProviderSessionId{static_cast<std::uint64_t>(40 + creators_.size())},
                              core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kCreatorsPassword);
    auto logged_in = runtime.run(creator.session->login(strategy));
    EXPECT_TRUE(logged_in) << logged_in.error().to_string();
    return creator;
  }

  // Whether HSM `a` comes before HSM `b` by address, then port.
  bool before(std::size_t a, std::size_t b) {
    return std::pair(info(a).address(), info(a).port()) < std::pair(info(b).address(), info(b).port());
  }
  std::shared_ptr<HsmConnection> connection_in(const Creator& creator, std::size_t index) {
    return runtime.run(
        [](std::shared_ptr<ConnectionPool> of, link::HsmInfo key) -> asio::awaitable<std::shared_ptr<HsmConnection>> {
          auto guard = co_await of->hsm_connections_lock.read();
          co_return of->hsm_connections.at(key);
        }(creator.pool, info(index)));
  }

  std::size_t index_of(const HsmConnection& connection) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (connection.hsm_info() == info(i)) return i;
    }
    return 3;
  }

  // An EC pair made by `creator`: a token private key that signs, its
  // public key a session key of the HSM that made both.
  static asio::awaitable<std::expected<MadePair, std::string>> make_pair(std::shared_ptr<TavrinSession> session,
                                                                         KeyCreators* test) {
    auto builder = session->generate_ec_key_pair_builder(std::nullopt).value();
    auto& priv = builder->get_private_template().value().get();
    auto& pub = builder->get_public_template().value().get();
    const auto params = support::curve_ec_params(support::CurveId::Prime256v1);
    if (!priv.add_attribute(Attribute::Token(true)) || !priv.add_attribute(Attribute::Sign(true)) ||
        !pub.add_attribute(Attribute::EcParams(Bytes(params.begin(), params.end())))) {
      co_return std::unexpected(std::string("template refused"));
    }
    auto pair = co_await std::move(*builder).generate();
    if (!pair) co_return std::unexpected(pair.error().to_string());
    const HsmKey* public_key = as_hsm_key(*pair->public_key);
    auto linked = co_await EphemeralHsmKey::linked_connection(*public_key->ephemeral());
    if (!linked) co_return std::unexpected(std::string("the public key's HSM is gone"));
    MadePair made;
    made.handle = as_hsm_key(*pair->private_key)->handle();
    made.public_key = test->stored_key(test->index_of(*linked), public_key->handle()).material;
    made.private_key = std::shared_ptr<core::Key>(std::move(pair->private_key));
    co_return made;
  }

  static asio::awaitable<std::expected<core::BoxedEcdsaSignature, std::string>> sign_with(
      std::shared_ptr<TavrinSession> session, std::shared_ptr<core::Key> key, Bytes digest) {
    auto signature = co_await session->ecdsa_sign_one_chunk(*key, digest);
    if (!signature) {
      co_return std::unexpected(std::visit([](const auto& error) { return error.to_string(); }, signature.error()));
    }
    co_return std::move(*signature);
  }
  // "signs", or why it did not.
  static std::string verdict(const MadePair& made, const Bytes& digest,
                             std::expected<core::BoxedEcdsaSignature, std::string> signature) {
    if (!signature) return signature.error();
    if (!signature_verifies(made.public_key, digest, std::move(*signature))) return "the signature does not verify";
    return "signs";
  }
  std::string signs(const Creator& creator, const MadePair& made) {
    return verdict(made, digest, runtime.run(sign_with(creator.session, made.private_key, digest)));
  }

  // Every HSM holding the pair's handle holds this pair's private key; how
  // many do.
  std::size_t holders_of(const MadePair& made) {
    std::size_t holders = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!holds(i, made.handle)) continue;
      EXPECT_EQ(spki_of(stored_key(i, made.handle).material), made.public_key)
          << "HSM " << i << " holds another key under handle " << made.handle;
      ++holders;
    }
    return holders;
  }

  const Bytes digest = Bytes(32, 0x5C);
  std::size_t first_ = 0;  // the first HSM by address and port
  std::vector<Creator> creators_;
};

// Two creators of two callers each make pairs at once: every call gets a pair
// of its own, made on the first HSM by address and port by both creators, on
// every HSM, signing at once and after the last call.
TEST_F(KeyCreators, TwoCreatorsMakingKeysAtOnceEachGetKeysOfTheirOwn) {
  constexpr int kCallers = 2;
  constexpr int kKeysPerCaller = 25;
  struct Call {
    std::size_t creator = 0;
    std::expected<MadePair, std::string> made;
    std::string signed_at_once;
  };
  std::vector<Call> calls;
  std::mutex calls_mutex;
  auto caller = [&](std::size_t c) -> asio::awaitable<void> {
    for (int k = 0; k < kKeysPerCaller; ++k) {
      auto made = co_await make_pair(creators_[c].session, this);
      std::string at_once;
      if (made) {
        auto signature = co_await sign_with(creators_[c].session, made->private_key, digest);
        at_once = verdict(*made, digest, std::move(signature));
      }
      std::lock_guard lock(calls_mutex);
      calls.push_back(Call{c, std::move(made), std::move(at_once)});
    }
  };
  runtime.run([&]() -> asio::awaitable<void> {
    std::vector<asio::awaitable<void>> callers;
    for (std::size_t c = 0; c < creators_.size(); ++c) {
      for (int t = 0; t < kCallers; ++t) callers.push_back(caller(c));
    }
    co_await join_all(std::move(callers));
  }());

  std::size_t made = 0;
  std::map<std::string, std::size_t> failures;
  std::set<std::uint64_t> handles;
  std::set<Bytes> public_keys;
  for (const auto& call : calls) {
    if (!call.made) {
      ++failures[call.made.error()];
      continue;
    }
    ++made;
    EXPECT_TRUE(handles.insert(call.made->handle).second) << "handle " << call.made->handle << " handed out twice";
    EXPECT_TRUE(public_keys.insert(call.made->public_key).second) << "one pair handed out twice";
    EXPECT_EQ(call.signed_at_once, "signs") << "key " << call.made->handle;
    EXPECT_EQ(holders_of(*call.made), 3u) << "key " << call.made->handle;
    EXPECT_EQ(signs(creators_[call.creator], *call.made), "signs") << "key " << call.made->handle << " at the end";
  }
  std::string reasons;
  for (const auto& [reason, count] : failures) reasons += "\n  " + std::to_string(count) + " x " + reason;
  std::cout << "[two creators] " << calls.size() << " calls, " << made << " made" << reasons << "\n";
  EXPECT_EQ(calls.size(), creators_.size() * kCallers * kKeysPerCaller);
  EXPECT_GE(made * 100, calls.size() * 99) << reasons;
  // Both creators made every key on the same HSM, which numbered them all.
  EXPECT_EQ(requests(first_, kCreatorsGenerateKeyPair), calls.size());

  // With that HSM away for both, both make keys on the next one.
  for (auto& creator : creators_) runtime.run(connection_in(creator, first_)->to_disconnected(StateUpdater{}));
  std::vector<std::size_t> rest;
  for (std::size_t i : order) {
    if (i != first_) rest.push_back(i);
  }
  const std::size_t next = before(rest[0], rest[1]) ? rest[0] : rest[1];
  for (auto& creator : creators_) {
    auto pair = runtime.run(make_pair(creator.session, this));
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(signs(creator, *pair), "signs");
  }
  EXPECT_EQ(requests(next, kCreatorsGenerateKeyPair), 2u);
}

// The shapes of a copy another creator's key was in the way of: the HSMs
// refused the copy, and hold nothing under the handle by the time they are
// asked (that key was removed again). A refusal that passes is given the copy
// again; one that stays leaves the key short of two HSMs, removed again. And
// a key made afterwards under the handle on an HSM without this one is never
// taken for it.
TEST_F(KeyCreators, AnHsmIsAHolderOfANewKeyOnlyWhenItHoldsThisKey) {
  struct Case {
    const char* name;
    std::optional<std::size_t> refusals;  // of the copy, on both other HSMs; none: every time
    bool made;
  };
  const Case cases[] = {{"refused once", 1, true}, {"refused every time", std::nullopt, false}};
  auto& creator = creators_[1];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> others;
    for (std::size_t i : order) {
      if (i != first_) {
        others.push_back(i);
        hsm(i).refusals().refuse(Match::command(kCreatorsInsert), kCreatorsHsmInErrorState, c.refusals);
      }
    }
    auto made = runtime.run(make_pair(creator.session, this));
    for (std::size_t i : others) hsm(i).refusals().clear();
    if (!c.made) {
      ASSERT_FALSE(made.has_value());
      EXPECT_TRUE(made.error().ends_with("The key must be available on at least 2 HSMs during creation."))
          << made.error();
      continue;
    }
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(holders_of(*made), 3u);
    EXPECT_EQ(signs(creator, *made), "signs");
  }

  // A key made while one HSM is away reaches two; that HSM then gets
  // another creator's key under the handle. Neither a use nor a deletion of
  // this key takes that one for it.
  const std::size_t away = order[2] == first_ ? order[1] : order[2];
  runtime.run(connection_in(creator, away)->to_disconnected(StateUpdater{}));
  auto made = runtime.run(make_pair(creator.session, this));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(holders_of(*made), 2u);
  auto back = runtime.run(connection_in(creator, away)->connect_and_update_state(creator.replaying));
  ASSERT_TRUE(back) << back.error().to_string();
  const auto others_key = another_creators_key();
  put_key(away, made->handle, others_key);
  // The search for the key's holders asks that HSM, and a use of the key
  // would go there first if it counted.
  auto persistent = *as_hsm_key(*made->private_key)->persistent();
  runtime.run(try_update_persistent_key_availability(runtime.run(creator.host->get_hsm_connections()), persistent,
                                                     creator.host));
  EXPECT_EQ(persistent->node_count(), 2u);
  creator.host->choose = [&](const std::vector<std::shared_ptr<HsmConnection>>& candidates) {
    for (const auto& candidate : candidates) {
      if (candidate->hsm_info() == info(away)) return candidate;
    }
    return candidates.front();
  };
  const std::size_t signatures_there = requests(away, kCreatorsEcdsaSign);
  EXPECT_EQ(signs(creator, *made), "signs");
  EXPECT_EQ(requests(away, kCreatorsEcdsaSign), signatures_there);

  auto deleted = runtime.run(delete_key(creator.session->key_session(), *as_hsm_key(*made->private_key)));
  EXPECT_TRUE(deleted) << deleted.error().to_string();
  for (std::size_t i : order) {
    if (i == away) {
      EXPECT_TRUE(holds(i, made->handle));
      EXPECT_EQ(stored_key(i, made->handle).material, others_key.material);
    } else {
      EXPECT_FALSE(holds(i, made->handle)) << i;
    }
  }
}

// The key's HSM drops its link as the pair is made: no masked copy of the
// key, so it can reach no other HSM. The call makes its pair on another HSM
// rather than fail (or hand out a key on one HSM), and what the first HSM
// made, which carries the marker of the call's first attempt, is removed
// there once it is back: its number is free for the key the call got.
TEST_F(KeyCreators, APairWhoseHsmDroppedItsLinkAsItWasMadeIsMadeElsewhereAndRemovedThere) {
  auto& creator = creators_[0];
  sim->hsm(first_).faults().add({Match::command(kCreatorsExtractKey), simulator::fault::CloseLink{}, 1});
  const std::size_t made_before = requests(first_, kCreatorsGenerateKeyPair);
  auto made = runtime.run(make_pair(creator.session, this));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(requests(first_, kCreatorsGenerateKeyPair), made_before + 1);
  EXPECT_EQ(signs(creator, *made), "signs");
  std::size_t holders = 0;
  for (std::size_t i : order) {
    if (i != first_ && holds(i, made->handle)) ++holders;
  }
  EXPECT_EQ(holders, 2u);
  // The first HSM's own key of the pair, found by its marker, goes once it
  // is connected again.
  runtime.run(HsmConnection::reconnect_if_not_reconnecting(connection_in(creator, first_), creator.replaying));
  ASSERT_TRUE(capture.wait_for_prefix_count("Deleted key ", 1));
  const std::size_t holder = order[0] == first_ ? order[1] : order[0];
  const auto made_id = stored_key(holder, made->handle).attributes.at(objects::type::kId);
  const auto call = CreationMarker::read(made_id.bytes);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->attempt, 1);
  hsm(first_).with_state([&](simulator::DeviceState& state) {
    auto& store = objects::store_of(state);
    for (auto h : store.handles()) {
      const auto* object = store.find(h);
      const auto id = object->attributes.find(objects::type::kId);
      if (id == object->attributes.end()) continue;
      const auto marker = CreationMarker::read(id->second.bytes);
      if (marker && marker->same_call(*call)) {
        EXPECT_EQ(marker->attempt, 1) << "a key of the cut-off attempt stays";
      }
    }
  });
}

}  // namespace
}  // namespace quillon::provider::testing
