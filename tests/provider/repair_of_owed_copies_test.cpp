// Keys made while an HSM was away, or whose copy to it was lost with its
// link, are copied to it once it is back, each checked by its hash and never
// over another key, tried again after a back-off while it holds another key
// under the handle and given up at the third refusal; an HSM away again is
// caught up again. A key deleted meanwhile is not copied, and its deletion
// waits for a copy under way; no key is made on an HSM this process owes
// copies, of which it keeps a bounded number.
#include "core/key_generation_errors.hpp"
#include "link/link_tasks.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_deletion.hpp"
#include "provider/keys/key_replication.hpp"
#include "support/async/task.hpp"
#include "tests/provider/key_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using namespace std::chrono_literals;
using simulator::Match;
using MadeError = core::GenerateKeyError;
constexpr std::uint16_t kOwedExtract = 240;
constexpr std::uint16_t kOwedInsert = 241;
constexpr std::uint16_t kOwedTombstone = 45;
constexpr std::uint16_t kOwedKeyHash = 52;
constexpr std::uint32_t kOwedHsmInErrorState = 188;
constexpr std::uint8_t kOwedCacheRecord = 4;

class RepairOfOwedCopies : public KeyTest {
 protected:
  RepairOfOwedCopies() { key_settings.owed_copy_back_off = 20ms; }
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
  std::string repair_name_of(std::size_t index) { return repair_name(*connection_of(index)); }
  std::size_t warnings() {
    const auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const auto& e) { return e.level == log::Level::Warn; }));
  }
  // The closing line of HSM `index`'s catch-up, once `times` were told.
  std::string caught_up(std::size_t index, std::size_t times = 1) {
    const std::string head = "HSM " + connection_of(index)->to_string() + " lacked keys the other HSMs hold: ";
    if (!capture.wait_for_prefix_count(head, times)) return "not caught up";
    std::string last;
    for (const auto& event : capture.events()) {
      if (event.message.starts_with(head)) last = event.message.substr(head.size());
    }
    // How long it took aside.
    return last.substr(0, last.rfind(", in "));
  }
  // The pool's monitor, which this fixture runs none of, would repair it.
  void repair(std::size_t index) {
    ASSERT_TRUE(quillon::testing::eventually([&] { return !connection_of(index)->healthy_now(); }));
    auto repaired = runtime.run(connection_of(index)->reconnect(updater));
    ASSERT_TRUE(repaired) << repaired.error().to_string();
  }
};

TEST_F(RepairOfOwedCopies, KeysMadeWhileAnHsmWasAwayAreCopiedToItOnceItIsBackEachCheckedByItsHash) {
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
  EXPECT_TRUE(key_host->key_registry().cluster_repair.owes(repair_name_of(away)));
  ASSERT_TRUE(runtime.run(delete_key(keys, deleted_key)));
  put_key(away, blocked, 0x33);

  const std::string name = connection_of(away)->to_string();
  bring_back(away);
  const bool summed =
      capture.wait_for_prefix_count("HSM " + name +
                                        " lacked keys the other HSMs hold: 2 copied to it, 0 there already, 1 not "
                                        "copied, in ",
                                    1, std::chrono::seconds(5));
  if (!summed) {
    for (const auto& event : capture.events()) {
      if (event.target.find("mend") != std::string::npos) std::cout << event.message << "\n";
    }
  }
  ASSERT_TRUE(summed);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "KS002: Key " + handle_with_hex(blocked) + " is not copied to HSM " +
                                                     name + ", which lacks it: it holds another key under its handle"));
  EXPECT_FALSE(key_host->key_registry().cluster_repair.owes(repair_name_of(away)));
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

TEST_F(RepairOfOwedCopies, AKeysDeletionWaitsForItsCopyUnderWay) {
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
      capture.wait_for_count("Key " + hex + " waits for its copies to HSMs that lacked it before it is deleted", 1));
  // Nothing is tombstoned while the copy goes on (the wait only bounds how
  // long a deletion that went ahead would take to show).
  EXPECT_FALSE(sim->hsm(made_on).wait_for_requests(Match::command(kOwedTombstone), 1, 1s));
  sim->hsm(away).release_held_replies();
  auto done = runtime.run(deleting.join());
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->has_value());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(holds(i, handle)) << i;
}

// The copy of a key this process let go of is read from a holder before it
// goes in. A deletion meanwhile waits for it: not waiting, it would find
// nothing on the HSM that lacked the key, tombstone the holders, and the
// copy, read before, would land after it and leave the key alive there.
TEST_F(RepairOfOwedCopies, AKeysDeletionWaitsForItsCopyReadFromAHolder) {
  const std::size_t made_on = order[0];
  const std::size_t other = order[1];
  const std::size_t away = order[2];
  take_away(away);
  std::uint64_t handle = 0;
  // Let go of at once: its copy is read from the HSMs that hold it.
  make_on(made_on, handle);
  // The key as a caller holds it who found it on its two holders.
  const HsmKey key(std::make_shared<PersistentHsmKey>(handle, std::set<std::uint32_t>{node_of(made_on), node_of(other)},
                                                      std::nullopt));
  const auto read_from_holders = [&] { return requests(made_on, kOwedExtract) + requests(other, kOwedExtract); };
  const std::size_t reads = read_from_holders();
  for (std::size_t holder : {made_on, other}) {
    sim->hsm(holder).faults().add({Match::command(kOwedExtract), simulator::fault::Hold{}, std::nullopt});
  }
  bring_back(away);
  ASSERT_TRUE(quillon::testing::eventually([&] { return read_from_holders() > reads; }));
  auto deleting = asio::co_spawn(runtime.executor(), delete_key(keys, key), asio::use_future);
  // The deletion waits for the copy, or (not waiting) it has ended.
  const std::string waits =
      "Key " + handle_with_hex(handle) + " waits for its copies to HSMs that lacked it before it is deleted";
  ASSERT_TRUE(quillon::testing::eventually([&] {
    return capture.count(waits) > 0 || deleting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  for (std::size_t holder : {made_on, other}) sim->hsm(holder).release_held_replies();
  ASSERT_EQ(deleting.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  const auto deleted = deleting.get();
  EXPECT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_EQ(caught_up(away), "1 copied to it, 0 there already, 0 not copied");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(holds(i, handle)) << i;
}

TEST_F(RepairOfOwedCopies, NoKeyIsMadeOnAnHsmThisProcessOwesCopies) {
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
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + connection_of(away)->to_string() + " lacked keys", 1));
  EXPECT_FALSE(key_host->key_registry().cluster_repair.owes(repair_name_of(away)));
}

// An HSM away a second time, after its catch-up ended or while a copy of it
// was under way, is caught up again once back: it holds the keys made while
// it was away each time, and is owed nothing, so keys are made there again.
TEST_F(RepairOfOwedCopies, AnHsmAwayASecondTimeIsCaughtUpAgain) {
  struct Case {
    const char* name;
    std::size_t away;  // position in `order`
    bool during_copy;
    const char* told;  // the closing line of the catch-up that ends it
    // How many of this process's keys each return's line says it copies.
    std::vector<std::string> returns;
  };
  const Case cases[] = {
      {"after its catch-up", 1, false, "1 copied to it, 0 there already, 0 not copied", {"1", "1"}},
      // The copy went in, and the outage cut off the read of its hash: found
      // there at the return, it is that copy. The second return is told too,
      // the first's copies not ended.
      {"during a copy", 2, true, "2 copied to it, 0 there already, 0 not copied", {"1", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t away = order[c.away];
    capture.clear();
    take_away(away);
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    make_on(order[0], first);
    const std::size_t inserts = requests(away, kOwedInsert);
    if (c.during_copy) {
      sim->hsm(away).faults().add({Match::command(kOwedInsert), simulator::fault::Hold{}, 1});
    }
    bring_back(away);
    if (c.during_copy) {
      ASSERT_TRUE(sim->hsm(away).wait_for_requests(Match::command(kOwedInsert), inserts + 1));
      take_away(away);
      sim->hsm(away).release_held_replies();
    } else {
      ASSERT_EQ(caught_up(away), "1 copied to it, 0 there already, 0 not copied");
      take_away(away);
    }
    make_on(order[0], second);
    EXPECT_TRUE(key_host->key_registry().cluster_repair.owes(repair_name_of(away)));
    bring_back(away);
    EXPECT_EQ(caught_up(away, c.during_copy ? 1 : 2), c.told);
    const std::string usable_again = "HSM " + connection_of(away)->to_string() + " is usable again: copying it the ";
    std::vector<std::string> returns;
    for (const auto& event : capture.events()) {
      if (event.message.starts_with(usable_again)) {
        const std::string rest = event.message.substr(usable_again.size());
        returns.push_back(rest.substr(0, rest.find(' ')));
      }
    }
    EXPECT_EQ(returns, c.returns);
    EXPECT_FALSE(key_host->key_registry().cluster_repair.owes(repair_name_of(away)));
    for (std::uint64_t handle : {first, second}) {
      EXPECT_EQ(hash_on(away, handle), hash_on(order[0], handle)) << handle;
    }
  }
}

// A copy made with the key but lost with the HSM's link, within the call or
// beside it (the HSM answering late), leaves the key owed to that HSM: it is
// copied there once the HSM is connected again.
TEST_F(RepairOfOwedCopies, ACopyLostWithItsHsmsLinkIsOwedToIt) {
  struct Case {
    const char* name;
    std::size_t lost;  // position in `order`
    bool beside;
  };
  const Case cases[] = {{"within the call", 1, false}, {"beside the call", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lost = order[c.lost];
    capture.clear();
    if (c.beside) {
      const auto& watch = connection_of(lost)->answer_watch();
      watch->mark_slow(true, watch->clock().now());
    }
    sim->hsm(lost).faults().add({Match::command(kOwedInsert), simulator::fault::CloseLink{}, 1});
    std::uint64_t handle = 0;
    const HsmKey key = make_on(order[0], handle);
    EXPECT_FALSE((*key.persistent())->has_node(node_of(lost)));
    repair(lost);
    EXPECT_EQ(caught_up(lost), "1 copied to it, 0 there already, 0 not copied");
    EXPECT_EQ(hash_on(lost, handle), hash_on(order[0], handle));
    EXPECT_TRUE((*key.persistent())->has_node(node_of(lost)));
  }
}

// A key deleted while its copy to the returned HSM is under way is forgotten:
// that copy answered with a failure is not tried again, and the key is not
// copied back after its deletion.
TEST_F(RepairOfOwedCopies, AKeyDeletedWhileItsCopyIsUnderWayIsNotCopiedBackWhenTheCopyFails) {
  const std::size_t away = order[2];
  take_away(away);
  std::uint64_t handle = 0;
  const HsmKey key = make_on(order[0], handle);
  hsm(away).refusals().refuse(Match::command(kOwedInsert), kOwedHsmInErrorState);
  sim->hsm(away).faults().add({Match::command(kOwedInsert), simulator::fault::Hold{}, 1});
  bring_back(away);
  ASSERT_TRUE(sim->hsm(away).wait_for_requests(Match::command(kOwedInsert)));
  auto deleting = support::create_child_task_on_cluster(runtime.executor(), delete_key(keys, key));
  ASSERT_TRUE(capture.wait_for_count(
      "Key " + handle_with_hex(handle) + " waits for its copies to HSMs that lacked it before it is deleted", 1));
  sim->hsm(away).release_held_replies();
  auto done = runtime.run(deleting.join());
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->has_value());
  EXPECT_EQ(caught_up(away), "0 copied to it, 0 there already, 0 not copied");
  EXPECT_EQ(requests(away, kOwedInsert), 1u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(holds(i, handle)) << i;
}

// The returned HSM refused the copy for a key under its handle that is gone
// by the read after (another process removed its own again): the copy is
// made again at once, not after the pause a key in the way waits out. A key
// deleted on its holders meanwhile is not stored again.
TEST_F(RepairOfOwedCopies, ACopyRefusedForAKeyGoneByTheReadAfterIsMadeAgainAtOnce) {
  struct Case {
    const char* name;
    bool deleted_meanwhile;
    std::size_t inserts;
    bool copied;
  };
  const Case cases[] = {{"the holders still hold the key", false, 2, true},
                        {"the key deleted on its holders", true, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    // No try after the pause comes within the test: what the first try did
    // is all there is to see.
    key_host->key_registry().settings.mend_pause = std::chrono::hours(1);
    const std::size_t away = order[2];
    take_away(away);
    std::uint64_t handle = 0;
    make_on(order[0], handle);
    put_key(away, handle, 0x33);
    auto first = std::make_shared<std::atomic<bool>>(true);
    auto insert = hsm(away).opcode_handler(kOwedInsert);
    const auto holders = std::vector<std::size_t>{order[0], order[1]};
    hsm(away).on_opcode(kOwedInsert,
                        [&, first, insert, handle](simulator::DeviceState& state, const simulator::Packet& request) {
                          // The key in the way goes as the refusal is on its way back.
                          auto gone_after = [&] {
                            if (!first->exchange(false)) return;
                            simulator::objects::store_of(state).erase(handle);
                            if (!c.deleted_meanwhile) return;
                            for (const std::size_t holder : holders) {
                              hsm(holder).with_state([&](simulator::DeviceState& held) {
                                if (auto* object = simulator::objects::store_of(held).find(handle))
                                  object->tombstoned = true;
                              });
                            }
                          };
                          try {
                            auto answer = insert(state, request);
                            gone_after();
                            return answer;
                          } catch (...) {
                            gone_after();
                            throw;
                          }
                        });
    const std::size_t inserts = requests(away, kOwedInsert);
    bring_back(away);
    const std::string name = connection_of(away)->to_string();
    const std::string ended = c.copied ? "HSM " + name + " lacked keys the other HSMs hold: 1 copied to it"
                                       : "Key " + handle_with_hex(handle) + " is not copied to HSM " + name +
                                             " now: it holds a deleted key under its handle";
    ASSERT_TRUE(capture.wait_for_prefix_count(ended, 1));
    EXPECT_EQ(requests(away, kOwedInsert) - inserts, c.inserts);
    EXPECT_EQ(holds(away, handle), c.copied);
    if (c.copied) {
      EXPECT_EQ(hash_on(away, handle), hash_on(order[0], handle));
    }
    hsm(away).on_opcode(kOwedInsert, insert);
  }
}

// What the returned HSM is given is this process's key: a key the HSMs it is
// read from hold another key under the handle of by then is gone from the
// cluster, and nothing is copied (the other key is never handed on). A hash
// that could not be read says nothing: the copy is looked at again later,
// found there, kept, and counted copied.
TEST_F(RepairOfOwedCopies, TheReturnedHsmsCopyIsCheckedByTheKeysHash) {
  struct Case {
    const char* name;
    std::size_t away;  // position in `order`
    bool others_replaced;
    bool hash_refused;
    const char* told;
    bool kept;
  };
  const Case cases[] = {
      {"another key on the holders", 1, true, false, "0 copied to it, 0 there already, 1 not copied", false},
      {"the hash not read", 2, false, true, "1 copied to it, 0 there already, 0 not copied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t away = order[c.away];
    const std::size_t other = order[3 - c.away];
    capture.clear();
    take_away(away);
    std::uint64_t handle = 0;
    // Let go of at once: the copy is read from the HSMs that hold the key.
    make_on(order[0], handle);
    if (c.others_replaced) {
      put_key(order[0], handle, 0x33);
      put_key(other, handle, 0x33);
    }
    if (c.hash_refused) hsm(away).refusals().refuse(Match::command(kOwedKeyHash), kOwedHsmInErrorState);
    const std::size_t inserts = requests(away, kOwedInsert);
    bring_back(away);
    EXPECT_EQ(caught_up(away), c.told);
    EXPECT_EQ(holds(away, handle), c.kept);
    if (c.kept) {
      EXPECT_EQ(material_on(away, handle), std::vector<std::uint8_t>(32, 0x5A));
    } else {
      EXPECT_EQ(requests(away, kOwedInsert), inserts);
    }
    EXPECT_EQ(warnings(), 0u);
  }
}

// A copy owed is checked by the key's hash: one whose hash no HSM gave at
// its creation is not owed (it would be owed as a key of no hash, and no copy
// of it could ever pass). Such a key is copied where a listing finds it
// missing, by the hash its holders give then.
TEST_F(RepairOfOwedCopies, AKeyWhoseHashWasNotReadAtCreationIsNotOwedAndAListingCopiesIt) {
  const std::size_t made_on = order[0];
  const std::size_t other = order[1];
  const std::size_t away = order[2];
  take_away(away);
  // Neither the HSM that made it nor the one that took its copy gives its
  // hash: the creation asks each once.
  for (std::size_t i : {made_on, other}) hsm(i).refusals().refuse(Match::command(kOwedKeyHash), kOwedHsmInErrorState);
  std::uint64_t handle = 0;
  const HsmKey key = make_on(made_on, handle);
  const auto made = (*key.persistent())->made();
  ASSERT_TRUE(made);
  ASSERT_FALSE(made->hash) << "the hash was read at creation: the case is not made";
  EXPECT_FALSE(key_host->key_registry().cluster_repair.owes(repair_name_of(away)));

  bring_back(away);
  runtime.run(mend_cluster(key_host, "the test lists the keys"));
  EXPECT_EQ(caught_up(away), "1 copied to it, 0 there already, 0 not copied");
  ASSERT_TRUE(hash_on(away, handle));
  EXPECT_EQ(hash_on(away, handle), hash_on(made_on, handle));
  EXPECT_FALSE(key_host->key_registry().cluster_repair.owes(repair_name_of(away)));
  EXPECT_EQ(warnings(), 0u);
}

// The HSM holding another key under the handle refuses the copy: tried again
// a back-off later, that back-off doubled, and given up at the third refusal.
// The times are the HSM's own, as it took each copy.
TEST_F(RepairOfOwedCopies, ACopyTheHsmRefusesIsTriedAgainAfterTheBackOffAndGivenUpAtTheThirdRefusal) {
  constexpr auto kBackOff = 100ms;
  key_host->key_registry().settings.mend_pause = kBackOff;
  const std::size_t away = order[2];
  struct Taken {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> at;
  };
  auto taken = std::make_shared<Taken>();
  auto insert = hsm(away).opcode_handler(kOwedInsert);
  hsm(away).on_opcode(kOwedInsert, [taken, insert](simulator::DeviceState& state, const simulator::Packet& request) {
    {
      std::lock_guard lock(taken->mutex);
      taken->at.push_back(std::chrono::steady_clock::now());
    }
    return insert(state, request);
  });
  take_away(away);
  std::uint64_t handle = 0;
  make_on(order[0], handle);
  put_key(away, handle, 0x33);
  bring_back(away);
  EXPECT_EQ(caught_up(away), "0 copied to it, 0 there already, 1 not copied");
  EXPECT_TRUE(capture.contains(log::Level::Warn, "KS002: Key " + handle_with_hex(handle) + " is not copied to HSM " +
                                                     connection_of(away)->to_string() +
                                                     ", which lacks it: it holds another key under its handle"));
  EXPECT_EQ(material_on(away, handle), std::vector<std::uint8_t>(32, 0x33));
  // Copied out: the HSM takes the lock under its own.
  const auto at = [&] {
    std::lock_guard lock(taken->mutex);
    return taken->at;
  }();
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GE(at[1] - at[0], kBackOff);
  EXPECT_GE(at[2] - at[1], 2 * kBackOff);
}

// Each HSM is owed at most `kOwedCopiesKept` copies of this process's, those
// under way among them; the ones beyond are counted, for the warning at the
// end of the HSM's copies.
OwedCopy copy_of(std::uint64_t handle) {
  OwedCopy copy;
  copy.handle = handle;
  copy.hash = {1};
  return copy;
}

TEST(OwedCopiesBound, AnHsmIsOwedAtMostTheKeptCopiesAndTheRestAreCounted) {
  ClusterRepair repair;
  EXPECT_TRUE(repair.owe("a", copy_of(1)));
  for (std::uint64_t handle = 2; handle <= kOwedCopiesKept + 1; ++handle) {
    ASSERT_FALSE(repair.owe("a", copy_of(handle)));
  }
  // Another HSM's bound is its own.
  EXPECT_FALSE(repair.owe("b", copy_of(1)));
  const std::set<std::string> usable{"a", "b"};
  std::size_t copied = 0;
  std::optional<ClusterRepair::Closed> closed_a;
  std::optional<ClusterRepair::Closed> closed_b;
  const auto now = std::chrono::steady_clock::now();
  for (auto batch = repair.take(kRepairAtOnce, now, usable); !batch.empty();
       batch = repair.take(kRepairAtOnce, now, usable)) {
    for (auto& [name, gap] : batch) {
      ++copied;
      auto closed = repair.settle(name, std::move(gap), ClusterRepair::End::Copied);
      if (closed) (name == "a" ? closed_a : closed_b) = closed;
    }
  }
  EXPECT_EQ(copied, kOwedCopiesKept + 1);
  ASSERT_TRUE(closed_a);
  EXPECT_EQ(closed_a->copied, kOwedCopiesKept);
  EXPECT_EQ(closed_a->dropped, 1u);
  ASSERT_TRUE(closed_b);
  EXPECT_EQ(closed_b->dropped, 0u);
  EXPECT_TRUE(repair.finish_copies_if_done());
}

// The stop (the runtime's wind-down) cutting off the catch-up's message to
// the returned HSM's key cache is no fault of the HSM's: told at DEBUG. The
// stop stays for good: the test ends with it.
// What creation waits for on the HSM it makes keys on: copies to be made or
// under way that keep creation off it; not one held back for a back-off,
// nor one another key's place there ends the bar of.
TEST(CopiesInHand, BarCreationUntilEachIsMadeNotWhileOneWaitsOutItsBackOff) {
  ClusterRepair repair;
  EXPECT_FALSE(repair.barred_by_copies_in_hand("a"));
  repair.owe("a", copy_of(1));
  repair.owe("a", copy_of(2));
  EXPECT_TRUE(repair.barred_by_copies_in_hand("a")) << "owed, not taken yet";
  const std::set<std::string> usable{"a"};
  auto batch = repair.take(kRepairAtOnce, std::chrono::steady_clock::now(), usable);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_TRUE(repair.barred_by_copies_in_hand("a")) << "under way";
  repair.settle(batch[0].first, std::move(batch[0].second), ClusterRepair::End::Held, std::chrono::hours(1));
  EXPECT_TRUE(repair.barred_by_copies_in_hand("a")) << "another key's place bars nothing; the second copy does";
  repair.settle(batch[1].first, std::move(batch[1].second), ClusterRepair::End::Again, std::chrono::hours(1));
  EXPECT_TRUE(repair.owes("a"));
  EXPECT_FALSE(repair.barred_by_copies_in_hand("a")) << "the copy that bars waits out its back-off";
}

TEST_F(RepairOfOwedCopies, AStopThatCutsOffTheCopysKeyCacheMessageIsNoFault) {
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

// A key no holder gives its masked copy of is named at WARN, for an operator:
// one holder refused it, and the stop cut the other off before it answered.
// That holder might have given it: the stop's doing, told at DEBUG. The stop
// stays for good: the test ends with it.
TEST_F(RepairOfOwedCopies, AKeyNoHolderGaveWhileTheStopCutOneOffIsToldAtDebug) {
  const std::size_t made_on = order[0];
  const std::size_t other = order[1];
  const std::size_t away = order[2];
  take_away(away);
  std::uint64_t handle = 0;
  // Let go of at once: its copy is read from the HSMs that hold it.
  make_on(made_on, handle);
  const std::vector<std::size_t> holders{made_on, other};
  for (std::size_t holder : holders) {
    hsm(holder).refusals().refuse(Match::command(kOwedExtract), kOwedHsmInErrorState);
    sim->hsm(holder).faults().add({Match::command(kOwedExtract), simulator::fault::Hold{}, std::nullopt});
  }
  const auto asked = [&](std::size_t holder) { return requests(holder, kOwedExtract); };
  const std::size_t before[2] = {asked(made_on), asked(other)};
  bring_back(away);
  // The first holder asked refuses; the second is cut off by the stop.
  std::size_t first = 0;
  ASSERT_TRUE(quillon::testing::eventually([&] {
    for (std::size_t i = 0; i < 2; ++i) {
      if (asked(holders[i]) > before[i]) {
        first = i;
        return true;
      }
    }
    return false;
  }));
  const std::size_t second = 1 - first;
  sim->hsm(holders[first]).release_held_replies();
  ASSERT_TRUE(sim->hsm(holders[second]).wait_for_requests(Match::command(kOwedExtract), before[second] + 1));
  capture.clear();
  (void)runtime.run(link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."},
                                          std::chrono::nanoseconds(0)));
  const std::string told = "KS002: Key " + handle_with_hex(handle) + " is not copied to HSM " +
                           connection_of(away)->to_string() + ", which lacks it: HSM " +
                           connection_of(holders[first])->to_string() + " did not give its masked copy (";
  ASSERT_TRUE(capture.wait_for_prefix_count(told, 1));
  for (const auto& event : capture.events()) {
    if (event.message.starts_with("KS002: ")) {
      EXPECT_EQ(event.level, log::Level::Debug) << event.message;
    }
  }
}

}  // namespace
}  // namespace quillon::provider::testing
