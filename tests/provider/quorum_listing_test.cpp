// The cluster's quorum M values and quorum tokens, read from three simulated
// HSMs and merged.

#include "simulator/quorum/quorum.hpp"
#include "tests/provider/session_fixture.hpp"

#include <array>

namespace quillon::provider::testing {
namespace {

namespace quorum = simulator::quorum;
using core::Token;

// These service numbers go into bytes 2 and 3 of a token record. Three of them also index
// `m_values` in a simulated HSM's user store.
constexpr std::uint8_t kListingUserMgmt = 3;
constexpr std::uint8_t kListingMiscCo = 4;
constexpr std::uint8_t kListingUseKey = 5;
constexpr std::uint8_t kListingManageKey = 6;
constexpr std::uint8_t kListingPartitionData = 7;
constexpr std::uint8_t kCloning = 2;
constexpr std::uint16_t kQuorumListingGetMValueOpcode = 163;

// Writes big-endian, most significant byte first: put(out, 4, 100, 4) stores 0, 0, 0, 100 at bytes
// 4 to 7. There is no bounds check, so the caller must have sized `out` to at least `at + width`.
void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// An 80-byte token record: `owner`'s token for `service` (and key), issued by
// HSM node `node`, with one time-out.
std::vector<std::uint8_t> quorum_listing_record(std::string owner, std::uint8_t service, std::uint32_t node,
                                                std::uint64_t key_handle = 0, std::uint64_t timeout = 300) {
  // Bytes that no line below writes stay zero, so a shorter owner name ends in zero bytes. The
  // name starts at 32 and the time-out at 64, which leaves 32 bytes for the name. A longer one
  // would have its tail overwritten by the time-out.
  std::vector<std::uint8_t> out(80, 0);
  put(out, 2, service, 2);
  put(out, 4, node, 4);
  put(out, 8, key_handle, 8);
  std::copy(owner.begin(), owner.end(), out.begin() + 32);
  put(out, 64, timeout, 8);
  return out;
}

// The tests edit the simulated user stores directly, one HSM at a time. That lets them make the
// three HSMs disagree without sending a command, so the request counts reflect just the calls
// under test.
class QuorumListingTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a
    // logged-in `session`.
    ASSERT_TRUE(login());
  }
  void on_hsm(std::size_t i, const std::function<void(users::UserStore&)>& change) {
    hsm(i).with_state([&](simulator::DeviceState& state) { change(*state.users); });
  }
  // `info` is stored beside the 80-byte record, not inside it. The token is appended without a
  // check for duplicates, and the HSMs with other indexes are left alone.
  void hold(std::size_t i, std::vector<std::uint8_t> token, std::vector<std::string> approvers = {},
            std::uint16_t info = 0) {
    on_hsm(i, [&](users::UserStore& s) { s.held_tokens.push_back({token, approvers, info}); });
  }
  // `values[i]` goes to HSM i, so {2, 3, 2} makes HSM 1 the odd one out. Values of other services
  // stay as they were, which lets a test build up several services in turn.
  void set_m(std::uint8_t service, std::array<std::uint8_t, 3> values) {
    for (std::size_t i = 0; i < 3; ++i) on_hsm(i, [&](users::UserStore& s) { s.m_values[service] = values[i]; });
  }
  // This is a running total over the three HSMs. A test that has already sent this opcode must
  // subtract an earlier reading or count the earlier requests in.
  std::size_t sent(std::uint16_t opcode) { return requests(0, opcode) + requests(1, opcode) + requests(2, opcode); }
  // Matching is by prefix because the rest of a message may vary, for instance by connection. The
  // events are held in a local so that both iterators come from the same container.
  std::size_t logged(std::string_view text) {
    const auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(text); }));
  }
  // A failed listing is recorded as a test failure and turned into an empty vector. Callers should
  // therefore assert on the size before they look at elements.
  std::vector<Token> tokens() {
    auto listed = runtime.run(session->list_tokens());
    EXPECT_TRUE(listed) << listed.error().to_string();
    return listed ? *listed : std::vector<Token>{};
  }
};

TEST_F(QuorumListingTest, OneServicesValueMustAgreeOnEveryHsm) {
  set_m(kListingUserMgmt, {2, 2, 2});
  EXPECT_EQ(runtime.run(session->get_quorum_m_value(kListingUserMgmt)), 2);
  // Two of the three HSMs still say 2, yet the answer is an error: a majority does not decide the
  // value.
  set_m(kListingUserMgmt, {2, 3, 2});
  auto inconsistent = runtime.run(session->get_quorum_m_value(kListingUserMgmt));
  ASSERT_FALSE(inconsistent.has_value());
  EXPECT_EQ(inconsistent.error().to_string(), "The quorum values are inconsistent");

  // The key service is turned down before anything is sent, which the unchanged request count
  // shows.
  const std::size_t before = sent(kQuorumListingGetMValueOpcode);
  auto key_service = runtime.run(session->get_quorum_m_value(kListingManageKey));
  ASSERT_FALSE(key_service.has_value());
  EXPECT_EQ(key_service.error().to_string(), "Key quorum services are not supported for list quorum values");
  EXPECT_EQ(sent(kQuorumListingGetMValueOpcode), before);

  // Reading needs no login and no writable session.
  ASSERT_TRUE(runtime.run(session->logout()));
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  // The new value 1 differs from the 2 and 3 used above, so the result below must come from a
  // fresh read.
  set_m(kListingUserMgmt, {1, 1, 1});
  EXPECT_EQ(runtime.run(read_only->get_quorum_m_value(kListingUserMgmt)), 1);
}

TEST_F(QuorumListingTest, ListingHasTheClusterValueOnlyWhereTheClusterOffersIt) {
  set_m(kListingUserMgmt, {2, 2, 2});
  set_m(kListingMiscCo, {3, 3, 3});
  // The HSMs hold a cluster value from the start. Its absence from the first listing is thus due
  // to the feature set, not to a missing value.
  set_m(kListingPartitionData, {4, 4, 4});
  auto without = runtime.run(session->list_quorum_values());
  ASSERT_TRUE(without);
  EXPECT_EQ(without->user_management, 2);
  EXPECT_EQ(without->misc_co, 3);
  EXPECT_FALSE(without->cluster);
  // Two services times three HSMs: no request went out for the cluster value.
  EXPECT_EQ(sent(kQuorumListingGetMValueOpcode), 2u * 3);
  EXPECT_EQ(logged("Remapping to OperationNotImplemented to None for list quorum values for cluster"), 1u);

  // The feature is looked up when the listing runs, so the same session picks it up without being
  // created again.
  host->features.insert(core::Feature::MtlsConfiguration);
  auto with = runtime.run(session->list_quorum_values());
  ASSERT_TRUE(with);
  EXPECT_EQ(with->cluster, 4);
}

TEST_F(QuorumListingTest, ListingFailuresKeepTheirPrecedence) {
  constexpr std::uint32_t kDeviceFailure = 152;
  host->features.insert(core::Feature::MtlsConfiguration);
  // Both management services fail: the misc service's failure wins, and the
  // cluster query is still sent.
  set_m(kListingUserMgmt, {2, 3, 2});
  on_hsm(1, [](users::UserStore& s) { s.m_value_refusals[kListingMiscCo] = kDeviceFailure; });
  auto refused = runtime.run(session->list_quorum_values());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "A problem has occurred with the device.");
  // Three services times three HSMs. The failures of the two management queries did not cut the
  // sequence short.
  EXPECT_EQ(sent(kQuorumListingGetMValueOpcode), 3u * 3);

  // The cluster query's failure comes before the user-management one.
  on_hsm(1, [](users::UserStore& s) {
    // The misc service's refusal has to go first. It would win again with the same text, and the
    // check below could not tell which query had failed.
    s.m_value_refusals.clear();
    s.m_value_refusals[kListingPartitionData] = kDeviceFailure;
  });
  refused = runtime.run(session->list_quorum_values());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "A problem has occurred with the device.");
  on_hsm(1, [](users::UserStore& s) { s.m_value_refusals.clear(); });
  // With the refusals gone, the {2, 3, 2} set at the top of the test is the one failure left, so
  // it surfaces now.
  auto inconsistent = runtime.run(session->list_quorum_values());
  ASSERT_FALSE(inconsistent.has_value());
  EXPECT_EQ(inconsistent.error().to_string(), "The quorum values are inconsistent");
}

TEST_F(QuorumListingTest, AnHsmsDeviceFailureIsLoggedAndCounted) {
  // The refusal is placed on HSM 1 alone, so the metrics below can show that the error is counted
  // on that connection and not on HSM 0's.
  users::refuse_next(hsm(1), kQuorumListingGetMValueOpcode, 152);
  auto device_failure = runtime.run(session->get_quorum_m_value(kListingUserMgmt));
  ASSERT_FALSE(device_failure.has_value());
  EXPECT_EQ(device_failure.error().to_string(), "A problem has occurred with the device.");
  EXPECT_EQ(logged("Received error on connection"), 1u);
  EXPECT_EQ(runtime.run(connection_of(1)->metrics()).value()->error_count(), 1u);
  EXPECT_EQ(runtime.run(connection_of(0)->metrics()).value()->error_count(), 0u);
}

TEST_F(QuorumListingTest, TokensMergeByOwnerKeyAndService) {
  // The three arrays are indexed by HSM and describe what it holds. The last three fields are the
  // expected merged token.
  struct Row {
    std::string name;
    std::array<std::vector<std::string>, 3> approvers;
    std::array<std::uint64_t, 3> timeouts;
    std::array<bool, 3> held;
    // The number of approvers if the HSMs holding the token report the same list, otherwise empty:
    // {a, b}, {a}, {a, b} gives no number rather than 1 or 2.
    std::optional<std::size_t> approvals;
    // The smallest time-out reported: 300, 290, 295 gives 290 s. A zero from one HSM leaves the
    // field empty instead of yielding 0 s.
    std::optional<std::chrono::seconds> timeout;
    bool partial;
  };
  using namespace std::chrono_literals;
  // In the last row the third HSM holds nothing, so its empty approver list and its 300 are never
  // stored. The one approval comes from the two holders, and `partial` records the gap.
  const std::vector<Row> rows{
      {"agreed", {{{"a", "b"}, {"a", "b"}, {"a", "b"}}}, {300, 300, 300}, {true, true, true}, 2, 300s, false},
      {"approvers differ",
       {{{"a", "b"}, {"a"}, {"a", "b"}}},
       {300, 300, 300},
       {true, true, true},
       std::nullopt,
       300s,
       false},
      {"earliest expiry", {{{}, {}, {}}}, {300, 290, 295}, {true, true, true}, 0, 290s, false},
      {"zero time-out", {{{}, {}, {}}}, {300, 0, 300}, {true, true, true}, 0, std::nullopt, false},
      {"two of three", {{{"a"}, {"a"}, {}}}, {300, 300, 300}, {true, true, false}, 1, 300s, true},
  };
  for (const auto& row : rows) {
    // Each HSM's record carries its own node number, 100 to 102, so the records of one row differ
    // in their bytes and still have to merge.
    for (std::size_t i = 0; i < 3; ++i) {
      if (row.held[i])
        hold(i, quorum_listing_record(row.name, kListingMiscCo, 100 + i, 0, row.timeouts[i]), row.approvers[i]);
    }
  }
  const auto listed = tokens();
  // Four rows held by three HSMs and one held by two make 14 records, which merge into 5 tokens.
  ASSERT_EQ(listed.size(), rows.size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto found = std::find_if(listed.begin(), listed.end(), [&](const Token& t) { return t.username == row.name; });
    ASSERT_NE(found, listed.end());
    EXPECT_EQ(std::get<std::uint8_t>(found->service), kListingMiscCo);
    const auto& details = std::get<Token::ServiceDetails>(found->details);
    EXPECT_EQ(details.approvals, row.approvals);
    EXPECT_EQ(details.timeout, row.timeout);
    EXPECT_EQ(details.partial, row.partial);
  }
}

TEST_F(QuorumListingTest, KeyTokensCountTheLeastReportingNodeAndOtherServicesKeepTheirNames) {
  // Node 7 reports the key token twice, node 8 once.
  hold(0, quorum_listing_record("owner", kListingUseKey, 7, 0x1234));
  hold(1, quorum_listing_record("owner", kListingUseKey, 7, 0x1234));
  hold(2, quorum_listing_record("owner", kListingUseKey, 8, 0x1234));
  const std::array<std::uint16_t, 3> info_values{5, 6, 5};
  // The owner is the same as for the key token above, but the service differs, so the listing must
  // keep two entries.
  for (std::size_t i = 0; i < 3; ++i) hold(i, quorum_listing_record("owner", kCloning, 7 + i), {}, info_values[i]);
  // The merged value is the first one in connection order, and that order
  // follows the pool's map, not the HSMs' numbers.
  const auto order = runtime.run(host->get_hsm_connections());
  ASSERT_FALSE(order.empty());
  std::size_t first = 0;
  while (first < 3 && connection_of(first) != order.front()) ++first;
  // The search stops at 3 if no connection matches. Without this check `info_values[first]` would
  // read past the array.
  ASSERT_LT(first, 3u);
  const auto listed = tokens();
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& token : listed) {
    if (const auto* key = std::get_if<Token::KeyDetails>(&token.details)) {
      EXPECT_EQ(std::get<std::uint8_t>(token.service), kListingUseKey);
      EXPECT_EQ(key->key_handle, 0x1234u);
      // Node 7 has two reports and node 8 has one, and the smaller count is taken. A sum would
      // give 3.
      EXPECT_EQ(key->min_node_reports, 1u);
    } else {
      EXPECT_EQ(std::get<std::string>(token.service), "CLONING");
      const auto& details = std::get<Token::ServiceDetails>(token.details);
      // If HSM 1's connection comes first this is 6, otherwise 5. A fixed number would tie the
      // test to one map order.
      EXPECT_EQ(details.info_value, info_values[first]);
      EXPECT_TRUE(details.info_value_differs);
      EXPECT_FALSE(details.partial);
    }
  }
}

TEST_F(QuorumListingTest, PagesAreReadUntilAShortOneOrTheLimit) {
  // 30 tokens on HSM 0 take a second, empty page; 2000 on HSM 1 stop at 35
  // pages without an error.
  for (std::size_t n = 0; n < 30; ++n) hold(0, quorum_listing_record("user" + std::to_string(n), kListingMiscCo, 1));
  on_hsm(1, [](users::UserStore& s) {
    for (std::size_t n = 0; n < 2000; ++n)
      s.held_tokens.push_back({quorum_listing_record("bulk" + std::to_string(n), kListingMiscCo, 2), {}, 0});
  });
  const auto listed = tokens();
  // A page holds 30 tokens, so HSM 1 contributes 35 * 30 = 1050 of its 2000. The owner names are
  // distinct, so nothing merges and the total is 1080.
  EXPECT_EQ(listed.size(), 30u + 35 * 30);
  // The first page is exactly full, so a second request is needed to learn that nothing follows.
  // HSM 2 holds no tokens and is done after one.
  EXPECT_EQ(requests(0, quorum::kListTokensOpcode), 2u);
  EXPECT_EQ(requests(1, quorum::kListTokensOpcode), 35u);
  EXPECT_EQ(requests(2, quorum::kListTokensOpcode), 1u);
  EXPECT_EQ(logged("Token listing on connection"), 1u);
}

TEST_F(QuorumListingTest, ListingNeedsALoginAndReportsAnHsmsRefusal) {
  // A crypto user on a read-only session may list.
  for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "cu", users::kCryptoUser, "cu-pass");
  ASSERT_TRUE(runtime.run(session->logout()));
  auto logged_out = runtime.run(session->list_tokens());
  ASSERT_FALSE(logged_out.has_value());
  EXPECT_EQ(logged_out.error().to_string(), "User is not logged in");
  ASSERT_TRUE(login("cu", "cu-pass", core::Role::CryptoUser()));
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  // One HSM out of three holding the token is enough for it to be listed.
  hold(0, quorum_listing_record("cu", kListingMiscCo, 1));
  EXPECT_EQ(runtime.run(read_only->list_tokens()).value().size(), 1u);

  // HSM 2's refusal fails the whole listing, and the tokens of the HSMs that answered are not
  // returned.
  users::refuse_next(hsm(2), quorum::kListTokensOpcode, 152);
  auto refused = runtime.run(read_only->list_tokens());
  ASSERT_FALSE(refused);
  EXPECT_EQ(logged("Failed to retrieve tokens at index 0 on connection"), 1u);
  // A failed listing is logged under its own text, unlike a failed M value query, which logs this
  // line.
  EXPECT_EQ(logged("Received error on connection"), 0u);
}

}  // namespace
}  // namespace quillon::provider::testing
