// A key a creation gave up that could not be removed because its HSM could
// not be reached: named so, and removed once the HSM is reached again, but
// only while the key under its handle there is still the one left.
#include "provider/keys/left_keys.hpp"

#include "core/key_generation_errors.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_replication.hpp"
#include "support/async/task.hpp"
#include "tests/provider/key_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillon::provider::testing {
namespace {

using simulator::Match;
constexpr std::uint16_t kLeftInsert = 241;
constexpr std::uint16_t kLeftKeyHash = 52;
constexpr std::uint32_t kLeftHsmInErrorState = 188;

class LeftKeys : public KeyTest {
 protected:
  // An AES key of `fill` bytes under `handle` on HSM `index`, in place of
  // any there: keys of one fill have one hash.
  void put_key(std::size_t index, std::uint64_t handle, std::uint8_t fill) {
    hsm(index).with_state([&](simulator::DeviceState& state) {
      simulator::objects::KeyObject object;
      object.object_class = simulator::objects::kSecretKey;
      object.key_type = simulator::objects::kAes;
      object.material = std::vector<std::uint8_t>(32, fill);
      object.attributes[simulator::objects::type::kToken] = simulator::objects::Value::of_flag(true);
      ASSERT_TRUE(simulator::objects::store_of(state).insert(std::move(object), handle, true));
    });
  }
  void erase_key(std::size_t index, std::uint64_t handle) {
    hsm(index).with_state([&](simulator::DeviceState& state) { simulator::objects::store_of(state).erase(handle); });
  }
  void take_away(std::size_t index) { runtime.run(connection_of(index)->to_disconnected(StateUpdater{})); }
  void bring_back(std::size_t index) {
    auto connected = runtime.run(connection_of(index)->connect_and_update_state(updater));
    ASSERT_TRUE(connected) << connected.error().to_string();
  }
};

TEST_F(LeftKeys, AKeyLeftIsDeletedOnceItsHsmIsReachedAgainOnlyWhileItIsStillTheKeyLeft) {
  enum class Then { Same, Replaced, Gone };
  struct Case {
    const char* name;
    bool hash_known;      // the creation read the key's hash
    bool copy_elsewhere;  // another HSM holds the same key under the handle
    Then then;            // what is under the handle once the HSM is back
    bool deleted;
  };
  const Case cases[] = {
      {"its hash, still the key", true, false, Then::Same, true},
      {"its hash, another key since", true, false, Then::Replaced, false},
      {"no hash, held nowhere else", false, false, Then::Same, true},
      {"no hash, a copy of another HSM's key", false, true, Then::Same, false},
      {"nothing there any more", true, false, Then::Gone, false},
  };
  const std::size_t left_on = order[0];
  const std::size_t other = order[1];
  const std::string hsm_text = connection_of(left_on)->to_string();
  std::uint64_t handle = 0x3000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++handle;
    put_key(left_on, handle, 0x11);
    if (c.copy_elsewhere) put_key(other, handle, 0x11);
    std::optional<KeyHash> hash;
    if (c.hash_known) {
      hash = runtime.run(held_under_handle(connection_of(left_on), handle)).hash;
      ASSERT_TRUE(hash);
    }
    take_away(left_on);
    if (c.then == Then::Replaced) put_key(left_on, handle, 0x22);
    if (c.then == Then::Gone) erase_key(left_on, handle);
    runtime.run(remove_when_reached(key_host, LeftKey{handle, connection_of(left_on), hash}));
    // Nothing is asked while the HSM is away.
    EXPECT_EQ(c.then == Then::Gone, !holds(left_on, handle));

    bring_back(left_on);
    const std::string key = handle_with_hex(handle);
    std::string told = "Deleted key " + key + " left on HSM " + hsm_text + ", now that the HSM could be reached again";
    if (c.then == Then::Gone) told = "Key " + key + " left on HSM " + hsm_text + " is no longer there";
    if (!c.deleted && c.then != Then::Gone) {
      told = "HSM " + hsm_text + " holds another key under the handle of key " + key + " left there: it is kept";
    }
    EXPECT_TRUE(capture.wait_for_count(told, 1)) << told;
    EXPECT_EQ(holds(left_on, handle), !c.deleted && c.then != Then::Gone);
    if (c.copy_elsewhere) {
      EXPECT_TRUE(holds(other, handle));
    }
  }
}

// The creation's own road: a new key whose copies were all refused and whose
// HSM went down as its hash was asked is on that HSM alone, short of the two
// the rule asks for. The deletion cannot reach it: the line says so, names
// the HSM and the key, and the key goes once the HSM is back up and its
// connection made again.
TEST_F(LeftKeys, AKeyShortOfTwoHsmsWhoseHsmWentAwayIsNamedSoAndDeletedThereOnceItIsBack) {
  using E = core::GenerateKeyError;
  const std::size_t made_on = order[0];
  for (std::size_t i = 0; i < 3; ++i) {
    if (i != made_on) hsm(i).refusals().refuse(Match::command(kLeftInsert), kLeftHsmInErrorState, std::nullopt);
  }
  sim->hsm(made_on).faults().add({Match::command(kLeftKeyHash), simulator::fault::Hold{}, 1});
  std::uint64_t made = 0;
  auto creating = support::create_child_task_on_cluster(
      runtime.executor(), create_and_try_replicate_key<E>(keys, aes_creation_on<E>(made_on, made)));
  ASSERT_TRUE(sim->hsm(made_on).wait_for_requests(Match::command(kLeftKeyHash)));
  sim->hsm(made_on).go_down();
  auto result = runtime.run(creating.join());
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->has_value());
  const std::string hsm_text = connection_of(made_on)->to_string();
  EXPECT_TRUE(capture.contains(log::Level::Error, "UX000: Unable to delete key(" + handle_with_hex(made) + ") on " +
                                                      hsm_text +
                                                      ": the HSM could not be reached. It is deleted once the HSM "
                                                      "is back while this process runs; else please clean up the key "
                                                      "manually."));
  EXPECT_TRUE(holds(made_on, made));

  ASSERT_EQ(sim->hsm(made_on).come_back(), "");
  // The pool's monitor, which this fixture runs none of, would repair it.
  auto repaired = runtime.run(connection_of(made_on)->reconnect(updater));
  ASSERT_TRUE(repaired) << repaired.error().to_string();
  EXPECT_TRUE(capture.wait_for_count(
      "Deleted key " + handle_with_hex(made) + " left on HSM " + hsm_text + ", now that the HSM could be reached again",
      1));
  EXPECT_FALSE(holds(made_on, made));
}

}  // namespace
}  // namespace quillon::provider::testing
