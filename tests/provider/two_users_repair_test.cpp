// Two crypto users share a cluster. The repair of a process logged in as one
// lists what the HSMs show that user (its own search), and copies that user's
// keys alone: the other user's keys an HSM lacks are its own processes' to
// copy, as only their owner may read them out.
#include "provider/keys/cluster_repair.hpp"
#include "tests/provider/key_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using namespace std::chrono_literals;
namespace objects = simulator::objects;
constexpr const char* kOnePassword = "one-pass";
constexpr const char* kOtherPassword = "other-pass";

class TwoUsersRepair : public KeyTest {
 protected:
  TwoUsersRepair() { key_settings.mend_pause = 20ms; }
  void SetUp() override {
    KeyTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) {
      one_id_[i] = simulator::users::add_user(hsm(i), "one", simulator::users::kCryptoUser, kOnePassword);
      other_id_[i] = simulator::users::add_user(hsm(i), "other", simulator::users::kCryptoUser, kOtherPassword);
    }
    auto logged_in = login("one", kOnePassword, core::Role::CryptoUser());
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  }

  // A token AES key of `fill` bytes under `handle` on HSM `index`, owned by
  // the user `one` or `other`.
  void put_owned(std::size_t index, std::uint64_t handle, std::uint8_t fill, bool by_one) {
    hsm(index).with_state([&](simulator::DeviceState& state) {
      objects::KeyObject object;
      object.object_class = objects::kSecretKey;
      object.key_type = objects::kAes;
      object.material = std::vector<std::uint8_t>(32, fill);
      object.attributes[objects::type::kToken] = objects::Value::of_flag(true);
      object.owner = static_cast<std::uint16_t>(by_one ? one_id_[index] : other_id_[index]);
      ASSERT_TRUE(objects::store_of(state).insert(std::move(object), handle, true));
    });
  }
  std::string name_of(std::size_t index) { return repair_name(*connection_of(index)); }

  std::uint32_t one_id_[3] = {};
  std::uint32_t other_id_[3] = {};
};

TEST_F(TwoUsersRepair, AProcessOfOneUserListsAndCopiesNoneOfTheOthersKeys) {
  const std::size_t lacking = order[2];
  constexpr std::uint64_t kOwn = 0x5101;
  constexpr std::uint64_t kOthers[] = {0x5102, 0x5103, 0x5104};
  for (std::size_t at : {order[0], order[1]}) {
    put_owned(at, kOwn, 0x21, true);
    for (const auto handle : kOthers) put_owned(at, handle, 0x31, false);
  }
  runtime.run(mend_cluster(key_host, "the test asks"));
  ASSERT_TRUE(capture.wait_for_prefix_count("HSM " + name_of(lacking) + " lacked keys the other HSMs hold: ", 1));
  // Its own key copied, none of the other's; the listing showed its own key
  // alone (at the most one key on an HSM).
  EXPECT_TRUE(holds(lacking, kOwn));
  for (const auto handle : kOthers) EXPECT_FALSE(holds(lacking, handle)) << handle;
  EXPECT_TRUE(capture.wait_for_prefix_count(
      "HSM " + name_of(lacking) + " lacked keys the other HSMs hold: 1 copied to it, 0 there already, 0 not copied", 1,
      1s));
  bool listed_one = false;
  for (const auto& e : capture.events()) {
    if (e.message.starts_with("Keys listed on 3 of 3 usable HSMs") &&
        e.message.find(": 1 keys at the most on one") != std::string::npos)
      listed_one = true;
  }
  EXPECT_TRUE(listed_one);
  for (const auto& e : capture.events()) EXPECT_NE(e.level, log::Level::Warn) << e.message;
}

}  // namespace
}  // namespace quillon::provider::testing
