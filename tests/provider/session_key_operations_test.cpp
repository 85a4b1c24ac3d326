// The key operations a session user reaches through `TavrinSession`, on
// three simulated HSMs: keys found by their attributes, every attribute of
// a key, key information, and attribute writes by key and by reference.

#include "core/session/provider_records.hpp"
#include "simulator/quorum/quorum.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::Attribute;
namespace code = simulator::objects::code;

// Drives a session's key operations against three simulated HSMs and checks both what the session
// answers and what each simulated store then holds. The fixtures put keys into the stores
// directly, under one handle on every HSM, so a test knows the contents before the session asks
// for them. Most tests then log alice in, run an operation to its end on the test runtime, and
// compare the result, the stored attributes or the number of requests an HSM received. The second
// fixture builds on the first: it adds two approvers and a key guarded by a quorum, and follows an
// approval's tokens from signing to deletion.
constexpr std::uint16_t kSessionKeyOperationsSetAttribute = 21;
constexpr std::uint64_t kSessionKeyOperationsHandle = 0x101;
constexpr const char* kSessionKeyOperationsUserPassword = "alice-pass";

// SetUp leaves the session logged out. Each test calls log_in() when it is ready, which lets one
// of them look at the answer before a login first.
class SessionKeys : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    // Alice goes in before the users some tests add later, so she is each HSM's first crypto user
    // and the owner of keys stored without one.
    for (std::size_t i = 0; i < 3; ++i)
      users::add_user(hsm(i), "alice", users::kCryptoUser, kSessionKeyOperationsUserPassword);
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
  }

  // Returns void because ASSERT_TRUE needs it. A failed login ends this helper and marks the test
  // failed, but does not by itself stop the calling test.
  void log_in() {
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kSessionKeyOperationsUserPassword);
    auto logged_in = runtime.run(user_session->login(strategy));
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  }

  // Stores the same key under the same handle on all three HSMs. The returned object is built by
  // hand from the handle, an empty set and nullopt, not from a search, so any label or owner a
  // test reads through it has to come from the HSMs.
  HsmKey key_on_every_hsm(std::string label) {
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kSessionKeyOperationsHandle, aes_key(label));
    return HsmKey(
        std::make_shared<PersistentHsmKey>(kSessionKeyOperationsHandle, std::set<std::uint32_t>{}, std::nullopt));
  }
  // Sums over the three HSMs, so a total of 0 means that none of them was sent the opcode.
  std::size_t total_requests(std::uint16_t opcode) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) total += requests(i, opcode);
    return total;
  }

  // Kept apart from user_session because the ownership test opens a second session on the same
  // host.
  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
};

// Gives nullopt when no label is listed, so a comparison with an expected label fails as a
// mismatch instead of reading past the end.
std::optional<core::ReadAttribute> label_of(const std::vector<core::ClusterAttribute>& attributes) {
  auto found =
      std::ranges::find(attributes, core::AttributeKind::Label, [](const auto& a) { return a.attribute.kind(); });
  if (found == attributes.end()) return std::nullopt;
  return found->attribute;
}

TEST_F(SessionKeys, KeysAreFoundByTheirAttributesOnEveryHsm) {
  key_on_every_hsm("wanted");
  // A second key on one HSM only, with another label. If the search ignored its template, this key
  // would raise the count above 1.
  put_key(1, 0x102, aes_key("other"));
  log_in();

  auto found = runtime.run(user_session->find_keys({Attribute::Label("wanted")}));
  ASSERT_TRUE(found) << found.error().to_string();
  // Three HSMs each hold a match under one handle, and the search joins them into a single key
  // rather than three.
  ASSERT_EQ(found->size(), 1u);
  auto key = found->next();
  const auto reference = (*key)->key_reference();
  EXPECT_EQ(std::vector<std::uint8_t>(reference.begin(), reference.end()), ref(kSessionKeyOperationsHandle));
  // Found on every HSM, the key is usable at once.
  const HsmKey* ours = as_hsm_key(**key);
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ((*ours->persistent())->node_count(), 3u);

  // A search without a match is a success with an empty result, not an error.
  auto nothing = runtime.run(user_session->find_keys({Attribute::Label("missing")}));
  ASSERT_TRUE(nothing) << nothing.error().to_string();
  EXPECT_TRUE(nothing->empty());

  // A builder that outlives its session runs no search.
  auto builder = user_session->create_find_keys_builder();
  ASSERT_TRUE(builder);
  ASSERT_TRUE((*builder)->add_attribute(Attribute::Label("wanted")));
  // Drops the fixture's reference while the builder is still held. The builder was made and given
  // its attribute before this, so the failure can only come from running the search.
  user_session.reset();
  auto orphaned = runtime.run(std::move(**builder).build_find_keys_stream());
  ASSERT_FALSE(orphaned);
  EXPECT_EQ(orphaned.error().to_string(), "The session was closed during the execution of the function.");
}

// Two HSMs hold the label "same" and one holds "changed". The cluster-wide read has to report one
// value and flag the difference, while the weak read reports no difference at all.
TEST_F(SessionKeys, AttributesAndKeyInformationAreReadAcrossTheCluster) {
  auto key = key_on_every_hsm("same");
  // The HSM last in connection order: the value first seen is "same".
  put_key(order[2], kSessionKeyOperationsHandle, aes_key("changed"));
  log_in();

  auto all = runtime.run(user_session->get_all_attributes(key));
  ASSERT_TRUE(all) << all.error().to_string();
  // Searches by the attribute's kind through a projection, since the entry also carries the
  // inconsistency flag needed below.
  auto label = std::ranges::find(*all, core::AttributeKind::Label, [](const auto& a) { return a.attribute.kind(); });
  ASSERT_NE(label, all->end());
  EXPECT_EQ(label->attribute, core::ReadAttribute::Label("same"));
  EXPECT_TRUE(label->is_inconsistent);

  // One HSM's view: nothing to disagree with.
  auto weak = runtime.run(user_session->get_all_attributes_weak(key));
  ASSERT_TRUE(weak) << weak.error().to_string();
  // Holds whichever of the first two HSMs in connection order answers, as only the last one was
  // changed.
  EXPECT_EQ(label_of(*weak), core::ReadAttribute::Label("same"));
  EXPECT_TRUE(std::ranges::none_of(*weak, &core::ClusterAttribute::is_inconsistent));

  auto info = runtime.run(user_session->get_key_info(key));
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->on_every_hsm, true);
  // A key put on the HSMs directly belongs to each HSM's first crypto user.
  ASSERT_EQ(info->owners.size(), 1u);
  // All three HSMs name alice, and their answers come together as one owner entry.
  EXPECT_EQ(info->owners[0], (core::KeyUser{"alice", false}));
}

TEST_F(SessionKeys, AKeyBelongsToTheCryptoUserWhoLoggedInAndOnlyThatUserFindsIt) {
  // Bob is not the HSMs' first crypto user, whom a key of no recorded owner
  // would fall to. He logs in through the management link and makes the key
  // through the other: the login holds for both links.
  std::vector<std::uint32_t> bob_ids;
  // Each HSM gives out its own user id, so the ids are kept by HSM index and compared one by one
  // below.
  for (std::size_t i = 0; i < 3; ++i) bob_ids.push_back(users::add_user(hsm(i), "bob", users::kCryptoUser, "bob-pass"));
  auto bob_session = TavrinSession::create(cluster, ProviderSessionId{8}, core::SessionType::ReadWrite);
  PasswordStrategy bob_login(core::Role::CryptoUser(), "bob", "bob-pass");
  ASSERT_TRUE(runtime.run(bob_session->login(bob_login)));

  auto builder = bob_session->create_aes_key_builder(std::nullopt).value();
  ASSERT_TRUE(builder->add_attribute(Attribute::Size(32)));
  ASSERT_TRUE(builder->add_attribute(Attribute::Token(true)));
  ASSERT_TRUE(builder->add_attribute(Attribute::Label("bobs")));
  // The builder is passed by value so that the coroutine's frame owns it until generate() has
  // finished. The lambda captures nothing, so the coroutine does not depend on the temporary
  // closure object.
  auto made = runtime.run([](std::unique_ptr<core::SymmetricKeyBuilder> owned)
                              -> core::AsyncResult<core::BoxedKey, core::GenerateKeyError> {
    co_return co_await std::move(*owned).generate();
  }(std::move(builder)));
  ASSERT_TRUE(made) << made.error().to_string();
  const std::uint64_t handle = as_hsm_key(**made)->handle();
  // Reads the stores directly: the owner recorded on HSM i must be bob's id on that same HSM.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stored_key(i, handle).owner, bob_ids[i]) << i;

  auto info = runtime.run(bob_session->get_key_info(**made));
  ASSERT_TRUE(info) << info.error().to_string();
  // The owner is reported by name, so three per-HSM ids become the single entry "bob".
  EXPECT_EQ(info->owners, (std::vector<core::KeyUser>{{"bob", false}}));
  auto bobs = runtime.run(bob_session->find_keys({Attribute::Label("bobs")}));
  ASSERT_TRUE(bobs) << bobs.error().to_string();
  EXPECT_EQ(bobs->size(), 1u);
  // One login at a time on the process's links: bob's ends before alice's.
  ASSERT_TRUE(runtime.run(bob_session->logout()));
  log_in();
  auto alices = runtime.run(user_session->find_keys({Attribute::Label("bobs")}));
  ASSERT_TRUE(alices) << alices.error().to_string();
  // The search succeeds and is empty: the label matches, but the key is bob's.
  EXPECT_EQ(alices->size(), 0u);
}

// The two ways of writing are told apart by their labels: "new" goes through the key object,
// "newer" through the bare reference bytes.
TEST_F(SessionKeys, AttributesAreWrittenByKeyAndByReference) {
  auto key = key_on_every_hsm("old");
  log_in();

  auto written = runtime.run(user_session->set_key_attribute(key, Attribute::Label("new")));
  ASSERT_TRUE(written) << written.error().to_string();
  // Looks into each HSM's store instead of reading back through the session, so a write that
  // missed one HSM shows.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stored_key(i, kSessionKeyOperationsHandle).attributes.at(objects::type::kLabel), label_value("new")) << i;
  }

  const auto reference = ref(kSessionKeyOperationsHandle);
  auto by_reference =
      runtime.run(user_session->set_key_attribute_by_reference(reference, Attribute::Label("newer"), std::nullopt));
  ASSERT_TRUE(by_reference) << by_reference.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stored_key(i, kSessionKeyOperationsHandle).attributes.at(objects::type::kLabel), label_value("newer"))
        << i;
  }

  // An HSM's refusal comes back as the session's error.
  refuse_next(1, kSessionKeyOperationsSetAttribute, code::kAttributeReadOnly);
  // Only HSM 1 is set to refuse, and that one refusal is enough to fail the whole write. The
  // message names the attribute being written.
  auto refused = runtime.run(user_session->set_key_attribute(key, Attribute::Label("newest")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Read only attribute (Label) cannot be set");
}

TEST_F(SessionKeys, WhatTheSessionRefusesReachesNoHsm) {
  auto key = key_on_every_hsm("k");
  // Key information is a logged-in crypto user's.
  auto anonymous = runtime.run(user_session->get_key_info(key));
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().to_string(), "User is not logged in");
  log_in();
  const ForeignKey foreign;
  const auto reference = ref(kSessionKeyOperationsHandle);
  // Three token bytes and an empty signature list: enough to take the approval path, but nothing
  // that could be approved.
  const core::QuorumApproval approval{{1, 2, 3}, {}};
  // Each call is kept as a closure and run in the loop, so a failure is printed with its row's
  // name. The closures capture locals by reference and must not outlive this test.
  struct Row {
    std::string what;
    std::function<std::string()> run;
    std::string expected;
  };
  // Brings the operations' different result types down to one string. An operation that is wrongly
  // accepted gives "success", which matches no expected text.
  auto text = [](const auto& result) { return result ? std::string("success") : result.error().to_string(); };
  // The same foreign key is refused in two wordings: the attribute reads call the object invalid,
  // while key information and the write call its type unsupported.
  const std::vector<Row> rows{
      {"all attributes of a foreign key", [&] { return text(runtime.run(user_session->get_all_attributes(foreign))); },
       "The provided object is not valid for this HSM"},
      {"one HSM's attributes of a foreign key",
       [&] { return text(runtime.run(user_session->get_all_attributes_weak(foreign))); },
       "The provided object is not valid for this HSM"},
      {"information on a foreign key", [&] { return text(runtime.run(user_session->get_key_info(foreign))); },
       "Key type is not supported by this provider"},
      {"a label on a foreign key",
       [&] { return text(runtime.run(user_session->set_key_attribute(foreign, Attribute::Label("x")))); },
       "Key type is not supported by this provider"},
      {"a short reference",
       [&] {
         // The approval passed along could not be approved either, so getting the handle error
         // shows that the reference is checked first.
         return text(runtime.run(user_session->set_key_attribute_by_reference(std::vector<std::uint8_t>{1, 1},
                                                                              Attribute::Label("x"), approval)));
       },
       "The specified key handle is not valid."},
  };
  for (const auto& row : rows) EXPECT_EQ(row.run(), row.expected) << row.what;

  // A quorum approval is approved before anything is written; no approver
  // of this one is known to the HSMs.
  auto approved = runtime.run(user_session->set_key_attribute_by_reference(reference, Attribute::Label("x"), approval));
  ASSERT_FALSE(approved);
  EXPECT_NE(approved.error().get_if<core::SetKeyAttributesErrorCases::Approval>(), nullptr)
      << approved.error().to_string();
  // Making a key persistent is the persisting operation's, not a write.
  auto token = runtime.run(user_session->set_key_attribute(key, Attribute::Token(true)));
  ASSERT_FALSE(token);
  EXPECT_NE(token.error().get_if<core::SetKeyAttributesErrorCases::PersistKeyError>(), nullptr)
      << token.error().to_string();
  // Counts over the whole test, so a single write request slipping through from any call above
  // would show here.
  EXPECT_EQ(total_requests(kSessionKeyOperationsSetAttribute), 0u);
}

// --- quorum approval of attribute writes ------------------------------------------

constexpr std::uint8_t kSessionKeyOperationsManageKeyService = 6;

// An 80-byte manage-key token as HSM `node` (1 to 3) issues it.
std::vector<std::uint8_t> session_key_operations_manage_key_token(std::uint16_t number, std::uint32_t node) {
  // Bytes 0 and 1 hold the number and bytes 4 to 7 the node, both high byte first, and byte 3 the
  // service; the rest stay zero. Number 1 for node 2 begins 00 01 00 06 00 00 00 02.
  std::vector<std::uint8_t> out(80, 0);
  out[0] = static_cast<std::uint8_t>(number >> 8);
  out[1] = static_cast<std::uint8_t>(number);
  out[3] = kSessionKeyOperationsManageKeyService;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(node >> (24 - 8 * i));
  return out;
}

// Adds an officer and carol as approvers and replaces the plain key with one that needs a quorum.
// Alice stays the user who writes; the approvers only sign.
class QuorumGuardedKeys : public SessionKeys {
 protected:
  void SetUp() override {
    // Runs first because it adds alice, who has to come before carol to remain the first crypto
    // user and so own the guarded key.
    SessionKeys::SetUp();
    for (std::size_t i = 0; i < 3; ++i) {
      users::add_user(hsm(i), "officer", users::kCryptoOfficer, "officer-pass");
      users::add_user(hsm(i), "carol", users::kCryptoUser, "carol-pass");
      with_users(i, [&](users::UserStore& store) {
        // The HSM checks an approver's signature against this registered key, so it must come from
        // the same signer object that approval() signs with.
        store.find("officer")->quorum_public_key = officer.public_key_der();
        store.find("carol")->quorum_public_key = carol.public_key_der();
        store.m_values[kSessionKeyOperationsManageKeyService] = 2;
      });
    }
    // The key needs two approvers for any change.
    for (std::size_t i = 0; i < 3; ++i) {
      auto key = aes_key("guarded");
      key.attributes[objects::type::kManageQuorum] = objects::Value::of_number(2);
      put_key(i, kSessionKeyOperationsHandle, key);
    }
    log_in();
  }

  // Lends the user store to the callback for the length of the call. The helpers below therefore
  // copy out what they need instead of keeping a reference.
  void with_users(std::size_t i, const std::function<void(users::UserStore&)>& change) {
    hsm(i).with_state([&](simulator::DeviceState& state) { change(*state.users); });
  }
  std::size_t approved_on(std::size_t i) {
    std::size_t count = 0;
    with_users(i, [&](users::UserStore& store) { count = store.approved_tokens.size(); });
    return count;
  }
  std::vector<users::UserStore::Deletion> deletions_on(std::size_t i) {
    std::vector<users::UserStore::Deletion> out;
    with_users(i, [&](users::UserStore& store) { out = store.deletions; });
    return out;
  }
  // Joins one token per HSM, 3 × 80 = 240 bytes, and has both approvers sign the SHA-256 of the
  // whole. One signature thus covers all three HSMs' tokens, and changing their order or any byte
  // would change the digest. A different number makes a different approval.
  core::QuorumApproval approval(std::uint16_t number) {
    std::vector<std::uint8_t> tokens;
    for (std::uint32_t node = 1; node <= 3; ++node) {
      const auto one = session_key_operations_manage_key_token(number, node);
      tokens.insert(tokens.end(), one.begin(), one.end());
    }
    std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
    SHA256(tokens.data(), tokens.size(), digest.data());
    core::QuorumApproval out{tokens, {}};
    // The officer signs under the Admin role and carol as a crypto user. Together they make the
    // two approvals the key asks for.
    out.signatures.push_back(core::QuorumSignature{"officer", core::Role::Admin(), officer.sign(digest)});
    out.signatures.push_back(core::QuorumSignature{"carol", core::Role::CryptoUser(), carol.sign(digest)});
    return out;
  }
  objects::Value label_on(std::size_t i) {
    return stored_key(i, kSessionKeyOperationsHandle).attributes.at(objects::type::kLabel);
  }

  // These exist before SetUp runs, which registers their public keys on every HSM.
  TestSigner officer;
  TestSigner carol;
};

TEST_F(QuorumGuardedKeys, AnApprovedWriteChangesTheKeyEverywhereAndDeletesEachHsmsToken) {
  const auto reference = ref(kSessionKeyOperationsHandle);
  // Without approval every HSM refuses the change.
  auto unapproved =
      runtime.run(user_session->set_key_attribute_by_reference(reference, Attribute::Label("x"), std::nullopt));
  ASSERT_FALSE(unapproved);
  // The key keeps its old label on all three, so the refusal left no partial change behind.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(label_on(i), label_value("guarded")) << i;

  const auto given = approval(1);
  auto approved = runtime.run(user_session->set_key_attribute_by_reference(reference, Attribute::Label("new"), given));
  ASSERT_TRUE(approved) << approved.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(label_on(i), label_value("new")) << i;
    // Each HSM deleted the token it issued, which approves nothing more.
    const auto deletions = deletions_on(i);
    ASSERT_EQ(deletions.size(), 1u) << i;
    // HSM indexes start at 0 but token nodes at 1, so index 0 must have deleted the token of node
    // 1.
    EXPECT_EQ(deletions[0].token, session_key_operations_manage_key_token(1, static_cast<std::uint32_t>(i + 1))) << i;
    EXPECT_EQ(approved_on(i), 0u) << i;
  }
  // The session drops its own copy as well, so a used approval is not offered again.
  EXPECT_FALSE(user_session->get_last_approved_token(kSessionKeyOperationsManageKeyService));
}

TEST_F(QuorumGuardedKeys, AFailedWriteKeepsTheApprovalAndAFailedDeletionIsReportedAfterTheWrite) {
  const auto reference = ref(kSessionKeyOperationsHandle);
  // The refusal is set for the attribute write, not the approval, so the tokens are already
  // approved when the write fails.
  refuse_next(1, kSessionKeyOperationsSetAttribute, code::kAttributeReadOnly);
  auto refused =
      runtime.run(user_session->set_key_attribute_by_reference(reference, Attribute::Label("a"), approval(2)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Read only attribute (Label) cannot be set");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(deletions_on(i).empty()) << i;
  // After a failed write nothing was deleted and the session still holds the approval.
  EXPECT_TRUE(user_session->get_last_approved_token(kSessionKeyOperationsManageKeyService));

  // The write stands although its token could not be deleted.
  users::refuse_next(hsm(0), simulator::quorum::kDeleteTokenOpcode, 192);
  auto undeleted =
      runtime.run(user_session->set_key_attribute_by_reference(reference, Attribute::Label("b"), approval(3)));
  ASSERT_FALSE(undeleted);
  // A separate error case lets the caller tell a write that took effect from one that was refused.
  EXPECT_NE(undeleted.error().get_if<core::SetKeyAttributesErrorCases::TokenDeletion>(), nullptr)
      << undeleted.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(label_on(i), label_value("b")) << i;
  // The session forgets the approval even though one HSM failed to delete its token.
  EXPECT_FALSE(user_session->get_last_approved_token(kSessionKeyOperationsManageKeyService));
}

}  // namespace
}  // namespace quillon::provider::testing
