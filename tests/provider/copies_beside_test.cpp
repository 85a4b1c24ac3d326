// A new key's copy to an HSM the balancer has set aside as slow goes on
// beside the call that made the key, when the key reaches two HSMs without
// it: the call returns with the key on the HSMs that answer promptly, the
// late one is recorded, and told in its key cache, once its copy is in (or
// once it is found to hold the key already), for a key pair's both keys
// alike, and a deletion of the key waits for that copy, so that none lands
// after it.
#include "core/key_generation_errors.hpp"
#include "core/session/key_builders.hpp"
#include "provider/answer_watch.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_deletion.hpp"
#include "support/async/task.hpp"
#include "support/openssl/ec_curve.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using namespace std::chrono_literals;
using simulator::Match;
constexpr std::uint16_t kBesideInsert = 241;
constexpr std::uint16_t kBesideTombstone = 45;
constexpr const char* kBesideUserPassword = "alice-pass";

class CopiesBeside : public KeyStoreTest {
 protected:
  void set_aside(std::size_t index) {
    const auto& watch = connection_of(index)->answer_watch();
    watch->mark_slow(true, watch->clock().now());
  }

  // A crypto user's session over the same HSMs, for the key pairs the
  // engine makes.
  std::shared_ptr<TavrinSession> crypto_user_session() {
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, kBesideUserPassword);
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    auto user = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kBesideUserPassword);
    auto logged_in = runtime.run(user->login(strategy));
    EXPECT_TRUE(logged_in) << logged_in.error().to_string();
    return user;
  }

  // The sorted nodes HSM `index`'s key cache was last told hold `handle`.
  std::vector<std::uint32_t> cached_nodes(std::size_t index, std::uint64_t handle) {
    std::vector<std::uint32_t> nodes;
    for (const auto& entry : key_cache(index)) {
      if (entry.key_handle == handle) nodes = entry.nodes;
    }
    std::sort(nodes.begin(), nodes.end());
    return nodes;
  }

  std::shared_ptr<SessionKeyHost> cluster;
};

TEST_F(CopiesBeside, ACopyToAnHsmSetAsideGoesOnBesideTheCallAndTheKeysDeletionWaitsForIt) {
  using E = core::GenerateKeyError;
  const std::size_t made_on = order[0];
  const std::size_t prompt = order[1];
  const std::size_t late = order[2];
  set_aside(late);
  // The late HSM takes the copy; its answer waits for the test.
  sim->hsm(late).faults().add({Match::command(kBesideInsert), simulator::fault::Hold{}, std::nullopt});

  std::uint64_t made = 0;
  auto key = runtime.run(create_and_try_replicate_key<E>(keys, aes_creation_on<E>(made_on, made)));
  ASSERT_TRUE(key) << key.error().to_string();
  const auto& persistent = *key->persistent();
  EXPECT_TRUE(persistent->has_node(node_of(made_on)));
  EXPECT_TRUE(persistent->has_node(node_of(prompt)));
  EXPECT_FALSE(persistent->has_node(node_of(late)));
  ASSERT_TRUE(sim->hsm(late).wait_for_requests(Match::command(kBesideInsert)));

  auto deleting = support::create_child_task_on_cluster(runtime.executor(), delete_key(keys, *key));
  const std::string hex = handle_with_hex(made);
  ASSERT_TRUE(
      capture.wait_for_count("Key " + hex + " waits for its copies to HSMs that answer late before it is deleted", 1));
  // Nothing is deleted while the copy goes on (this wait only bounds how
  // long a deletion that went ahead would take to show).
  EXPECT_FALSE(sim->hsm(made_on).wait_for_requests(Match::command(kBesideTombstone), 1, 2s));
  sim->hsm(late).release_held_replies();
  auto deleted = runtime.run(deleting.join());
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->has_value());
  // The copy landed, and was recorded, before the deletion went ahead.
  EXPECT_TRUE(capture.contains(
      log::Level::Debug,
      "New key " + hex + " copied to HSM " + connection_of(late)->to_string() + " beside the call that made it"));
  EXPECT_TRUE(persistent->has_node(node_of(late)));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(holds(i, made)) << i;
}

// The balancer judges only what it routes: an HSM whose every copy and hash
// read has been late, which creation already left for it, may not be set
// aside by it for many seconds. Its copy goes beside the call all the same.
TEST_F(CopiesBeside, ACopyToAnHsmWhoseShortAnswersAreAllLateGoesOnBesideTheCall) {
  using E = core::GenerateKeyError;
  const std::size_t made_on = order[0];
  const std::size_t prompt = order[1];
  const std::size_t late = order[2];
  auto& pace = key_host->key_registry().creation_pace;
  for (int i = 0; i < 8; ++i) {
    pace.note(connection_of(late)->hsm_info(), 300ms);
    pace.note(connection_of(made_on)->hsm_info(), 2ms);
    pace.note(connection_of(prompt)->hsm_info(), 2ms);
  }
  ASSERT_FALSE(connection_of(late)->answer_watch()->set_aside_as_slow());
  sim->hsm(late).faults().add({Match::command(kBesideInsert), simulator::fault::Hold{}, std::nullopt});

  std::uint64_t made = 0;
  auto key = runtime.run(create_and_try_replicate_key<E>(keys, aes_creation_on<E>(made_on, made)));
  ASSERT_TRUE(key) << key.error().to_string();
  const auto& persistent = *key->persistent();
  EXPECT_TRUE(persistent->has_node(node_of(prompt)));
  EXPECT_FALSE(persistent->has_node(node_of(late)));
  ASSERT_TRUE(sim->hsm(late).wait_for_requests(Match::command(kBesideInsert)));
  sim->hsm(late).release_held_replies();
  ASSERT_TRUE(capture.wait_for_count("New key " + handle_with_hex(made) + " copied to HSM " +
                                         connection_of(late)->to_string() + " beside the call that made it",
                                     1));
  EXPECT_TRUE(persistent->has_node(node_of(late)));
}

// The HSM set aside refuses the copy beside the call, as it holds the key
// under its handle already (a copy whose answer was lost, say): asked, it
// gives the key's own hash, so it is a holder all the same, recorded and told
// in its key cache.
TEST_F(CopiesBeside, AnHsmSetAsideThatRefusesTheCopyButHoldsTheKeyIsAHolder) {
  using E = core::GenerateKeyError;
  const std::size_t made_on = order[0];
  const std::size_t late = order[2];
  set_aside(late);
  std::uint64_t made = 0;
  auto creation = aes_creation_on<E>(made_on, made);
  creation.create = [this, late, create = std::move(creation.create),
                     &made](std::shared_ptr<KeySession> on) -> asio::awaitable<std::expected<CreatedKey, E>> {
    auto created = co_await create(std::move(on));
    KeyTest::put_key(late, made, 0x5A);
    co_return created;
  };
  const std::size_t inserts = requests(late, kBesideInsert);
  auto key = runtime.run(create_and_try_replicate_key<E>(keys, std::move(creation)));
  ASSERT_TRUE(key) << key.error().to_string();
  runtime.run(await_copies_beside(key_host, made, "the test reads its holders"));
  EXPECT_EQ(requests(late, kBesideInsert), inserts + 1);
  EXPECT_TRUE((*key->persistent())->has_node(node_of(late)));
  EXPECT_EQ(cached_nodes(late, made), (std::vector<std::uint32_t>{1, 2, 3}));
}

// The copy beside the call meets another key under the new key's handle:
// the HSM that made the key numbered into a key the cluster holds, and may
// lack others. The keys are listed, and what it lacks is copied to it (here a
// key made while it was away, which nothing else would tell).
TEST_F(CopiesBeside, ACopyBesideThatMeetsAnotherKeyHasTheKeysListedAndCopiedWhereMissing) {
  using E = core::GenerateKeyError;
  constexpr std::uint64_t kMissed = 0x7A0;
  const std::size_t made_on = order[0];
  const std::size_t late = order[2];
  key_host->key_registry().settings.mend_pause = 20ms;
  for (std::size_t at : {order[1], late}) KeyTest::put_key(at, kMissed, 0x3C);
  set_aside(late);
  std::uint64_t made = 0;
  auto creation = aes_creation_on<E>(made_on, made);
  creation.create = [this, late, create = std::move(creation.create),
                     &made](std::shared_ptr<KeySession> on) -> asio::awaitable<std::expected<CreatedKey, E>> {
    auto created = co_await create(std::move(on));
    KeyTest::put_key(late, made, 0x6B);
    co_return created;
  };
  auto& repair = key_host->key_registry().cluster_repair;
  const std::uint64_t listings = repair.listings_ended();
  auto key = runtime.run(create_and_try_replicate_key<E>(keys, std::move(creation)));
  ASSERT_TRUE(key) << key.error().to_string();
  ASSERT_TRUE(capture.wait_for_prefix_count(
      "HSM " + repair_name(*connection_of(made_on)) + " lacked keys the other HSMs hold: 1 copied to it", 1));
  EXPECT_GT(repair.listings_ended(), listings);
  EXPECT_EQ(stored_key(made_on, kMissed).material, std::vector<std::uint8_t>(32, 0x3C));
  EXPECT_FALSE((*key->persistent())->has_node(node_of(late)));
}

// With one HSM away, the key's second copy can go only to the HSM set aside:
// it is made within the call, or the key would be on one HSM when the call
// ends and be removed again, failing every creation while that HSM stays set
// aside.
TEST_F(CopiesBeside, AnHsmSetAsideThatTheKeysSecondCopyNeedsIsCopiedWithinTheCall) {
  using E = core::GenerateKeyError;
  const std::size_t made_on = order[0];
  const std::size_t late = order[1];
  runtime.run(connection_of(order[2])->to_disconnected(StateUpdater{}));
  set_aside(late);
  std::uint64_t made = 0;
  auto key = runtime.run(create_and_try_replicate_key<E>(keys, aes_creation_on<E>(made_on, made)));
  ASSERT_TRUE(key) << key.error().to_string();
  EXPECT_TRUE((*key->persistent())->has_node(node_of(late)));
  EXPECT_TRUE(holds(late, made));
}

// A pair's public key is a new key as its private key is: both are copied to
// the HSM set aside beside the call, and that HSM's key cache is told each
// key's holders, itself among them.
TEST_F(CopiesBeside, BothKeysOfAPairAreCopiedBesideAndTheLateHsmsCacheCountsItself) {
  auto user = crypto_user_session();
  const std::size_t late = order[2];
  set_aside(late);
  sim->hsm(late).faults().add({Match::command(kBesideInsert), simulator::fault::Hold{}, std::nullopt});
  auto builder = user->generate_ec_key_pair_builder(std::nullopt).value();
  const auto params = support::curve_ec_params(support::CurveId::Prime256v1);
  ASSERT_TRUE(builder->get_public_template().value().get().add_attribute(
      core::Attribute::EcParams(std::vector<std::uint8_t>(params.begin(), params.end()))));
  ASSERT_TRUE(builder->get_public_template().value().get().add_attribute(core::Attribute::Token(true)));
  ASSERT_TRUE(builder->get_private_template().value().get().add_attribute(core::Attribute::Token(true)));
  auto pair = runtime.run(
      [](std::unique_ptr<core::KeyPairBuilder> owned) -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
        co_return co_await std::move(*owned).generate();
      }(std::move(builder)));
  ASSERT_TRUE(pair) << pair.error().to_string();
  const HsmKey* keys_of_pair[] = {as_hsm_key(*pair->private_key), as_hsm_key(*pair->public_key)};
  for (const HsmKey* key : keys_of_pair) {
    ASSERT_TRUE(key->is_persistent());
    EXPECT_FALSE((*key->persistent())->has_node(node_of(late)));
  }
  // Both copies reach the late HSM, whose answers wait for the test.
  ASSERT_TRUE(sim->hsm(late).wait_for_requests(Match::command(kBesideInsert), 2));
  sim->hsm(late).faults().clear();
  sim->hsm(late).release_held_replies();
  const std::vector<std::uint32_t> every_node{1, 2, 3};
  for (const HsmKey* key : keys_of_pair) {
    const std::string hex = handle_with_hex(key->handle());
    SCOPED_TRACE(hex);
    ASSERT_TRUE(capture.wait_for_count(
        "New key " + hex + " copied to HSM " + connection_of(late)->to_string() + " beside the call that made it", 1));
    EXPECT_TRUE(holds(late, key->handle()));
    EXPECT_TRUE((*key->persistent())->has_node(node_of(late)));
    EXPECT_EQ(cached_nodes(late, key->handle()), every_node);
  }
}

}  // namespace
}  // namespace quillon::provider::testing
