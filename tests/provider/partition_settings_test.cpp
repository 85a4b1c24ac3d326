// Cluster policies, mTLS trust anchors and mTLS enforcement on three
// simulated HSMs.

#include "provider/join_all.hpp"
#include "simulator/partition/partition.hpp"
#include "tests/provider/session_fixture.hpp"
#include "tests/support/x509_vectors.hpp"

namespace quillon::provider::testing {
namespace {

namespace partition = simulator::partition;
namespace x509 = quillon::testing::x509_vectors;
using core::ClusterPolicy;
using core::ClusterPolicyKind;
using core::Policy;
using core::PolicyState;

// The same number serves as the key into each HSM's m_values and as the argument under which the
// session keeps its last approved token. The quorum cases depend on both sides using it.
constexpr std::uint8_t kPartitionData = 7;
constexpr std::uint16_t kGetMValueOpcode = 163;
// Key of the mTLS entry in a simulated HSM's policies map. Tests write Policy::MtlsEnforce through
// the session and read this key straight from the device, so a wrong mapping between the two shows
// up.
constexpr std::uint32_t kMtlsEnforceCode = 522;
constexpr std::uint32_t kCryptographyLoggingCode = 514;
// Injected as an HSM's answer to a policy write, to check that it surfaces as the message about a
// missing Admin.
constexpr std::uint32_t kOfficerNotLoggedIn = 161;

core::Bytes bytes(std::string_view text) {
  return core::Bytes(text.begin(), text.end());
}

// Adds to the session fixture a logged-in session on a host with the mTLS feature. The helpers
// come in two kinds: some edit or read a simulated HSM's state directly, the others go through the
// session and block until its coroutine ends. Direct edits are how the tests make the three HSMs
// disagree.
class PartitionSettingsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Without this feature, trust anchor and enforcement calls end in "not implemented" before any
    // other rule is reached. Tests that want that answer clear the set again.
    host->features.insert(core::Feature::MtlsConfiguration);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // login.
    ASSERT_TRUE(login());
  }
  // The change runs inside with_state and bypasses the session, so none of the session's own
  // checks apply to it.
  void on_hsm(std::size_t i, const std::function<void(users::UserStore&)>& change) {
    hsm(i).with_state([&](simulator::DeviceState& state) { change(*state.users); });
  }
  void on_every_hsm(const std::function<void(users::UserStore&)>& change) {
    for (std::size_t i = 0; i < 3; ++i) on_hsm(i, change);
  }
  // T cannot be deduced from a lambda passed as a std::function, so callers name it, as in
  // read_hsm<bool>. The result is returned by value and does not refer to the device state once
  // with_state has ended.
  template <class T>
  T read_hsm(std::size_t i, const std::function<T(users::UserStore&)>& read) {
    return hsm(i).with_state([&](simulator::DeviceState& state) { return read(*state.users); });
  }
  // The sum over all three HSMs, so one request to the whole cluster adds 3. It is a running
  // total: tests that have already sent the opcode take it before and after, and compare.
  std::size_t sent(std::uint16_t opcode) { return requests(0, opcode) + requests(1, opcode) + requests(2, opcode); }
  // Matches only the beginning of a message, so callers can leave out a tail that varies. Like
  // sent(), it counts from the start of the capture.
  std::size_t logged(std::string_view text) {
    const auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(text); }));
  }
  // Assigning replaces whatever the slot held on that HSM, which the listing test uses to make
  // slot 1 differ between HSMs.
  void install(std::size_t i, std::uint32_t slot, std::string certificate) {
    on_hsm(i, [&](users::UserStore& s) { s.trust_anchors[slot] = {certificate, 1}; });
  }
  // Keeps only slot and certificate text, so that a test can compare an HSM's whole table with one
  // literal map and notice extra slots as well as missing ones.
  std::map<std::uint32_t, std::string> anchors_of(std::size_t i) {
    return read_hsm<std::map<std::uint32_t, std::string>>(i, [](users::UserStore& s) {
      std::map<std::uint32_t, std::string> out;
      for (const auto& [slot, anchor] : s.trust_anchors) out[slot] = anchor.certificate;
      return out;
    });
  }
  // With the default approval the call carries no quorum, so it is refused as soon as the HSMs' M
  // value asks for one.
  auto set_policy(Policy policy, bool value, core::OptionalApproval approval = std::nullopt) {
    return runtime.run(session->set_policy(policy, value, std::move(approval)));
  }
  auto get_policy(Policy policy) { return runtime.run(session->get_policy(policy, false)); }
  auto register_anchor(std::string_view certificate) {
    return runtime.run(session->register_mtls_trust_anchor(bytes(certificate), std::nullopt));
  }
  auto deregister(core::TrustAnchorInputData input) {
    return runtime.run(session->deregister_mtls_trust_anchor(std::move(input), std::nullopt));
  }
  // The kind stays a raw byte, not a Policy, so that tests can pass a policy which the enforcement
  // calls must turn down.
  auto set_enforcement(std::uint8_t kind, bool on) {
    return runtime.run(session->set_mtls_enforcement(kind, on ? 1 : 0, std::nullopt));
  }
  static constexpr auto kMtlsKind = static_cast<std::uint8_t>(Policy::MtlsEnforce);
};

// --- policies ----------------------------------------------------------------

TEST_F(PartitionSettingsTest, APolicyIsWrittenOnEveryHsmAndReadAsOneState) {
  // An approval is planted first so that its absence after the write shows that a successful
  // set_policy uses it up.
  session->set_last_approved_token(kPartitionData, core::QuorumApproval{});
  ASSERT_TRUE(set_policy(Policy::MtlsEnforce, true));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(read_hsm<bool>(i, [](users::UserStore& s) { return s.policies[kMtlsEnforceCode]; }));
  }
  EXPECT_EQ(logged("Successfully set mTLS Enforce policy to true on connection"), 3u);
  EXPECT_FALSE(session->get_last_approved_token(kPartitionData));
  EXPECT_EQ(get_policy(Policy::MtlsEnforce), (ClusterPolicy{ClusterPolicyKind::MtlsEnforce, PolicyState::On}));

  // The HSMs now hold on, off, on. The answer must be Inconsistent, not the value of the majority.
  on_hsm(1, [](users::UserStore& s) { s.policies[kMtlsEnforceCode] = false; });
  EXPECT_EQ(get_policy(Policy::MtlsEnforce),
            (ClusterPolicy{ClusterPolicyKind::MtlsEnforce, PolicyState::Inconsistent}));
}

// Each step breaks one rule and expects that rule's own error. The count of policy writes is
// checked once, after four refusals, and must still be zero.
TEST_F(PartitionSettingsTest, PolicyWritesAreRefusedBeforeAnythingIsSent) {
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  // Every HSM asks for two approvers and the call brings no approval.
  on_every_hsm([](users::UserStore& s) { s.m_values[kPartitionData] = 2; });
  auto needs_quorum = set_policy(Policy::CryptographyLogging, true);
  ASSERT_FALSE(needs_quorum.has_value());
  EXPECT_EQ(needs_quorum.error().to_string(), "Quorum approval is required for this operation");
  // The M values are now 2, 2, 1. The disagreement has its own error and is reported in place of
  // the missing approval.
  on_hsm(2, [](users::UserStore& s) { s.m_values[kPartitionData] = 1; });
  auto uneven_quorum = set_policy(Policy::CryptographyLogging, true);
  ASSERT_FALSE(uneven_quorum.has_value());
  EXPECT_EQ(uneven_quorum.error().to_string(),
            "Required number of approvers for this operation is inconsistent across the cluster");
  // Back to zero, so that the next refusals cannot come from the quorum check.
  on_every_hsm([](users::UserStore& s) { s.m_values[kPartitionData] = 0; });
  auto read_only_write = runtime.run(read_only->set_policy(Policy::CryptographyLogging, true, std::nullopt));
  ASSERT_FALSE(read_only_write.has_value());
  EXPECT_EQ(read_only_write.error().to_string(), "A write operation was attempted on a read-only session");
  auto undefined = set_policy(Policy::Undefined, true);
  ASSERT_FALSE(undefined.has_value());
  EXPECT_EQ(undefined.error().to_string(), "Policy not defined");
  EXPECT_EQ(sent(partition::kSetPolicyOpcode), 0u);

  // The calls above may have asked for M values, so the count is taken here and must not move
  // during the call after logout.
  const std::size_t asked = sent(kGetMValueOpcode);
  ASSERT_TRUE(runtime.run(session->logout()));
  auto logged_out = set_policy(Policy::CryptographyLogging, true);
  ASSERT_FALSE(logged_out.has_value());
  EXPECT_EQ(logged_out.error().to_string(),
            "The desired action cannot be performed because an appropriate user is not logged in.");
  EXPECT_EQ(sent(kGetMValueOpcode), asked) << "the M value is asked after the login check";
}

// One HSM out of three refuses. The caller gets the meaning of that refusal, not a general
// failure, and it is logged once, for the one connection concerned.
TEST_F(PartitionSettingsTest, AnHsmsRefusalOfAPolicyWriteKeepsItsMeaning) {
  users::refuse_next(hsm(1), partition::kSetPolicyOpcode, kOfficerNotLoggedIn);
  auto refused = set_policy(Policy::CryptographyLogging, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "An Admin must be logged in to set policy on an HSM");
  EXPECT_EQ(logged("Received error on connection"), 1u);
  // The others took the change; nothing is undone.
  EXPECT_TRUE(read_hsm<bool>(2, [](users::UserStore& s) { return s.policies[kCryptographyLoggingCode]; }));
}

TEST_F(PartitionSettingsTest, APolicyMustBeOnEveryHsmExactlyOnce) {
  // The policy is left on two HSMs of three, which must be told apart from a policy found on none,
  // the case set up next.
  on_hsm(2, [](users::UserStore& s) { s.policies.erase(kCryptographyLoggingCode); });
  auto partial = get_policy(Policy::CryptographyLogging);
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().to_string(), "policy is only partially existing in cluster");
  EXPECT_EQ(logged("policy is partialy existing in cluster"), 1u);
  on_every_hsm([](users::UserStore& s) { s.policies.erase(kCryptographyLoggingCode); });
  auto missing = get_policy(Policy::CryptographyLogging);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "Policy doesn't exist in cluster");
  EXPECT_EQ(logged("Policy doesn't exists in cluster"), 1u);
  // Unknown codes read as undefined, which is never asked for: every HSM is
  // read first.
  on_every_hsm([](users::UserStore& s) { s.policies[600] = true; });
  // The two reads above have already sent list requests, so only the growth is compared: one
  // request for each of the three HSMs, although the call ends in an error.
  const std::size_t before = sent(partition::kListPolicyOpcode);
  auto undefined = get_policy(Policy::Undefined);
  ASSERT_FALSE(undefined.has_value());
  EXPECT_EQ(undefined.error().to_string(), "Policy not defined");
  EXPECT_EQ(sent(partition::kListPolicyOpcode), before + 3);
}

// --- trust anchors -----------------------------------------------------------

TEST_F(PartitionSettingsTest, RegistrationFillsTheLowestFreeSlotOnEveryHsm) {
  auto first = register_anchor(x509::kValidSha256);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, (core::MtlsTrustAnchor{x509::kValidSha256, 1, 1, false}));
  // Slot 1 is taken on every HSM by now, so the next certificate goes to slot 2. That fills the
  // table, since valid slots are 1 and 2.
  auto second = register_anchor(x509::kServerAuth);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->slot_id, 2u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(anchors_of(i), (std::map<std::uint32_t, std::string>{{1, x509::kValidSha256}, {2, x509::kServerAuth}}));
  }

  // Both slots are full from here on. The repeated certificate is still reported as a duplicate,
  // so that check has to come before the one for a free slot. Neither refusal may send a store
  // request.
  const std::size_t stores = sent(partition::kStoreCertificateOpcode);
  auto duplicate = register_anchor(x509::kValidSha256);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().to_string(), "Invalid Certificate: Trust anchor already exists.");
  auto full = register_anchor(x509::kClientAuthCritical);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().to_string(), "Maximum number of certificates registered.");
  EXPECT_EQ(sent(partition::kStoreCertificateOpcode), stores);

  auto listed = runtime.run(session->list_mtls_trust_anchors());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_TRUE(std::none_of(listed->begin(), listed->end(), [](const auto& a) { return a.partial_coverage; }));
}

TEST_F(PartitionSettingsTest, ATrustAnchorOnSomeHsmsIsCompletedInItsSlot) {
  // HSM 0 holds both slots, HSM 1 only slot 2 and HSM 2 nothing. The certificate being registered
  // already sits in slot 2 on two HSMs, so the third must receive it there, although its slot 1 is
  // free as well. A different slot would leave the anchor partial.
  install(0, 1, x509::kServerAuth);
  install(0, 2, x509::kValidSha256);
  install(1, 2, x509::kValidSha256);
  auto completed = register_anchor(x509::kValidSha256);
  ASSERT_TRUE(completed) << completed.error().to_string();
  EXPECT_EQ(completed->slot_id, 2u);
  EXPECT_EQ(anchors_of(2), (std::map<std::uint32_t, std::string>{{2, x509::kValidSha256}}));

  // The same certificate with a trailing newline is another text.
  on_hsm(0, [](users::UserStore& s) { s.trust_anchors.erase(1); });
  auto other = register_anchor(std::string(x509::kValidSha256) + "\n");
  ASSERT_TRUE(other) << other.error().to_string();
  EXPECT_EQ(other->slot_id, 1u);
}

TEST_F(PartitionSettingsTest, ListingMergesEachSlotAcrossTheHsms) {
  // Slot 1 is the same on all three HSMs and slot 2 exists on HSM 1 alone, so only slot 2 may be
  // marked as partly covered.
  for (std::size_t i = 0; i < 3; ++i) install(i, 1, x509::kValidSha256);
  install(1, 2, x509::kServerAuth);
  auto listed = runtime.run(session->list_mtls_trust_anchors());
  ASSERT_TRUE(listed);
  std::map<std::uint32_t, core::MtlsTrustAnchor> by_slot;
  // Keyed by slot so that the test does not depend on the order of the listing. A slot that was
  // not listed compares as a default anchor and fails the expectation.
  for (const auto& anchor : *listed) by_slot[anchor.slot_id] = anchor;
  EXPECT_EQ(by_slot[1], (core::MtlsTrustAnchor{x509::kValidSha256, 1, 1, false}));
  EXPECT_EQ(by_slot[2], (core::MtlsTrustAnchor{x509::kServerAuth, 1, 2, true}));

  // Slot 1 now holds a different certificate on HSM 2. No single text stands for the slot any
  // more, so the merged entry has no certificate and counts as partly covered, even though no HSM
  // has the slot empty.
  install(2, 1, x509::kClientAuthCritical);
  listed = runtime.run(session->list_mtls_trust_anchors());
  ASSERT_TRUE(listed);
  for (const auto& anchor : *listed) by_slot[anchor.slot_id] = anchor;
  EXPECT_EQ(by_slot[1], (core::MtlsTrustAnchor{std::nullopt, 1, 1, true}));

  // Empty tables list nothing, on a read-only session with nobody logged in.
  on_every_hsm([](users::UserStore& s) { s.trust_anchors.clear(); });
  ASSERT_TRUE(runtime.run(session->logout()));
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  // Earlier listings also met empty slots, hence the difference. Three HSMs with two slots each
  // give 6 messages.
  const std::size_t empty_before = logged("Requested Slot is empty on connection");
  EXPECT_EQ(runtime.run(read_only->list_mtls_trust_anchors()).value().size(), 0u);
  EXPECT_EQ(logged("Requested Slot is empty on connection") - empty_before, 6u);
}

TEST_F(PartitionSettingsTest, CertificatesAreCheckedBeforeAnythingIsStored) {
  // The first certificate is good and the second has expired. The error names index 1, so every
  // certificate in the text has to be judged, not just the leading one, and the index counts from
  // zero.
  const std::string expired_chain = std::string(x509::kValidSha256) + x509::kExpired;
  struct Row {
    std::string certificate;
    // Only the beginning is compared, because some errors go on with details that the row does not
    // spell out.
    std::string expected_start;
  };
  const std::size_t stores = sent(partition::kStoreCertificateOpcode);
  const std::vector<Row> rows{
      {expired_chain,
       "The provided certificate has expired. Error: Expected valid certificate. Found expired "
       "certificate at index: 1"},
      {x509::kRsaSha1, "The provided certificate uses an unsupported signature algorithm."},
      {"no certificate here",
       "Invalid Certificate: Failed to decode the certificate. Error: No valid certificates "
       "found in the provided object."},
      // 6980 bytes pass the size check and fail as a certificate.
      {std::string(6980, 'x'), "Invalid Certificate"},
      {std::string(6981, 'x'), "Oversized Certificate: Certificate is too long"},
  };
  for (const auto& row : rows) {
    // Keeps the trace readable for the rows of nearly 7000 characters. A shorter text is shown
    // whole.
    SCOPED_TRACE(row.certificate.substr(0, 40));
    auto refused = register_anchor(row.certificate);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with(row.expected_start)) << refused.error().to_string();
  }
  EXPECT_EQ(sent(partition::kStoreCertificateOpcode), stores);

  // The size is judged before the login.
  ASSERT_TRUE(runtime.run(session->logout()));
  auto oversized = register_anchor(std::string(6981, 'x'));
  ASSERT_FALSE(oversized.has_value());
  EXPECT_EQ(oversized.error().to_string(), "Oversized Certificate: Certificate is too long");
  // This text is within the size limit, so it gets as far as the login check. Together with the
  // oversized one it fixes the order of the two checks.
  auto logged_out = register_anchor(x509::kValidSha256);
  ASSERT_FALSE(logged_out.has_value());
  EXPECT_EQ(logged_out.error().to_string(),
            "The desired action cannot be performed because an appropriate user is not logged in.");
}

TEST_F(PartitionSettingsTest, TrustAnchorWritesNeedTheFeatureAndTheQuorum) {
  // Stores and removals are added up, as the test expects neither kind of write from any of its
  // calls.
  const std::size_t writes = sent(partition::kStoreCertificateOpcode) + sent(partition::kRemoveCertificateOpcode);
  on_every_hsm([](users::UserStore& s) { s.m_values[kPartitionData] = 2; });
  auto register_needs_quorum = register_anchor(x509::kValidSha256);
  ASSERT_FALSE(register_needs_quorum.has_value());
  EXPECT_EQ(register_needs_quorum.error().to_string(), "Quorum approval is required for this operation");
  // Slot 1 is empty on every HSM, yet the answer is about the quorum: the approval is judged
  // before the slot's content matters.
  auto deregister_needs_quorum = deregister({std::uint32_t{1}});
  ASSERT_FALSE(deregister_needs_quorum.has_value());
  EXPECT_EQ(deregister_needs_quorum.error().to_string(), "Quorum approval is required for this operation");
  // The M values are still 2, so the missing feature must be reported ahead of the missing
  // approval. Listing needs the feature too, although it writes nothing.
  host->features.clear();
  auto unsupported = register_anchor(x509::kValidSha256);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().to_string(), "The following operation is not implemented: register trust anchor.");
  auto listed = runtime.run(session->list_mtls_trust_anchors());
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().to_string(), "The following operation is not implemented: list trust anchors.");
  EXPECT_EQ(sent(partition::kStoreCertificateOpcode) + sent(partition::kRemoveCertificateOpcode), writes);
}

TEST_F(PartitionSettingsTest, DeregistrationEmptiesTheSlotEverywhere) {
  for (std::size_t i = 0; i < 3; ++i) install(i, 1, x509::kValidSha256);
  ASSERT_TRUE(deregister({std::uint32_t{1}}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(anchors_of(i).empty());

  // The deregistration above has already sent removals. From here, a slot outside 1 to 2 and a
  // lookup by certificate must both fail without sending another.
  const std::size_t removes = sent(partition::kRemoveCertificateOpcode);
  auto bad_slot = deregister({std::uint32_t{3}});
  ASSERT_FALSE(bad_slot.has_value());
  EXPECT_EQ(bad_slot.error().to_string(), "Invalid slot id: 3. Minimum slot id is 1 and Maximum slot id is 2.");
  auto by_certificate = deregister({std::string(x509::kValidSha256)});
  ASSERT_FALSE(by_certificate.has_value());
  EXPECT_EQ(by_certificate.error().to_string(),
            "The following operation is not implemented: TrustAnchorInputData::Certificate is not implemented.");
  EXPECT_EQ(sent(partition::kRemoveCertificateOpcode), removes);

  for (std::size_t i = 0; i < 3; ++i) install(i, 2, x509::kValidSha256);
  // HSM 0 will refuse its next removal with kSessionNotAllowed, which has to reach the caller as
  // the anchor being in use. As with policies, the removals done by the other HSMs stay done.
  users::refuse_next(hsm(0), partition::kRemoveTrustAnchorRefusal, partition::code::kSessionNotAllowed);
  auto in_use = deregister({std::uint32_t{2}});
  ASSERT_FALSE(in_use.has_value());
  EXPECT_EQ(in_use.error().to_string(),
            "The specified trust anchor cannot be deregistered as it is in-use by the current connection");
  EXPECT_TRUE(anchors_of(1).empty()) << "the other HSMs removed it";
}

TEST_F(PartitionSettingsTest, ConcurrentRegistrationsTakeDifferentSlots) {
  // The session is a parameter, not a capture, so the coroutine frame holds its own shared_ptr
  // while both calls run.
  auto both = runtime.run([](std::shared_ptr<TavrinSession> s) -> asio::awaitable<std::vector<std::uint32_t>> {
    std::vector<asio::awaitable<std::expected<core::MtlsTrustAnchor, core::RegisterMtlsTrustAnchorError>>> calls;
    calls.push_back(s->register_mtls_trust_anchor(bytes(x509::kValidSha256), std::nullopt));
    calls.push_back(s->register_mtls_trust_anchor(bytes(x509::kServerAuth), std::nullopt));
    // Both calls are handed over before either is awaited, so they can overlap. Awaiting them one
    // by one would hide two calls picking the same free slot.
    auto results = co_await join_all(std::move(calls));
    std::vector<std::uint32_t> slots;
    // Valid slots start at 1, so 0 marks a failed call and makes the comparison below fail.
    for (const auto& result : results) slots.push_back(result ? result->slot_id : 0);
    co_return slots;
  }(session));
  // Either call may win slot 1, so only the set of slots is fixed. The table size checked last
  // shows that neither certificate overwrote the other.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(anchors_of(0).size(), 2u);
}

// --- mTLS enforcement --------------------------------------------------------

TEST_F(PartitionSettingsTest, EnforcementNeedsEveryTrustAnchorOnEveryHsm) {
  // With no trust anchor, switching enforcement on would lock every client
  // out; switching it off stays possible.
  auto no_anchor = set_enforcement(kMtlsKind, true);
  ASSERT_FALSE(no_anchor.has_value());
  EXPECT_EQ(no_anchor.error().to_string(),
            "Failed to set the mtls enforcement. At least one trust anchor must be registered.");
  EXPECT_TRUE(set_enforcement(kMtlsKind, false));

  for (std::size_t i = 0; i < 3; ++i) install(i, 1, x509::kValidSha256);
  // Slot 1 is complete, but slot 2 is missing on HSM 2. One fully covered anchor is not enough: a
  // single partial one blocks enforcement.
  install(0, 2, x509::kServerAuth);
  install(1, 2, x509::kServerAuth);
  // Switching off was allowed above, so the count starts here, and the refused switch-on must not
  // add a policy write.
  const std::size_t writes = sent(partition::kSetPolicyOpcode);
  auto partial_cover = set_enforcement(kMtlsKind, true);
  ASSERT_FALSE(partial_cover.has_value());
  EXPECT_EQ(partial_cover.error().to_string(),
            "Failed to set the mtls enforcement. Trust anchors must have full coverage.");
  EXPECT_EQ(logged("Set mTLS enforcement Failed. Trust Anchor 2 has partial coverage."), 1u);
  EXPECT_EQ(sent(partition::kSetPolicyOpcode), writes);

  // Filling the one gap is the only change before the retry, so its success is due to the
  // coverage.
  install(2, 2, x509::kServerAuth);
  ASSERT_TRUE(set_enforcement(kMtlsKind, true));
  auto state = runtime.run(session->get_mtls_enforcement(kMtlsKind, 0));
  EXPECT_EQ(state, (ClusterPolicy{ClusterPolicyKind::MtlsEnforce, PolicyState::On}));
}

TEST_F(PartitionSettingsTest, EnforcementRefusesOtherPoliciesAndClustersWithoutTheFeature) {
  // An existing policy, but not the one these calls handle, so they answer as if it were
  // undefined.
  constexpr auto kLogging = static_cast<std::uint8_t>(Policy::ManagementLogging);
  // Covers the policy reads and the trust anchor reads: a wrong kind has to be refused before
  // either is sent.
  const std::size_t reads = sent(partition::kListPolicyOpcode) + sent(partition::kGetCertificateOpcode);
  auto got = runtime.run(session->get_mtls_enforcement(kLogging, 0));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), "Policy not defined");
  EXPECT_EQ(logged("Get mtls enforcement called with unexpected policy argument."), 1u);
  auto set = set_enforcement(kLogging, true);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().to_string(), "Policy not defined");
  // The kind is wrong here too, yet the read-only error is the one expected, so the session type
  // is checked before the kind.
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  auto read_only_write = runtime.run(read_only->set_mtls_enforcement(kLogging, 1, std::nullopt));
  ASSERT_FALSE(read_only_write.has_value());
  EXPECT_EQ(read_only_write.error().to_string(), "A write operation was attempted on a read-only session");
  EXPECT_EQ(sent(partition::kListPolicyOpcode) + sent(partition::kGetCertificateOpcode), reads);

  // The same wrong kind now gives "not implemented", which places the feature check before the
  // policy check.
  host->features.clear();
  got = runtime.run(session->get_mtls_enforcement(kLogging, 0));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), "The following operation is not implemented: get mTLS enforcement.");
  set = set_enforcement(kLogging, true);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().to_string(), "The following operation is not implemented: set mTLS enforcement.");
}

}  // namespace
}  // namespace quillon::provider::testing
