// Keys made while an HSM was away are copied to it once it is back, each
// checked by its hash and never over another key; a key deleted meanwhile is
// not, and its deletion waits for a copy under way; no key is made on an HSM
// this process owes copies.
#include "provider/keys/owed_copies.hpp"

#include "core/key_generation_errors.hpp"
#include "link/link_tasks.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_deletion.hpp"
#include "provider/keys/key_replication.hpp"
#include "support/async/task.hpp"
#include "tests/provider/key_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quillon::provider::testing {
namespace {

using namespace std::chrono_literals;
using simulator::Match;
using MadeError = core::GenerateKeyError;
constexpr std::uint16_t kOwedInsert = 241;
constexpr std::uint16_t kOwedTombstone = 45;
constexpr std::uint8_t kOwedCacheRecord = 4;

class OwedCopiesTest : public KeyTest {
 protected:
  OwedCopiesTest() { key_settings.owed_copy_back_off = 20ms; }
  void SetUp() override {
    KeyTest::SetUp();
    key_host->owe_copies();
  }

  void take_away(std::size_t index) { runtime.run(connection_of(index)->to_disconnected(StateUpdater{})); }
  void bring_back(std::size_t index) {
    auto connected = runtime.run(connection_of(index)->connect_and_update_state(updater));
    ASSERT_TRUE(connected) << connected.error().to_string();
  }
  // A persistent AES key made on HSM `index` through the creation road.
  HsmKey make_on(std::size_t index, std::uint64_t& handle) {
    auto key = runtime.run(create_and_try_replicate_key<MadeError>(keys, aes_creation_on<MadeError>(index, handle)));
    EXPECT_TRUE(key) << key.error().to_string();
    return key.value();
  }
  std::optional<KeyHash> hash_on(std::size_t index, std::uint64_t handle) {
    return runtime.run(held_under_handle(connection_of(index), handle)).hash;
  }
  std::vector<std::uint8_t> material_on(std::size_t index, std::uint64_t handle) {
    std::vector<std::uint8_t> material;
    hsm(index).with_state([&](simulator::DeviceState& state) {
      if (const auto* object = simulator::objects::store_of(state).find(handle)) material = object->material;
    });
    return material;
  }
  bool cache_told(std::size_t index, std::uint64_t handle, std::uint32_t node) {
    const auto entries = key_cache(index);
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
      return entry.key_handle == handle && std::find(entry.nodes.begin(), entry.nodes.end(), node) != entry.nodes.end();
    });
  }
  std::string owed_name_of(std::size_t index) { return owed_name(*connection_of(index)); }
};

TEST_F(OwedCopiesTest, KeysMadeWhileAnHsmWasAwayAreCopiedToItOnceItIsBackEachCheckedByItsHash) {
  const std::size_t made_on = order[0];
  const std::size_t away = order[2];
  take_away(away);
  // One key the process keeps (its object has the masked copy), one it let
  // go of (read again from an HSM that holds it), one the HSM away holds
  // another key under the handle of by its return, one deleted meanwhile.
  std::uint64_t kept = 0;
  std::uint64_t let_go = 0;
  std::uint64_t blocked = 0;
  std::uint64_t deleted = 0;
  const HsmKey kept_key = make_on(made_on, kept);
  make_on(made_on, let_go);
  make_on(made_on, blocked);
  const HsmKey deleted_key = make_on(made_on, deleted);
  EXPECT_TRUE(key_host->key_registry().owed_copies.owes(owed_name_of(away)));
  ASSERT_TRUE(runtime.run(delete_key(keys, deleted_key)));
  put_key(away, blocked, 0x33);

  const std::string name = connection_of(away)->to_string();
  bring_back(away);
  const bool summed =
      capture.wait_for_count("HSM " + name +
                                 " holds the keys made while it lacked them: 2 copied, 0 there already, 1 not "
                                 "copied",
                             1);
  if (!summed) {
    for (const auto& event : capture.events()) {
      if (event.target.find("catch_up") != std::string::npos || event.target.find("synchron") != std::string::npos)
        std::cout << event.message << "\n";
    }
  }
  ASSERT_TRUE(summed);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "KS002: Cannot copy key " + handle_with_hex(blocked) + " to HSM " +
                                                     name + ": it holds another key under its handle"));
  EXPECT_FALSE(key_host->key_registry().owed_copies.owes(owed_name_of(away)));
  for (std::uint64_t handle : {kept, let_go}) {
    SCOPED_TRACE(handle);
    const auto there = hash_on(away, handle);
    ASSERT_TRUE(there);
    EXPECT_EQ(there, hash_on(made_on, handle));
    // Its key cache knows the key's holders, itself among them.
    EXPECT_TRUE(cache_told(away, handle, node_of(away)));
    EXPECT_TRUE(cache_told(away, handle, node_of(made_on)));
  }
  EXPECT_TRUE((*kept_key.persistent())->has_node(node_of(away)));
  // Never over another key; a deleted one not at all.
  EXPECT_EQ(material_on(away, blocked), std::vector<std::uint8_t>(32, 0x33));
  EXPECT_FALSE(holds(away, deleted));
}

TEST_F(OwedCopiesTest, AKeysDeletionWaitsForItsCopyUnderWay) {
  const std::size_t made_on = order[0];
  const std::size_t away = order[2];
  take_away(away);
  std::uint64_t handle = 0;
  const HsmKey key = make_on(made_on, handle);
  sim->hsm(away).faults().add({Match::command(kOwedInsert), simulator::fault::Hold{}, std::nullopt});
  bring_back(away);
  ASSERT_TRUE(sim->hsm(away).wait_for_requests(Match::command(kOwedInsert)));
  auto deleting = support::create_child_task_on_cluster(runtime.executor(), delete_key(keys, key));
  const std::string hex = handle_with_hex(handle);
  ASSERT_TRUE(
      capture.wait_for_count("Key " + hex + " waits for its copies to HSMs that were away before it is deleted", 1));
  // Nothing is tombstoned while the copy goes on (the wait only bounds how
  // long a deletion that went ahead would take to show).
  EXPECT_FALSE(sim->hsm(made_on).wait_for_requests(Match::command(kOwedTombstone), 1, 1s));
  sim->hsm(away).release_held_replies();
  auto done = runtime.run(deleting.join());
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->has_value());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(holds(i, handle)) << i;
}

TEST_F(OwedCopiesTest, NoKeyIsMadeOnAnHsmThisProcessOwesCopies) {
  const std::size_t made_on = order[0];
  const std::size_t away = order[1];
  take_away(away);
  std::uint64_t handle = 0;
  make_on(made_on, handle);
  // Held until the test lets go: the copy stays owed meanwhile.
  sim->hsm(away).faults().add({Match::command(kOwedInsert), simulator::fault::Hold{}, std::nullopt});
  bring_back(away);
  ASSERT_TRUE(sim->hsm(away).wait_for_requests(Match::command(kOwedInsert)));
  // Whichever comes first in the order, the one owed copies is passed over.
  std::vector<std::shared_ptr<HsmConnection>> candidates{connection_of(away), connection_of(order[2])};
  EXPECT_EQ(key_host->KeyHost::choose_creating_connection(candidates), connection_of(order[2]));
  sim->hsm(away).release_held_replies();
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + connection_of(away)->to_string() + " holds the keys", 1));
  EXPECT_FALSE(key_host->key_registry().owed_copies.owes(owed_name_of(away)));
}

// The stop (the runtime's wind-down) cutting off the catch-up's message to
// the returned HSM's key cache is no fault of the HSM's: told at DEBUG. The
// stop stays for good: the test ends with it.
TEST_F(OwedCopiesTest, AStopThatCutsOffTheCopysKeyCacheMessageIsNoFault) {
  const std::size_t away = order[2];
  take_away(away);
  std::uint64_t handle = 0;
  make_on(order[0], handle);
  sim->hsm(away).faults().add({Match::message(kOwedCacheRecord), simulator::fault::Hold{}, std::nullopt});
  bring_back(away);
  ASSERT_TRUE(sim->hsm(away).wait_for_requests(Match::message(kOwedCacheRecord)));
  capture.clear();
  (void)runtime.run(link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."},
                                          std::chrono::nanoseconds(0)));
  const std::string told =
      "KS001: Cannot tell HSM " + connection_of(away)->to_string() + " of key " + handle_with_hex(handle);
  ASSERT_TRUE(capture.wait_for_prefix_count(told, 1));
  for (const auto& event : capture.events()) {
    if (event.message.starts_with(told)) {
      EXPECT_EQ(event.level, log::Level::Debug) << event.message;
    }
  }
}

}  // namespace
}  // namespace quillon::provider::testing
