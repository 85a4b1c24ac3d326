// What a creating request cut off as its HSM went left there: a key no call
// got, under a number the other HSMs gave to the key made again in its place.
// Any process's listing looks at the numbers an HSM holds at its top, finds
// the HSM holding another key there than the others, and its repair removes
// that key when its Id marks an earlier attempt of a call whose later attempt
// the cluster holds, then copies the key in its place. A key it cannot tell
// apart so (another call's, or one with no marker) stays, named once.
#include "provider/creation_attempts.hpp"
#include "provider/keys/cluster_repair.hpp"
#include "tests/provider/key_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using namespace std::chrono_literals;
namespace objects = simulator::objects;

// The command that reads every attribute of a key.
constexpr std::uint16_t kCutOffGetAllAttributes = 34;

class CutOffLeftovers : public KeyTest {
 protected:
  CutOffLeftovers() { key_settings.mend_pause = 20ms; }

  // A token AES key of `fill` bytes under `handle` on HSM `index`, its Id the
  // marker given (none: no Id), in place of any there.
  void put_marked(std::size_t index, std::uint64_t handle, std::uint8_t fill, std::optional<CreationMarker> marker) {
    hsm(index).with_state([&](simulator::DeviceState& state) {
      objects::KeyObject object;
      object.object_class = objects::kSecretKey;
      object.key_type = objects::kAes;
      object.material = std::vector<std::uint8_t>(32, fill);
      object.attributes[objects::type::kToken] = objects::Value::of_flag(true);
      if (marker) object.attributes[objects::type::kId] = objects::Value::of_bytes(marker->bytes());
      ASSERT_TRUE(objects::store_of(state).insert(std::move(object), handle, true));
    });
  }
  std::vector<std::uint8_t> material_on(std::size_t index, std::uint64_t handle) {
    std::vector<std::uint8_t> material;
    hsm(index).with_state([&](simulator::DeviceState& state) {
      const auto* object = objects::store_of(state).find(handle);
      if (object != nullptr && !object->tombstoned) material = object->material;
    });
    return material;
  }
  std::string name_of(std::size_t index) { return repair_name(*connection_of(index)); }
  static CreationMarker marker(std::uint8_t call, std::uint8_t attempt) {
    CreationMarker marker;
    marker.call.fill(call);
    marker.attempt = attempt;
    return marker;
  }
};

TEST_F(CutOffLeftovers, AKeyNoCallGotUnderALiveKeysNumberIsRemovedAndTheLiveKeyCopiedThere) {
  struct Case {
    const char* name;
    std::optional<CreationMarker> left;  // the key the HSM that went holds
    bool removed;
    // Its first read answers that no key is there, as once another process
    // removed a key of its own that met one under its handle: no error of
    // the HSM's (a later look finds it).
    bool gone_when_read = false;
  };
  const Case cases[] = {
      {"an earlier attempt of the live key's call", marker(0x11, 0), true},
      {"another call's attempt, with no later one held", marker(0x22, 0), false},
      {"a key with no marker", std::nullopt, false},
      {"a key gone when its marker is first read", marker(0x11, 0), true, true},
  };
  std::uint64_t handle = 0x3100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++handle;
    const std::size_t went = order[0];
    capture.clear();
    // The live key, made again on the two others in the cut-off attempt's
    // place: the second attempt of call 0x11.
    for (std::size_t at : {order[1], order[2]}) put_marked(at, handle, 0x61, marker(0x11, 1));
    put_marked(went, handle, 0x71, c.left);
    if (c.gone_when_read) {
      sim->hsm(went).faults().add({simulator::Match::command(kCutOffGetAllAttributes),
                                   simulator::fault::Status{objects::code::kInvalidObject}, 1});
    }
    runtime.run(mend_cluster(key_host, "the test asks"));
    ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name_of(went) + " lacked keys the other HSMs hold: ", 1));
    if (c.removed) {
      EXPECT_EQ(material_on(went, handle), std::vector<std::uint8_t>(32, 0x61));
      EXPECT_TRUE(
          capture.contains(log::Level::Info, "HSM " + name_of(went) +
                                                 " held 1 keys no call got, made for creating requests cut "
                                                 "off as it went, under numbers other keys of the cluster have: "
                                                 "removed"));
      EXPECT_FALSE(capture.contains(log::Level::Warn, "KS002: Key " + handle_with_hex(handle) +
                                                          " is not copied to HSM " + name_of(went) +
                                                          ", which lacks it: it holds another key under its handle"));
    } else {
      // Never deleted: it may be a key a call got.
      EXPECT_EQ(material_on(went, handle), std::vector<std::uint8_t>(32, 0x71));
      EXPECT_TRUE(capture.contains(log::Level::Warn, "KS002: Key " + handle_with_hex(handle) +
                                                         " is not copied to HSM " + name_of(went) +
                                                         ", which lacks it: it holds another key under its handle"));
    }
    const auto events = capture.events();
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const auto& e) {
      return e.level == log::Level::Error && e.message.starts_with("Received error on connection");
    }));
    // The live key stays whole on the others.
    for (std::size_t at : {order[1], order[2]}) {
      EXPECT_EQ(material_on(at, handle), std::vector<std::uint8_t>(32, 0x61)) << at;
    }
  }
}

// The key left is gone by the time this process would remove it: its maker
// removed it first (its own left key, once it reached the HSM again). The
// copy goes in at once, not after the pause a key in the way waits out.
TEST_F(CutOffLeftovers, AKeyLeftThatItsMakerRemovesFirstLetsTheCopyInAtOnce) {
  key_host->key_registry().settings.mend_pause = std::chrono::hours(1);
  const std::size_t went = order[0];
  constexpr std::uint64_t kHandle = 0x3301;
  for (std::size_t at : {order[1], order[2]}) put_marked(at, kHandle, 0x61, marker(0x11, 1));
  put_marked(went, kHandle, 0x71, marker(0x11, 0));
  // The removal reads the marker again before it deletes: the maker's
  // deletion comes just before that read.
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto read = hsm(went).opcode_handler(kCutOffGetAllAttributes);
  hsm(went).on_opcode(kCutOffGetAllAttributes,
                      [reads, read](simulator::DeviceState& state, const simulator::Packet& request) {
                        if (reads->fetch_add(1) == 1) objects::store_of(state).erase(kHandle);
                        return read(state, request);
                      });
  runtime.run(mend_cluster(key_host, "the test asks"));
  ASSERT_TRUE(capture.wait_for_prefix_count(
      "HSM " + name_of(went) + " lacked keys the other HSMs hold: 1 copied to it, 0 there already, 0 not copied", 1));
  EXPECT_EQ(reads->load(), 2);
  EXPECT_EQ(material_on(went, kHandle), std::vector<std::uint8_t>(32, 0x61));
  hsm(went).on_opcode(kCutOffGetAllAttributes, read);
}

// The live key's call made a later attempt than the one the HSM holds, but
// under another number: found by its marker on the cluster, the HSM's key is
// still one no call got.
TEST_F(CutOffLeftovers, AnEarlierAttemptIsToldApartByTheLaterOneTheClusterHoldsUnderAnotherNumber) {
  const std::size_t went = order[0];
  constexpr std::uint64_t kLeft = 0x3201;
  constexpr std::uint64_t kRemade = 0x3202;
  // Another call's key under the left key's number on the others, and the
  // left key's own call's second attempt under the next number.
  for (std::size_t at : {order[1], order[2]}) {
    put_marked(at, kLeft, 0x62, marker(0x33, 0));
    put_marked(at, kRemade, 0x63, marker(0x44, 1));
  }
  put_marked(went, kLeft, 0x72, marker(0x44, 0));
  put_marked(went, kRemade, 0x63, marker(0x44, 1));
  runtime.run(mend_cluster(key_host, "the test asks"));
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name_of(went) + " lacked keys the other HSMs hold: ", 1));
  EXPECT_EQ(material_on(went, kLeft), std::vector<std::uint8_t>(32, 0x62));
}

// A creation's listing of HSMs that count as many keys each stops at the
// first pages, and looks at the numbers at the top of each all the same:
// there what the cut-off request left sits, with as many keys on its HSM as
// on the others.
TEST_F(CutOffLeftovers, ACreationsListingThatStopsAtTheFirstPagesStillLooksAtTheTop) {
  constexpr std::uint64_t kFirst = 0x4000;
  constexpr std::size_t kKeys = 1'200;  // past a page of 1,100
  for (std::size_t i = 0; i < kKeys; ++i) {
    for (std::size_t at : {order[0], order[1], order[2]}) put_marked(at, kFirst + i, 0x10, std::nullopt);
  }
  const std::uint64_t top = kFirst + kKeys;
  const std::size_t went = order[0];
  for (std::size_t at : {order[1], order[2]}) put_marked(at, top, 0x64, marker(0x55, 1));
  put_marked(went, top, 0x74, marker(0x55, 0));
  auto usable = runtime.run(key_host->get_hsm_connections());
  runtime.run(list_before_creating(key_host, usable));
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name_of(went) + " lacked keys the other HSMs hold: ", 1));
  EXPECT_TRUE(capture.wait_for_prefix_count("Keys listed on 3 of 3 usable HSMs", 1));
  bool stopped_early = false;
  for (const auto& e : capture.events()) {
    if (e.message.ends_with(", as many on each (their first pages said)")) stopped_early = true;
  }
  EXPECT_TRUE(stopped_early);
  EXPECT_EQ(material_on(went, top), std::vector<std::uint8_t>(32, 0x64));
}

}  // namespace
}  // namespace quillon::provider::testing
