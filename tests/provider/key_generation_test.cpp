// New keys made through a session on three simulated HSMs: RSA and EC key
// pairs generated on one HSM and replicated to the others, the public keys
// checked with OpenSSL against their private halves, and the refusals of
// the generation, from the template to the two-HSM rule.

#include "provider/operations/key_generation.hpp"

#include "core/session/key_builders.hpp"
#include "link/link_tasks.hpp"
#include "provider/creation_attempts.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_deletion.hpp"
#include "provider/keys/key_replication.hpp"
#include "provider/placement/creation_pace.hpp"
#include "support/openssl/ec_curve.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::Attribute;
using simulator::Match;
namespace code = simulator::objects::code;
namespace type = simulator::objects::type;

constexpr std::uint16_t kGenerateKey = 23;
constexpr std::uint16_t kGenerateKeyPair = 25;
constexpr std::uint16_t kGenerationInsert = 241;
constexpr std::uint16_t kGenerationExtract = 240;
// A key-cache record, told to each HSM that holds a new key.
constexpr std::uint8_t kGenerationCacheRecord = 4;
// A persistent key is deleted by its tombstone.
// A pair no call got is erased, not tombstoned.
constexpr std::uint16_t kGenerationDelete = 17;
constexpr std::uint32_t kGenerationHsmInErrorState = 188;
constexpr const char* kGenerationUserPassword = "alice-pass";

struct GenerationPkey {
  EVP_PKEY* key = nullptr;
  ~GenerationPkey() { EVP_PKEY_free(key); }
};

// The SubjectPublicKeyInfo of a PKCS#8 private key, as OpenSSL derives it.
std::vector<std::uint8_t> public_half(const std::vector<std::uint8_t>& pkcs8) {
  const unsigned char* p = pkcs8.data();
  GenerationPkey key{d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()))};
  if (key.key == nullptr) return {};
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key.key, &der);
  std::vector<std::uint8_t> out(der, der + std::max(length, 0));
  OPENSSL_free(der);
  return out;
}

class KeyGeneration : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, kGenerationUserPassword);
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kGenerationUserPassword);
    auto logged_in = runtime.run(user_session->login(strategy));
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  }

  // The templates the engine fills for an RSA key of its host.
  static void fill_rsa(core::KeyPairBuilder& builder, std::uint32_t bits = 2048, bool persistent_public = false) {
    auto& priv = builder.get_private_template().value().get();
    for (auto attribute : {Attribute::Token(true), Attribute::Sign(true), Attribute::Private(true),
                           Attribute::Sensitive(true), Attribute::Unwrap(true), Attribute::Decrypt(true),
                           Attribute::Modifiable(true), Attribute::Extractable(true), Attribute::Destroyable(true)}) {
      ASSERT_TRUE(priv.add_attribute(attribute)) << attribute.to_string();
    }
    auto& pub = builder.get_public_template().value().get();
    ASSERT_TRUE(pub.add_attribute(Attribute::ModulusBits(bits)));
    ASSERT_TRUE(pub.add_attribute(Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(65537u))));
    ASSERT_TRUE(pub.add_attribute(Attribute::Token(persistent_public)));
  }

  std::unique_ptr<core::KeyPairBuilder> rsa_builder(core::ShareUsers users = std::nullopt) {
    auto builder = user_session->generate_rsa_key_pair_builder(std::move(users));
    EXPECT_TRUE(builder);
    return std::move(builder.value());
  }
  std::unique_ptr<core::KeyPairBuilder> ec_builder(bool with_curve = true) {
    auto builder = user_session->generate_ec_key_pair_builder(std::nullopt);
    EXPECT_TRUE(builder);
    if (with_curve) {
      const auto params = support::curve_ec_params(support::CurveId::Secp384r1);
      EXPECT_TRUE((builder.value())
                      ->get_public_template()
                      .value()
                      .get()
                      .add_attribute(Attribute::EcParams(std::vector<std::uint8_t>(params.begin(), params.end()))));
    }
    return std::move(builder.value());
  }

  std::expected<core::KeyPair, core::GenerateKeyPairError> generate(std::unique_ptr<core::KeyPairBuilder> builder) {
    return runtime.run([](std::unique_ptr<core::KeyPairBuilder> owned)
                           -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
      co_return co_await std::move(*owned).generate();
    }(std::move(builder)));
  }

  static std::uint64_t handle_of(const core::BoxedKey& key) { return as_hsm_key(*key)->handle(); }
  // The commands of an opcode the HSMs received (their key-cache messages
  // aside).
  std::size_t total_requests(std::uint16_t opcode) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) total += commands(i, opcode);
    return total;
  }

  std::expected<core::BoxedKey, core::GenerateKeyError> generate_key(
      std::unique_ptr<core::SymmetricKeyBuilder> builder) {
    return runtime.run([](std::unique_ptr<core::SymmetricKeyBuilder> owned)
                           -> core::AsyncResult<core::BoxedKey, core::GenerateKeyError> {
      co_return co_await std::move(*owned).generate();
    }(std::move(builder)));
  }

  // The keys HSM `index` made or took, not deleted since.
  std::size_t live_keys(std::size_t index) {
    std::size_t live = 0;
    hsm(index).with_state([&](simulator::DeviceState& state) {
      auto& store = simulator::objects::store_of(state);
      for (auto handle : store.handles()) {
        if (handle >= 0x100 && !store.find(handle)->tombstoned) ++live;
      }
    });
    return live;
  }

  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
  std::vector<std::shared_ptr<TavrinSession>> sessions_kept;
};

TEST_F(KeyGeneration, AnRsaPairIsMadeOnOneHsmAndItsPersistentKeyReachesEveryHsm) {
  auto builder = rsa_builder();
  fill_rsa(*builder);
  auto pair = generate(std::move(builder));
  ASSERT_TRUE(pair) << pair.error().to_string();
  ASSERT_EQ(total_requests(kGenerateKeyPair), 1u);
  const auto private_handle = handle_of(pair->private_key);
  const auto public_handle = handle_of(pair->public_key);
  EXPECT_TRUE(as_hsm_key(*pair->private_key)->is_persistent());
  // The public template left `Token` false: a session key of its HSM.
  EXPECT_TRUE(as_hsm_key(*pair->public_key)->is_ephemeral());
  EXPECT_TRUE(
      capture.contains(log::Level::Info, "Keypair created on the HSM. with handle: " + handle_with_hex(public_handle) +
                                             ", and " + handle_with_hex(private_handle)));

  const auto made_private = stored_key(order[0], private_handle);
  const auto made_public = stored_key(order[0], public_handle);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(stored_key(order[i], private_handle).material, made_private.material) << i;
    EXPECT_FALSE(holds(order[i], public_handle)) << i;
  }
  // The public key is the private key's own, as asked for.
  EXPECT_EQ(public_half(made_private.material), made_public.material);
  const unsigned char* p = made_public.material.data();
  GenerationPkey key{d2i_PUBKEY(nullptr, &p, static_cast<long>(made_public.material.size()))};
  ASSERT_NE(key.key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(key.key), 2048);
  BIGNUM* exponent = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.key, OSSL_PKEY_PARAM_RSA_E, &exponent), 1);
  EXPECT_EQ(BN_get_word(exponent), 65537u);
  BN_free(exponent);
  // The caller's `Token` stays; what no one set is the builder's default.
  EXPECT_TRUE(made_private.flag(type::kToken));
  EXPECT_FALSE(made_private.flag(type::kDerive));
  EXPECT_FALSE(made_public.flag(type::kDerive));
}

TEST_F(KeyGeneration, AnEcPairOfPersistentKeysIsReplicatedWhole) {
  auto builder = ec_builder();
  auto& priv = builder->get_private_template().value().get();
  ASSERT_TRUE(priv.add_attribute(Attribute::Token(true)));
  ASSERT_TRUE(priv.add_attribute(Attribute::Derive(true)));
  ASSERT_TRUE(builder->get_public_template().value().get().add_attribute(Attribute::Token(true)));
  auto pair = generate(std::move(builder));
  ASSERT_TRUE(pair) << pair.error().to_string();
  const auto private_handle = handle_of(pair->private_key);
  const auto public_handle = handle_of(pair->public_key);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(holds(i, private_handle) && holds(i, public_handle)) << i;
  }
  const auto made_private = stored_key(order[0], private_handle);
  const auto made_public = stored_key(order[0], public_handle);
  EXPECT_TRUE(made_private.flag(type::kDerive));
  EXPECT_EQ(public_half(made_private.material), made_public.material);
  const unsigned char* p = made_public.material.data();
  GenerationPkey key{d2i_PUBKEY(nullptr, &p, static_cast<long>(made_public.material.size()))};
  ASSERT_NE(key.key, nullptr);
  char group[32] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(key.key, group, sizeof group, nullptr), 1);
  EXPECT_STREQ(group, "secp384r1");
}

TEST_F(KeyGeneration, RefusalsBeforeTheHsmIsAskedSendNothing) {
  struct Case {
    std::string name;
    std::function<std::unique_ptr<core::KeyPairBuilder>()> make;
    std::string text;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"rsa without exponent",
       [&] {
         auto builder = rsa_builder();
         EXPECT_TRUE(builder->get_public_template().value().get().add_attribute(Attribute::ModulusBits(2048)));
         return builder;
       },
       "Incomplete template", "Attribute PublicExponent is missing for this operation."},
      // An empty private template is fine; the public one needs its curve.
      {"ec without curve", [&] { return ec_builder(false); }, "Incomplete template",
       "Attribute EcParams is missing for this operation."},
      {"closed session",
       [&] {
         auto other = TavrinSession::create(cluster, ProviderSessionId{8}, core::SessionType::ReadWrite);
         auto builder = other->generate_ec_key_pair_builder(std::nullopt).value();
         const auto params = support::curve_ec_params(support::CurveId::Prime256v1);
         EXPECT_TRUE(builder->get_public_template().value().get().add_attribute(
             Attribute::EcParams(std::vector<std::uint8_t>(params.begin(), params.end()))));
         return builder;
       },
       "The specified session handle was invalid at the time that the function was invoked.", ""},
      {"read-only session",
       [&] {
         auto other = TavrinSession::create(cluster, ProviderSessionId{8}, core::SessionType::ReadOnly);
         sessions_kept.push_back(other);
         auto builder = other->generate_rsa_key_pair_builder(std::nullopt).value();
         fill_rsa(*builder);
         return builder;
       },
       "A write operation was attempted on a read-only session", ""},
      {"share user who is no crypto user",
       [&] {
         auto builder = rsa_builder(std::vector<std::string>{"alice", "admin"});
         fill_rsa(*builder);
         return builder;
       },
       "The specified crypto user admin does not exist", ""},
  };
  for (const auto& c : cases) {
    capture.clear();
    auto pair = generate(c.make());
    ASSERT_FALSE(pair) << c.name;
    EXPECT_EQ(pair.error().to_string(), c.text) << c.name;
    if (!c.logged.empty()) {
      EXPECT_TRUE(capture.contains(log::Level::Error, c.logged)) << c.name;
    }
    EXPECT_EQ(total_requests(kGenerateKeyPair), 0u) << c.name;
  }
}

TEST_F(KeyGeneration, HsmRefusalsReadAsTheGenerationsErrors) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {code::kTemplateInconsistent, "Invalid template"},
      {code::kAttributeValueInvalid, "Attribute Value for (Unknown) is invalid"},
      {code::kFunctionFailed, "The requested function could not be performed."},
  };
  for (const auto& [status, text] : cases) {
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(Match::command(kGenerateKeyPair), status);
    auto builder = rsa_builder();
    fill_rsa(*builder);
    auto pair = generate(std::move(builder));
    ASSERT_FALSE(pair) << status;
    EXPECT_EQ(pair.error().to_string(), text) << status;
  }
}

// A pair whose persistent keys reach no second HSM while two could be
// reached is deleted again, whether or not the cluster checks at creation:
// such a key would never be used. With the rule off on use it stays on the
// one HSM that made it.
TEST_F(KeyGeneration, APairShortOfTwoHsmsIsDeletedUnlessItCouldBeUsedThere) {
  // Every copy to another HSM fails, for as long as the test runs.
  for (std::size_t i = 1; i < 3; ++i) {
    hsm(order[i]).refusals().refuse(Match::command(kGenerationInsert), kGenerationHsmInErrorState, std::nullopt);
  }
  for (const bool check_at_creation : {false, true}) {
    SCOPED_TRACE(check_at_creation ? "checked at creation" : "not checked at creation");
    cluster->key_registry().settings.check_key_availability_at_creation = check_at_creation;
    auto builder = rsa_builder();
    fill_rsa(*builder, 2048, true);
    auto pair = generate(std::move(builder));
    ASSERT_FALSE(pair);
    const std::string text = pair.error().to_string();
    EXPECT_TRUE(text.starts_with("Key PrivateKey: ")) << text;
    EXPECT_TRUE(text.ends_with(
        "does not meet the availability requirements - The key must be available on at least 2 HSMs during creation."))
        << text;
    // Both new keys are gone from the HSM that made them.
    EXPECT_EQ(live_keys(order[0]), 0u);
  }
  EXPECT_EQ(capture.count("KS000: Unable to synchronize key pair to cluster during creation, deleting key pair."), 2u);

  cluster->key_registry().settings.check_key_availability_at_creation = false;
  cluster->key_registry().settings.disable_key_availability_check = true;
  auto builder = rsa_builder();
  fill_rsa(*builder, 2048, true);
  auto kept = generate(std::move(builder));
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_TRUE(holds(order[0], handle_of(kept->private_key)));
  EXPECT_EQ(live_keys(order[0]), 2u);
}

// The same pair's deletion failing: refused by the HSM that made it, a fault
// told at ERROR; cut off by the stop (the runtime's wind-down while that HSM
// holds its answer), no fault of an HSM's, told at DEBUG.
TEST_F(KeyGeneration, APairsDeletionTheStopCutsOffIsToldAtDebugAndARefusedOneAtError) {
  for (std::size_t i = 1; i < 3; ++i) {
    hsm(order[i]).refusals().refuse(Match::command(kGenerationInsert), kGenerationHsmInErrorState, std::nullopt);
  }
  const std::string line = "UX000: Unable to delete key(";
  const auto told_at = [&](log::Level level) {
    const auto events = capture.events();
    return std::count_if(events.begin(), events.end(),
                         [&](const auto& e) { return e.level == level && e.message.starts_with(line); });
  };
  hsm(order[0]).refusals().refuse(Match::command(kGenerationDelete), kGenerationHsmInErrorState, std::nullopt);
  auto refused = rsa_builder();
  fill_rsa(*refused, 2048, true);
  capture.clear();
  ASSERT_FALSE(generate(std::move(refused)));
  EXPECT_EQ(told_at(log::Level::Error), 2);
  hsm(order[0]).refusals().clear();

  const auto deletes = requests(order[0], kGenerationDelete);
  const auto deletion = Match::command(kGenerationDelete);
  sim->hsm(order[0]).faults().hold_replies(deletion);
  auto cut = rsa_builder();
  fill_rsa(*cut, 2048, true);
  capture.clear();
  auto generating = asio::co_spawn(
      runtime.executor(),
      [](std::unique_ptr<core::KeyPairBuilder> owned) -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
        co_return co_await std::move(*owned).generate();
      }(std::move(cut)),
      asio::use_future);
  ASSERT_TRUE(sim->hsm(order[0]).wait_for_requests(deletion, deletes + 1));
  (void)runtime.run(link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."},
                                          std::chrono::nanoseconds(0)));
  ASSERT_EQ(generating.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  EXPECT_FALSE(generating.get());
  EXPECT_EQ(told_at(log::Level::Error), 0);
  EXPECT_EQ(told_at(log::Level::Debug), 2);
  sim->hsm(order[0]).faults().clear();
}

// The stop (the runtime's wind-down) cutting a key pair's creation off at a
// step the HSMs hold the answer to is no fault of theirs: each line of the
// creation it makes fail is told at DEBUG, none at WARN or ERROR. One stop a
// case: it stays for good.
struct CreationStop {
  const char* name;
  Match held;               // the request whose answer is held
  bool on_creating;         // on the HSM that makes the pair, else on the two others
  const char* debug_line;   // the line the stop makes, at DEBUG
  const char* debug_line2;  // another it makes on that way, if any
};

const CreationStop kCreationStops[] = {
    {"the new key's cloning object", Match::command(kGenerationExtract), true,
     "CC000: Cannot retrieve cloning object for new key ",
     "KS000: Unable to synchronize key pair to cluster during creation"},
    {"the copies", Match::command(kGenerationInsert), false,
     "KS000: Unable to synchronize key pair to cluster during creation", "UX000: Unable to delete key("},
    {"a copy's key-cache message", Match::message(kGenerationCacheRecord), false, "KS001: Cannot replicate new key ",
     nullptr},
};

// The parameter is the case's index: its name stays the same from one build
// to the next.
class KeyGenerationStop : public KeyGeneration, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(KeyGenerationStop, AStopThatCutsOffAStepOfAPairsCreationIsToldAtDebug) {
  const CreationStop& c = kCreationStops[GetParam()];
  SCOPED_TRACE(c.name);
  const std::vector<std::size_t> holding =
      c.on_creating ? std::vector<std::size_t>{order[0]} : std::vector<std::size_t>{order[1], order[2]};
  const std::size_t before = sim->hsm(holding[0]).requests().count(c.held);
  for (std::size_t i : holding) sim->hsm(i).faults().hold_replies(c.held);
  auto builder = rsa_builder();
  fill_rsa(*builder, 2048, true);
  capture.clear();
  auto generating = asio::co_spawn(
      runtime.executor(),
      [](std::unique_ptr<core::KeyPairBuilder> owned) -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
        co_return co_await std::move(*owned).generate();
      }(std::move(builder)),
      asio::use_future);
  ASSERT_TRUE(sim->hsm(holding[0]).wait_for_requests(c.held, before + 1));
  (void)runtime.run(link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."},
                                          std::chrono::nanoseconds(0)));
  ASSERT_EQ(generating.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  (void)generating.get();
  const auto events = capture.events();
  for (const char* line : {c.debug_line, c.debug_line2}) {
    if (line == nullptr) continue;
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [&](const auto& e) { return e.level == log::Level::Debug && e.message.starts_with(line); }))
        << "no DEBUG line " << line;
  }
  // The creation's own lines: the pair's, the key road's, the copies' and
  // the deletion's.
  for (const auto& e : events) {
    const bool creation = e.target == kKeyPairGenerationTarget || e.target == kCreationTarget ||
                          e.target == kReplicationTarget || e.target == kDeleteTarget;
    EXPECT_FALSE(creation && e.level >= log::Level::Warn) << e.message;
  }
  for (std::size_t i : holding) sim->hsm(i).faults().clear();
}

INSTANTIATE_TEST_SUITE_P(Steps, KeyGenerationStop, ::testing::Range(std::size_t{0}, std::size(kCreationStops)),
                         [](const ::testing::TestParamInfo<std::size_t>& step) {
                           std::string name;
                           for (const char* p = kCreationStops[step.param].name; *p != 0; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// With one HSM down, two can still be reached: a new persistent key whose
// copy the other one refused would never pass the two-HSM rule on use, and
// is removed again, a single key and a pair alike.
TEST_F(KeyGeneration, ANewKeyShortOfTheTwoHsmsLeftUpIsRemovedAgain) {
  runtime.run(connection_of(order[2])->to_disconnected(StateUpdater{}));
  // The key is made on one of the two; the other refuses its copy.
  for (std::size_t i = 0; i < 3; ++i) {
    hsm(i).refusals().refuse(Match::command(kGenerationInsert), kGenerationHsmInErrorState, std::nullopt);
  }
  struct Case {
    const char* name;
    std::function<std::expected<void, std::string>()> make;
  };
  const Case cases[] = {
      {"AES key",
       [this]() -> std::expected<void, std::string> {
         auto builder = user_session->create_aes_key_builder(std::nullopt).value();
         EXPECT_TRUE(builder->add_attribute(Attribute::Size(32)));
         EXPECT_TRUE(builder->add_attribute(Attribute::Token(true)));
         auto key = generate_key(std::move(builder));
         if (!key) return std::unexpected(key.error().to_string());
         return {};
       }},
      {"EC pair",
       [this]() -> std::expected<void, std::string> {
         auto builder = ec_builder();
         EXPECT_TRUE(builder->get_private_template().value().get().add_attribute(Attribute::Token(true)));
         auto pair = generate(std::move(builder));
         if (!pair) return std::unexpected(pair.error().to_string());
         return {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = c.make();
    ASSERT_FALSE(made.has_value());
    EXPECT_TRUE(made.error().ends_with("The key must be available on at least 2 HSMs during creation."))
        << made.error();
    for (std::size_t i : {order[0], order[1]}) EXPECT_EQ(live_keys(i), 0u) << i;
  }
}

// A failed read of a new key's masked copy tells nothing of its HSM's pace
// (the failure may be its link's end or a time-out of its own): refusals that
// come late note no late answer, for a secret key and a key pair alike, while
// the same reads answered as late turn the HSM late.
TEST_F(KeyGeneration, AFailedReadOfANewKeysMaskedCopyIsNoLateAnswer) {
  struct Case {
    const char* name;
    std::function<bool()> make;  // whether the key was made
  };
  const Case cases[] = {
      {"AES key",
       [this] {
         auto builder = user_session->create_aes_key_builder(std::nullopt).value();
         EXPECT_TRUE(builder->add_attribute(Attribute::Size(32)));
         EXPECT_TRUE(builder->add_attribute(Attribute::Token(true)));
         return generate_key(std::move(builder)).has_value();
       }},
      {"EC pair",
       [this] {
         auto builder = ec_builder();
         EXPECT_TRUE(builder->get_private_template().value().get().add_attribute(Attribute::Token(true)));
         return generate(std::move(builder)).has_value();
       }},
  };
  auto& pace = cluster->key_registry().creation_pace;
  const link::HsmInfo made_on = connection_of(order[0])->hsm_info();
  // Another HSM answers promptly: a late answer of the first is its own.
  for (std::size_t i = 0; i < kPaceWitnessAnswers; ++i) pace.note(connection_of(order[1])->hsm_info(), 1ms);
  const auto extract = Match::command(kGenerationExtract);
  for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().add({extract, simulator::fault::Delay{2 * kPaceFloor}, {}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pace.forget(made_on);
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(extract, code::kFunctionFailed, std::nullopt);
    capture.clear();
    for (std::size_t round = 0; round < kPaceLateToLeave; ++round) EXPECT_FALSE(c.make()) << round;
    const auto events = capture.events();
    const auto unread = std::count_if(events.begin(), events.end(), [](const auto& e) {
      return e.message.starts_with("CC000: Cannot retrieve cloning object for new key ");
    });
    EXPECT_EQ(static_cast<std::size_t>(unread), kPaceLateToLeave);
    EXPECT_FALSE(pace.late(made_on)) << "a failed read counted as a late answer";
    // Answered, as late, the reads do count.
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().clear();
    for (std::size_t round = 0; round < kPaceLateToLeave; ++round) EXPECT_TRUE(c.make()) << round;
    EXPECT_TRUE(pace.late(made_on));
  }
}

TEST_F(KeyGeneration, SecretKeysAreMadeAsTheirTemplatesAndDefaultsSay) {
  // A persistent AES key reaches every HSM, the same key everywhere.
  auto aes = user_session->create_aes_key_builder(std::nullopt).value();
  ASSERT_TRUE(aes->add_attribute(Attribute::Size(32)));
  ASSERT_TRUE(aes->add_attribute(Attribute::Token(true)));
  ASSERT_TRUE(aes->add_attribute(Attribute::Encrypt(true)));
  auto key = generate_key(std::move(aes));
  ASSERT_TRUE(key) << key.error().to_string();
  const auto handle = as_hsm_key(**key)->handle();
  const auto made = stored_key(order[0], handle);
  EXPECT_EQ(made.key_type, simulator::objects::kAes);
  EXPECT_EQ(made.material.size(), 32u);
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(stored_key(order[i], handle).material, made.material) << i;
  EXPECT_TRUE(capture.contains(log::Level::Info, "Key created on the HSM with handle: " + handle_with_hex(handle)));

  // An empty triple-DES template: a 24-byte session key of one HSM.
  auto des3 = generate_key(user_session->create_des3_key_builder().value());
  ASSERT_TRUE(des3) << des3.error().to_string();
  EXPECT_TRUE(as_hsm_key(**des3)->is_ephemeral());
  const auto made_des3 = stored_key(order[0], as_hsm_key(**des3)->handle());
  EXPECT_EQ(made_des3.key_type, simulator::objects::kDes3);
  EXPECT_EQ(made_des3.material.size(), 24u);
  EXPECT_FALSE(made_des3.flag(type::kToken, true));
  EXPECT_FALSE(made_des3.flag(type::kDerive, true));
  EXPECT_EQ(total_requests(kGenerateKey), 2u);
}

TEST_F(KeyGeneration, SecretKeyRefusalsNameTheirCause) {
  // No size: nothing is sent.
  auto no_size = generate_key(user_session->create_aes_key_builder(std::nullopt).value());
  ASSERT_FALSE(no_size);
  EXPECT_EQ(no_size.error().to_string(), "Incomplete template");
  EXPECT_TRUE(capture.contains(log::Level::Error, "Attribute Size is missing for this operation."));
  EXPECT_EQ(total_requests(kGenerateKey), 0u);

  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {code::kTemplateInconsistent, "Invalid template"},
      {code::kAttributeReadOnly, "Read only attribute (Unknown) cannot be set"},
      // The user type that says nobody of it is logged in, and another of its kind.
      {219, "The desired action cannot be performed because an appropriate user is not logged in."},
      {165, "User type should be CO or CU. Internal error code: 0x000000A5"},
  };
  for (const auto& [status, text] : cases) {
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(Match::command(kGenerateKey), status);
    auto builder = user_session->create_generic_secret_key_builder(std::nullopt).value();
    ASSERT_TRUE(builder->add_attribute(Attribute::Size(48)));
    auto key = generate_key(std::move(builder));
    ASSERT_FALSE(key) << status;
    EXPECT_EQ(key.error().to_string(), text) << status;
  }
}

// What a request sent through the dispatch came to: success, or the device
// failure it reports.
struct DispatchEnding {
  bool succeeded = false;
  std::optional<core::CommonDeviceErrorKind> device;
  std::string text;
};

template <class T, class E>
DispatchEnding ending_of(const std::expected<T, E>& result) {
  if (result) return {true, std::nullopt, {}};
  const auto* device = result.error().template get_if<typename E::Device>();
  return {false, device ? std::optional(device->error.kind()) : std::nullopt, result.error().to_string()};
}

// The creation markers the token keys of an HSM carry in their `Id`.
std::vector<CreationMarker> marked_keys(simulator::Simulator& sim, std::size_t index) {
  std::vector<CreationMarker> marked;
  sim.hsm(index).device().with_state([&](simulator::DeviceState& state) {
    auto& store = simulator::objects::store_of(state);
    for (auto handle : store.handles()) {
      const auto* object = store.find(handle);
      if (object->tombstoned || !object->flag(type::kToken)) continue;
      const auto id = object->attributes.find(type::kId);
      if (id == object->attributes.end()) continue;
      if (auto marker = CreationMarker::read(id->second.bytes)) marked.push_back(*marker);
    }
  });
  return marked;
}

// The keep-alive gives up on an HSM while a creating request it received is
// still unanswered: it may have made the key. Sent again to that HSM, the
// request would make a second key for one call; failed, the call is lost
// while other HSMs can make the key. So the call makes it on another HSM, and
// what the first made for it (the marker its key carries names the call's
// attempt) is removed there once that HSM is back: the key the call got then
// reaches it. A request that makes nothing is sent again, and a busy answer,
// after which the HSM did nothing, is sent again whatever the request.
TEST_F(KeyGeneration, ACreatingRequestCutOffIsMadeOnAnotherHsmAndWhatItMadeIsRemovedOnceItIsBack) {
  cluster->retry = std::make_shared<CountedRetry>(2);
  cluster->owe_copies = true;
  auto retrying = TavrinSession::create(cluster, ProviderSessionId{8}, core::SessionType::ReadWrite);
  constexpr std::uint16_t kRandom = 5;
  const auto aes = [this, retrying] {
    auto builder = retrying->create_aes_key_builder(std::nullopt).value();
    EXPECT_TRUE(builder->add_attribute(Attribute::Size(32)));
    EXPECT_TRUE(builder->add_attribute(Attribute::Token(true)));
    auto key = generate_key(std::move(builder));
    return key ? std::optional(handle_of(*key)) : std::nullopt;
  };
  const auto rsa_pair = [this, retrying] {
    auto builder = retrying->generate_rsa_key_pair_builder(std::nullopt).value();
    fill_rsa(*builder);
    auto pair = generate(std::move(builder));
    return pair ? std::optional(handle_of(pair->private_key)) : std::nullopt;
  };
  const auto random = [this, retrying] {
    auto bytes = runtime.run(retrying->generate_random(16));
    return bytes ? std::optional<std::uint64_t>(0) : std::nullopt;
  };
  struct Case {
    const char* name;
    std::uint16_t opcode;
    std::function<std::optional<std::uint64_t>()> send;
    bool busy;      // the HSM answers busy once; otherwise its link is lost
    bool creating;  // the request makes a token key
  };
  const Case cases[] = {
      {"AES key generation, link lost", kGenerateKey, aes, false, true},
      {"RSA key-pair generation, link lost", kGenerateKeyPair, rsa_pair, false, true},
      {"random number, link lost", kRandom, random, false, false},
      {"AES key generation, busy", kGenerateKey, aes, true, false},
      {"random number, busy", kRandom, random, true, false},
  };
  const auto asked = [this](std::size_t index, std::uint16_t opcode) { return commands(index, opcode); };
  const auto asked_all = [this](std::uint16_t opcode) { return total_requests(opcode); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t first = order[0];  // every first choice
    auto connection = connection_of(first);
    const std::size_t before = asked_all(c.opcode);
    const std::size_t first_before = asked(first, c.opcode);
    capture.clear();
    std::optional<std::uint64_t> made;
    if (c.busy) {
      hsm(first).throttling().throttle(Match::command(c.opcode), 1);
      made = c.send();
    } else {
      // The HSM carries the request out and its answer never comes; then the
      // keep-alive's verdict fails what is pending on the link.
      sim->hsm(first).faults().add({Match::command(c.opcode), simulator::fault::NoReply{}, 1});
      auto live = runtime.run(connection->hsm_connection_internal());
      ASSERT_TRUE(live);
      // Counted before the send starts: read after, it may hold the request already.
      const std::size_t raw_before = requests(first, c.opcode);
      auto sending = std::async(std::launch::async, c.send);
      ASSERT_TRUE(sim->hsm(first).wait_for_requests(Match::command(c.opcode), raw_before + 1));
      runtime.run(connection->to_disconnected(StateUpdater{}));
      (*live)->mark_disconnected();
      live->reset();
      made = sending.get();
    }
    ASSERT_TRUE(made);
    EXPECT_EQ(asked_all(c.opcode) - before, 2u);
    if (!c.creating) {
      if (!c.busy) {
        auto back = runtime.run(connection->connect_and_update_state(replaying));
        ASSERT_TRUE(back) << back.error().to_string();
      }
      continue;
    }
    // The key the call got carries its call's second attempt; the first HSM
    // made the first and holds it.
    const auto made_id = stored_key(order[1], *made).attributes.at(type::kId).bytes;
    const auto call = CreationMarker::read(made_id);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->attempt, 1);
    const auto of_the_call = [&] {
      std::vector<CreationMarker> found;
      for (const auto& marker : marked_keys(*sim, first)) {
        if (marker.same_call(*call)) found.push_back(marker);
      }
      return found;
    };
    const auto left = of_the_call();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].attempt, 0);
    auto back = runtime.run(connection->connect_and_update_state(replaying));
    ASSERT_TRUE(back) << back.error().to_string();
    // Never sent again to the HSM that may have made it.
    EXPECT_EQ(asked(first, c.opcode) - first_before, 1u);
    EXPECT_TRUE(capture.contains(log::Level::Warn, "Request failed due to connection error on " +
                                                       connection->to_string() +
                                                       "; it creates an object the HSM may have made already, so it "
                                                       "is made on another HSM, and not sent to " +
                                                       connection->to_string() + " again"));
    // What the cut-off attempt made is removed, and the key the call got
    // takes its place on the first HSM.
    ASSERT_TRUE(capture.wait_for_prefix_count("Deleted key ", 1));
    ASSERT_TRUE(capture.wait_for_prefix_count(
        "HSM " + connection->to_string() + " lacked keys the other HSMs hold: 1 copied to it", 1));
    const auto kept = of_the_call();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], *call);
    EXPECT_TRUE(holds(first, *made));
  }
}

}  // namespace
}  // namespace quillon::provider::testing
