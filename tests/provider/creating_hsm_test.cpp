// Which HSM a process makes its keys on: the first usable one by address
// that answers promptly, or the one a clash moved it to; moved onwards in
// that order only, back to the first not behind once the one it moved to is
// not usable, and onto an HSM that answers late only when every prompt one
// numbers behind.
#include "provider/keys/creating_hsm.hpp"

#include "provider/answer_watch.hpp"
#include "provider/hsm_connection.hpp"
#include "tests/provider/unconnected_hsm.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quillon::provider {
namespace {

using namespace std::chrono_literals;
using Connections = std::vector<std::shared_ptr<HsmConnection>>;

std::shared_ptr<HsmConnection> hsm(const std::string& address, std::uint16_t port = 2223) {
  return quillon::provider::testing::unconnected_hsm(address, port);
}

class CreatingHsmTest : public ::testing::Test {
 protected:
  // Listed out of order: the choice orders them itself.
  std::shared_ptr<HsmConnection> c = hsm("127.0.0.4");
  std::shared_ptr<HsmConnection> a = hsm("127.0.0.2");
  std::shared_ptr<HsmConnection> b = hsm("127.0.0.3");
  Connections all{c, a, b};
  CreatingHsm creating;

  void set_aside(const std::shared_ptr<HsmConnection>& connection) {
    connection->answer_watch()->mark_slow(true, connection->answer_watch()->clock().now());
  }
};

TEST_F(CreatingHsmTest, KeysAreMadeOnTheFirstByAddressThatAnswersPromptly) {
  EXPECT_EQ(creating.choose(all), a);
  EXPECT_EQ(creating.choose({}), nullptr);
  // Ports order HSMs of one address.
  auto low = hsm("127.0.0.2", 1000);
  EXPECT_EQ(creating.choose({a, low}), low);

  set_aside(a);
  EXPECT_EQ(creating.choose(all), b);
  b->answer_watch()->begin_overdue();
  EXPECT_EQ(creating.choose(all), c);
  set_aside(c);
  // None answers promptly: the first of all is the one still.
  EXPECT_EQ(creating.choose(all), a);
}

TEST_F(CreatingHsmTest, AClashMovesTheCreatingOnwardsOnlyAndStaysWhileTheHsmIsUsable) {
  // A key made on the first met another on the two after it: the first of
  // them makes the keys from now on.
  EXPECT_EQ(creating.clash(*a, {c, b}), b->hsm_info());
  EXPECT_EQ(creating.choose(all), b);
  // A clash with a key held before the one moved to moves nothing: two
  // processes numbering at once end on the HSM ahead in the order.
  EXPECT_EQ(creating.clash(*b, {a}), std::nullopt);
  EXPECT_EQ(creating.choose(all), b);

  // Set aside itself, the moved-to HSM makes no keys, but stays chosen for
  // when it answers again; the HSM it was moved away from numbers behind and
  // is passed over.
  set_aside(b);
  EXPECT_EQ(creating.choose(all), c);
  EXPECT_EQ(creating.moved_to(), b->hsm_info());
  b->answer_watch()->mark_slow(false, b->answer_watch()->clock().now());
  EXPECT_EQ(creating.choose(all), b);
  // Not usable at all, it is forgotten: back to the first in order of those
  // not behind.
  EXPECT_EQ(creating.choose({a, c}), c);
  EXPECT_EQ(creating.moved_to(), std::nullopt);
  EXPECT_EQ(creating.choose(all), b);
}

TEST_F(CreatingHsmTest, NumberingComesBeforePace) {
  // The HSMs ahead are late (a loaded machine sets them aside): keys made on
  // the first again would meet theirs, so the first of them takes them.
  set_aside(b);
  set_aside(c);
  EXPECT_EQ(creating.clash(*a, {c, b}), b->hsm_info());
  EXPECT_EQ(creating.choose(all), b);
  // Another clash there against the HSM ahead moves nothing further.
  EXPECT_EQ(creating.clash(*a, {b}), std::nullopt);
  EXPECT_EQ(creating.choose(all), b);

  // With every other HSM gone, the one behind makes keys still; one made
  // with no clash clears its mark.
  EXPECT_EQ(creating.choose({a}), a);
  EXPECT_EQ(creating.choose(all), b);
  creating.made(*a);
  EXPECT_EQ(creating.choose({a}), a);
  EXPECT_EQ(creating.choose(all), a);
}

TEST_F(CreatingHsmTest, AMovedToHsmThatMeetsKeysHeldOnlyBeforeItTwiceInARowGoesBackToThem) {
  ASSERT_EQ(creating.clash(*a, {c}), c->hsm_info());
  // It numbers behind the two before it: once may be another process that
  // made a key at the same moment, twice in a row is not.
  EXPECT_EQ(creating.clash(*c, {a, b}), std::nullopt);
  EXPECT_EQ(creating.clash(*c, {b, a}), a->hsm_info());
  EXPECT_EQ(creating.choose(all), a);

  // A key made with no clash between starts the count over.
  ASSERT_EQ(creating.clash(*a, {c}), c->hsm_info());
  EXPECT_EQ(creating.clash(*c, {b}), std::nullopt);
  creating.made(*c);
  EXPECT_EQ(creating.clash(*c, {b}), std::nullopt);
  EXPECT_EQ(creating.choose(all), c);
}

}  // namespace
}  // namespace quillon::provider
