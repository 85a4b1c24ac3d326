// Keys an HSM lacks while other HSMs hold them are copied there by whichever
// process lists the keys, each checked by the holders' hash and never over
// another key; until they are in the HSM makes no key of this process's.
#include "provider/keys/cluster_repair.hpp"

#include "link/link_tasks.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_deletion.hpp"
#include "provider/keys/key_lookup.hpp"
#include "provider/keys/key_replication.hpp"
#include "support/async/task.hpp"
#include "tests/provider/key_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

namespace quillon::provider::testing {
namespace {

using namespace std::chrono_literals;
using simulator::Match;
constexpr std::uint16_t kMendExtract = 240;
constexpr std::uint16_t kMendInsert = 241;
constexpr std::uint8_t kMendCacheRecord = 4;
constexpr std::uint32_t kMendAccessDenied = 198;

TEST(RepairGaps, AKeyTwoHsmsListAndOneLacksIsAGapThere) {
  const KeyListing listing{
      {"a", {0x100, 0x101, 0x102, 0x103, 0x20100}},
      {"b", {0x100, 0x101, 0x103, 0x20100}},
      {"c", {0x100, 0x102}},
  };
  const auto gaps = gaps_in(listing);
  const auto handles = [&](const std::string& hsm) {
    std::vector<std::uint64_t> out;
    for (const auto& gap : gaps.at(hsm)) out.push_back(gap.handle);
    return out;
  };
  // 0x101 and 0x103 are on a and b; 0x102 on a and c; a session key and
  // what one HSM alone lists are nobody's gap.
  EXPECT_EQ(handles("a"), std::vector<std::uint64_t>{});
  EXPECT_EQ(handles("b"), std::vector<std::uint64_t>{0x102});
  EXPECT_EQ(handles("c"), (std::vector<std::uint64_t>{0x101, 0x103}));
  EXPECT_EQ(gaps.at("c").front().holders, (std::vector<std::string>{"a", "b"}));
}

class ClusterRepairTest : public KeyTest {
 protected:
  ClusterRepairTest() { key_settings.mend_pause = 20ms; }
  void TearDown() override {
    if (std::getenv("DUMP_CAPTURE") != nullptr)
      for (const auto& e : capture.events()) std::cerr << "LOG " << e.target << " " << e.message << "\n";
    KeyTest::TearDown();
  }

  void mend() { runtime.run(mend_cluster(key_host, "the test asks")); }
  std::string name_of(std::size_t index) { return repair_name(*connection_of(index)); }
  std::size_t seen(std::size_t index, std::uint16_t opcode) {
    return hsm(index).refusals().seen(Match::command(opcode));
  }
  std::size_t count_prefix(std::string_view prefix) {
    auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(prefix); }));
  }
  std::vector<std::uint8_t> material_on(std::size_t index, std::uint64_t handle) {
    std::vector<std::uint8_t> material;
    hsm(index).with_state([&](simulator::DeviceState& state) {
      const auto* object = simulator::objects::store_of(state).find(handle);
      if (object != nullptr && !object->tombstoned) material = object->material;
    });
    return material;
  }
  std::vector<std::uint8_t> fill(std::uint8_t value) { return std::vector<std::uint8_t>(32, value); }
  bool cache_told(std::size_t index, std::uint64_t handle, std::uint32_t node) {
    const auto entries = key_cache(index);
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
      return entry.key_handle == handle && std::find(entry.nodes.begin(), entry.nodes.end(), node) != entry.nodes.end();
    });
  }
  // The closing line of the copies to HSM `index`, `times` times.
  bool wait_for_mended(std::size_t index, std::size_t times = 1) {
    return capture.wait_for_prefix_count("HSM " + name_of(index) + " lacked keys the other HSMs hold: ", times);
  }
  std::size_t warnings() {
    const auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const auto& e) { return e.level == log::Level::Warn; }));
  }
  void tombstoned_key(std::size_t index, std::uint64_t handle, std::uint8_t value) {
    put_key(index, handle, value);
    hsm(index).with_state(
        [&](simulator::DeviceState& state) { simulator::objects::store_of(state).find(handle)->tombstoned = true; });
  }
};

TEST_F(ClusterRepairTest, KeysTwoHsmsHoldAreCopiedWhereMissingEachCheckedAndNeverOverAnotherKey) {
  const std::size_t a = order[0];
  const std::size_t b = order[1];
  const std::size_t c = order[2];
  // C lacks the first two; B lacks the third; the fourth is on A alone (a
  // new key on its way, or one its creator removes again); the fifth is two
  // keys under one handle on B and C; C holds another key under the sixth,
  // one with no marker of a creating request cut off: it stays, named once.
  for (std::size_t at : {a, b}) put_key(at, 0x2001, 0x11);
  for (std::size_t at : {a, b}) put_key(at, 0x2002, 0x12);
  for (std::size_t at : {a, c}) put_key(at, 0x2003, 0x13);
  put_key(a, 0x2004, 0x14);
  put_key(b, 0x2005, 0x15);
  put_key(c, 0x2005, 0x25);
  for (std::size_t at : {a, b}) put_key(at, 0x2006, 0x16);
  put_key(c, 0x2006, 0x26);
  mend();
  ASSERT_TRUE(wait_for_mended(c));
  ASSERT_TRUE(wait_for_mended(b));
  EXPECT_TRUE(capture.wait_for_prefix_count(
      "HSM " + name_of(c) + " lacked keys the other HSMs hold: 2 copied to it, 0 there already, 1 not copied, in ", 1));
  EXPECT_EQ(material_on(c, 0x2001), fill(0x11));
  EXPECT_EQ(material_on(c, 0x2002), fill(0x12));
  EXPECT_EQ(material_on(b, 0x2003), fill(0x13));
  EXPECT_TRUE(material_on(b, 0x2004).empty());
  EXPECT_TRUE(material_on(c, 0x2004).empty());
  EXPECT_TRUE(material_on(a, 0x2005).empty());
  EXPECT_EQ(material_on(c, 0x2006), fill(0x26));
  // The HSM's key cache knows the key's holders, itself among them.
  EXPECT_TRUE(cache_told(c, 0x2001, node_of(c)));
  EXPECT_TRUE(cache_told(c, 0x2001, node_of(a)));
  EXPECT_TRUE(cache_told(c, 0x2001, node_of(b)));
  // A still lacks the key two others hold under one handle: it may number
  // into it, until the creators of the two settle it.
  auto& mend_state = key_host->key_registry().cluster_repair;
  EXPECT_TRUE(mend_state.lacks(name_of(a)));
  EXPECT_FALSE(mend_state.lacks(name_of(b)));
  EXPECT_FALSE(mend_state.lacks(name_of(c)));
  EXPECT_EQ(warnings(), 1u);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "KS002: Key " + handle_with_hex(0x2006) + " is not copied to HSM " +
                                                     name_of(c) +
                                                     ", which lacks it: it holds another key under its handle"));
}

// Many keys an HSM lacks (QUILLON_MEND_KEYS sets how many, to measure): every
// one is copied, a few at a time, and a listing that then finds nothing to
// copy costs a page of handles an HSM a few hundred keys.
TEST_F(ClusterRepairTest, ManyKeysAnHsmLacksAreAllCopiedAndAListingAfterFindsNothing) {
  constexpr std::uint16_t kFindObjects = 205;
  const char* wanted = std::getenv("QUILLON_MEND_KEYS");
  const std::size_t count = wanted != nullptr ? std::strtoul(wanted, nullptr, 10) : 48;
  const std::size_t a = order[0];
  const std::size_t b = order[1];
  const std::size_t c = order[2];
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t at : {a, b}) put_key(at, 0x4000 + i, static_cast<std::uint8_t>(i));
  }
  mend();
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name_of(c) + " lacked keys the other HSMs hold: " +
                                                std::to_string(count) + " copied to it, 0 there already, 0 not copied",
                                            1, std::chrono::seconds(600)));
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(material_on(c, 0x4000 + i), std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(i))) << i;
  }
  const std::string listed = "Keys listed on 3 of 3 usable HSMs in ";
  const std::size_t listings = count_prefix(listed);
  std::size_t pages = 0;
  for (std::size_t at : {a, b, c}) pages += seen(at, kFindObjects);
  mend();
  ASSERT_TRUE(capture.wait_for_prefix_count(listed, listings + 1));
  std::size_t pages_after = 0;
  for (std::size_t at : {a, b, c}) pages_after += seen(at, kFindObjects);
  for (const auto& e : capture.events()) {
    if (e.message.starts_with("HSM " + name_of(c) + " lacked keys") || e.message.starts_with(listed))
      std::cout << "[" << count << " keys] " << e.message << "\n";
  }
  std::cout << "[" << count << " keys] the listing that found nothing: " << pages_after - pages
            << " pages of handles over 3 HSMs\n";
  EXPECT_EQ(count_prefix("HSM " + name_of(c) + " lacked keys"), 1u);
  EXPECT_EQ(warnings(), 0u);
}

// What the holders of the keys an HSM lacks agree on is asked of them for many
// keys at once, not a few at a time: an HSM busy with a key generation then
// holds up one burst of them, not each key. With one holder's answers held
// back, every key's hash is asked of it before any comes back; a key its
// holders disagree on in the same burst is still not copied.
TEST_F(ClusterRepairTest, TheHashesOfTheKeysAnHsmLacksAreAskedOfTheirHoldersInOneBurst) {
  constexpr std::uint16_t kKeyHash = 52;
  constexpr std::size_t kKeys = 40;
  constexpr std::uint64_t kTwoKeys = 0x4700;
  const std::size_t a = order[0];
  const std::size_t b = order[1];
  const std::size_t c = order[2];
  for (std::size_t i = 0; i < kKeys; ++i) {
    for (std::size_t at : {a, b}) put_key(at, 0x4800 + i, static_cast<std::uint8_t>(i));
  }
  // A lacks one more, which B and C hold as two keys.
  put_key(b, kTwoKeys, 0x71);
  put_key(c, kTwoKeys, 0x72);
  const auto hash_reads = simulator::Match::command(kKeyHash);
  sim->hsm(b).faults().hold_replies(hash_reads);
  mend();
  // The listing's look at the numbers first: the 16 highest A and B hold,
  // and the one B and C hold.
  ASSERT_TRUE(sim->hsm(b).wait_for_requests(hash_reads, kNumbersLooked + 1));
  sim->hsm(b).release_held_replies();
  ASSERT_TRUE(sim->hsm(b).wait_for_requests(hash_reads, kNumbersLooked + 1 + kKeys + 1));
  sim->hsm(b).faults().clear();
  sim->hsm(b).release_held_replies();
  ASSERT_TRUE(wait_for_mended(c));
  EXPECT_EQ(count_prefix("HSM " + name_of(c) + " lacked keys the other HSMs hold: " + std::to_string(kKeys) +
                         " copied to it, 0 there already, 0 not copied, in "),
            1u);
  for (std::size_t i = 0; i < kKeys; ++i) {
    ASSERT_EQ(material_on(c, 0x4800 + i), fill(static_cast<std::uint8_t>(i))) << i;
  }
  ASSERT_TRUE(capture.wait_for_prefix_count(
      "Key " + handle_with_hex(kTwoKeys) + " is not copied to HSM " + name_of(a) + " now: HSMs ", 1));
  EXPECT_TRUE(material_on(a, kTwoKeys).empty());
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(ClusterRepairTest, AnHsmLackingKeysMakesNoKeyUntilTheyAreIn) {
  // By the creation order, not the pool's.
  std::vector<std::size_t> by_order = order;
  std::sort(by_order.begin(), by_order.end(), [&](std::size_t x, std::size_t y) {
    return before_in_creation_order(connection_of(x)->hsm_info(), connection_of(y)->hsm_info());
  });
  const std::size_t first = by_order[0];
  const std::size_t second = by_order[1];
  for (std::size_t at : {by_order[1], by_order[2]}) put_key(at, 0x2101, 0x21);
  // The copy is held until the test lets go: the HSM lacks the key meanwhile.
  sim->hsm(first).faults().add({Match::command(kMendInsert), simulator::fault::Hold{}, std::nullopt});
  auto usable = runtime.run(key_host->get_hsm_connections());
  runtime.run(list_before_creating(key_host, usable));
  EXPECT_TRUE(key_host->key_registry().cluster_repair.lacks(name_of(first)));
  EXPECT_EQ(key_host->KeyHost::choose_creating_connection(usable), connection_of(second));
  // Listed already for these HSMs: no listing again.
  const std::size_t listings = key_host->key_registry().cluster_repair.listings_ended();
  runtime.run(list_before_creating(key_host, usable));
  EXPECT_EQ(key_host->key_registry().cluster_repair.listings_ended(), listings);
  ASSERT_TRUE(sim->hsm(first).wait_for_requests(Match::command(kMendInsert)));
  sim->hsm(first).release_held_replies();
  sim->hsm(first).faults().clear();
  ASSERT_TRUE(wait_for_mended(first));
  EXPECT_FALSE(key_host->key_registry().cluster_repair.lacks(name_of(first)));
  // Whole again, it makes the keys again.
  EXPECT_EQ(key_host->KeyHost::choose_creating_connection(usable), connection_of(first));
}

// Another key, or a deleted one, under the handle by the time the copy comes:
// tried again after the pause, three times in all, then named once at WARN;
// the HSM holds something under the number, so it no longer lacks it. A
// deleted key reads as nothing there, as a key removed meanwhile does: each
// try inserts once more at once.
TEST_F(ClusterRepairTest, AKeyHeldOffAnHsmByAnotherOrADeletedOneIsTriedThriceAndNamedOnce) {
  struct Case {
    const char* name;
    bool deleted;
    const char* why;
    std::size_t inserts;
  };
  std::uint64_t handle = 0x2200;
  for (const Case c : {Case{"another key", false, "it holds another key under its handle", 3},
                       Case{"a deleted key", true, "it holds a deleted key under its handle", 6}}) {
    SCOPED_TRACE(c.name);
    ++handle;
    const std::size_t lacking = order[2];
    for (std::size_t at : {order[0], order[1]}) put_key(at, handle, 0x31);
    // The listing finds the gap; the copy's read from the first holder (by
    // name) waits until the other key is in place.
    const std::size_t source = name_of(order[0]) < name_of(order[1]) ? order[0] : order[1];
    const std::size_t extracts = sim->hsm(source).requests().count(Match::command(kMendExtract));
    sim->hsm(source).faults().add({Match::command(kMendExtract), simulator::fault::Hold{}, 1});
    const std::size_t inserts = sim->hsm(lacking).requests().count(Match::command(kMendInsert));
    capture.clear();
    mend();
    ASSERT_TRUE(sim->hsm(source).wait_for_requests(Match::command(kMendExtract), extracts + 1));
    if (c.deleted) {
      tombstoned_key(lacking, handle, 0x41);
    } else {
      put_key(lacking, handle, 0x41);
    }
    sim->hsm(source).release_held_replies();
    const std::string warned = "KS002: Key " + handle_with_hex(handle) + " is not copied to HSM " + name_of(lacking) +
                               ", which lacks it: " + c.why;
    ASSERT_TRUE(capture.wait_for_count(warned, 1));
    // The copies' closing line comes once the key is settled.
    ASSERT_TRUE(wait_for_mended(lacking));
    EXPECT_EQ(sim->hsm(lacking).requests().count(Match::command(kMendInsert)) - inserts, c.inserts);
    hsm(lacking).with_state([&](simulator::DeviceState& state) {
      const auto* held = simulator::objects::store_of(state).find(handle);
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(held->material, fill(0x41));
    });
    EXPECT_FALSE(key_host->key_registry().cluster_repair.lacks(name_of(lacking)));
    // Listed again, and again, the key is not tried again nor named again,
    // nor is the HSM counted lacking it: a copy tried again would be held at
    // its insert, the HSM lacking the key meanwhile.
    sim->hsm(lacking).faults().add({Match::command(kMendInsert), simulator::fault::Hold{}, std::nullopt});
    for (std::size_t round = 2; round <= 3; ++round) {
      SCOPED_TRACE(round);
      mend();
      ASSERT_TRUE(capture.wait_for_prefix_count("Keys listed on 3 of 3 usable HSMs", round));
      EXPECT_FALSE(key_host->key_registry().cluster_repair.lacks(name_of(lacking)));
      EXPECT_TRUE(key_host->key_registry().cluster_repair.given_up(name_of(lacking), handle));
      EXPECT_EQ(capture.count(warned), 1u);
      EXPECT_EQ(sim->hsm(lacking).requests().count(Match::command(kMendInsert)) - inserts, c.inserts);
    }
    sim->hsm(lacking).faults().clear();
    sim->hsm(lacking).release_held_replies();
  }
}

// A listing reads every page of each HSM's keys (1100 a page): keys an HSM
// lacks past its first page are found and copied too.
TEST_F(ClusterRepairTest, KeysAnHsmLacksPastTheListingsFirstPageAreCopiedThere) {
  constexpr std::size_t kKeys = 1210;
  constexpr std::size_t kPastTheFirstPage = 10;
  const std::size_t lacking = order[2];
  const auto fill_of = [](std::size_t i) { return static_cast<std::uint8_t>(i); };
  for (std::size_t i = 0; i < kKeys; ++i) {
    const bool missing = i >= kKeys - kPastTheFirstPage;
    for (std::size_t at : order) {
      if (at != lacking || !missing) put_key(at, 0x8000 + i, fill_of(i));
    }
  }
  mend();
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name_of(lacking) + " lacked keys the other HSMs hold: " +
                                                std::to_string(kPastTheFirstPage) + " copied to it, 0 there already",
                                            1));
  for (std::size_t i = kKeys - kPastTheFirstPage; i < kKeys; ++i) {
    EXPECT_EQ(material_on(lacking, 0x8000 + i), fill(fill_of(i))) << i;
  }
}

// Listings follow each other no sooner than the pause apart: many asks for a
// listing while one runs make one more, once the pause has passed.
TEST_F(ClusterRepairTest, ABurstOfAsksMakesOneListingNowAndOneMoreAfterThePause) {
  constexpr std::uint16_t kFindObjects = 205;
  constexpr auto kPause = 1s;
  key_host->key_registry().settings.mend_pause = kPause;
  auto& repair = key_host->key_registry().cluster_repair;
  const std::size_t held = order[0];
  const auto find = Match::command(kFindObjects);
  const std::size_t asked = sim->hsm(held).requests().count(find);
  const std::uint64_t begun = repair.next_listing() - 1;
  // The first listing's page from one HSM waits for the test.
  sim->hsm(held).faults().add({find, simulator::fault::Hold{}, 1});
  mend();
  ASSERT_TRUE(sim->hsm(held).wait_for_requests(find, asked + 1));
  for (int ask = 0; ask < 20; ++ask) mend();
  // The first listing ends after this, and the next begins the pause after
  // that at the soonest.
  const auto released = std::chrono::steady_clock::now();
  sim->hsm(held).release_held_replies();
  ASSERT_TRUE(sim->hsm(held).wait_for_requests(find, asked + 2));
  EXPECT_GE(std::chrono::steady_clock::now() - released, kPause) << "the next listing did not wait for the pause";
  ASSERT_TRUE(runtime.run(repair.await_listing(begun + 2)));
  EXPECT_EQ(repair.listings_ended(), begun + 2);
  EXPECT_EQ(repair.next_listing(), begun + 3) << "the asks made more than one more listing";
}

// A copy whose hash cannot be read back once it is in is not counted as
// copied: looked at again after its back-off, it is found there, and counted
// so (as a copy whose answer was lost is).
TEST_F(ClusterRepairTest, ACopyWhoseHashCannotBeReadBackIsLookedAtAgainBeforeItCounts) {
  constexpr std::uint16_t kKeyHash = 52;
  constexpr std::uint32_t kHsmInErrorState = 188;
  const std::size_t lacking = order[2];
  key_host->key_registry().settings.owed_copy_back_off = 20ms;
  for (std::size_t at : {order[0], order[1]}) put_key(at, 0x2341, 0x57);
  hsm(lacking).refusals().refuse(Match::command(kKeyHash), kHsmInErrorState, 1);
  const std::size_t inserts = sim->hsm(lacking).requests().count(Match::command(kMendInsert));
  mend();
  ASSERT_TRUE(wait_for_mended(lacking));
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Key " + handle_with_hex(0x2341) + " is not copied to HSM " +
                                                      name_of(lacking) +
                                                      " now: its hash could not be read after the copy"));
  EXPECT_EQ(sim->hsm(lacking).requests().count(Match::command(kMendInsert)) - inserts, 2u);
  // Found there by the try after, it is this copy: counted copied, and the
  // HSM's key cache is told where the key is.
  EXPECT_TRUE(capture.wait_for_prefix_count(
      "HSM " + name_of(lacking) + " lacked keys the other HSMs hold: 1 copied to it, 0 there already, 0 not copied", 1,
      0s));
  for (std::size_t at : order) EXPECT_TRUE(cache_told(lacking, 0x2341, node_of(at))) << "node of HSM " << at;
  EXPECT_EQ(material_on(lacking, 0x2341), fill(0x57));
  EXPECT_EQ(warnings(), 0u);
}

// No holder gives its masked copy (another user's key, say): named once, and
// the HSM still lacks it.
TEST_F(ClusterRepairTest, AKeyNoHolderGivesIsNamedOnceAndStillLacking) {
  const std::size_t lacking = order[0];
  for (std::size_t at : {order[1], order[2]}) {
    put_key(at, 0x2251, 0x71);
    hsm(at).refusals().refuse(Match::command(kMendExtract), kMendAccessDenied, std::nullopt);
  }
  for (int round = 1; round <= 2; ++round) {
    mend();
    ASSERT_TRUE(capture.wait_for_prefix_count("Keys listed on 3 of 3 usable HSMs", round));
  }
  ASSERT_TRUE(wait_for_mended(lacking));
  const std::string named =
      "KS002: Key " + handle_with_hex(0x2251) + " is not copied to HSM " + name_of(lacking) + ", which lacks it: HSM ";
  const auto events = capture.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [&](const auto& e) { return e.level == log::Level::Warn && e.message.starts_with(named); }),
            1);
  EXPECT_TRUE(key_host->key_registry().cluster_repair.lacks(name_of(lacking)));
  EXPECT_FALSE(holds(lacking, 0x2251));
}

// The key found on some HSMs and not on another when it is looked up: copied
// there, with no warning at this or any later look-up.
TEST_F(ClusterRepairTest, AKeyALookUpFindsMissingOnAnHsmIsCopiedThere) {
  const std::size_t lacking = order[1];
  for (std::size_t at : {order[0], order[2]}) put_key(at, 0x2301, 0x51);
  const auto look_up = [&] {
    auto found = runtime.run(get_key_by_reference_as_crypto_user(
        keys, KeyLookupReference{KeyLookupReference::Kind::Handle, ref(0x2301)}, std::nullopt));
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_TRUE(*found);
  };
  look_up();
  ASSERT_TRUE(wait_for_mended(lacking));
  EXPECT_EQ(material_on(lacking, 0x2301), fill(0x51));
  look_up();
  EXPECT_EQ(warnings(), 0u);
}

// What the HSM holds once the copy is in is read back: another key there
// then (put in under the handle meanwhile) is not counted as the copy, and is
// deleted again; the copy is made again after it, and lands.
TEST_F(ClusterRepairTest, ACopyReadBackAsAnotherKeyIsDeletedAgain) {
  const std::size_t lacking = order[2];
  for (std::size_t at : {order[0], order[1]}) put_key(at, 0x2321, 0x53);
  sim->hsm(lacking).faults().add({Match::command(kMendInsert), simulator::fault::Hold{}, 1});
  const std::size_t inserts = sim->hsm(lacking).requests().count(Match::command(kMendInsert));
  mend();
  ASSERT_TRUE(sim->hsm(lacking).wait_for_requests(Match::command(kMendInsert), inserts + 1));
  put_key(lacking, 0x2321, 0x63);
  sim->hsm(lacking).release_held_replies();
  ASSERT_TRUE(capture.wait_for_count("KS002: The copy of key " + handle_with_hex(0x2321) + " to HSM " +
                                         name_of(lacking) + " is another key: it is deleted there again",
                                     1));
  ASSERT_TRUE(
      capture.wait_for_prefix_count("HSM " + name_of(lacking) + " lacked keys the other HSMs hold: 1 copied to it", 1));
  EXPECT_EQ(material_on(lacking, 0x2321), fill(0x53));
}

// The same for a key whose holders a use searches for: the HSM that answers
// it holds nothing under the handle is given the key.
TEST_F(ClusterRepairTest, AKeyAHoldersSearchFindsMissingOnAnHsmIsCopiedThere) {
  const std::size_t lacking = order[2];
  for (std::size_t at : {order[0], order[1]}) put_key(at, 0x2311, 0x52);
  auto key = HsmKey(std::make_shared<PersistentHsmKey>(0x2311, std::set<std::uint32_t>{}, std::nullopt));
  auto usable = runtime.run(get_hsm_handle(keys, key));
  ASSERT_TRUE(usable) << usable.error().to_string();
  ASSERT_TRUE(wait_for_mended(lacking));
  EXPECT_EQ(material_on(lacking, 0x2311), fill(0x52));
  EXPECT_EQ(warnings(), 0u);
}

// A deletion of a key waits for a copy of it under way to an HSM that lacked
// it, so that none lands after the deletion.
TEST_F(ClusterRepairTest, AKeysDeletionWaitsForItsCopyToAnHsmThatLackedIt) {
  const std::size_t lacking = order[2];
  std::uint64_t handle = 0;
  auto key = runtime.run(create_and_try_replicate_key<core::GenerateKeyError>(
      keys, aes_creation_on<core::GenerateKeyError>(order[0], handle)));
  ASSERT_TRUE(key) << key.error().to_string();
  // The key is gone from the third HSM again, as if it had missed it.
  hsm(lacking).with_state([&](simulator::DeviceState& state) { simulator::objects::store_of(state).erase(handle); });
  const std::size_t inserts = sim->hsm(lacking).requests().count(Match::command(kMendInsert));
  sim->hsm(lacking).faults().add({Match::command(kMendInsert), simulator::fault::Hold{}, std::nullopt});
  mend();
  ASSERT_TRUE(sim->hsm(lacking).wait_for_requests(Match::command(kMendInsert), inserts + 1));
  auto deleting = support::create_child_task_on_cluster(runtime.executor(), delete_key(keys, *key));
  ASSERT_TRUE(capture.wait_for_count(
      "Key " + handle_with_hex(handle) + " waits for its copies to HSMs that lacked it before it is deleted", 1));
  sim->hsm(lacking).release_held_replies();
  auto done = runtime.run(deleting.join());
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->has_value());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(holds(i, handle)) << i;
}

// The stop cutting off the message to the HSM's key cache after a copy is no
// fault of the HSM's: told at DEBUG.
TEST_F(ClusterRepairTest, AStopThatCutsOffTheCopysKeyCacheMessageIsNoFault) {
  const std::size_t lacking = order[2];
  for (std::size_t at : {order[0], order[1]}) put_key(at, 0x2401, 0x61);
  sim->hsm(lacking).faults().add({Match::message(kMendCacheRecord), simulator::fault::Hold{}, std::nullopt});
  mend();
  ASSERT_TRUE(sim->hsm(lacking).wait_for_requests(Match::message(kMendCacheRecord)));
  capture.clear();
  (void)runtime.run(link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."},
                                          std::chrono::nanoseconds(0)));
  const std::string told =
      "KS001: Cannot tell HSM " + connection_of(lacking)->to_string() + " of key " + handle_with_hex(0x2401);
  ASSERT_TRUE(capture.wait_for_prefix_count(told, 1));
  for (const auto& event : capture.events()) {
    if (event.message.starts_with(told)) {
      EXPECT_EQ(event.level, log::Level::Debug) << event.message;
    }
  }
}

// A key gone from its holders between the listing that found it missing and
// its copy (deleted, or a clashing pair removed again) is no gap: the HSM
// that lacked it is not held lacking for it.
TEST_F(ClusterRepairTest, AKeyItsHoldersLostSinceTheListingIsNoLongerOwedToTheHsmThatLackedIt) {
  constexpr std::uint16_t kFindObjects = 205;
  struct Case {
    const char* name;
    bool tombstoned;
  };
  std::uint64_t handle = 0x2600;
  for (const Case c : {Case{"erased", false}, Case{"deleted", true}}) {
    SCOPED_TRACE(c.name);
    ++handle;
    const std::size_t lacking = order[2];
    for (std::size_t at : {order[0], order[1]}) put_key(at, handle, 0x61);
    const std::size_t finds = sim->hsm(lacking).requests().count(Match::command(kFindObjects));
    const std::size_t closed = count_prefix("HSM " + name_of(lacking) + " lacked keys the other HSMs hold: ");
    sim->hsm(lacking).faults().add({Match::command(kFindObjects), simulator::fault::Hold{}, std::nullopt});
    mend();
    ASSERT_TRUE(sim->hsm(lacking).wait_for_requests(Match::command(kFindObjects), finds + 1));
    sim->hsm(lacking).release_held_replies();
    // The second look at the HSM lacking it: the listing found the gap.
    ASSERT_TRUE(sim->hsm(lacking).wait_for_requests(Match::command(kFindObjects), finds + 2));
    for (std::size_t at : {order[0], order[1]}) {
      hsm(at).with_state([&](simulator::DeviceState& state) {
        auto& store = simulator::objects::store_of(state);
        if (c.tombstoned) {
          store.find(handle)->tombstoned = true;
        } else {
          store.erase(handle);
        }
      });
    }
    sim->hsm(lacking).faults().clear();
    sim->hsm(lacking).release_held_replies();
    ASSERT_TRUE(wait_for_mended(lacking, closed + 1));
    EXPECT_FALSE(key_host->key_registry().cluster_repair.lacks(name_of(lacking)));
    EXPECT_FALSE(holds(lacking, handle));
  }
}
}  // namespace
}  // namespace quillon::provider::testing
