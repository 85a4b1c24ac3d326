// A key's life on a cluster of three simulated HSMs: created on one,
// replicated to the others as a masked object, held to the two-HSM rule,
// looked up for use, deleted cluster-wide; and session keys, which stay on
// their HSM and go with their session.

#include "core/key_lifecycle_errors.hpp"
#include "key_fixture.hpp"
#include "provider/keys/ephemeral_cleanup.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_deletion.hpp"
#include "provider/keys/key_lookup.hpp"
#include "provider/keys/key_mitigation.hpp"
#include "provider/keys/key_operation_tracking.hpp"

#include <gtest/gtest.h>

namespace quillon::provider::testing {
namespace {

using core::PersistKeyError;  // any operation error built from the common families
using simulator::Match;
// Opcodes the tests pass to Match::command, to have a chosen HSM refuse a command or to count how
// often it arrived there.
constexpr std::uint16_t kTombstone = 45;
constexpr std::uint16_t kFindByHandle = 191;
constexpr std::uint16_t kExtractKey = 240;
constexpr std::uint16_t kInsert = 241;
constexpr std::uint32_t kHsmInErrorState = 188;
// Compared with msg_type in an HSM's key cache entries: the first marks a key being announced, the
// second its removal.
constexpr std::uint8_t kCacheAddition = 4;
constexpr std::uint8_t kCacheTombstone = 7;

// Helpers that run the coroutines to their end and return plain results, so a test reads as a
// sequence of steps. A test that treats the HSMs differently picks them through order[], whose
// node ids need not be ascending; checks that hold for all three loop over indices 0 to 2.
class KeyCluster : public KeyTest {
 protected:
  // The creation road with a step that generates an AES key on `index`.
  std::expected<HsmKey, PersistKeyError> create(std::size_t index, bool token = true,
                                                std::shared_ptr<KeySession> on = nullptr) {
    KeyCreation<PersistKeyError> creation;
    creation.mgmt_opcode = 0;
    // A coroutine lambda reads its captures from the closure, not from its own frame, so the
    // closure has to stay alive while the step runs; that is why it is stored in `creation` and
    // moved along with it. Nothing here is captured by reference to a local of create(), which
    // would be unsound once the step is handed on.
    creation.create = [connection = connection_of(index), device = &hsm(index), token](
                          std::shared_ptr<KeySession>) -> asio::awaitable<std::expected<CreatedKey, PersistKeyError>> {
      co_return CreatedKey{add_aes(*device, token), connection};
    };
    // Without an explicit session the key is made on the fixture's own session, `keys`.
    return runtime.run(create_and_try_replicate_key<PersistKeyError>(on ? on : keys, std::move(creation)));
  }

  // The result has two layers. An error means the lookup itself failed; a value holding nullopt
  // means it worked but the key may not be used now, for example because too few HSMs hold it.
  // Tests must check both.
  std::expected<std::optional<std::uint64_t>, GetHsmConnectionError> handle_for_use(HsmKey key) {
    return runtime.run(get_hsm_handle(keys, std::move(key)));
  }

  // Counts arrivals of a command at one HSM, which lets a test show that something was not sent at
  // all, not merely that it had no effect.
  std::size_t seen(std::size_t index, std::uint16_t opcode) {
    return hsm(index).refusals().seen(Match::command(opcode));
  }
  // Counts by message text whatever the log level, so an expected 0 rules the message out at all
  // severities.
  std::size_t count_prefix(std::string_view prefix) {
    auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(prefix); }));
  }
};

TEST_F(KeyCluster, AKeyCreatedOnOneHsmIsReplicatedFoundAndDeletedClusterWide) {
  auto key = create(order[0]);
  ASSERT_TRUE(key) << key.error().to_string();
  ASSERT_TRUE(key->is_persistent());
  const auto handle = key->handle();
  // One handle is looked up on all three HSMs: a replica must keep the handle of the original, or
  // the key could not be addressed the same way across the cluster.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(holds(i, handle)) << i;
  EXPECT_EQ((*key->persistent())->available_nodes(), (std::vector<std::uint32_t>{1, 2, 3}));
  for (std::size_t i = 0; i < 3; ++i) {
    auto cache = key_cache(i);
    // A single entry that names all three nodes means the announcement follows the copies. One
    // sent after each copy would leave more entries or shorter node lists. The ASSERT also guards
    // the cache[0] reads below.
    ASSERT_EQ(cache.size(), 1u) << i;
    EXPECT_EQ(cache[0].msg_type, kCacheAddition);
    EXPECT_EQ(cache[0].opcode, 23);  // a generated key
    EXPECT_EQ(cache[0].key_handle, handle);
    EXPECT_EQ(cache[0].nodes, (std::vector<std::uint32_t>{1, 2, 3}));
  }
  EXPECT_TRUE(capture.contains(log::Level::Info, "Key created on the HSM with handle: " + handle_with_hex(handle)));

  // Found again by its short reference, and usable at once: it is on every HSM.
  const auto reference = key->key_reference();
  auto found = runtime.run(find_key_by_reference(keys, std::vector<std::uint8_t>(reference.begin(), reference.end()),
                                                 wire::UserType::KV_CRYPTO_USER));
  // Both layers are tested before `**found` is used below: an error prints its text, while a
  // search that found no key prints "none".
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error().to_string());
  auto usable = handle_for_use(**found);
  ASSERT_TRUE(usable);
  EXPECT_EQ(*usable, handle);

  auto deleted = runtime.run(delete_key(keys, *key));
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(holds(i, handle)) << i;
    auto cache = key_cache(i);
    // The addition stays in the cache as entry 0 and the tombstone follows it as entry 1, so the
    // size must be 2 before cache[1] is read.
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache[1].msg_type, kCacheTombstone);
    EXPECT_EQ(cache[1].nodes, (std::vector<std::uint32_t>{1, 2, 3}));
  }
  EXPECT_TRUE(
      capture.contains(log::Level::Info, "Successfully deleted key handle on the HSM: " + handle_with_hex(handle)));
}

TEST_F(KeyCluster, AFailedInsertLeavesTwoHoldersAndOnlyTheyHearOfTheKey) {
  hsm(order[2]).refusals().refuse(Match::command(kInsert), kHsmInErrorState);
  auto key = create(order[0]);
  ASSERT_TRUE(key) << key.error().to_string();
  // The node list is compared in ascending order, while order[] may run either way. If order[0] is
  // node 3 and order[1] is node 1, min and max give {1, 3}.
  EXPECT_EQ((*key->persistent())->available_nodes(),
            (std::vector<std::uint32_t>{std::min(node_of(order[0]), node_of(order[1])),
                                        std::max(node_of(order[0]), node_of(order[1]))}));
  EXPECT_FALSE(holds(order[2], key->handle()));
  // The HSM that refused its copy must not be told of a key it does not hold.
  EXPECT_TRUE(key_cache(order[2]).empty());
  EXPECT_EQ(key_cache(order[1]).size(), 1u);
  // A failed insert is not worth a warning of its own; the nodes tell.
  EXPECT_EQ(count_prefix("KS"), 0u);
}

// GoogleTest skips tests with the DISABLED_ prefix unless it is asked to run them too.
TEST_F(KeyCluster, DISABLED_UnderReplicatedKeysAreDeletedWhenTheClusterChecksAtCreation) {
  key_host->key_registry().settings.check_key_availability_at_creation = true;
  // With both copies refused, only the HSM that made the key holds it: 1 holder where the rule
  // asks for 2.
  hsm(order[1]).refusals().refuse(Match::command(kInsert), kHsmInErrorState);
  hsm(order[2]).refusals().refuse(Match::command(kInsert), kHsmInErrorState);
  auto key = create(order[0]);
  ASSERT_FALSE(key);
  // Only the two ends of the text are compared, since the middle carries the key's own details.
  EXPECT_TRUE(key.error().to_string().ends_with(
      "does not meet the availability requirements - The key must be available on at least 2 HSMs before being used."))
      << key.error().to_string();
  EXPECT_TRUE(key.error().to_string().starts_with("Key Persistent(PersistentHsmKey { hsm_handle: ["));
  EXPECT_EQ(hsm(order[0]).refusals().seen(Match::command(kTombstone)), 1u);
  for (std::size_t i = 0; i < 3; ++i) {
    hsm(i).with_state([&](simulator::DeviceState& state) {
      auto& store = simulator::objects::store_of(state);
      for (auto handle : store.handles()) {
        // A deleted key can remain in the store with its tombstoned flag set, so the flag is read
        // instead of expecting the handle to be absent. Handles below 0x100 are passed over; 0x100
        // itself is the first one checked.
        EXPECT_TRUE(handle < 0x100 || store.find(handle)->tombstoned) << "key " << handle << " stayed on HSM " << i;
      }
    });
  }
  EXPECT_EQ(count_prefix("KS000: "), 1u);

  // Without the check the same key stays, on the one HSM that made it.
  key_host->key_registry().settings.check_key_availability_at_creation = false;
  // Both refusals are scripted afresh, so the second creation meets the same conditions as the
  // first and the setting is the one difference.
  hsm(order[1]).refusals().refuse(Match::command(kInsert), kHsmInErrorState);
  hsm(order[2]).refusals().refuse(Match::command(kInsert), kHsmInErrorState);
  auto kept = create(order[0]);
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ((*kept->persistent())->node_count(), 1u);
}

TEST_F(KeyCluster, WithoutACloningObjectTheKeyIsKeptUnreplicated) {
  // The refusal hits the step that fetches the masked object from the creating HSM. Without that
  // object there is nothing to insert elsewhere, so creation goes on with a single holder.
  hsm(order[0]).refusals().refuse(Match::command(kExtractKey), kHsmInErrorState);
  auto key = create(order[0]);
  ASSERT_TRUE(key) << key.error().to_string();
  EXPECT_FALSE((*key->persistent())->cloning_object());
  // The counts are unsigned, so a sum of 0 means that neither HSM was sent an insert.
  EXPECT_EQ(seen(order[1], kInsert) + seen(order[2], kInsert), 0u);
  EXPECT_EQ(key_cache(order[0]).size(), 1u);
  // The prefix includes the new key's handle, so the count of 1 covers this key alone.
  EXPECT_EQ(count_prefix(fmt::format("CC000: Cannot retrieve cloning object for new key {} due to: ", key->handle())),
            1u);
}

TEST_F(KeyCluster, DISABLED_UsingAKeyRefreshesWhereItIsAndHoldsItToTwoHsms) {
  // On two HSMs, but the key object only knows the first.
  const auto handle = generate_aes(order[0]);
  // Places the same object under the same handle on another HSM, behind the provider's back. The
  // object is copied out into the optional, so it outlives the first callback. The ASSERT leaves
  // just the inner lambda when it fails; the test itself carries on.
  auto copy = [&](std::size_t to) {
    std::optional<simulator::objects::KeyObject> object;
    hsm(order[0]).with_state(
        [&](simulator::DeviceState& state) { object = *simulator::objects::store_of(state).find(handle); });
    hsm(to).with_state([&](simulator::DeviceState& state) {
      ASSERT_TRUE(simulator::objects::store_of(state).insert(*object, handle, false));
    });
  };
  copy(order[2]);
  auto key =
      HsmKey(std::make_shared<PersistentHsmKey>(handle, std::set<std::uint32_t>{node_of(order[0])}, std::nullopt));
  auto usable = handle_for_use(key);
  ASSERT_TRUE(usable);
  EXPECT_EQ(*usable, handle);
  // handle_for_use received a copy of the key, yet the node found shows up here, because copies of
  // an HsmKey share one PersistentHsmKey. The recorded node plus the one on order[2] make 2.
  EXPECT_EQ((*key.persistent())->node_count(), 2u);
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               fmt::format("Updating Key {} availability information from all nodes", handle)));
  // The HSM already recorded was not asked.
  EXPECT_EQ(seen(order[0], kFindByHandle), 0u);

  // On one HSM only: no handle, unless the cluster turns the rule off.
  const auto lonely = generate_aes(order[1]);
  // No node is recorded at the start, so the refresh has to find the one holder by itself; 1 is
  // still short of 2.
  auto single = HsmKey(std::make_shared<PersistentHsmKey>(lonely, std::set<std::uint32_t>{}, std::nullopt));
  auto refused = handle_for_use(single);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format("Need to update available nodes on key {}", lonely)));
  // Doubled braces print as single ones: for handle 300 on node 2 the line ends in "Availability:
  // {2: ()}".
  EXPECT_TRUE(
      capture.contains(log::Level::Info, fmt::format("Key {}, Availability: {{{}: ()}}", lonely, node_of(order[1]))));
  key_host->key_registry().settings.disable_key_availability_check = true;
  // The same key object is asked again, so the changed answer comes from the setting and not from
  // a new holder.
  EXPECT_EQ(handle_for_use(single).value(), std::optional<std::uint64_t>(lonely));

  // A session key's handle comes at once.
  auto ephemeral = HsmKey(create_ephemeral_hsm_key(0x20100, connection_of(order[0]), std::nullopt));
  EXPECT_EQ(handle_for_use(ephemeral).value(), std::optional<std::uint64_t>(0x20100));
}

TEST_F(KeyCluster, ASilentHsmDoesNotHoldARefreshBeyondItsTimeLimit) {
  key_host->key_registry().settings.availability_refresh_time_limit = std::chrono::milliseconds(200);
  const auto handle = generate_aes(order[0]);
  // The HSM takes requests but its replies are kept back, which differs from a refusal: the
  // refresh gets no answer and must be ended by its limit of 200 ms.
  sim->hsm(order[2]).faults().hold_replies(Match::any());
  auto key = HsmKey(std::make_shared<PersistentHsmKey>(handle, std::set<std::uint32_t>{}, std::nullopt));
  auto usable = handle_for_use(key);
  // The fault is cleared before the held replies are let go, so later ones are not held again.
  // Both come ahead of the ASSERT, which would otherwise leave the test with the HSM still silent.
  sim->hsm(order[2]).faults().clear();
  sim->hsm(order[2]).release_held_replies();
  ASSERT_TRUE(usable);
  EXPECT_FALSE(*usable);
  // Answers that came in time are kept although another HSM never replied: order[0] is recorded,
  // and one node is too few for a handle.
  EXPECT_EQ((*key.persistent())->available_nodes(), std::vector<std::uint32_t>{node_of(order[0])});
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               fmt::format("Unable to fetch key {} availability data from {}. Error: no answer within "
                                           "the refresh time limit",
                                           handle, connection_of(order[2])->to_string())));
}

TEST_F(KeyCluster, APersistentDeleteFailsWhenAnHsmHoldingTheKeyKeepsIt) {
  auto key = create(order[0]);
  ASSERT_TRUE(key) << key.error().to_string();
  // Nothing clears this refusal before the second delete below, which succeeds, so the first
  // attempt must use it up.
  hsm(order[1]).refusals().refuse(Match::command(kTombstone), kHsmInErrorState);
  auto deleted = runtime.run(delete_key(keys, *key));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().to_string(), "A problem has occurred with the device.");
  EXPECT_TRUE(holds(order[1], key->handle()));
  // The two that tombstoned it hear of it, with their two nodes.
  const std::vector<std::uint32_t> two{std::min(node_of(order[0]), node_of(order[2])),
                                       std::max(node_of(order[0]), node_of(order[2]))};
  // back() is the newest entry, the tombstone; its node list names those that deleted the key, not
  // all three former holders.
  EXPECT_EQ(key_cache(order[0]).back().nodes, two);
  EXPECT_EQ(key_cache(order[1]).back().msg_type, kCacheAddition);

  // Trying again finishes the job; the HSMs that no longer have it had nothing to do.
  auto again = runtime.run(delete_key(keys, *key));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_FALSE(holds(order[1], key->handle()));

  // By now no HSM holds the key, so the error expected here comes from the session's type and not
  // from anything an HSM answers.
  auto read_only = KeySession::create(key_host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  auto refused = runtime.run(delete_key(read_only, *key));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "A write operation was attempted on a read-only session");
}

TEST_F(KeyCluster, DISABLED_SessionKeysStayOnTheirHsmAndGoWithTheirSession) {
  auto key = create(order[1], false);
  ASSERT_TRUE(key) << key.error().to_string();
  ASSERT_TRUE(key->is_ephemeral());
  // A session key is neither extracted nor inserted elsewhere: replication is skipped from its
  // first step.
  EXPECT_EQ(seen(order[1], kExtractKey), 0u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen(i, kInsert), 0u);
  hsm(order[1]).with_state(
      [&](simulator::DeviceState& state) { EXPECT_EQ(simulator::objects::store_of(state).key_operations_done, 1u); });
  // The key is recorded in two places, the session's list and the registry's trackers, and exists
  // on the HSM. All three are checked before the clean-up so that their absence afterwards means
  // something.
  EXPECT_EQ(keys->ephemeral_keys.size(), 1u);
  EXPECT_TRUE(key_host->key_registry().operation_trackers.contains(key->handle()));
  EXPECT_TRUE(holds(order[1], key->handle()));

  runtime.run(clean_up_ephemeral_keys(keys));
  EXPECT_FALSE(holds(order[1], key->handle()));
  EXPECT_TRUE(keys->ephemeral_keys.empty());
  EXPECT_FALSE(key_host->key_registry().operation_trackers.contains(key->handle()));
  // Deleted and detached: no HSM is its HSM any more.
  auto again = runtime.run(delete_key(keys, *key));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Communication with the device was lost during the execution of the function.");
  EXPECT_TRUE(capture.contains(log::Level::Error, "No Hsm Connections found"));
  // The tracker went with the clean-up, so a lookup by handle must fail with an error and not
  // create a new one.
  auto tracked = runtime.run(tracker_of(keys, key->handle()));
  ASSERT_FALSE(tracked);
  EXPECT_EQ(tracked.error().to_string(),
            fmt::format("Key with hsm-handle {} is not available on any HSMs.", key->handle()));
}

TEST_F(KeyCluster, DISABLED_ALostConnectionDetachesItsSessionKeysAndNothingIsSent) {
  auto on_first = create(order[0], false);
  auto on_second = create(order[1], false);
  ASSERT_TRUE(on_first && on_second);
  runtime.run(clean_up_ephemeral_keys_for_hsm_connection(keys, connection_of(order[0])));
  // Detaching is per connection: the key on order[0] loses its link, while the one on order[1]
  // keeps both link and tracker.
  EXPECT_EQ(runtime.run(EphemeralHsmKey::linked_connection(*on_first->ephemeral())), nullptr);
  EXPECT_NE(runtime.run(EphemeralHsmKey::linked_connection(*on_second->ephemeral())), nullptr);
  EXPECT_FALSE(key_host->key_registry().operation_trackers.contains(on_first->handle()));
  EXPECT_TRUE(key_host->key_registry().operation_trackers.contains(on_second->handle()));
  // Unlike the full clean-up, losing a connection leaves the session's list at 2 entries, and the
  // key stays on its HSM because no delete is sent.
  EXPECT_EQ(keys->ephemeral_keys.size(), 2u);
  EXPECT_TRUE(holds(order[0], on_first->handle()));
}

TEST_F(KeyCluster, DISABLED_APersistentKeyIsMitigatedByTheHsmThatReportedItsLimit) {
  auto key = create(order[0]);
  ASSERT_TRUE(key) << key.error().to_string();
  const auto handle = key->handle();
  auto mitigated = runtime.run(initiate_key_mitigation(*key, keys, connection_of(order[1])));
  // Success here means the request was accepted, not that mitigation is over; the end is awaited
  // through the log below.
  ASSERT_TRUE(mitigated) << mitigated.error().to_string();
  // The HSM's out-of-band answer ends the wait and the bookkeeping.
  ASSERT_TRUE(capture.wait_for_count(
      fmt::format("Successfully removed persistent key mitigation tracker (hsm handle: {}) for node id: {}", handle,
                  node_of(order[1])),
      1));
  EXPECT_TRUE(capture.contains(
      log::Level::Trace, fmt::format("Persistent key mitigation with hsm handle {} completed successfully.", handle)));
  // Tracking is per handle and node. This is read after the wait, since the entry may still be
  // there until the HSM's answer arrives.
  EXPECT_FALSE(tracker->is_tracked(handle, node_of(order[1])));

  // Nothing is asked of an HSM the key is not recorded on.
  auto unrecorded = HsmKey(std::make_shared<PersistentHsmKey>(handle, std::set<std::uint32_t>{}, std::nullopt));
  // Same handle and same HSM as before, but an empty node list: the refusal rests on what the key
  // object records, not on what the HSM holds.
  auto refused = runtime.run(initiate_key_mitigation(unrecorded, keys, connection_of(order[1])));
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().to_string(),
      fmt::format("Key mitigation failed. Reason: Node ID {} of hsm connection not found in persistent key's list.",
                  node_of(order[1])));
  // A session key without a tracker is not the client's to recreate.
  auto untracked = HsmKey(create_ephemeral_hsm_key(0x20123, connection_of(order[1]), std::nullopt));
  auto unknown = runtime.run(initiate_key_mitigation(untracked, keys, connection_of(order[1])));
  ASSERT_FALSE(unknown);
  // The message prints the handle in decimal: 0x20123 is 131072 + 291 = 131363.
  EXPECT_EQ(
      unknown.error().to_string(),
      "Key mitigation failed. Reason: Operation tracker is unavailable. Reason: Key with hsm-handle 131363 is not "
      "available on any HSMs.");
}

}  // namespace
}  // namespace quillon::provider::testing
