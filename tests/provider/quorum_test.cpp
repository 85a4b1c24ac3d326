// Quorum token approval and deletion, M values and token time-outs on every
// HSM of a simulated three-HSM cluster, with the per-HSM failures folded to
// the first in connection order.

#include "simulator/quorum/quorum.hpp"

#include "tests/provider/session_fixture.hpp"

#include <openssl/sha.h>

#include <chrono>

namespace quillon::provider::testing {
namespace {

namespace quorum = simulator::quorum;
using core::ApproveQuorumTokenError;
using core::DeleteTokensError;
using core::QuorumApproval;
using core::SetQuorumValueError;
using core::SetTokenTimeoutError;

// A token carries its service number in byte 3, and the same number indexes `m_values` and the
// session's remembered approvals.
constexpr std::uint8_t kQuorumUserMgmt = 3;
constexpr std::uint8_t kQuorumMiscCo = 4;
constexpr std::uint8_t kQuorumUseKey = 5;
constexpr std::uint8_t kQuorumManageKey = 6;
constexpr std::uint8_t kQuorumPartitionData = 7;
constexpr std::uint8_t kAuditMgmt = 0;

// An 80-byte token as HSM `node` issues it for `service`.
std::vector<std::uint8_t> token(std::uint16_t number, std::uint8_t service, std::uint32_t node) {
  // The number is big-endian in bytes 0 and 1, the service sits in byte 3 and the node in bytes 4
  // to 7. For example, token(11, 5, 1) starts 0, 11, 0, 5, 0, 0, 0, 1.
  std::vector<std::uint8_t> out(80, 0);
  out[0] = static_cast<std::uint8_t>(number >> 8);
  out[1] = static_cast<std::uint8_t>(number);
  out[3] = service;
  // The shifts run 24, 16, 8, 0, so the node's most significant byte comes first.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(node >> (24 - 8 * i));
  out[20] = 0x5a;
  return out;
}

// The parts are put end to end with no separator or padding, so token boundaries follow from the
// 80-byte size alone. A part of another length leaves a remainder, which one deletion test uses on
// purpose.
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Holds two signers whose public keys are installed on the three HSMs, so approvals built here can
// be verified there. The other helpers read back what the HSMs stored, what was sent and what was
// logged.
class QuorumTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Two approvers with quorum keys on every HSM.
    for (std::size_t i = 0; i < 3; ++i) {
      users::add_user(hsm(i), "alice", users::kCryptoOfficer, "alice-pass");
      users::add_user(hsm(i), "carol", users::kCryptoUser, "carol-pass");
      users::add_user(hsm(i), "cu", users::kCryptoUser, "cu-pass");
    }
    // The users must have been added first, because the result of `find` is dereferenced without a
    // check.
    on_every_hsm([&](users::UserStore& store) {
      store.find("alice")->quorum_public_key = alice.public_key_der();
      store.find("carol")->quorum_public_key = carol.public_key_der();
    });
    ASSERT_TRUE(login());
  }

  // `change` runs three times, once per HSM, so it must not depend on being called a single time.
  void on_every_hsm(const std::function<void(users::UserStore&)>& change) {
    for (std::size_t i = 0; i < 3; ++i) hsm(i).with_state([&](simulator::DeviceState& state) { change(*state.users); });
  }
  template <class T>
  T state_of_hsm(std::size_t i, const std::function<T(users::UserStore&)>& read) {
    // Callers have to spell out T, since it cannot be deduced from a lambda passed as a
    // `std::function`. The result is returned by value and stays valid after `with_state` has
    // ended.
    return hsm(i).with_state([&](simulator::DeviceState& state) { return read(*state.users); });
  }
  std::size_t sent(std::uint16_t opcode) { return requests(0, opcode) + requests(1, opcode) + requests(2, opcode); }
  std::size_t logged(std::string_view prefix) {
    const auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(prefix); }));
  }
  // This counter is separate from the log: a refusal may write an error line and still leave the
  // count unchanged, as the invalid M value does further down.
  std::size_t errors_on(std::size_t i) { return runtime.run(connection_of(i)->metrics()).value()->error_count(); }
  // The HSMs by their place in the session's connection list, the order the
  // first failure is taken in: the pool's order, not the HSMs' numbering.
  std::vector<std::size_t> connection_order() {
    auto connections = runtime.run(session->get_hsm_connections());
    EXPECT_TRUE(connections);
    // The result holds HSM indexes by connection position: {2, 0, 1} would mean that HSM 2's
    // connection is first.
    std::vector<std::size_t> order;
    for (const auto& connection : connections.value()) {
      for (std::size_t i = 0; i < 3; ++i) {
        if (connection == connection_of(i)) order.push_back(i);
      }
    }
    // An ASSERT is not possible in a function that returns a value, so callers check the size
    // again before indexing.
    EXPECT_EQ(order.size(), 3u);
    return order;
  }

  static core::QuorumSignature signed_by(const TestSigner& signer, std::string name, core::Role role,
                                         const std::vector<std::uint8_t>& tokens) {
    std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
    // The digest covers the whole buffer, so one signature vouches for the joined tokens together
    // and not for a single 80-byte token.
    SHA256(tokens.data(), tokens.size(), digest.data());
    return core::QuorumSignature{std::move(name), std::move(role), signer.sign(digest)};
  }
  QuorumApproval approval(std::vector<std::uint8_t> tokens) {
    // `tokens` is copied rather than moved, because the two signatures below are still computed
    // from it.
    QuorumApproval out{tokens, {}};
    out.signatures.push_back(signed_by(alice, "alice", core::Role::Admin(), tokens));
    // The role given with a signature has to match the user: carol was added as a crypto user,
    // while alice, a crypto officer, signs as Admin.
    out.signatures.push_back(signed_by(carol, "carol", core::Role::CryptoUser(), tokens));
    return out;
  }
  // Taken by value, so a test can approve the same object twice and still compare it afterwards.
  std::expected<void, ApproveQuorumTokenError> approve(QuorumApproval given) {
    return runtime.run(session->approve_quorum_token(std::move(given)));
  }
  // `all` has three states. An empty value and false are both accepted together with tokens, but
  // they reach the HSM as different selectors, as the deletion test shows.
  std::expected<void, DeleteTokensError> remove(std::optional<bool> all, std::optional<core::Bytes> tokens) {
    return runtime.run(session->delete_quorum_tokens(all, std::move(tokens)));
  }

  TestSigner alice;
  TestSigner carol;
};

TEST_F(QuorumTest, ApprovalReachesEveryHsmAndIsRememberedUnderTheFirstTokensService) {
  // With M at 2, the two signatures from `approval` are just enough.
  on_every_hsm([](users::UserStore& store) { store.m_values[kQuorumMiscCo] = 2; });
  const auto tokens = joined({token(7, kQuorumMiscCo, 1), token(8, kQuorumUserMgmt, 2)});
  ASSERT_TRUE(approve(approval(tokens)));
  for (std::size_t i = 0; i < 3; ++i) {
    // The HSM stores one entry per approval, so two joined tokens still count as 1.
    EXPECT_EQ(state_of_hsm<std::size_t>(i, [](users::UserStore& s) { return s.approved_tokens.size(); }), 1u);
  }
  ASSERT_TRUE(session->get_last_approved_token(kQuorumMiscCo));
  EXPECT_EQ(session->get_last_approved_token(kQuorumMiscCo)->token_data, tokens);
  EXPECT_EQ(session->get_last_approved_token(kQuorumMiscCo)->signatures.size(), 2u);
  // The second token is for user management, but the approval is filed under the service of the
  // first one alone.
  EXPECT_FALSE(session->get_last_approved_token(kQuorumUserMgmt));
}

TEST_F(QuorumTest, ApprovalRefusalsKeepTheirMeaning) {
  const auto tokens = token(1, kQuorumMiscCo, 1);
  const auto good = approval(tokens);
  // The variants below start from a valid approval and spoil one thing, so the expected error can
  // be put down to that change.
  auto stranger = good;
  stranger.signatures[1].username = "mallory";
  auto twice = good;
  // The second entry becomes an exact copy of the first, with name, role and signature alike.
  twice.signatures[1] = twice.signatures[0];
  auto long_name = good;
  // One character over the limit of 31.
  long_name.signatures[0].username = std::string(32, 'a');
  auto short_signature = good;
  // One byte short of the required 256.
  short_signature.signatures[0].signature.resize(255);
  auto internal = good;
  internal.signatures[0].role = core::Role::Internal("x");

  // `m_value` is what the HSMs require for the row. `sends` tells a refusal made before any
  // request from one that comes back in the HSMs' answers.
  struct Row {
    QuorumApproval given;
    std::uint8_t m_value;
    std::string expected;
    bool sends;
  };
  // The empty and the 100-byte data fail the size rule, 100 being 80 + 20. The last row is a valid
  // approval whose two signatures fall short of an M of 3.
  const std::vector<Row> rows{
      {QuorumApproval{tokens, {}}, 1, "No token signatures provided", false},
      {QuorumApproval{{}, good.signatures}, 1,
       "Approval data size invalid: 0 bytes. Expected a multiple of 80 bytes up to a max of 65535 tokens", false},
      {QuorumApproval{std::vector<std::uint8_t>(100, 1), good.signatures}, 1,
       "Approval data size invalid: 100 bytes. Expected a multiple of 80 bytes up to a max of 65535 tokens", false},
      {long_name, 1, "Invalid username length: 32. Maximum allowed length is: 31.", false},
      {short_signature, 1, "Invalid signature length in token approval file: 255 bytes. Expected length: 256 bytes",
       false},
      {internal, 1, "Invalid Role: provided role Internal(x) is invalid", false},
      {stranger, 2, "Invalid username-signature pair for quorum authorization", true},
      {twice, 2, "Duplicate username-signature pair provided for quorum authorization", true},
      {good, 3, "Too few quorum approvals: currently 2 approvals, but 3 approvals required", true},
  };
  for (const auto& row : rows) {
    // The stores outlive a loop pass, so the M value is written anew for each row.
    on_every_hsm([&](users::UserStore& store) { store.m_values[kQuorumMiscCo] = row.m_value; });
    const std::size_t before = sent(quorum::kApproveTokenOpcode);
    auto result = approve(row.given);
    ASSERT_FALSE(result) << row.expected;
    EXPECT_EQ(result.error().to_string(), row.expected);
    // The count accumulates over the rows, hence the difference. An approval that passes the local
    // checks goes to three HSMs even though it is then refused.
    EXPECT_EQ(sent(quorum::kApproveTokenOpcode) - before, row.sends ? 3u : 0u) << row.expected;
  }
  EXPECT_FALSE(session->get_last_approved_token(kQuorumMiscCo));
  // Refused approvals in an answer are the quorum's business, not the HSM's
  // failure: no ERROR line, nothing counted.
  EXPECT_EQ(logged("Received error on connection"), 0u);
  EXPECT_EQ(errors_on(0) + errors_on(1) + errors_on(2), 0u);
}

TEST_F(QuorumTest, AnHsmsRefusalIsReportedEvenForAnApprovalTheSessionHolds) {
  const auto given = approval(token(1, kQuorumMiscCo, 1));
  ASSERT_TRUE(approve(given));
  const auto order = connection_order();
  ASSERT_EQ(order.size(), 3u);
  // Refusals are placed by connection position, not by HSM index. The two codes differ so that the
  // error can tell which connection's refusal was reported.
  users::refuse_next(hsm(order[1]), quorum::kApproveTokenOpcode, 139);
  users::refuse_next(hsm(order[2]), quorum::kApproveTokenOpcode, 212);
  auto again = approve(given);
  ASSERT_FALSE(again);
  // The second connection's refusal, the first in connection order, wins.
  EXPECT_TRUE(again.error().is<ApproveQuorumTokenError::UserTokenMismatch>());
  // Three requests for the first approval and three for the second: a refusal does not keep the
  // request from the remaining HSMs.
  EXPECT_EQ(sent(quorum::kApproveTokenOpcode), 6u);
  EXPECT_EQ(logged("Received error on connection"), 2u);
  // The approval the session held before stays.
  EXPECT_EQ(session->get_last_approved_token(kQuorumMiscCo), given);
  // The connection that did not refuse has stored the repeated approval too, so the HSM now holds
  // two entries although the call failed.
  EXPECT_EQ(state_of_hsm<std::size_t>(order[0], [](users::UserStore& s) { return s.approved_tokens.size(); }), 2u);
}

TEST_F(QuorumTest, ApprovalNeedsALoginAWritableSessionAndAnHsm) {
  const auto given = approval(token(1, kQuorumMiscCo, 1));
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  auto read_only_approval = runtime.run(read_only->approve_quorum_token(given));
  ASSERT_FALSE(read_only_approval.has_value());
  EXPECT_EQ(read_only_approval.error().debug_string(), "Session(SessionReadOnly)");
  // With no HSM left to ask, neither operation may report success.
  for (std::size_t i = 0; i < 3; ++i) runtime.run(connection_of(i)->to_disconnected({}));
  auto lost = approve(given);
  ASSERT_FALSE(lost);
  // An empty connection list must not pass as a cluster without failures, so the result is an
  // explicit device error.
  EXPECT_EQ(lost.error().debug_string(), "Device(Disconnected)");
  EXPECT_FALSE(session->get_last_approved_token(kQuorumMiscCo));
  EXPECT_FALSE(remove(std::nullopt, std::nullopt));
  // The total covers the read-only attempt above as well: it was turned down before a request was
  // made.
  EXPECT_EQ(sent(quorum::kApproveTokenOpcode) + sent(quorum::kDeleteTokenOpcode), 0u);
}

TEST_F(QuorumTest, EachHsmDeletesTheTokenItIssued) {
  // Empty approvals are enough as markers, since the test asks just whether one is still
  // remembered.
  session->set_last_approved_token(kQuorumUseKey, QuorumApproval{});
  session->set_last_approved_token(kQuorumManageKey, QuorumApproval{});
  session->set_last_approved_token(kAuditMgmt, QuorumApproval{});
  const auto from_first = token(11, kQuorumUseKey, 1);
  const auto from_second = token(12, kQuorumUseKey, 2);
  // The tokens are given in the reverse of HSM order. They are matched by the node number inside
  // them, where node 1 is HSM 0 and node 2 is HSM 1, and not by their position.
  ASSERT_TRUE(remove(std::nullopt, joined({from_second, from_first})));
  using Deletions = std::vector<users::UserStore::Deletion>;
  auto deletions = [&](std::size_t i) { return state_of_hsm<Deletions>(i, [](auto& s) { return s.deletions; }); };
  ASSERT_EQ(deletions(0).size(), 1u);
  EXPECT_EQ(deletions(0)[0].token, from_first);
  EXPECT_EQ(deletions(1)[0].token, from_second);
  // HSM 2 issued neither token. It is still sent a deletion, with no token in it.
  EXPECT_TRUE(deletions(2)[0].token.empty());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(deletions(i)[0].selector, 0u);
  EXPECT_FALSE(session->get_last_approved_token(kQuorumUseKey));
  // The deleted tokens were for the use-key service, yet the manage-key approval is dropped as
  // well. The audit one below survives.
  EXPECT_FALSE(session->get_last_approved_token(kQuorumManageKey));
  EXPECT_TRUE(session->get_last_approved_token(kAuditMgmt));

  // A token that a shorter remainder would complete is not looked for.
  ASSERT_TRUE(remove(false, joined({token(13, kQuorumUseKey, 3), std::vector<std::uint8_t>(20, 9)})));
  EXPECT_EQ(deletions(2)[1].token, token(13, kQuorumUseKey, 3));
  // With `all` set to false the selector is 4, where the empty value above gave 0.
  EXPECT_EQ(deletions(2)[1].selector, 4u);
}

TEST_F(QuorumTest, DeletionRefusalsAndTheirFold) {
  session->set_last_approved_token(kQuorumUseKey, QuorumApproval{});
  const auto order = connection_order();
  ASSERT_EQ(order.size(), 3u);
  // Two connections refuse with different codes. The later one is set up first, so the order of
  // these two lines cannot explain the result.
  users::refuse_next(hsm(order[2]), quorum::kDeleteTokenOpcode, 192);
  users::refuse_next(hsm(order[1]), quorum::kDeleteTokenOpcode, 161);
  auto refused = remove(true, std::nullopt);
  ASSERT_FALSE(refused);
  // The session can give this same text without asking an HSM. Here three requests were sent, so
  // it comes from the refusal on `order[1]`.
  EXPECT_EQ(refused.error().to_string(), "An Admin must be logged in to delete all tokens on an HSM");
  EXPECT_EQ(sent(quorum::kDeleteTokenOpcode), 3u);
  // Nothing is forgotten after a failed deletion; only the function failure
  // counts against its HSM.
  EXPECT_TRUE(session->get_last_approved_token(kQuorumUseKey));
  EXPECT_EQ(errors_on(order[1]), 0u);
  EXPECT_EQ(errors_on(order[2]), 1u);
}

TEST_F(QuorumTest, ACryptoUserMayNotDeleteEveryToken) {
  ASSERT_TRUE(runtime.run(session->logout()));
  auto logged_out = remove(std::nullopt, std::nullopt);
  ASSERT_FALSE(logged_out.has_value());
  EXPECT_EQ(logged_out.error().to_string(), "User is not logged in");
  ASSERT_TRUE(login("cu", "cu-pass", core::Role::CryptoUser()));
  auto not_an_admin = remove(true, std::nullopt);
  ASSERT_FALSE(not_an_admin.has_value());
  EXPECT_EQ(not_an_admin.error().to_string(), "An Admin must be logged in to delete all tokens on an HSM");
  // Both refusals above, for no login and for the wrong role, were made before a request went out.
  EXPECT_EQ(sent(quorum::kDeleteTokenOpcode), 0u);
  // The same crypto user may run the deletion as long as `all` is not set, and it then goes to the
  // three HSMs.
  EXPECT_TRUE(remove(std::nullopt, std::nullopt));
  EXPECT_EQ(sent(quorum::kDeleteTokenOpcode), 3u);
}

TEST_F(QuorumTest, TokenTimeoutsAreSetAndReadOnEveryHsm) {
  using namespace std::chrono_literals;
  // `first` selects which of the two time-outs is set; the listing returns them as a pair in that
  // order.
  auto set = [&](std::chrono::nanoseconds duration, bool first) {
    return runtime.run(session->set_timeout(core::TokenTimeoutSetting{duration, first}));
  };
  ASSERT_TRUE(set(1900ms, true));
  ASSERT_TRUE(set(2147483647s, false));
  auto listed = runtime.run(session->list_timeouts());
  ASSERT_TRUE(listed);
  // 1900 ms is cut down to whole seconds, giving 1 and not a rounded 2.
  EXPECT_EQ(listed->first, 1u);
  EXPECT_EQ(listed->second, 2147483647u);

  auto zero = set(0s, true);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(), "Invalid timeout. Provided: 0, Minimum value: 1");
  // One second above 2147483647, the largest value, which was accepted above.
  auto too_large = set(2147483648s, true);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().to_string(), "Provided token timeout of 2147483648 seconds is too large");
  // Two settings and one listing, each sent to three HSMs under the same opcode. The zero and the
  // oversized value added nothing.
  EXPECT_EQ(sent(quorum::kTokenTimeoutOpcode), 3u * 3);

  hsm(2).with_state([](simulator::DeviceState& state) { state.users->tokens_exist = true; });
  auto tokens_exist = set(30s, true);
  ASSERT_FALSE(tokens_exist.has_value());
  EXPECT_EQ(tokens_exist.error().to_string(),
            "Unable to set token timeouts. Ensure existing tokens are deleted before retrying.");
  EXPECT_EQ(errors_on(2), 1u);
  // The others took the change: HSM 2 now disagrees, and no majority rules.
  auto inconsistent = runtime.run(session->list_timeouts());
  ASSERT_FALSE(inconsistent.has_value());
  EXPECT_EQ(inconsistent.error().to_string(), "The timeout values are inconsistent");
  // Left set, HSM 2 would go on refusing, and its answer could stand in for the text expected from
  // HSM 0 below.
  hsm(2).with_state([](simulator::DeviceState& state) { state.users->tokens_exist = false; });
  // The second code that says tokens exist, and a code of its kind that does not.
  for (const auto& [code, text] : std::vector<std::pair<std::uint32_t, std::string>>{
           {296, "Unable to set token timeouts. Ensure existing tokens are deleted before retrying."},
           {295, "An unexpected error has occurred while processing the request. Internal error code: 0x00000127"}}) {
    users::refuse_next(hsm(0), quorum::kTokenTimeoutOpcode, code);
    auto refused = set(30s, true);
    ASSERT_FALSE(refused.has_value()) << code;
    EXPECT_EQ(refused.error().to_string(), text) << code;
  }

  // Reading needs neither a login nor a writable session.
  ASSERT_TRUE(runtime.run(session->logout()));
  // The partly refused settings may have left the HSMs apart, so matching values are written
  // straight into the stores.
  on_every_hsm([](users::UserStore& store) { store.token_timeouts = {30, 60}; });
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  auto agreed = runtime.run(read_only->list_timeouts());
  ASSERT_TRUE(agreed);
  EXPECT_EQ(agreed->first, 30u);
  EXPECT_EQ(agreed->second, 60u);
  // The second time-out must agree as well.
  hsm(2).with_state([](simulator::DeviceState& state) { state.users->token_timeouts = {30, 61}; });
  auto second_differs = runtime.run(read_only->list_timeouts());
  ASSERT_FALSE(second_differs.has_value());
  EXPECT_EQ(second_differs.error().to_string(), "The timeout values are inconsistent");
  auto read_only_set = runtime.run(read_only->set_timeout(core::TokenTimeoutSetting{30s, true}));
  ASSERT_FALSE(read_only_set.has_value());
  // Nobody is logged in at this point, yet the read-only error is the one returned, so that check
  // comes first.
  EXPECT_EQ(read_only_set.error().debug_string(), "Session(SessionReadOnly)");
}

TEST_F(QuorumTest, QuorumValuesAreSetOnEveryHsmByAnAdmin) {
  auto set = [&](std::uint8_t service, std::uint8_t m, core::OptionalApproval given = std::nullopt) {
    return runtime.run(session->set_quorum_value(core::QuorumValueSetting{service, m}, std::move(given)));
  };
  // The remembered approval is for another service than the one set next. A successful change
  // drops it all the same.
  session->set_last_approved_token(kQuorumMiscCo, QuorumApproval{});
  ASSERT_TRUE(set(kQuorumUserMgmt, 2));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(state_of_hsm<int>(i, [](users::UserStore& s) { return s.m_values[kQuorumUserMgmt]; }), 2);
  }
  EXPECT_FALSE(session->get_last_approved_token(kQuorumMiscCo));

  auto manage_key = set(kQuorumManageKey, 2);
  ASSERT_FALSE(manage_key.has_value());
  EXPECT_EQ(manage_key.error().to_string(), "Set quorum value is not implemented");
  auto partition_data = set(kQuorumPartitionData, 2);
  ASSERT_FALSE(partition_data.has_value());
  EXPECT_EQ(partition_data.error().to_string(),
            "The following operation is not implemented: set quorum value for cluster.");
  // The same call that was refused above now succeeds, so the feature alone decides whether the
  // cluster value can be set.
  host->features.insert(core::Feature::MtlsConfiguration);
  EXPECT_TRUE(set(kQuorumPartitionData, 2));

  users::refuse_next(hsm(1), quorum::kSetMValueOpcode, quorum::code::kInvalidMValue);
  auto invalid_m = set(kQuorumMiscCo, 2);
  ASSERT_FALSE(invalid_m.has_value());
  EXPECT_EQ(invalid_m.error().to_string(), "Invalid quorum value provided");
  EXPECT_EQ(logged("Received error on connection"), 1u);
  // An invalid M value is logged as an error but is not counted against the HSM.
  EXPECT_EQ(errors_on(1), 0u);
  // HSM 2 took the new value although HSM 1 refused it, so after a failed call the HSMs may
  // differ.
  EXPECT_EQ(state_of_hsm<int>(2, [](users::UserStore& s) { return s.m_values[kQuorumMiscCo]; }), 2);

  // A read-only session cannot approve, so it fails before anything is set.
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  const std::size_t before = sent(quorum::kSetMValueOpcode);
  auto read_only_set = runtime.run(
      read_only->set_quorum_value(core::QuorumValueSetting{kQuorumMiscCo, 1}, approval(token(1, kQuorumMiscCo, 1))));
  ASSERT_FALSE(read_only_set.has_value());
  // The outer `Approval` shows where it failed: the approval given with the setting is submitted
  // before the value, so the M value request count does not move.
  EXPECT_EQ(read_only_set.error().debug_string(), "Approval(Session(SessionReadOnly))");
  EXPECT_EQ(sent(quorum::kSetMValueOpcode), before);

  ASSERT_TRUE(runtime.run(session->logout()));
  auto logged_out = set(kQuorumUserMgmt, 1);
  ASSERT_FALSE(logged_out.has_value());
  EXPECT_EQ(logged_out.error().to_string(), "An Admin must be logged in to set quorum value");
  ASSERT_TRUE(login("cu", "cu-pass", core::Role::CryptoUser()));
  auto crypto_user = set(kQuorumUserMgmt, 1);
  ASSERT_FALSE(crypto_user.has_value());
  // A logged-in crypto user gets the same text as a session without a login.
  EXPECT_EQ(crypto_user.error().to_string(), "An Admin must be logged in to set quorum value");
}

}  // namespace
}  // namespace quillon::provider::testing
