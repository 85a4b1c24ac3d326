// A new key whose HSM gives it a handle that other HSMs of the cluster hold
// for another key: the HSM was away while that key was made, and counts its
// handles on as if it had never been. The new key is removed from the HSMs
// that hold it and the creation fails (a key pair is made again in its place,
// a creation of its own); the other key stays where it is; the next key made
// on that HSM gets a handle of its own and is the caller's, and no later
// creation waits on the failed one. A new key whose hash no HSM gave is told
// from no other key: any key under its handle is another.
// Two keys made at once on two HSMs would draw one number the same way: they
// are made one after the other.

#include "core/key_derivation_errors.hpp"
#include "core/key_generation_errors.hpp"
#include "core/key_lifecycle_errors.hpp"
#include "core/session/key_builders.hpp"
#include "core/wrap_unwrap_errors.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/placement/creating_hsm.hpp"
#include "provider/placement/creation_pace.hpp"
#include "support/openssl/ec_curve.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::Attribute;
using simulator::Match;
constexpr std::uint16_t kClashDeleteObject = 17;
constexpr std::uint16_t kClashGenerateKey = 23;
constexpr std::uint16_t kClashGenerateKeyPair = 25;
constexpr std::uint16_t kClashTombstone = 45;
constexpr std::uint16_t kClashKeyHash = 52;
constexpr std::uint16_t kClashFindObjects = 205;
constexpr std::uint32_t kClashHsmInErrorState = 188;
// The token handles the simulated HSMs give first, and how many of them
// `take_every_next_handle` covers: more than a test's creations go through.
constexpr std::uint64_t kClashFirstHandle = 0x100;
constexpr std::uint64_t kClashSpan = 0x60;
constexpr const char* kClashUserPassword = "alice-pass";

template <class Bytes>
std::string hex_text(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : bytes) {
    text += kDigits[static_cast<std::uint8_t>(byte) >> 4];
    text += kDigits[static_cast<std::uint8_t>(byte) & 0xF];
  }
  return text;
}

// The SubjectPublicKeyInfo of a PKCS#8 private key, as OpenSSL derives it.
std::vector<std::uint8_t> public_half_of(const std::vector<std::uint8_t>& pkcs8) {
  const unsigned char* p = pkcs8.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()));
  if (key == nullptr) return {};
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  std::vector<std::uint8_t> out(der, der + std::max(length, 0));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return out;
}

class KeyHandleClash : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, kClashUserPassword);
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kClashUserPassword);
    auto logged_in = runtime.run(user_session->login(strategy));
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  }

  // The first choice of every creation goes away and comes back: what is
  // made meanwhile reaches the other two only.
  void away(std::size_t index) { runtime.run(connection_of(index)->to_disconnected(StateUpdater{})); }
  void back(std::size_t index) {
    auto back = runtime.run(connection_of(index)->connect_and_update_state(replaying));
    ASSERT_TRUE(back) << back.error().to_string();
  }

  std::expected<core::KeyPair, core::GenerateKeyPairError> generate_pair(core::KeyType type) {
    auto builder = type == core::KeyType::Rsa ? user_session->generate_rsa_key_pair_builder(std::nullopt).value()
                                              : user_session->generate_ec_key_pair_builder(std::nullopt).value();
    auto& priv = builder->get_private_template().value().get();
    auto& pub = builder->get_public_template().value().get();
    EXPECT_TRUE(priv.add_attribute(Attribute::Token(true)));
    EXPECT_TRUE(priv.add_attribute(Attribute::Sign(true)));
    if (type == core::KeyType::Rsa) {
      EXPECT_TRUE(pub.add_attribute(Attribute::ModulusBits(2048)));
      EXPECT_TRUE(pub.add_attribute(Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(65537u))));
    } else {
      const auto params = support::curve_ec_params(support::CurveId::Prime256v1);
      EXPECT_TRUE(pub.add_attribute(Attribute::EcParams(std::vector<std::uint8_t>(params.begin(), params.end()))));
    }
    return runtime.run([](std::unique_ptr<core::KeyPairBuilder> owned)
                           -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
      co_return co_await std::move(*owned).generate();
    }(std::move(builder)));
  }

  // An EC pair whose public half is a token key too: it is copied to the
  // cluster, and so may meet another key under its handle.
  std::expected<core::KeyPair, core::GenerateKeyPairError> generate_token_ec_pair() {
    auto builder = user_session->generate_ec_key_pair_builder(std::nullopt).value();
    const auto params = support::curve_ec_params(support::CurveId::Prime256v1);
    auto& pub = builder->get_public_template().value().get();
    EXPECT_TRUE(pub.add_attribute(Attribute::EcParams(std::vector<std::uint8_t>(params.begin(), params.end()))));
    EXPECT_TRUE(pub.add_attribute(Attribute::Token(true)));
    EXPECT_TRUE(builder->get_private_template().value().get().add_attribute(Attribute::Token(true)));
    return runtime.run([](std::unique_ptr<core::KeyPairBuilder> owned)
                           -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
      co_return co_await std::move(*owned).generate();
    }(std::move(builder)));
  }

  // The handle HSM `index` gives the public key of the next pair it makes:
  // the one after its private key's, past those it holds.
  // The HSMs' indexes in the creation order.
  std::vector<std::size_t> in_creation_order() {
    std::vector<std::size_t> by_order = order;
    std::sort(by_order.begin(), by_order.end(),
              [&](std::size_t a, std::size_t b) { return before_in_creation_order(info(a), info(b)); });
    return by_order;
  }

  std::uint64_t next_public_handle_on(std::size_t index) {
    std::uint64_t handle = 0;
    hsm(index).with_state([&](simulator::DeviceState& state) {
      auto& store = objects::store_of(state);
      const std::uint64_t peeked = store.add(aes_key("peek"));
      store.erase(peeked);
      handle = peeked + 1;
      while (store.find(handle) != nullptr) ++handle;
    });
    return handle;
  }

  // Keys kept before: a clash's number is then no sign that the HSM lacks keys.
  void keep_keys_before() {
    for (int kept = 0; kept < 3; ++kept) {
      auto key = generate_aes_key();
      ASSERT_TRUE(key) << key.error().to_string();
    }
  }

  std::expected<core::BoxedKey, core::GenerateKeyError> generate_aes_key() {
    auto builder = user_session->create_aes_key_builder(std::nullopt).value();
    EXPECT_TRUE(builder->add_attribute(Attribute::Size(32)));
    EXPECT_TRUE(builder->add_attribute(Attribute::Token(true)));
    EXPECT_TRUE(builder->add_attribute(Attribute::Encrypt(true)));
    return runtime.run([](std::unique_ptr<core::SymmetricKeyBuilder> owned)
                           -> core::AsyncResult<core::BoxedKey, core::GenerateKeyError> {
      co_return co_await std::move(*owned).generate();
    }(std::move(builder)));
  }

  // Each HSM holds another key under every handle of the span it would not
  // give itself, those whose remainder by three is not its index: whichever
  // HSM makes the next keys, every one gets a handle the other two hold for
  // another key.
  void take_every_next_handle() {
    for (std::uint64_t handle = kClashFirstHandle; handle < kClashFirstHandle + kClashSpan; ++handle) {
      for (std::size_t i = 0; i < 3; ++i) {
        if (handle % 3 != i) {
          // Each its own key: no HSM's may be copied to the one that lacks
          // the handle, which would then number past it.
          auto other = aes_key("other");
          other.material[0] = static_cast<std::uint8_t>(i);
          put_key(i, handle, std::move(other));
        }
      }
    }
  }
  // The span emptied on every HSM: what was put there and what was made.
  void free_every_next_handle() {
    for (std::size_t i = 0; i < 3; ++i) {
      hsm(i).with_state([](simulator::DeviceState& state) {
        for (std::uint64_t handle = kClashFirstHandle; handle < kClashFirstHandle + kClashSpan; ++handle) {
          objects::store_of(state).erase(handle);
        }
      });
    }
  }

  // The key's modulus, as a request on it reads it (the engine's road).
  std::string modulus(const core::Key& key) {
    auto builder = user_session->build_get_attribute_collection_builder(key).value();
    EXPECT_TRUE(builder->add_attribute(Attribute::Modulus(core::BigEndianUnsignedBigInteger())));
    auto read =
        runtime.run([](std::unique_ptr<core::GetAttributesBuilder> owned)
                        -> core::AsyncResult<std::vector<core::GetAttributeResult>, core::GetObjectAttributesError> {
          co_return co_await std::move(*owned).fetch();
        }(std::move(builder)));
    if (!read) return "unread: " + read.error().to_string();
    if (read->size() != 1) return "unread";
    if (const auto* refused = std::get_if<core::GetAttributeErrorResponse>(&read->front())) {
      return "refused: " + refused->error.to_string();
    }
    const Attribute& got = std::get<core::GetAttributeResponse>(read->front()).attribute;
    if (const auto* value = got.get<core::AttributeKind::Modulus>()) return hex_text(value->bytes());
    return "another attribute";
  }

 public:
  // What a creating operation's error says of itself.
  struct Reading {
    std::string text;
    bool cause = false;
    bool retry = false;
  };
  // The creation road of operation error `E`, whose step makes a token AES
  // key on HSM `index` under `handle`, as that HSM would number it.
  template <class E>
  KeyCreation<E> made_at(std::size_t index, std::uint64_t handle) {
    KeyCreation<E> creation;
    creation.mgmt_opcode = 1;
    creation.create = [this, index, handle, connection = connection_of(index)](
                          std::shared_ptr<KeySession>) -> asio::awaitable<std::expected<CreatedKey, E>> {
      put_key(index, handle, aes_key("new"));
      co_return CreatedKey{handle, connection};
    };
    return creation;
  }
  template <class E>
  Reading create_at(std::size_t index, std::uint64_t handle) {
    auto key = runtime.run(create_and_try_replicate_key<E>(keys, made_at<E>(index, handle)));
    EXPECT_FALSE(key) << key->debug_string();
    if (key) return {};
    return {key.error().to_string(), key.error().error_cause(), key.error().retryable()};
  }

  // Two of this process's last eight answers from `late` were late.
  void note_two_late_answers(std::size_t late, std::size_t prompt) {
    auto& pace = cluster->key_registry().creation_pace;
    for (std::size_t i = 0; i < kPaceAnswers; ++i) {
      pace.note(info(prompt), std::chrono::milliseconds{1});
      pace.note(info(late), i + 2 >= kPaceAnswers ? 10 * kPaceFloor : std::chrono::milliseconds{1});
    }
  }
  // Makes a token pair, whose `made_on_left`-th pair made on `left` meets a
  // key made on `to` under `key`'s handle: the process follows the others to
  // `to`, where it makes the pair.
  void make_pair_following_the_others(std::size_t left, std::size_t to, std::uint64_t key, std::size_t made_on_left) {
    const std::size_t on_left = requests(left, kClashGenerateKeyPair);
    const std::size_t on_to = requests(to, kClashGenerateKeyPair);
    auto pair = generate_token_ec_pair();
    ASSERT_TRUE(pair) << pair.error().to_string();
    EXPECT_TRUE(capture.contains(log::Level::Info, "Keys are made on HSM " + connection_of(to)->to_string() +
                                                       " from now on: HSM " + connection_of(left)->to_string() +
                                                       ", which made them, it answers late, as other processes found "
                                                       "(key " +
                                                       std::to_string(key) +
                                                       " made on it met another under its handle)"));
    EXPECT_EQ(requests(left, kClashGenerateKeyPair) - on_left, made_on_left);
    EXPECT_EQ(requests(to, kClashGenerateKeyPair) - on_to, 1u);
    EXPECT_TRUE(holds(to, as_hsm_key(*pair->private_key)->handle()));
  }
  // A clashing pair whose own HSM's link goes as it is removed (below).
  void pair_whose_hsm_goes_as_it_is_removed_is_made_elsewhere(bool session_public_key);
  void pair_meeting_other_keys_at_three_attempts_in_a_row(bool others_back_by_the_fourth);

  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
};

// RSA and EC pairs and a secret key: the first key made while the first
// choice is away takes the handle that HSM gives the next key it makes.
TEST_F(KeyHandleClash, AKeyWhoseHandleAnotherKeyHoldsIsRemovedAndTheNextKeyIsTheCallersOwn) {
  struct Case {
    const char* name;
    core::KeyType type;  // Aes: a secret key, through the single-key road
  };
  const Case cases[] = {
      {"RSA pair", core::KeyType::Rsa}, {"EC pair", core::KeyType::Ec}, {"AES key", core::KeyType::Aes}};
  const std::size_t first = order[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool pair = c.type != core::KeyType::Aes;
    const bool rsa = c.type == core::KeyType::Rsa;
    const std::string mended = "HSM " + repair_name(*connection_of(first)) + " lacked keys the other HSMs hold: ";
    const auto logged_events = capture.events();
    const auto mends_before = static_cast<std::size_t>(std::count_if(
        logged_events.begin(), logged_events.end(), [&](const auto& e) { return e.message.starts_with(mended); }));
    // A new key with its handle, the pair's public key handle, and the
    // modulus a request on an RSA key reads.
    struct Made {
      std::uint64_t handle = 0;
      std::uint64_t public_handle = 0;
      std::string modulus;
    };
    const auto make = [&]() -> std::expected<Made, std::string> {
      if (!pair) {
        auto key = generate_aes_key();
        if (!key) return std::unexpected(key.error().to_string());
        return Made{as_hsm_key(**key)->handle(), 0, {}};
      }
      auto made = generate_pair(c.type);
      if (!made) return std::unexpected(made.error().to_string());
      return Made{as_hsm_key(*made->private_key)->handle(), as_hsm_key(*made->public_key)->handle(),
                  rsa ? modulus(*made->private_key) : std::string()};
    };

    // Made on the second HSM and copied to the third while the first is away.
    away(first);
    auto earlier = make();
    ASSERT_TRUE(earlier) << earlier.error();
    const auto earlier_key = stored_key(order[1], earlier->handle);
    ASSERT_FALSE(holds(first, earlier->handle));
    back(first);

    // The first HSM makes the next key, under the same handle. A single key's
    // creation fails; a pair is made again in its place, a creation of its
    // own, which that HSM numbers on. The keys the first HSM lists stay
    // unanswered until then: the listing the creation asks for first, having
    // seen that HSM back, would have the earlier key copied there, and the
    // creation then meets no key under the handle (it waits for the listing
    // its while, and makes the key as the HSMs stood).
    sim->hsm(first).faults().hold_replies(Match::command(kClashFindObjects));
    const std::size_t deletes_before = requests(first, kClashDeleteObject);
    const std::string taken = "Key " + handle_with_hex(earlier->handle) + " made on HSM " +
                              connection_of(first)->to_string() +
                              " was removed again: another key is held under its handle on " +
                              connection_of(order[1])->to_string() + ", " + connection_of(order[2])->to_string();
    auto clashed = make();
    sim->hsm(first).faults().clear();
    sim->hsm(first).release_held_replies();
    if (pair) {
      ASSERT_TRUE(clashed) << clashed.error();
      EXPECT_NE(clashed->handle, earlier->handle);
      EXPECT_TRUE(capture.contains(log::Level::Info, taken + "; making a new key pair in its place (attempt 2 of 5)"));
      const auto remade = stored_key(first, clashed->handle);
      for (std::size_t i : {order[1], order[2]}) {
        EXPECT_EQ(stored_key(i, clashed->handle).material, remade.material) << i;
      }
      if (rsa) {
        EXPECT_NE(clashed->modulus, earlier->modulus);
      }
    } else {
      ASSERT_FALSE(clashed) << "the new key under handle " << clashed->handle << " was handed out";
      EXPECT_EQ(clashed.error(), taken);
    }
    // Removed where it was made (a pair's public key too), and nowhere else:
    // the other HSMs' key is still theirs, whole, and no key cache heard of
    // the removed one.
    EXPECT_EQ(requests(first, kClashDeleteObject) - deletes_before, pair ? 2u : 1u);
    // The HSM that made it lacked the others' key: once the new key is gone,
    // the clash's listing copies the others' key there.
    ASSERT_TRUE(capture.wait_for_prefix_count(mended, mends_before + 1));
    EXPECT_EQ(stored_key(first, earlier->handle).material, stored_key(order[1], earlier->handle).material);
    for (std::size_t i : {order[1], order[2]}) {
      EXPECT_EQ(requests(i, kClashDeleteObject) + requests(i, kClashTombstone), 0u) << i;
      EXPECT_TRUE(holds(i, earlier->handle)) << i;
      EXPECT_EQ(stored_key(i, earlier->handle).material, earlier_key.material) << i;
    }

    // The next key the first HSM makes has a handle of its own, reaches every
    // HSM, is the pair that HSM made, and reads as itself.
    auto next = make();
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE(next->handle, earlier->handle);
    const auto made = stored_key(first, next->handle);
    EXPECT_NE(made.material, earlier_key.material);
    for (std::size_t i : {order[1], order[2]}) {
      EXPECT_EQ(stored_key(i, next->handle).material, made.material) << i;
    }
    if (pair) {
      EXPECT_EQ(stored_key(first, next->public_handle).material, public_half_of(made.material));
    }
    if (rsa) {
      EXPECT_NE(next->modulus, earlier->modulus);
      // The earlier key reads as it did.
      HsmKey earlier_object(
          std::make_shared<PersistentHsmKey>(earlier->handle, std::set<std::uint32_t>{}, std::nullopt));
      EXPECT_EQ(modulus(earlier_object), earlier->modulus);
    }
  }
}

// Every operation that makes a single key (import, unwrap, the derivations)
// takes the same road: the new key is removed from each HSM that took it,
// the other key stays, and the failure reads in the operation's own terms.
// Another key on one HSM is enough: the two HSMs that took the copy meet the
// two-HSM rule, and requests naming the handle could still reach the third.
// Where two HSMs hold the other key, the clash's listing copies it to the
// HSM that made the new one (at its own moment): the check waits for that.
TEST_F(KeyHandleClash, EveryCreatingOperationRemovesAKeyWhoseHandleNamesAnotherKey) {
  struct Case {
    const char* name;
    std::function<Reading(KeyHandleClash&, std::size_t, std::uint64_t)> create;
    std::vector<std::size_t> other_keys;  // positions in `order` holding another key
    bool retry;
  };
  const Case cases[] = {
      {"generation",
       [](KeyHandleClash& t, std::size_t i, std::uint64_t h) { return t.create_at<core::GenerateKeyError>(i, h); },
       {1, 2},
       true},
      {"import",
       [](KeyHandleClash& t, std::size_t i, std::uint64_t h) { return t.create_at<core::KeyImportError>(i, h); },
       {2},
       true},
      // Repeating these would make another key: they are not retried.
      {"unwrap",
       [](KeyHandleClash& t, std::size_t i, std::uint64_t h) { return t.create_at<core::UnwrapKeyError>(i, h); },
       {1, 2},
       false},
      {"ECDH derivation",
       [](KeyHandleClash& t, std::size_t i, std::uint64_t h) {
         return t.create_at<core::ecdh_key_derivation::EcdhDeriveKeyError>(i, h);
       },
       {2},
       false},
      {"SP 800-108 derivation",
       [](KeyHandleClash& t, std::size_t i, std::uint64_t h) {
         return t.create_at<core::sp800_108_key_derivation::Sp800_108DeriveKeyError>(i, h);
       },
       {1},
       false},
  };
  std::uint64_t handle = 0x700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++handle;
    std::string others;
    for (std::size_t at : c.other_keys) {
      put_key(order[at], handle, aes_key("other"));
      others += (others.empty() ? "" : ", ") + connection_of(order[at])->to_string();
    }
    const bool copied_back = c.other_keys.size() >= 2;
    const std::string copied_text =
        "HSM " + repair_name(*connection_of(order[0])) + " lacked keys the other HSMs hold: 1 copied to it";
    const auto events_before = capture.events();
    const auto copies_before = static_cast<std::size_t>(std::count_if(
        events_before.begin(), events_before.end(), [&](const auto& e) { return e.message.starts_with(copied_text); }));
    const Reading reading = c.create(*this, order[0], handle);
    EXPECT_EQ(reading.text, "Key " + handle_with_hex(handle) + " made on HSM " + connection_of(order[0])->to_string() +
                                " was removed again: another key is held under its handle on " + others);
    EXPECT_TRUE(reading.cause);
    EXPECT_EQ(reading.retry, c.retry);
    if (copied_back) {
      ASSERT_TRUE(capture.wait_for_prefix_count(copied_text, copies_before + 1));
    }
    const auto other_material = stored_key(order[c.other_keys.front()], handle).material;
    for (std::size_t at = 0; at < 3; ++at) {
      const bool copied_here = copied_back && at == 0;
      const bool other = copied_here || std::ranges::find(c.other_keys, at) != c.other_keys.end();
      // The other key is whole where it was; the new one nowhere.
      EXPECT_EQ(holds(order[at], handle), other) << at;
      if (other) {
        const auto there = stored_key(order[at], handle);
        EXPECT_EQ(there.attributes.at(objects::type::kLabel), label_value("other")) << at;
        EXPECT_EQ(there.material, other_material) << at;
      }
      // The copy named the other key to the HSM's key cache.
      if (copied_here) continue;
      for (const auto& entry : key_cache(order[at])) {
        EXPECT_NE(entry.key_handle, handle) << at;
      }
    }
  }
}

// The HSM that made the new key numbered into a key the others hold: it
// lacks that key, which nothing else would tell here. The clash has the keys
// listed, and the others' key is copied to it once the new one is gone.
TEST_F(KeyHandleClash, AClashHasTheKeysListedAndTheOthersKeyCopiedToTheHsmThatMadeTheNewOne) {
  constexpr std::uint64_t kTaken = 0x740;
  const std::size_t made_on = order[0];
  for (std::size_t at : {order[1], order[2]}) put_key(at, kTaken, aes_key("other"));
  auto& repair = key_host->key_registry().cluster_repair;
  const std::uint64_t listings = repair.listings_ended();
  const Reading reading = create_at<core::GenerateKeyError>(made_on, kTaken);
  EXPECT_NE(reading.text.find(" was removed again: another key is held under its handle on "), std::string::npos)
      << reading.text;
  ASSERT_TRUE(capture.wait_for_prefix_count(
      "HSM " + repair_name(*connection_of(made_on)) + " lacked keys the other HSMs hold: 1 copied to it", 1));
  EXPECT_GT(repair.listings_ended(), listings);
  EXPECT_EQ(stored_key(made_on, kTaken).attributes.at(objects::type::kLabel), label_value("other"));
}

// The same through the pair's road, whose attempt after the clash succeeds:
// nothing later in the call lists the keys (the view of the HSMs is the
// same, the pair made again meets nothing), so the clash's own listing is
// what brings the others' key to the HSM that lacked it.
TEST_F(KeyHandleClash, APairsClashHasTheKeysListedAndTheOthersKeyCopiedToTheHsmThatMadeThePair) {
  cluster->creating_in_cluster_order = true;
  const std::size_t first = in_creation_order()[0];
  keep_keys_before();
  const std::uint64_t public_handle = next_public_handle_on(first);
  for (std::size_t at = 0; at < 3; ++at) {
    if (at != first) put_key(at, public_handle, aes_key("other"));
  }
  auto& repair = cluster->key_registry().cluster_repair;
  const std::uint64_t listings = repair.listings_ended();

  auto pair = generate_token_ec_pair();
  ASSERT_TRUE(pair) << pair.error().to_string();
  const std::string clashed = "Key " + handle_with_hex(public_handle) + " made on HSM " +
                              connection_of(first)->to_string() +
                              " was removed again: another key is held under its handle";
  const auto events = capture.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(clashed); }));
  ASSERT_TRUE(capture.wait_for_prefix_count(
      "HSM " + repair_name(*connection_of(first)) + " lacked keys the other HSMs hold: 1 copied to it", 1));
  EXPECT_GT(repair.listings_ended(), listings);
  EXPECT_EQ(stored_key(first, public_handle).attributes.at(objects::type::kLabel), label_value("other"));
}

// A creation the clash failed gives the provider connection's turn to make
// keys back, or every later creation of the process would wait for it: a
// pair whose handle is taken through all its creations, wherever they are
// made; a pair one of whose keys stayed after the clash, which is not made
// again (the key left could still be reached under the handle); a single key.
TEST_F(KeyHandleClash, ACreationTheClashFailedLetsTheNextCreationThrough) {
  struct Case {
    const char* name;
    core::KeyType type;           // Aes: a secret key, through the single-key road
    std::size_t deletes_refused;  // of the new keys, on the HSM that made them
    std::size_t creations;
  };
  const Case cases[] = {
      {"EC pair taken on every creation", core::KeyType::Ec, 0, 5},
      {"EC pair with a key kept", core::KeyType::Ec, 1, 1},
      {"AES key", core::KeyType::Aes, 0, 1},
  };
  const auto remakes = [&] {
    const auto events = capture.events();
    return std::count_if(events.begin(), events.end(), [](const auto& e) {
      return e.message.find("; making a new key pair in its place") != std::string::npos;
    });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool pair = c.type != core::KeyType::Aes;
    const auto make = [&]() -> std::expected<void, std::string> {
      if (pair) {
        auto made = generate_pair(c.type);
        if (!made) return std::unexpected(made.error().to_string());
      } else if (auto made = generate_aes_key(); !made) {
        return std::unexpected(made.error().to_string());
      }
      return {};
    };
    const auto creations = [&] {
      std::size_t sent = 0;
      for (std::size_t i = 0; i < 3; ++i) sent += requests(i, pair ? kClashGenerateKeyPair : kClashGenerateKey);
      return sent;
    };
    take_every_next_handle();
    // Only the HSM that made the new keys is asked to delete them: the
    // others hold another key under the handle.
    if (c.deletes_refused != 0) {
      for (std::size_t i = 0; i < 3; ++i) {
        hsm(i).refusals().refuse(Match::command(kClashDeleteObject), kClashHsmInErrorState, c.deletes_refused);
      }
    }
    const std::size_t creations_before = creations();
    const auto remakes_before = remakes();
    auto clashed = make();
    ASSERT_FALSE(clashed.has_value());
    EXPECT_NE(clashed.error().find(" was removed again: another key is held under its handle on "), std::string::npos)
        << clashed.error();
    EXPECT_EQ(creations() - creations_before, c.creations);
    EXPECT_EQ(remakes() - remakes_before, static_cast<std::ptrdiff_t>(c.creations - 1));

    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().clear();
    free_every_next_handle();
    auto next = make();
    EXPECT_TRUE(next) << next.error();
  }
}

// A new key whose hash neither its HSM nor the HSM that took its copy would
// give: nothing tells it from another key under its handle, so an HSM that
// holds a key there holds another. At creation the clash is reported and the
// new key removed from the two HSMs that hold it.
TEST_F(KeyHandleClash, AKeyWhoseHashWasNotReadIsNotTakenForTheKeyAnotherHsmHoldsUnderItsHandle) {
  constexpr std::uint64_t kUnread = 0x720;
  const std::size_t made_on = order[0];
  const std::size_t other = order[1];
  const std::size_t copy = order[2];
  put_key(other, kUnread, aes_key("other"));
  for (std::size_t i : {made_on, copy}) {
    hsm(i).refusals().refuse(Match::command(kClashKeyHash), kClashHsmInErrorState, std::nullopt);
  }
  const Reading reading = create_at<core::GenerateKeyError>(made_on, kUnread);
  EXPECT_EQ(reading.text, "Key " + handle_with_hex(kUnread) + " made on HSM " + connection_of(made_on)->to_string() +
                              " was removed again: another key is held under its handle on " +
                              connection_of(other)->to_string());
  EXPECT_FALSE(holds(made_on, kUnread));
  EXPECT_FALSE(holds(copy, kUnread));
  EXPECT_EQ(stored_key(other, kUnread).attributes.at(objects::type::kLabel), label_value("other"));
}

// Such a key made while the HSM with the other key was away reaches the two
// others; that HSM then gets another key under the handle. A search for the
// key's holders does not count it.
TEST_F(KeyHandleClash, AKeyWhoseHashWasNotReadGainsNoHolderThatHoldsAnotherKeyUnderItsHandle) {
  constexpr std::uint64_t kUnread = 0x721;
  const std::size_t made_on = order[0];
  const std::size_t other = order[1];
  const std::size_t copy = order[2];
  away(other);
  for (std::size_t i : {made_on, copy}) {
    hsm(i).refusals().refuse(Match::command(kClashKeyHash), kClashHsmInErrorState, std::nullopt);
  }
  auto key = runtime.run(
      create_and_try_replicate_key<core::GenerateKeyError>(keys, made_at<core::GenerateKeyError>(made_on, kUnread)));
  ASSERT_TRUE(key) << key.error().to_string();
  auto persistent = *key->persistent();
  const auto made = persistent->made();
  ASSERT_TRUE(made && !made->hash) << "the key's hash was read";
  EXPECT_EQ(persistent->node_count(), 2u);
  for (std::size_t i : {made_on, copy}) hsm(i).refusals().clear();
  back(other);
  put_key(other, kUnread, aes_key("other"));

  runtime.run(
      try_update_persistent_key_availability(runtime.run(key_host->get_hsm_connections()), persistent, key_host));
  EXPECT_EQ(persistent->node_count(), 2u);
  EXPECT_FALSE(persistent->has_node(node_of(other)));
}

// Persisting a session key moves it to a handle that other HSMs hold for
// another key: the key stays on its HSM (nothing is undone there), copied
// nowhere and told to no key cache, and the caller keeps its session key
// object: a persistent one would be taken for the others' key.
TEST_F(KeyHandleClash, APersistedKeyWhoseHandleNamesAnotherKeyStaysOnItsHsmAlone) {
  constexpr std::uint64_t kPersisted = 0x600;
  for (std::size_t at : {0, 2}) put_key(order[at], kPersisted, aes_key("other"));
  put_key(order[1], objects::kSessionHandleBit | kPersisted, aes_key("mine", false));
  HsmKey key(create_ephemeral_hsm_key(objects::kSessionHandleBit | kPersisted, connection_of(order[1]), std::nullopt));
  core::Key& object = key;
  auto persisted = runtime.run(user_session->persist_key(object));
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().to_string(),
            "Key " + handle_with_hex(kPersisted) + " is persistent on HSM " + connection_of(order[1])->to_string() +
                " alone: another key is held under its handle on " + connection_of(order[0])->to_string() + ", " +
                connection_of(order[2])->to_string() + ", so it is not copied to the cluster");
  EXPECT_TRUE(key.is_ephemeral());
  EXPECT_EQ(stored_key(order[1], kPersisted).attributes.at(objects::type::kLabel), label_value("mine"));
  EXPECT_TRUE(stored_key(order[1], kPersisted).flag(objects::type::kToken));
  for (std::size_t at : {0, 2}) {
    EXPECT_EQ(stored_key(order[at], kPersisted).attributes.at(objects::type::kLabel), label_value("other")) << at;
  }
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(key_cache(i).empty()) << i;
}

// A pair's public key made as a token key is a new key as its private key
// is: its copy meeting another key under its handle is a clash the creating
// choice is told of, and the pair made in its place is made where the clash
// moved the choice, here on the HSM that holds the other key, first in the
// order (the one making keys was second since the first was away).
TEST_F(KeyHandleClash, APairWhosePublicKeyMeetsAnotherKeyIsMadeAgainWhereTheClashMovedTheCreating) {
  cluster->creating_in_cluster_order = true;
  const std::vector<std::size_t> by_order = in_creation_order();
  const std::size_t first = by_order[0];
  const std::size_t second = by_order[1];
  away(first);
  auto made_meanwhile = generate_aes_key();
  ASSERT_TRUE(made_meanwhile) << made_meanwhile.error().to_string();
  back(first);
  // The handle the second HSM gives the next pair's public key, held on the
  // first for another key.
  const std::uint64_t public_handle = next_public_handle_on(second);
  put_key(first, public_handle, aes_key("other"));
  const std::size_t made_on_first = requests(first, kClashGenerateKeyPair);
  const std::size_t made_on_second = requests(second, kClashGenerateKeyPair);

  auto pair = generate_token_ec_pair();
  EXPECT_TRUE(pair) << pair.error().to_string();
  EXPECT_TRUE(capture.contains(log::Level::Info, "Key " + handle_with_hex(public_handle) + " made on HSM " +
                                                     connection_of(second)->to_string() +
                                                     " was removed again: another key is held under its handle on " +
                                                     connection_of(first)->to_string() +
                                                     "; making a new key pair in its place (attempt 2 of 5)"));
  // The copy's clash names the HSM that holds the other key, rightly, at INFO.
  EXPECT_TRUE(capture.contains(log::Level::Info, "KS002: Cannot replicate new key " + handle_with_hex(public_handle) +
                                                     ": HSM " + connection_of(first)->to_string() +
                                                     " holds another key under its handle"));
  // The pair in its place is made on the first HSM once that one is brought
  // up to date (the key made while it was away copied to it); while its
  // copies are still under way it makes no key, and the second makes the
  // pair again, whichever comes first on a loaded machine.
  const std::size_t again_on_first = requests(first, kClashGenerateKeyPair) - made_on_first;
  const std::size_t again_on_second = requests(second, kClashGenerateKeyPair) - made_on_second;
  EXPECT_EQ(again_on_first + again_on_second, 2u);
  EXPECT_GE(again_on_second, 1u);
  if (again_on_first == 1) {
    EXPECT_TRUE(capture.contains(
        log::Level::Info, "Keys are made on HSM " + connection_of(first)->to_string() + " from now on: HSM " +
                              connection_of(second)->to_string() + ", which made them, comes after HSM " +
                              connection_of(first)->to_string() + " in the creation order, which can make keys again"));
  }
  EXPECT_EQ(stored_key(first, public_handle).attributes.at(objects::type::kLabel), label_value("other"));
}

// Two of this process's last answers from the first HSM were late, not yet
// enough to leave it: a pair made there that meets another key made on the
// second shows the others left it, and the process follows them there.
TEST_F(KeyHandleClash, APairMadeOnAnHsmItsOwnAnswersFoundLateFollowsTheProcessesThatLeftIt) {
  cluster->creating_in_cluster_order = true;
  const std::vector<std::size_t> by_order = in_creation_order();
  const std::size_t first = by_order[0];
  const std::size_t second = by_order[1];
  note_two_late_answers(first, second);
  ASSERT_FALSE(cluster->key_registry().creation_pace.late(info(first)));
  // The pair's public key, its private key next (the one the line names).
  const std::uint64_t public_handle = next_public_handle_on(first);
  put_key(second, public_handle, aes_key("other"));

  make_pair_following_the_others(first, second, public_handle + 1, 1);
  EXPECT_EQ(stored_key(second, public_handle).attributes.at(objects::type::kLabel), label_value("other"));
}

// An HSM late on some answers, every keep-alive of this process's answered
// promptly: the first clash is no sign yet, the second, its pair made again
// there meeting another key made on the second HSM, is.
TEST_F(KeyHandleClash, ASecondPairMeetingKeysOfTheProcessesThatLeftItsHsmFollowsThemThoughItsKeepAlivesWerePrompt) {
  cluster->creating_in_cluster_order = true;
  // The pool's connections are the cluster's: their keep-alives are read.
  cluster->owe_copies = true;
  const std::vector<std::size_t> by_order = in_creation_order();
  const std::size_t first = by_order[0];
  const std::size_t second = by_order[1];
  keep_keys_before();
  note_two_late_answers(first, second);
  for (std::size_t i = 0; i < KeepAliveTimes::kKept; ++i) {
    for (const std::size_t index : by_order)
      connection_of(index)->keep_alive_times().note(std::chrono::milliseconds{1});
  }
  // It goes on answering every other request late.
  sim->hsm(first).faults().set_reply_delay(2 * kPaceFloor, 2);
  // Each pair's public key, its private key next; the second pair numbered
  // past the first, removed.
  const std::uint64_t public_handle = next_public_handle_on(first);
  put_key(second, public_handle, aes_key("other"));
  put_key(second, public_handle + 2, aes_key("other again"));

  make_pair_following_the_others(first, second, public_handle + 3, 2);
}

// A process back on the first HSM before the others found it whole: each
// number it gives there is one the others gave on the second, newer than
// any key this process kept, so no clash tells it the first HSM lacks keys.
// Its fourth attempt is made where the other keys are, for the call alone;
// the process's keys are still made on the first HSM. Should the others be
// back on the first by then, the fourth meets their keys there in turn, and
// the fifth is made on the first.
void KeyHandleClash::pair_meeting_other_keys_at_three_attempts_in_a_row(bool others_back_by_the_fourth) {
  cluster->creating_in_cluster_order = true;
  const std::vector<std::size_t> by_order = in_creation_order();
  const std::size_t first = by_order[0];
  const std::size_t second = by_order[1];
  keep_keys_before();
  // Each attempt's public key, its private key next: three attempts' numbers
  // held on the second for other keys.
  const std::uint64_t public_handle = next_public_handle_on(first);
  for (std::uint64_t attempt = 0; attempt < 3; ++attempt) {
    put_key(second, public_handle + 2 * attempt, aes_key("other " + std::to_string(attempt)));
  }
  // The number the fourth attempt gets on the second: once it is made there,
  // the processes back on the first give it there too.
  const std::uint64_t fourth_public = next_public_handle_on(second);
  const std::size_t made_on_first = requests(first, kClashGenerateKeyPair);
  const std::size_t made_on_second = requests(second, kClashGenerateKeyPair);
  if (others_back_by_the_fourth) {
    sim->hsm(second).faults().add({simulator::Match::command(kClashGenerateKeyPair), simulator::fault::Hold{}, 1});
  }
  auto making = std::async(std::launch::async, [&] { return generate_token_ec_pair(); });
  if (others_back_by_the_fourth) {
    ASSERT_TRUE(
        sim->hsm(second).wait_for_requests(simulator::Match::command(kClashGenerateKeyPair), made_on_second + 1));
    put_key(first, fourth_public, aes_key("back"));
    sim->hsm(second).release_held_replies();
  }
  auto pair = making.get();
  ASSERT_TRUE(pair) << pair.error().to_string();
  const std::string first_text = connection_of(first)->to_string();
  const std::string second_text = connection_of(second)->to_string();
  EXPECT_TRUE(capture.contains(log::Level::Info, "The next attempt of a call whose pairs made on HSM " + first_text +
                                                     " met other keys under their handles at three attempts in a row "
                                                     "is made on HSM " +
                                                     second_text + ", which holds them; keys are still made on HSM " +
                                                     first_text));
  EXPECT_EQ(requests(second, kClashGenerateKeyPair), made_on_second + 1);
  EXPECT_EQ(requests(first, kClashGenerateKeyPair), made_on_first + (others_back_by_the_fourth ? 4 : 3));
  for (std::uint64_t attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(stored_key(second, public_handle + 2 * attempt).attributes.at(objects::type::kLabel),
              label_value("other " + std::to_string(attempt)));
  }
  if (others_back_by_the_fourth) {
    EXPECT_EQ(stored_key(first, fourth_public).attributes.at(objects::type::kLabel), label_value("back"));
    EXPECT_NE(as_hsm_key(*pair->public_key)->handle(), fourth_public);
  } else {
    EXPECT_EQ(as_hsm_key(*pair->public_key)->handle(), fourth_public);
  }
  for (const auto* made : {&pair->public_key, &pair->private_key}) {
    const auto handle = as_hsm_key(**made)->handle();
    const auto material = stored_key(first, handle).material;
    for (const std::size_t i : by_order) EXPECT_EQ(stored_key(i, handle).material, material) << i;
  }
  EXPECT_EQ(cluster->key_registry().creating_hsm.current(), info(first));
}

TEST_F(KeyHandleClash, APairMeetingOtherKeysAtThreeAttemptsInARowMakesItsNextWhereTheyAre) {
  pair_meeting_other_keys_at_three_attempts_in_a_row(false);
}

TEST_F(KeyHandleClash, APairWhoseAttemptWhereTheOtherKeysWereMeetsThemBackWhereItCameFromMakesItsLastThere) {
  pair_meeting_other_keys_at_three_attempts_in_a_row(true);
}

// The pair's own HSM drops its link as the clashing pair is removed from it:
// for the call that is a creation its HSM's going cut off. What stays of the
// pair there is removed once the HSM is back, and the call makes its pair on
// another HSM rather than fail with the clash while two HSMs are up. So too
// when the pair's public key is a session key (the engine's RSA and EC
// pairs): cut off with the link, it went with the link's session.
void KeyHandleClash::pair_whose_hsm_goes_as_it_is_removed_is_made_elsewhere(bool session_public_key) {
  cluster->creating_in_cluster_order = true;
  const std::vector<std::size_t> by_order = in_creation_order();
  const std::size_t first = by_order[0];
  const std::size_t second = by_order[1];
  away(first);
  auto made_meanwhile = generate_aes_key();
  ASSERT_TRUE(made_meanwhile) << made_meanwhile.error().to_string();
  back(first);
  // The pair's first token key: its public key, or with a session public key
  // its private key.
  const std::uint64_t clashing = next_public_handle_on(second);
  put_key(first, clashing, aes_key("other"));
  sim->hsm(second).faults().add({Match::command(kClashDeleteObject), simulator::fault::CloseLink{}, 1});
  const std::size_t made_on_second = requests(second, kClashGenerateKeyPair);

  auto pair = session_public_key ? generate_pair(core::KeyType::Ec) : generate_token_ec_pair();
  ASSERT_TRUE(pair) << pair.error().to_string();
  const std::string second_text = connection_of(second)->to_string();
  EXPECT_TRUE(capture.contains(log::Level::Info, "Key " + handle_with_hex(clashing) + " made on HSM " + second_text +
                                                     " was removed again: another key is held under its handle on " +
                                                     connection_of(first)->to_string() + "; the link to HSM " +
                                                     second_text +
                                                     " was lost as the pair was removed: making a new key pair on "
                                                     "another HSM"));
  EXPECT_EQ(requests(second, kClashGenerateKeyPair), made_on_second + 1) << "made again where it was cut off";
  const auto& made = session_public_key ? pair->private_key : pair->public_key;
  EXPECT_NE(as_hsm_key(*made)->handle(), clashing);

  // The token keys of the clashing pair stayed on the HSM that went, and go
  // once it is back.
  runtime.run(HsmConnection::reconnect_if_not_reconnecting(connection_of(second), replaying));
  const std::string removed = "now that the HSM could be reached again";
  const long token_keys = session_public_key ? 1 : 2;
  ASSERT_TRUE(quillon::testing::eventually([&] {
    const auto events = capture.events();
    return std::count_if(events.begin(), events.end(), [&](const auto& e) {
             return e.message.starts_with("Deleted key ") && e.message.ends_with(removed) &&
                    e.message.find(second_text) != std::string::npos;
           }) == token_keys;
  }));
  EXPECT_FALSE(holds(second, clashing));
  EXPECT_EQ(stored_key(first, clashing).attributes.at(objects::type::kLabel), label_value("other"));
}

TEST_F(KeyHandleClash, APairWhoseHsmGoesAsTheClashingPairIsRemovedIsMadeOnAnotherHsm) {
  pair_whose_hsm_goes_as_it_is_removed_is_made_elsewhere(false);
}

TEST_F(KeyHandleClash, APairWithASessionPublicKeyWhoseHsmGoesAsItIsRemovedIsMadeOnAnotherHsm) {
  pair_whose_hsm_goes_as_it_is_removed_is_made_elsewhere(true);
}

// The public key's clash moves the creating as the private key's does: with
// the third HSM away, the first in the order is late to this process alone
// (its pace) and the second makes the pair; the first takes the private key
// and holds another key under the public key's handle. Told of that clash,
// the process makes its next pair where it is (the other process may be
// leaving the first too); told of a second in a row, it forgets the first's
// pace and makes the pair again there.
TEST_F(KeyHandleClash, APublicKeyMeetingAnotherKeyOnALateHsmBringsTheCreatingBackThere) {
  cluster->creating_in_cluster_order = true;
  const std::vector<std::size_t> by_order = in_creation_order();
  const std::size_t first = by_order[0];
  const std::size_t second = by_order[1];
  away(by_order[2]);
  auto& pace = cluster->key_registry().creation_pace;
  for (std::size_t i = 0; i < kPaceAnswers; ++i) {
    pace.note(info(second), std::chrono::milliseconds{1});
    pace.note(info(first), 10 * kPaceFloor);
  }
  ASSERT_TRUE(pace.late(info(first)));
  // Its keep-alives late too: the HSM itself is late, not only busy.
  for (std::size_t i = 0; i < kKeepAliveLateToConfirm; ++i) {
    connection_of(second)->keep_alive_times().note(std::chrono::milliseconds{1});
    connection_of(first)->keep_alive_times().note(10 * kPaceFloor);
  }
  // The second HSM numbers the pair's public key first, and numbers on past
  // the pair removed.
  const std::uint64_t public_handle = next_public_handle_on(second);
  put_key(first, public_handle, aes_key("other"));
  put_key(first, public_handle + 2, aes_key("other again"));
  const std::size_t made_on_first = requests(first, kClashGenerateKeyPair);
  const std::size_t made_on_second = requests(second, kClashGenerateKeyPair);

  auto pair = generate_token_ec_pair();
  ASSERT_TRUE(pair) << pair.error().to_string();
  // The first pair's public key, not its private key, met the other key.
  const std::string made_first =
      "Keypair created on the HSM. with handle: " + handle_with_hex(public_handle) + ", and ";
  const auto events = capture.events();
  EXPECT_TRUE(
      std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(made_first); }));
  EXPECT_TRUE(capture.contains(log::Level::Info, "Key " + handle_with_hex(public_handle) + " made on HSM " +
                                                     connection_of(second)->to_string() +
                                                     " was removed again: another key is held under its handle on " +
                                                     connection_of(first)->to_string() +
                                                     "; making a new key pair in its place (attempt 2 of 5)"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "Key " + handle_with_hex(public_handle + 2) + " made on HSM " +
                                                     connection_of(second)->to_string() +
                                                     " was removed again: another key is held under its handle on " +
                                                     connection_of(first)->to_string() +
                                                     "; making a new key pair in its place (attempt 3 of 5)"));
  EXPECT_EQ(requests(second, kClashGenerateKeyPair) - made_on_second, 2u);
  EXPECT_EQ(requests(first, kClashGenerateKeyPair) - made_on_first, 1u);
  EXPECT_TRUE(holds(first, as_hsm_key(*pair->private_key)->handle()));
  EXPECT_TRUE(holds(first, as_hsm_key(*pair->public_key)->handle()));
  EXPECT_EQ(stored_key(first, public_handle).attributes.at(objects::type::kLabel), label_value("other"));
}

// Two pairs made at once on two HSMs: each HSM would give its pair the
// number it counts to next, the same on both, and refuse the other's copy.
// The second waits until the first is copied to the cluster, then gets a
// number of its own; both are their callers' own pairs.
TEST_F(KeyHandleClash, KeysMadeAtOnceOnTwoHsmsGetHandlesOfTheirOwn) {
  const std::size_t first = order[0];
  const std::size_t second = order[1];
  std::atomic<int> calls{0};
  cluster->choose = [&](const std::vector<std::shared_ptr<HsmConnection>>& candidates) {
    const auto wanted = info(calls++ == 0 ? first : second);
    for (const auto& candidate : candidates) {
      if (candidate->hsm_info() == wanted) return candidate;
    }
    return candidates.front();
  };
  // The first HSM keeps its answer until the test lets it go.
  sim->hsm(first).faults().add({simulator::Match::command(kClashGenerateKeyPair), simulator::fault::Hold{}, 1});
  auto one = std::async(std::launch::async, [&] { return generate_pair(core::KeyType::Ec); });
  ASSERT_TRUE(sim->hsm(first).wait_for_requests(simulator::Match::command(kClashGenerateKeyPair)));
  auto other = std::async(std::launch::async, [&] { return generate_pair(core::KeyType::Ec); });
  const bool waits = capture.wait_for_count("Key creation waits for the one under way to be copied to the cluster", 1);
  const std::size_t asked_meanwhile = requests(second, kClashGenerateKeyPair);
  sim->hsm(first).release_held_replies();
  EXPECT_TRUE(waits);
  EXPECT_EQ(asked_meanwhile, 0u);

  auto made_one = one.get();
  auto made_other = other.get();
  ASSERT_TRUE(made_one) << made_one.error().to_string();
  ASSERT_TRUE(made_other) << made_other.error().to_string();
  EXPECT_EQ(requests(second, kClashGenerateKeyPair), 1u);
  const auto one_handle = as_hsm_key(*made_one->private_key)->handle();
  const auto other_handle = as_hsm_key(*made_other->private_key)->handle();
  EXPECT_NE(one_handle, other_handle);
  const auto one_key = stored_key(first, one_handle);
  const auto other_key = stored_key(second, other_handle);
  EXPECT_NE(one_key.material, other_key.material);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stored_key(i, one_handle).material, one_key.material) << i;
    EXPECT_EQ(stored_key(i, other_handle).material, other_key.material) << i;
  }
}

}  // namespace
}  // namespace quillon::provider::testing
