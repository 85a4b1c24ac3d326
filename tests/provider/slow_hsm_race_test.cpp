// What a signature tells of an HSM set aside as slow, and where it goes, on
// three simulated HSMs that hold the same persistent key; the answer waits
// run on a clock the test moves. A link lost under a signature is no answer:
// its time is never taken for the HSM's answer time. With two HSMs set
// aside at once, a request of one's trickle is raced with the HSM in good
// standing, never with the other set aside, and the race is made.

#include "provider/answer_watch.hpp"
#include "provider/load_balancer.hpp"
#include "simulator/objects/crypto.hpp"
#include "tests/link/run_async.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/operations_host.hpp"
#include "tests/provider/preferred_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using quillon::testing::eventually;
using simulator::Match;

constexpr std::uint64_t kRaceKeyHandle = 0x4501;
constexpr std::uint16_t kRaceRsaSign = 0x402;  // PKCS#1 v1.5 signing

// The first of `order` among the candidates that is not suspected (the first
// of them when every one is): the test knows where each request goes. It
// knows nothing of a set-aside, as a balancer need not.
class FixedOrderChoice final : public NonOperationSpecificLB {
 public:
  explicit FixedOrderChoice(std::vector<std::shared_ptr<HsmConnection>> order) : order_(std::move(order)) {}

  std::string debug_string() const override { return "FixedOrderChoice"; }
  asio::awaitable<std::shared_ptr<HsmConnection>> get_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) const override {
    co_return choose_now(candidates);
  }
  std::shared_ptr<HsmConnection> choose_now(std::vector<std::shared_ptr<HsmConnection>>& candidates) const override {
    return first_unsuspected(order_, candidates);
  }

 private:
  std::vector<std::shared_ptr<HsmConnection>> order_;
};

class SlowHsmRaceTest : public KeyStoreTest {
 protected:
  static void SetUpTestSuite() { rsa_pair_ = simulator::objects::crypto::generate_rsa(2048, Bytes{0x01, 0x00, 0x01}); }

  void SetUp() override {
    KeyStoreTest::SetUp();
    ops_host = std::make_shared<OperationsHost>(pool, replaying->last_login_credential(), replaying);
    // One request a signature: no probe of the key first.
    ops_host->options.validate_key_at_init = false;
    ops = TavrinSession::create(ops_host, ProviderSessionId{13}, core::SessionType::ReadWrite);
    ASSERT_TRUE(login());
    objects::KeyObject rsa;
    rsa.object_class = objects::kPrivateKey;
    rsa.key_type = objects::kRsa;
    rsa.material = rsa_pair_.private_key;
    rsa.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    rsa.attributes[objects::type::kSign] = objects::Value::of_flag(true);
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kRaceKeyHandle, rsa);
    key.emplace(std::make_shared<PersistentHsmKey>(
        kRaceKeyHandle, std::set<std::uint32_t>{node_of(0), node_of(1), node_of(2)}, std::nullopt));
  }

  // The signature, from a thread of its own; true when it came.
  std::future<bool> sign() {
    return std::async(std::launch::async, [this] {
      auto signature = runtime.run(ops->rsa_pkcs_sign_one_chunk(*key, Bytes(51, 0x33)));
      if (!signature) ADD_FAILURE() << std::visit([](auto& e) { return e.to_string(); }, signature.error());
      return signature.has_value() && signature->size() == 256;
    });
  }
  std::size_t seen(std::size_t index) { return sim->hsm(index).requests().count(Match::command(kRaceRsaSign)); }
  std::array<std::size_t, 3> counts() { return {seen(0), seen(1), seen(2)}; }
  std::size_t logged(std::string_view starts) {
    const auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(starts); }));
  }
  void in_fixed_order() {
    ops_host->balancer = std::make_shared<FixedOrderChoice>(
        std::vector<std::shared_ptr<HsmConnection>>{connection_of(0), connection_of(1), connection_of(2)});
  }
  void answer_again(std::size_t index) {
    sim->hsm(index).faults().clear();
    sim->hsm(index).release_held_replies();
  }

  static inline simulator::objects::crypto::KeyPairDer rsa_pair_;
  std::shared_ptr<OperationsHost> ops_host;
  std::shared_ptr<TavrinSession> ops;
  std::optional<HsmKey> key;
};

// The first HSM holds its reply while the clock moves most of its answer
// wait, then its link is lost: the signature goes to another holder, and the
// lost HSM's watch holds no answer (a lost link's time taken for an answer
// would count as a late one, and could set a healthy HSM aside).
TEST_F(SlowHsmRaceTest, ALostLinksTimeIsNoAnswerTime) {
  in_fixed_order();
  const std::shared_ptr<AnswerWatch> watch = connection_of(0)->answer_watch();
  ASSERT_EQ(watch->recent_answers().count, 0u);
  sim->hsm(0).faults().hold_replies(Match::command(kRaceRsaSign));
  const auto before = counts();
  auto signing = sign();
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(Match::command(kRaceRsaSign), before[0] + 1));
  answer_clock->advance(kAnswerWaitCeiling - std::chrono::milliseconds(100));
  // The keep-alive's verdict: every request waiting on its links fails.
  {
    auto connection = connection_of(0);
    auto live = runtime.run(connection->hsm_connection_internal());
    ASSERT_TRUE(live);
    runtime.run(connection->to_disconnected(StateUpdater{}));
    (*live)->mark_disconnected();
  }
  ASSERT_TRUE(signing.get());
  EXPECT_EQ(counts(), (std::array<std::size_t, 3>{before[0] + 1, before[1] + 1, before[2]}));
  // The first attempt's end came before the signature went elsewhere.
  const RecentAnswers recent = watch->recent_answers();
  EXPECT_EQ(recent.count, 0u) << "recorded: " << recent.took[0].count() << "ns";
  EXPECT_EQ(recent.long_count, 0u);
  EXPECT_EQ(watch->answer_wait(), kAnswerWaitCeiling);
  // The one that answered is timed.
  EXPECT_EQ(connection_of(1)->answer_watch()->recent_answers().count, 1u);
  sim->hsm(0).faults().clear();
}

// Two of the three HSMs are set aside as slow. A request of the trickle of
// one of them is raced from the start with the third, which is in good
// standing: neither with the other set aside (a partner that may be slow too
// holds its caller) nor not at all (the caller would wait for the slow HSM).
// The slow HSM holds its reply throughout, so only the partner can answer.
// With a balancer in a fixed order that prefers the other set-aside HSM, and
// with the cluster's own balancer while both trickles are due.
TEST_F(SlowHsmRaceTest, WithTwoHsmsSetAsideATricklesPartnerIsTheOneInGoodStandingAndTheRaceIsMade) {
  struct Case {
    const char* name;
    bool fixed_order;
  };
  for (const Case c : {Case{"a balancer in a fixed order", true}, Case{"the cluster's balancer", false}}) {
    SCOPED_TRACE(c.name);
    capture.clear();
    if (c.fixed_order) {
      in_fixed_order();
    } else {
      ops_host->balancer = std::make_shared<DefaultLoadBalancer>(
          LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; }});
    }
    // The third answers quickly, so the cluster's balancer has a fastest HSM
    // to judge the set-aside ones against (and takes neither back: their hold
    // has not passed).
    for (std::size_t n = 0; n < kRecentAnswers; ++n) connection_of(2)->answer_watch()->record_reply_time({});
    for (std::size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(connection_of(i)->answer_watch()->mark_slow(true, answer_clock->now()));
      sim->hsm(i).faults().hold_replies(Match::command(kRaceRsaSign));
    }
    answer_clock->advance(LoadBalancerSettings{}.slow_trickle_every);
    const auto before = counts();
    auto signing = sign();
    std::optional<std::size_t> slow;
    ASSERT_TRUE(eventually([&] {
      for (std::size_t i = 0; i < 2; ++i) {
        if (seen(i) > before[i]) slow = i;
      }
      return slow.has_value();
    }));
    // The race, if made, was logged before either of its requests was sent.
    const std::string raced = "Signature to " + connection_of(*slow)->to_string() + ", set aside as slow, raced with ";
    const std::size_t with_third = logged(raced + connection_of(2)->to_string());
    const std::size_t at_all = logged(raced);
    if (with_third != 1) {
      for (std::size_t i = 0; i < 2; ++i) answer_again(i);
    }
    EXPECT_EQ(at_all, 1u) << "not raced";
    ASSERT_EQ(with_third, 1u) << "raced with an HSM set aside, or not at all";
    // Answered by the third while the slow HSM still holds its reply.
    ASSERT_TRUE(signing.get());
    const std::size_t other = 1 - *slow;
    EXPECT_EQ(seen(other), before[other]);
    EXPECT_EQ(seen(2), before[2] + 1);
    EXPECT_TRUE(connection_of(other)->answer_watch()->set_aside_as_slow());
    // The slow HSM's answer, when it comes, is read, timed and dropped.
    const std::size_t answered = connection_of(*slow)->answer_watch()->recent_answers().count;
    for (std::size_t i = 0; i < 2; ++i) answer_again(i);
    ASSERT_TRUE(capture.wait_for_prefix_count("A late answer of " + connection_of(*slow)->to_string(), 1));
    EXPECT_EQ(connection_of(*slow)->answer_watch()->recent_answers().count, answered + 1);
    for (std::size_t i = 0; i < 2; ++i) connection_of(i)->answer_watch()->mark_slow(false, answer_clock->now());
  }
}

}  // namespace
}  // namespace quillon::provider::testing
