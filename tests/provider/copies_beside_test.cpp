// A new key's copy to an HSM the balancer has set aside as slow goes on
// beside the call that made the key: the call returns with the key on the
// HSMs that answer promptly, the late one is recorded once its copy is in,
// and a deletion of the key waits for that copy, so that none lands after it.
#include "core/key_generation_errors.hpp"
#include "provider/answer_watch.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_deletion.hpp"
#include "support/async/task.hpp"
#include "tests/provider/key_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillon::provider::testing {
namespace {

using namespace std::chrono_literals;
using simulator::Match;
constexpr std::uint16_t kBesideInsert = 241;
constexpr std::uint16_t kBesideTombstone = 45;

class CopiesBeside : public KeyTest {};

TEST_F(CopiesBeside, ACopyToAnHsmSetAsideGoesOnBesideTheCallAndTheKeysDeletionWaitsForIt) {
  using E = core::GenerateKeyError;
  const std::size_t made_on = order[0];
  const std::size_t prompt = order[1];
  const std::size_t late = order[2];
  const auto& watch = connection_of(late)->answer_watch();
  watch->mark_slow(true, watch->clock().now());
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

}  // namespace
}  // namespace quillon::provider::testing
